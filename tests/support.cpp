/*
 * Runs the programs under test in scratch directories, builds small grids and framed byte records
 * in memory, and reads the files back for comparison. A typical path generates a case with a shell
 * command, edits its condition or grid file in place, and parses the result bytes into plain
 * vectors. The file readers report damage through gtest expectations, which fail the running test
 * but let the reader go on, so they also guard their own reads. Directories, the working directory
 * and the cluster are tied to object lifetimes, so they are undone when the object goes out of
 * scope.
 */
#include "support.hpp"

#include "common/fatal.hpp"
#include "common/framed_record.hpp"
#include "driver/startup.hpp"
#include "grid/cell_classes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>

namespace alluvia::test {

// Two random numbers in the name keep tests that run at the same time with the same tag out of
// each other's directory.
ScratchDir::ScratchDir(const std::string& tag) {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() /
           ("alluvia-" + tag + "-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path);
}

ScratchDir::~ScratchDir() {
    // The error_code form does not throw on a failed removal, which in a destructor would end the
    // whole test program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

RunResult run_in(const std::filesystem::path& dir, const std::string& command) {
    // The && keeps the command from running in the wrong directory when cd fails. The pipe carries
    // standard output alone; a command whose errors matter has to add 2>&1 itself.
    const std::string full = "cd '" + dir.string() + "' && " + command;
    RunResult r;
    FILE* p = popen(full.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    // Output is read to its end first, so the child cannot block on a full pipe while pclose waits
    // for it. A shell ended by a signal has no exit status and is reported as −1.
    const int status = pclose(p);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// An empty string means f returned without a FatalError. Other exceptions pass through to the
// test.
std::string fatal_message(const std::function<void()>& f) {
    try {
        f();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "";
}

// The old directory is stored before the change, as members are initialised ahead of the
// constructor body. The working directory belongs to the whole process, so nested objects must end
// in reverse order.
WorkIn::WorkIn(const std::filesystem::path& dir) : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}
WorkIn::~WorkIn() { std::filesystem::current_path(previous); }

RunResult generate_case(const std::filesystem::path& dir, const std::string& args) {
    // --force: the cases choose their time steps, some above the generator's own limit.
    return run_in(dir, "'" + alluvia_case_bin() + "' " + args + " --out . --force");
}

namespace {
std::string slurm_cluster_command(const std::string& what, const std::filesystem::path& dir) {
    return "'" + (std::filesystem::path(TESTS_SOURCE_DIR) / "slurm_cluster.sh").string() + "' " +
           what + " '" + dir.string() + "' 2>&1";
}
}  // namespace

// The outcome of starting is kept in start and not checked here; the test has to look at it before
// using the cluster.
SlurmCluster::SlurmCluster() { start = run_in(dir.path, slurm_cluster_command("start", dir.path)); }
// The body runs before dir is destroyed, so the stop command still finds the directory it was
// started with.
SlurmCluster::~SlurmCluster() { run_in(dir.path, slurm_cluster_command("stop", dir.path)); }

std::string alluvia_bin() { return ALLUVIA_BIN; }
std::string alluvia_case_bin() { return ALLUVIA_CASE_BIN; }

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string fnv1a64(const std::filesystem::path& file) {
    // FNV-1a: xor the byte first, then multiply, with the product wrapping modulo 2^64 as the hash
    // defines it. An empty file therefore gives the starting value, fnv1a64:cbf29ce484222325. The
    // text takes 24 characters and fits the buffer.
    std::uint64_t fnv = 0xcbf29ce484222325ull;
    for (const std::uint8_t b : read_bytes(file)) fnv = (fnv ^ b) * 0x100000001b3ull;
    char text[32];
    std::snprintf(text, sizeof text, "fnv1a64:%016llx", static_cast<unsigned long long>(fnv));
    return text;
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

namespace {
template <class T>
void put_le(std::vector<std::uint8_t>& b, T v) {
    // The old size is taken before the resize, as it is where the new value starts. memcpy does
    // not care whether that offset is aligned for T.
    const std::size_t at = b.size();
    b.resize(at + sizeof(T));
    std::memcpy(b.data() + at, &v, sizeof(T));  // the build machines are little-endian
}
}  // namespace

Bytes& Bytes::i32(std::int32_t v) { put_le(b, v); return *this; }
Bytes& Bytes::f32(float v) { put_le(b, v); return *this; }
Bytes& Bytes::f64(double v) { put_le(b, v); return *this; }
Bytes& Bytes::text(const std::string& s) {
    const std::size_t at = b.size();
    b.resize(at + s.size());
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!s.empty()) std::memcpy(b.data() + at, s.data(), s.size());
    return *this;
}
Bytes& Bytes::append(const Bytes& other) {
    const std::size_t at = b.size();
    b.resize(at + other.b.size());
    if (!other.b.empty()) std::memcpy(b.data() + at, other.b.data(), other.b.size());
    return *this;
}
// Frames the payload with its byte count before and after, the layout RecordCursor reads back: 20
// bytes become 28.
Bytes Bytes::record(const Bytes& payload) {
    Bytes r;
    r.i32(static_cast<std::int32_t>(payload.b.size())).append(payload).i32(static_cast<std::int32_t>(payload.b.size()));
    return r;
}

// nx and ny count cells, im and jm count nodes, one more each way. The unit square is divided
// evenly, so 4 cells give dxi 0.25. jc rounds down: ny 5 gives 2.
RunConditions grid_conditions(int nx, int ny, int jrep) {
    RunConditions rc;
    rc.nx = nx;
    rc.ny = ny;
    rc.im = nx + 1;
    rc.jm = ny + 1;
    rc.dxi = 1.0f / static_cast<float>(nx);
    rc.deta = 1.0f / static_cast<float>(ny);
    rc.jc = ny / 2;
    rc.jrep = jrep;
    return rc;
}

SmallGrid make_rect_grid(int nx, int ny, float dx, float dy, float slope, float z_up, float n,
                         int jrep) {
    SmallGrid s;
    s.rc = grid_conditions(nx, ny, jrep);
    GridFields& g = *s.grid;
    Bed& bed = *s.bed;
    // The bounds are inclusive because these are nodes: nx cells have nx + 1 of them.
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            g.x(i, j) = static_cast<float>(i) * dx;
            g.y(i, j) = static_cast<float>(j) * dy;
            // The bed falls along x from z_up at i 0: with slope 0.01 and dx 2, node 3 lies 0.06
            // lower. It uses the x set just above. zb0 takes the same value, so the grid starts
            // with no bed change.
            bed.zb(i, j) = z_up - slope * g.x(i, j);
            bed.zb0(i, j) = bed.zb(i, j);
        }
    g.manning.fill(n);
    g.manning_u.fill(n);
    g.manning_v.fill(n);
    face_friction_factors(s.rc, g);
    return s;
}

namespace {

// Walks length-framed records. It refers to the caller's bytes without copying them, so they must
// outlive it, and a second cursor with the same offset can look ahead without moving the first.
struct RecordCursor {
    const std::vector<std::uint8_t>& b;
    std::size_t at = 0;
    bool done() const { return at >= b.size(); }
    // The next record lies wholly inside the bytes.
    bool has_next() const {
        std::int32_t n = 0;
        if (at + 4 > b.size()) return false;
        std::memcpy(&n, &b[at], 4);
        // The sign is tested first, because a negative length cast to size_t would turn into a
        // huge one. The 8 counts both length fields.
        return n >= 0 && at + 8 + static_cast<std::size_t>(n) <= b.size();
    }
    std::vector<std::uint8_t> next() {
        std::int32_t n = 0, m = 0;
        EXPECT_LE(at + 4, b.size());
        if (at + 4 > b.size()) return {};
        std::memcpy(&n, &b[at], 4);
        EXPECT_LE(at + 8 + static_cast<std::size_t>(n), b.size());
        // EXPECT_LE records a failure but does not return, so the bounds are tested again before
        // the copy. Jumping to the end makes done() true, since no later record can be located
        // after a bad length.
        if (n < 0 || at + 8 + static_cast<std::size_t>(n) > b.size()) {
            at = b.size();
            return {};
        }
        std::vector<std::uint8_t> p(b.begin() + static_cast<long>(at) + 4,
                                    b.begin() + static_cast<long>(at) + 4 + n);
        std::memcpy(&m, &b[at + 4 + static_cast<std::size_t>(n)], 4);
        // The count after the payload must repeat the one before it; a mismatch fails the test,
        // yet the cursor still moves on by 8 + n.
        EXPECT_EQ(n, m);
        at += 8 + static_cast<std::size_t>(n);
        return p;
    }
};

// k counts 4-byte items, not bytes. A payload too short for item k gives 0.
std::int32_t i32_at(const std::vector<std::uint8_t>& p, std::size_t k) {
    std::int32_t v = 0;
    if (p.size() >= 4 * k + 4) std::memcpy(&v, &p[4 * k], 4);
    return v;
}
// first and count are in doubles. A payload that is too short gives count zeros, so the vector
// keeps its expected length and the caller's size check reports the problem.
std::vector<double> doubles(const std::vector<std::uint8_t>& p, std::size_t first,
                            std::size_t count) {
    std::vector<double> v(count);
    if (p.size() >= 8 * (first + count)) std::memcpy(v.data(), p.data() + 8 * first, 8 * count);
    return v;
}

}  // namespace

InProcessRun::InProcessRun(const std::string& case_args) : m_(std::make_unique<Model>()) {
    const RunResult r =
        run_in(dir_.path, "'" + alluvia_case_bin() + "' " + case_args + " --force --out .");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The name is relative, so it is looked up in the process's working directory, which has to be
    // the scratch directory by the time the conditions are read.
    m_->rc.condition_file = "case.cnd";
    read_conditions(m_->rc);
}

// Hands each node's x, y, bed and surface to f by reference and rewrites the file with what f
// leaves there. The ASSERTs return from this function alone, so a caller carries on after a
// failure.
void edit_grid_nodes(const std::filesystem::path& file,
                     const std::function<void(int, int, double&, double&, double&, double&)>& f) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::vector<Payload> records;
    Payload p;
    while (read_record(in, p, 1u << 28) == RecordStatus::ok) records.push_back(p);
    std::fclose(in);
    ASSERT_GE(records.size(), 2u);
    const std::int32_t im = get_i32(records[0].data()), jm = get_i32(records[0].data() + 4);
    const std::size_t layer = static_cast<std::size_t>(im) * static_cast<std::size_t>(jm);
    Payload& xyz = records[1];
    // Six layers of 8-byte doubles: 5 × 3 nodes make 15 per layer and 720 bytes.
    ASSERT_EQ(xyz.size(), 6 * layer * 8);
    // Six layers: x, x, y, y, bed, surface.
    std::vector<double> v(6 * layer);
    for (std::size_t n = 0; n < v.size(); ++n) v[n] = get_f64(xyz.data() + 8 * n);
    for (int j = 0; j < jm; ++j)
        for (int i = 0; i < im; ++i) {
            // i runs fastest: with im 5, node (2, 1) is entry 7.
            const std::size_t n = static_cast<std::size_t>(i + j * im);
            f(i, j, v[n], v[2 * layer + n], v[4 * layer + n], v[5 * layer + n]);
            // The file holds x and y twice. f sees the first copies, and the second ones are
            // brought into line here; otherwise the two would disagree.
            v[layer + n] = v[n];
            v[3 * layer + n] = v[2 * layer + n];
        }
    Payload edited;
    put_f64s(edited, v.data(), v.size());
    // xyz refers to the element in records, so this puts the edited nodes in the list written
    // below, while the other records go back as read.
    xyz = edited;
    // Opening for writing empties the file, so it comes after the checks above; a file that fails
    // them stays as it was.
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    for (const Payload& r : records) ASSERT_TRUE(write_record(out, r));
    std::fclose(out);
}

void shift_grid_file(const std::filesystem::path& file, double dx, double dy, double dz) {
    edit_grid_nodes(file, [=](int, int, double& x, double& y, double& zb, double& zs) {
        x += dx;
        y += dy;
        // Beds at 999 or more keep their value, though their surface still moves: with dz 5 a bed
        // of 10 becomes 15 and one of 999 stays.
        if (zb < 999.0) zb += dz;
        zs += dz;
    });
}

// Reads the header, the quantity names and then one block per output. With grid_mode 0 a single
// grid precedes the outputs; with 1 a grid follows each time. cut allows for a file that stops
// partway through an output: that last output is left out instead of failing the test.
ParsedResult parse_result(const std::vector<std::uint8_t>& bytes, bool cut) {
    ParsedResult r;
    RecordCursor c{bytes};
    const auto cond1 = c.next();
    EXPECT_EQ(cond1.size(), 20u);
    r.im = i32_at(cond1, 0);
    r.jm = i32_at(cond1, 1);
    r.km = i32_at(cond1, 2);
    r.grid_mode = i32_at(cond1, 3);
    r.iflag = i32_at(cond1, 4);
    const std::int32_t n = i32_at(c.next(), 0);
    for (int k = 0; k < n; ++k) {
        const auto item = c.next();
        // The name is the item without its last 4 bytes, so a shorter item would put the end of
        // the range before its start.
        if (item.size() < 4) break;
        r.names.emplace_back(item.begin(), item.end() - 4);
    }
    const std::size_t nodes = static_cast<std::size_t>(r.im) * static_cast<std::size_t>(r.jm);
    const std::size_t cells = static_cast<std::size_t>(r.im - 1) * static_cast<std::size_t>(r.jm - 1);
    auto grid_group = [&](ResultGrid& g) {
        const auto p = c.next();
        EXPECT_EQ(p.size(), 48 * nodes);
        g.x = doubles(p, 0, nodes);
        g.y = doubles(p, 2 * nodes, nodes);
        g.zb = doubles(p, 4 * nodes, nodes);
        g.zs = doubles(p, 5 * nodes, nodes);
        // The per-cell record is checked for size alone, but it has to be read so that the cursor
        // stands at the next record.
        if (r.iflag != 0) {
            EXPECT_EQ(c.next().size(), 4 * cells);
        }
    };
    if (r.grid_mode == 0) grid_group(r.grid);
    while (!c.done()) {
        ResultOutput o;
        if (cut) {  // every record of the output must be there
            RecordCursor probe{bytes, c.at};
            // One time record, a label and a data record per name, and the grid if repeated. Three
            // names with grid_mode 1 and a nonzero iflag need 1 + 6 + 2 = 9 records.
            const std::size_t records =
                1 + 2 * r.names.size() + (r.grid_mode == 1 ? (r.iflag != 0 ? 2 : 1) : 0);
            std::size_t k = 0;
            // The probe advances in place of c, so a complete output is still unread when the
            // parsing below begins.
            for (; k < records && probe.has_next(); ++k) probe.next();
            if (k < records) break;
        }
        const auto t = c.next();
        EXPECT_EQ(t.size(), 8u);
        o.time = doubles(t, 0, 1)[0];
        if (r.grid_mode == 1) grid_group(o.grid);
        for (std::size_t k = 0; k < r.names.size(); ++k) {
            const auto label = c.next();
            EXPECT_EQ(std::string(label.begin(), label.end()), r.names[k]);
            const auto data = c.next();
            // The first quantity is a vector with four layers, vx twice and then vy twice, hence
            // 32 bytes per node; the others are scalars stored twice, 16 bytes per node.
            if (k == 0) {
                EXPECT_EQ(data.size(), 32 * nodes);
                o.vx = doubles(data, 0, nodes);
                o.vy = doubles(data, 2 * nodes, nodes);
                EXPECT_EQ(o.vx, doubles(data, nodes, nodes));
            } else {
                EXPECT_EQ(data.size(), 16 * nodes);
                o.fields[r.names[k]] = doubles(data, 0, nodes);
                EXPECT_EQ(o.fields[r.names[k]], doubles(data, nodes, nodes));
            }
        }
        r.outputs.push_back(std::move(o));
    }
    return r;
}

namespace {

std::vector<Payload> read_records(const std::filesystem::path& file) {
    std::vector<Payload> records;
    std::FILE* in = std::fopen(file.c_str(), "rb");
    EXPECT_NE(in, nullptr) << file;
    if (!in) return records;
    Payload p;
    while (read_record(in, p, 1u << 28) == RecordStatus::ok) records.push_back(p);
    std::fclose(in);
    return records;
}

// Nodes per layer of a grid file's records, 0 when they are not a grid file.
std::size_t layer_size(const std::vector<Payload>& records) {
    if (records.size() < 2 || records[0].size() < 8) return 0;
    const std::size_t layer = static_cast<std::size_t>(get_i32(records[0].data())) *
                              static_cast<std::size_t>(get_i32(records[0].data() + 4));
    // The second record must match the node counts of the first exactly; otherwise the file is not
    // taken for a grid.
    return records[1].size() == 6 * layer * 8 ? layer : 0;
}

}  // namespace

// im and jm are set just for a valid grid file; otherwise they keep the caller's values and the
// returned grid is empty.
ResultGrid read_grid_nodes(const std::filesystem::path& file, std::int32_t& im, std::int32_t& jm) {
    const std::vector<Payload> records = read_records(file);
    const std::size_t layer = layer_size(records);
    EXPECT_GT(layer, 0u) << file;
    ResultGrid g;
    if (layer == 0) return g;
    im = get_i32(records[0].data());
    jm = get_i32(records[0].data() + 4);
    for (std::size_t n = 0; n < layer; ++n) {
        g.x.push_back(get_f64(records[1].data() + 8 * n));
        g.y.push_back(get_f64(records[1].data() + 8 * (2 * layer + n)));
        g.zb.push_back(get_f64(records[1].data() + 8 * (4 * layer + n)));
        g.zs.push_back(get_f64(records[1].data() + 8 * (5 * layer + n)));
    }
    return g;
}

// Replaces the first line whose first word is label, or drops it when line is empty. Later lines
// with the same label stay as they are.
void set_condition_line(const ScratchDir& dir, const std::string& label, const std::string& line) {
    std::istringstream in(read_text(dir / "case.cnd"));
    std::string out, l;
    bool found = false;
    while (std::getline(in, l)) {
        std::istringstream items(l);
        std::string first;
        items >> first;
        if (first == label && !found) {
            found = true;
            if (!line.empty()) out += line + "\n";
            continue;
        }
        out += l + "\n";
    }
    // Checked before writing, so an unknown label fails the test and leaves the file unchanged.
    ASSERT_TRUE(found) << label;
    write_text(dir / "case.cnd", out);
}

namespace {
template <class F>
bool same_values(const F& a, const F& b) {
    // Compares bits, not numbers: equal NaN patterns match, while 0 and −0 differ. The sizes are
    // compared first so that memcmp stays inside both arrays.
    return a.v.size() == b.v.size() &&
           std::memcmp(a.v.data(), b.v.data(), a.v.size() * sizeof(a.v[0])) == 0;
}
}  // namespace

// True when the listed arrays agree to the bit over their whole storage, border cells included. A
// field added to FlowState goes unnoticed until it is listed here.
bool same_flow_state(const FlowState& a, const FlowState& b) {
    bool same = same_values(a.Q, b.Q) && same_values(a.dhs_row, b.dhs_row) &&
                same_values(a.dhs_sum, b.dhs_sum) && same_values(a.floored_row, b.floored_row);
    // The loop needs members of one type, which is why the fields above are compared one by one.
    for (auto m : {&FlowState::uxi, &FlowState::uxi_new, &FlowState::veta, &FlowState::veta_new,
                   &FlowState::h, &FlowState::hs, &FlowState::hs_old, &FlowState::uxi_c,
                   &FlowState::veta_c, &FlowState::ux_c, &FlowState::uy_c, &FlowState::gux,
                   &FlowState::guy, &FlowState::gvx, &FlowState::gvy, &FlowState::flux_u,
                   &FlowState::flux_v, &FlowState::qface_u, &FlowState::qface_v, &FlowState::dhs})
        same = same && same_values(a.*m, b.*m);
    return same;
}

}  // namespace alluvia::test
