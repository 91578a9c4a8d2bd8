// Shared helpers of the tests: scratch folders, running the real binaries,
// little-endian byte building and small in-memory grids.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/run_conditions.hpp"
#include "driver/model.hpp"
#include "grid/grid_fields.hpp"
#include "sediment/bed.hpp"

namespace alluvia::test {

// A fresh empty folder under the system temp folder, removed at destruction.
struct ScratchDir {
    std::filesystem::path path;
    explicit ScratchDir(const std::string& tag);
    ~ScratchDir();
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

struct RunResult {
    int exit_code = -1;
    std::string output;  // standard output
};
// Runs `command` through the shell inside `dir`, capturing standard output
// (standard error goes to /dev/null unless the command redirects it).
RunResult run_in(const std::filesystem::path& dir, const std::string& command);
// Paths of the built binaries.
std::string alluvia_bin();
std::string alluvia_case_bin();

// Runs alluvia-case with `args` into `dir` (" --out . --force" is appended).
RunResult generate_case(const std::filesystem::path& dir, const std::string& args);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file);
std::string read_text(const std::filesystem::path& file);
// "fnv1a64:" and the FNV-1a 64 hash of a file's bytes in 16 hex digits.
std::string fnv1a64(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& text);

// The message of the FatalError that f raises, or "" when it completes.
// Every value of two flow states is the same, bit for bit.
bool same_flow_state(const FlowState& a, const FlowState& b);

std::string fatal_message(const std::function<void()>& f);

// The working directory is `dir` for the guard's lifetime (operations that write
// report files into the working directory).
struct WorkIn {
    std::filesystem::path previous;
    explicit WorkIn(const std::filesystem::path& dir);
    ~WorkIn();
    WorkIn(const WorkIn&) = delete;
    WorkIn& operator=(const WorkIn&) = delete;
};

// Little-endian byte building for hand-computed expectations.
struct Bytes {
    std::vector<std::uint8_t> b;
    Bytes& i32(std::int32_t v);
    Bytes& f32(float v);
    Bytes& f64(double v);
    Bytes& text(const std::string& s);
    Bytes& append(const Bytes& other);
    // The payload framed as a record: count, payload, count.
    static Bytes record(const Bytes& payload);
};

// A rectangular grid of nx × ny intervals with spacing dx along x and dy along y,
// node bed falling with `slope` along x (bed.zb = bed.zb0 = z_up − slope·x), no obstacles, manning = n.
// rc gets nx, ny, dxi, deta, jc, im, jm and the given jrep.
struct SmallGrid {
    RunConditions rc;
    std::unique_ptr<GridFields> grid = std::make_unique<GridFields>();
    std::unique_ptr<Bed> bed = std::make_unique<Bed>();  // zb, zb0 set; eta etc. left zero
};
// Grid sizes of an nx × ny interval grid: nx, ny, im, jm, dxi, deta, jc, jrep.
RunConditions grid_conditions(int nx, int ny, int jrep = 0);
SmallGrid make_rect_grid(int nx, int ny, float dx, float dy, float slope = 0.0f,
                         float z_up = 0.0f, float n = 0.03f, int jrep = 0);

// A generated case (alluvia-case arguments) whose Model lives in this process,
// with the working directory in the case folder for the object's lifetime.
class InProcessRun {
public:
    explicit InProcessRun(const std::string& case_args);
    Model& model() { return *m_; }
    RunFiles& files() { return files_; }
    const ScratchDir& dir() const { return dir_; }

private:
    ScratchDir dir_{"run"};
    WorkIn in_{dir_.path};
    std::unique_ptr<Model> m_;
    RunFiles files_;
};

// Rewrites the nodes of a grid file: f(i, j, x, y, bed, surface) for every node,
// i = 0..im−1, j = 0..jm−1.
void edit_grid_nodes(const std::filesystem::path& file,
                     const std::function<void(int, int, double&, double&, double&, double&)>& f);
// Moves every node of a grid file by (dx, dy) and its beds and surfaces by dz,
// leaving no-data beds (999 or more) as they are.
void shift_grid_file(const std::filesystem::path& file, double dx, double dy, double dz);

// A throw-away single-node Slurm cluster on localhost (tests/slurm_cluster.sh) for
// the object's lifetime. start.exit_code 3: it cannot run here (start.output says why).
struct SlurmCluster {
    ScratchDir dir{"slurm"};
    RunResult start;
    SlurmCluster();
    ~SlurmCluster();
    SlurmCluster(const SlurmCluster&) = delete;
    SlurmCluster& operator=(const SlurmCluster&) = delete;
    // The environment a Slurm command needs to reach it.
    std::string env() const { return "SLURM_CONF='" + (dir / "slurm.conf").string() + "'"; }
};

// A result file read record by record in the order the pre/post-processor
// expects (layer 1 of every item; the test fails on any departure from that order).
struct ResultGrid {
    std::vector<double> x, y, zb, zs;  // node values, im × jm, i fastest
};
struct ResultOutput {
    double time = 0.0;
    ResultGrid grid;  // moving-grid mode only
    std::map<std::string, std::vector<double>> fields;
    std::vector<double> vx, vy;
};
struct ParsedResult {
    std::int32_t im = 0, jm = 0, km = 0, grid_mode = 0, iflag = 0;
    std::vector<std::string> names;
    ResultGrid grid;  // fixed-grid mode
    std::vector<ResultOutput> outputs;
};
// With `cut`, the bytes may end anywhere after the grid group (a run killed while
// writing): the output whose records are not all there is dropped.
ParsedResult parse_result(const std::vector<std::uint8_t>& bytes, bool cut = false);

// The bed-layer node coordinates of a grid file, im × jm, i fastest.
ResultGrid read_grid_nodes(const std::filesystem::path& file, std::int32_t& im, std::int32_t& jm);

// Replaces the first line of `label` in dir/case.cnd by `line` (removes it when
// `line` is empty); fails the test when the label is not there.
void set_condition_line(const ScratchDir& dir, const std::string& label, const std::string& line);

}  // namespace alluvia::test
