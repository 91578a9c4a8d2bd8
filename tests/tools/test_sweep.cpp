// alluvia-sweep end to end: member folders, GNU Parallel and Slurm runs of the real
// solver, the summary, re-runs, and the refusal of bad sweep tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <utility>

#include "common/version.hpp"
#include "support.hpp"

namespace alluvia::test {

namespace {

namespace fs = std::filesystem;

std::string sweep_bin() { return (fs::path(alluvia_bin()).parent_path() / "alluvia-sweep").string(); }

bool have(const std::string& command) {
    return std::system(("command -v " + command + " > /dev/null 2>&1").c_str()) == 0;
}

// A flume 60 m long with a fixed downstream level h_down = 0.9 m, outputs every 30 s
// of a 300 s hydrograph, and a second hydrograph file of 180 s whose name holds a blank.
void make_base(const fs::path& base) {
    const RunResult r = run_in(base.parent_path(),
                               "'" + alluvia_case_bin() + "' flume --length 60 --nx 30 --ny 6 "
                               "--duration 300 --tuk 30 --j-wl 0 --h-down 0.9 --out '" +
                                   base.string() + "'");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    write_text(base / "short hydro.txt", "0.0 20.0\n0.05 20.0\n");
}

// Seven members: the downstream level, the grain size (roughness), the hydrograph
// file, and one time step far beyond the Courant limit, which diverges.
const char* kTable =
    "name,h_down,diam,dt,qhfile\n"
    "low,0.85,1.0,0.25,hydro.txt\n"
    "mid,0.9,1.0,0.25,hydro.txt\n"
    "high,1.0,1.0,0.25,hydro.txt\n"
    "fine,0.9,0.5,0.25,hydro.txt\n"
    "coarse,0.9,4,0.25,hydro.txt\n"
    "short,0.9,1.0,0.25,short hydro.txt\n"
    "diverges,0.9,1.0,8.0,hydro.txt\n";

using Row = std::map<std::string, std::string>;

std::vector<std::string> csv_fields(const std::string& line) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (std::size_t k = 0; k < line.size(); ++k) {
        const char c = line[k];
        if (quoted) {
            if (c == '"' && k + 1 < line.size() && line[k + 1] == '"') {
                out.back() += '"';
                ++k;
            } else if (c == '"') {
                quoted = false;
            } else {
                out.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

struct Summary {
    std::vector<std::string> columns;
    std::vector<Row> rows;
};

Summary read_summary(const fs::path& file) {
    Summary s;
    std::istringstream in(read_text(file));
    std::string line;
    if (!std::getline(in, line)) return s;
    s.columns = csv_fields(line);
    while (std::getline(in, line)) {
        const auto f = csv_fields(line);
        EXPECT_EQ(f.size(), s.columns.size()) << line;
        Row row;
        for (std::size_t k = 0; k < f.size() && k < s.columns.size(); ++k) row[s.columns[k]] = f[k];
        s.rows.push_back(row);
    }
    return s;
}

std::string last_line(const fs::path& file) {
    std::istringstream in(read_text(file));
    std::string line, last;
    while (std::getline(in, line))
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    const auto a = last.find_first_not_of(' ');
    return a == std::string::npos ? "" : last.substr(a);
}

// Mean water level zb + h over the nodes of node lines i = 0 and i = nx in the last
// snapshot of a fixed-grid flow snapshot file (every node of the flume is wet).
std::pair<double, double> end_levels(const fs::path& file) {
    const auto b = read_bytes(file);
    if (b.size() < 16) {
        ADD_FAILURE() << file << " is missing";
        return {NAN, NAN};
    }
    const auto i32 = [&](std::size_t at) {
        std::int32_t v;
        std::memcpy(&v, &b[at], 4);
        return v;
    };
    const auto f32 = [&](std::size_t at) {
        float v;
        std::memcpy(&v, &b[at], 4);
        return static_cast<double>(v);
    };
    const std::size_t nx = static_cast<std::size_t>(i32(0)), ny = static_cast<std::size_t>(i32(4));
    const std::size_t nodes = (nx + 1) * (ny + 1);
    const std::size_t first = 16 + 4 * nx * ny + 12 * nodes;
    const std::size_t snap = 12 + 4 * (nx + 1) + 16 * nodes;
    if (b.size() < first + snap) {
        ADD_FAILURE() << file << " holds no snapshot";
        return {NAN, NAN};
    }
    EXPECT_EQ((b.size() - first) % snap, 0u);
    const std::size_t depth = b.size() - 8 * nodes;  // h_node, then zb, of the last snapshot
    double up = 0, down = 0;
    for (std::size_t j = 0; j <= ny; ++j) {
        up += f32(depth + 4 * (j * (nx + 1))) + f32(depth + 4 * (nodes + j * (nx + 1)));
        down += f32(depth + 4 * (j * (nx + 1) + nx)) + f32(depth + 4 * (nodes + j * (nx + 1) + nx));
    }
    return {up / static_cast<double>(ny + 1), down / static_cast<double>(ny + 1)};
}

double number(const Row& row, const std::string& column) {
    const auto it = row.find(column);
    EXPECT_TRUE(it != row.end() && !it->second.empty()) << column << " of " << row.at("name");
    return it == row.end() || it->second.empty() ? NAN : std::stod(it->second);
}

// started/ended times (s since the epoch) of a member's status record.
std::pair<double, double> run_interval(const fs::path& member) {
    const std::string s = read_text(member / ".sweep-status.json");
    std::smatch a, b;
    EXPECT_TRUE(std::regex_search(s, a, std::regex("\"started\": ([0-9.eE+-]+)")));
    EXPECT_TRUE(std::regex_search(s, b, std::regex("\"ended\": ([0-9.eE+-]+)")));
    return {std::stod(a[1]), std::stod(b[1])};
}

// Largest number of members running at the same moment.
int peak_concurrency(const std::vector<std::pair<double, double>>& runs) {
    int peak = 0;
    for (const auto& r : runs) {
        int n = 0;
        for (const auto& q : runs) n += q.first <= r.first && r.first < q.second;
        peak = std::max(peak, n);
    }
    return peak;
}

// The member's condition file is the base file with exactly the swept lines rewritten.
std::string expected_conditions(const std::string& base, const std::map<std::string, std::string>& items) {
    std::istringstream in(base);
    std::string line, out;
    while (std::getline(in, line)) {
        const std::string label = line.substr(0, line.find(' '));
        const auto it = items.find(label);
        if (it != items.end()) {
            const auto type_end = line.find(' ', label.size() + 1);
            line = line.substr(0, type_end + 1) + it->second;
        }
        out += line + "\n";
    }
    return out;
}

struct SweepCase {
    ScratchDir dir{"sweep"};
    fs::path base = dir / "base";
    fs::path out = dir / "runs";  // where expect_summary looks
    SweepCase() {
        make_base(base);
        write_text(dir / "table.csv", kTable);
    }
    // GNU Parallel caches what it learns of a host under PARALLEL_HOME (default
    // ~/.parallel) and fails when it reads a cache file another instance is still
    // writing; each case keeps its own, so tests running at once cannot collide.
    RunResult sweep(const std::string& args, const std::string& env = "") const {
        return run_in(dir.path, "PARALLEL_HOME='" + (dir / ".parallel").string() + "' " + env + " '" +
                                    sweep_bin() + "' " + args + " 2>&1");
    }
};

// Parameters and figures of the summary for the table above.
void expect_summary(const SweepCase& c) {
    const Summary s = read_summary(c.out / "summary.csv");
    const std::vector<std::string> head = {"name", "h_down", "diam", "dt", "qhfile", "exit_status",
                                           "run_time_s", "message", "final_time_s", "wl_first_m",
                                           "wl_last_m", "max_scour_m", "max_deposition_m"};
    ASSERT_TRUE(s.columns.size() >= head.size() &&
                std::equal(head.begin(), head.end(), s.columns.begin()));
    ASSERT_EQ(s.rows.size(), 7u);
    std::map<std::string, Row> by;
    std::istringstream table(kTable);
    std::string line;
    std::getline(table, line);
    for (std::size_t k = 0; std::getline(table, line); ++k) {
        const auto f = csv_fields(line);
        const Row& row = s.rows[k];
        EXPECT_EQ(row.at("name"), f[0]);  // table order
        EXPECT_EQ(row.at("h_down"), f[1]);
        EXPECT_EQ(row.at("diam"), f[2]);
        EXPECT_EQ(row.at("dt"), f[3]);
        EXPECT_EQ(row.at("qhfile"), f[4]);
        // The collecting build and the hashes of the member's inputs as it ran them.
        EXPECT_EQ(row.at("alluvia_version"), version_line());
        EXPECT_EQ(row.at("input_hash_condition_file"), fnv1a64(c.out / f[0] / "case.cnd"));
        EXPECT_EQ(row.at("input_hash_gridfile"), fnv1a64(c.out / f[0] / "grid.dat"));
        EXPECT_EQ(row.at("input_hash_qhfile"), fnv1a64(c.out / f[0] / f[4]));
        by[f[0]] = row;
    }
    for (const char* name : {"low", "mid", "high", "fine", "coarse", "short"}) {
        const Row& row = by[name];
        SCOPED_TRACE(name);
        EXPECT_EQ(row.at("exit_status"), "0");
        EXPECT_EQ(row.at("message"), "");
        EXPECT_GT(number(row, "run_time_s"), 0.0);
        // Fixed downstream level: the last section stands at h_down.
        EXPECT_NEAR(number(row, "wl_last_m"), std::stod(row.at("h_down")), 1e-3);
        // The surface falls in the flow direction.
        EXPECT_GT(number(row, "wl_first_m"), number(row, "wl_last_m"));
        // The bed does not move: no scour, no deposition.
        EXPECT_EQ(number(row, "max_scour_m"), 0.0);
        EXPECT_EQ(number(row, "max_deposition_m"), 0.0);
        // The figures are those of the member's own snapshot file.
        const auto [up, down] = end_levels(c.out / name / "flow.dat");
        EXPECT_NEAR(number(row, "wl_first_m"), up, 2e-6 * up);
        EXPECT_NEAR(number(row, "wl_last_m"), down, 2e-6 * down);
    }
    EXPECT_EQ(number(by["short"], "final_time_s"), 180.0);
    EXPECT_EQ(number(by["mid"], "final_time_s"), 300.0);
    // A higher downstream level backs the water up; a coarser bed is rougher.
    EXPECT_GT(number(by["high"], "wl_first_m"), number(by["mid"], "wl_first_m"));
    EXPECT_LT(number(by["low"], "wl_first_m"), number(by["mid"], "wl_first_m"));
    EXPECT_GT(number(by["coarse"], "wl_first_m"), number(by["mid"], "wl_first_m"));
    EXPECT_LT(number(by["fine"], "wl_first_m"), number(by["mid"], "wl_first_m"));

    const Row& bad = by["diverges"];
    EXPECT_EQ(bad.at("exit_status"), "1");
    EXPECT_FALSE(bad.at("message").empty());
    EXPECT_EQ(bad.at("message"), last_line(c.out / "diverges" / "console.log"));
    EXPECT_EQ(bad.at("wl_first_m"), "");
    EXPECT_EQ(bad.at("wl_last_m"), "");
}

TEST(Sweep, GnuParallelRunsMembersConcurrentlyAndRerunsOnlyTheUnfinished) {
    if (!have("parallel")) GTEST_SKIP() << "GNU Parallel is not installed (Debian package parallel)";
    SweepCase c;
    RunResult r = c.sweep("run base table.csv --out runs --jobs 4");
    ASSERT_EQ(r.exit_code, 3) << r.output;  // one member failed
    EXPECT_NE(r.output.find("7 members: 0 finished before and skipped, 7 to run"), std::string::npos)
        << r.output;
    expect_summary(c);

    // Member folders: the base files and a condition file changed only on the swept lines.
    const std::string base_cnd = read_text(c.base / "case.cnd");
    EXPECT_EQ(read_text(c.out / "short" / "case.cnd"),
              expected_conditions(base_cnd, {{"h_down", "0.9"}, {"diam", "1.0"}, {"dt", "0.25"},
                                             {"qhfile", "'short hydro.txt'"}}));
    EXPECT_EQ(read_text(c.out / "low" / "case.cnd"),
              expected_conditions(base_cnd, {{"h_down", "0.85"}, {"diam", "1.0"}, {"dt", "0.25"},
                                             {"qhfile", "'hydro.txt'"}}));
    EXPECT_EQ(read_bytes(c.out / "low" / "grid.dat"), read_bytes(c.base / "grid.dat"));
    EXPECT_TRUE(fs::exists(c.out / "manifest.json"));

    // Members ran side by side, never more than --jobs at a time.
    std::vector<std::pair<double, double>> runs;
    for (const char* name : {"low", "mid", "high", "fine", "coarse", "short", "diverges"})
        runs.push_back(run_interval(c.out / name));
    const int peak = peak_concurrency(runs);
    EXPECT_GE(peak, 2);
    EXPECT_LE(peak, 4);

    // A re-run leaves the finished members alone and runs the failed one again.
    const std::string kept = read_text(c.out / "mid" / ".sweep-status.json");
    const std::string failed = read_text(c.out / "diverges" / ".sweep-status.json");
    r = c.sweep("run base table.csv --out runs --jobs 4");
    ASSERT_EQ(r.exit_code, 3) << r.output;
    EXPECT_NE(r.output.find("7 members: 6 finished before and skipped, 1 to run"), std::string::npos)
        << r.output;
    EXPECT_EQ(read_text(c.out / "mid" / ".sweep-status.json"), kept);
    EXPECT_NE(read_text(c.out / "diverges" / ".sweep-status.json"), failed);
    expect_summary(c);

    // With its time step mended the member runs, and only it.
    std::string table = kTable;
    table.replace(table.find("diverges,0.9,1.0,8.0"), 20, "diverges,0.9,1.0,0.25");
    write_text(c.dir / "table.csv", table);
    r = c.sweep("run base table.csv --out runs --jobs 4");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("7 members: 6 finished before and skipped, 1 to run"), std::string::npos);
    const Summary s = read_summary(c.out / "summary.csv");
    ASSERT_EQ(s.rows.size(), 7u);
    EXPECT_EQ(s.rows[6].at("exit_status"), "0");
    EXPECT_EQ(s.rows[6].at("wl_first_m"), s.rows[1].at("wl_first_m"));  // the same inputs as mid

    // collect on its own writes the same summary.
    const std::string summary = read_text(c.out / "summary.csv");
    r = c.sweep("collect runs");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(read_text(c.out / "summary.csv"), summary);
}

// GNU Parallel reaches other hosts with the ssh command of each --sshlogin. A stand-in
// for ssh records the host it was asked for and runs the command here, in a login's
// environment: sshd sets SHELL, which parallel's remote worker runs the job with.
TEST(Sweep, SshLoginsSpreadTheMembersOverTheHosts) {
    if (!have("parallel")) GTEST_SKIP() << "GNU Parallel is not installed (Debian package parallel)";
    SweepCase c;
    write_text(c.dir / "fake-ssh",
               "#!/bin/sh\n"
               "while [ $# -gt 0 ]; do case \"$1\" in -o|-l|-p|-S) shift 2;; -*) shift;; *) break;; esac; done\n"
               "host=$1; shift; [ \"$1\" = -- ] && shift\n"
               "echo \"$host\" >> \"$(dirname \"$0\")/hosts.log\"\n"
               "SHELL=/bin/sh; export SHELL\n"
               "exec sh -c \"$*\"\n");
    fs::permissions(c.dir / "fake-ssh", fs::perms::owner_all);
    const std::string ssh = (c.dir / "fake-ssh").string();
    const RunResult r = c.sweep("run base table.csv --out runs --jobs 2 --sshlogin '" + ssh +
                                " alpha' --sshlogin '" + ssh + " beta'");
    ASSERT_EQ(r.exit_code, 3) << r.output;
    SCOPED_TRACE(r.output);
    expect_summary(c);
    std::istringstream log(read_text(c.dir / "hosts.log"));
    std::map<std::string, int> hosts;
    for (std::string h; std::getline(log, h);) ++hosts[h];
    EXPECT_EQ(hosts.size(), 2u);
    EXPECT_GE(hosts["alpha"], 1);
    EXPECT_GE(hosts["beta"], 1);
    // Every member was started through one of the two logins.
    const std::string joblog = read_text(c.out / ".sweep" / "parallel.joblog");
    const auto count = [&](const std::string& s) {
        int n = 0;
        for (auto at = joblog.find(s); at != std::string::npos; at = joblog.find(s, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(ssh + " alpha\t") + count(ssh + " beta\t"), 7) << joblog;
}

TEST(Sweep, BadTablesAreRefusedBeforeAnythingRuns) {
    const ScratchDir dir("sweep-bad");
    make_base(dir / "base");
    const struct {
        const char* table;
        const char* message;
    } cases[] = {
        {"", "alluvia-sweep: the sweep table table.csv is empty"},
        {"name,dt\n", "alluvia-sweep: the sweep table table.csv has no members (no rows below its header)"},
        {"name,dt,roughness\na,0.1,0.03\n",
         "alluvia-sweep: label roughness of the sweep table is not in the base case's condition file case.cnd"},
        {"name,dt\na,0.1\nb,fast\n", "alluvia-sweep: member b, label dt (real): 'fast' is not a real number"},
        {"name,lmax\na,2.5\n", "alluvia-sweep: member a, label lmax (integer): '2.5' is not a 4-byte integer"},
        {"name,j_wl\na,3000000000\n",
         "alluvia-sweep: member a, label j_wl (integerList): '3000000000' is not a 4-byte integer"},
        {"name,dt\na,0.1\nb,0.2\na,0.3\n", "alluvia-sweep: member name a appears twice in the sweep table"},
        {"member,dt\na,0.1\n", "alluvia-sweep: the sweep table's first column must be \"name\", not 'member'"},
        {"name,dt\na,\n", "alluvia-sweep: member a: no value for label dt"},
        {"name,dt\na,0.1,0.2\n", "alluvia-sweep: row 2 of the sweep table has 3 fields, the header has 2"},
        {"name,dt,dt\na,0.1,0.2\n", "alluvia-sweep: label dt has two columns in the sweep table"},
        {"name,dt\n../a,0.1\n", "alluvia-sweep: row 2: member name '../a' is not allowed"},
        // Outputs stay inside the member's folder.
        {"name,ruvo_outfile\na,/tmp/x.dat\n",
         "alluvia-sweep: member a, label ruvo_outfile: '/tmp/x.dat' is not a plain file name"},
        {"name,outfile\na,../x.dat\n", "alluvia-sweep: member a, label outfile: '../x.dat' is not a plain file name"},
        {"name,outfile\na,sub/x.dat\n", "alluvia-sweep: member a, label outfile: 'sub/x.dat' is not a plain file name"},
        // A line the solver does not read (a typo of dt) would be swept without effect.
        {"name,d_t\na,0.1\n", "alluvia-sweep: label d_t of the sweep table is not read by the solver"},
        {"name,qhfile\na,nowhere.txt\n", "alluvia-sweep: member a, label qhfile: the base case has no file nowhere.txt"},
        {"name,discharge\na,-2\n", "alluvia-sweep: member a, discharge: '-2' is not a positive factor"},
        {"name,qhfile,hydrograph\na,hydro.txt,hydro.txt\n",
         "alluvia-sweep: the sweep table has columns qhfile and hydrograph; give one of them"},
    };
    write_text(dir / "base" / "case.cnd", read_text(dir / "base" / "case.cnd") + "d_t real 0.5\n");
    for (const auto& t : cases) {
        SCOPED_TRACE(t.table);
        write_text(dir / "table.csv", t.table);
        const RunResult r =
            run_in(dir.path, "'" + sweep_bin() + "' run base table.csv --out runs 2>&1");
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_EQ(r.output.rfind(t.message, 0), 0u) << r.output;
        EXPECT_FALSE(fs::exists(dir / "runs"));
    }
}

// Names of a task list (fixed-width lines).
std::vector<std::string> task_names(const fs::path& file) {
    std::istringstream in(read_text(file));
    std::vector<std::string> names;
    for (std::string name; in >> name;) names.push_back(name);
    return names;
}

// A sweep folder whose path holds a blank and a percent sign, as sbatch sees them.
// A stand-in solver in DIR: records its arguments and the peak memory of the process
// that started it (the sweep's task), then sleeps.
std::string fake_solver(const fs::path& dir, double seconds = 0) {
    write_text(dir / "fake-solver",
               "#!/bin/sh\necho \"$@\" > args.txt\ngrep VmHWM /proc/$PPID/status > task-memory.txt\n"
               "sleep " + std::to_string(seconds) + "\n");
    fs::permissions(dir / "fake-solver", fs::perms::owner_all);
    return (dir / "fake-solver").string();
}

long task_memory_kb(const fs::path& member) {
    std::smatch m;
    const std::string s = read_text(member / "task-memory.txt");
    EXPECT_TRUE(std::regex_search(s, m, std::regex("VmHWM:\\s*(\\d+) kB"))) << s;
    return m.empty() ? -1 : std::stol(m[1]);
}

// The condition file and the outputs of the base case are named by plain file names:
// a path would make every member write into one file outside its folder.
TEST(Sweep, PathsOutsideTheMemberFolderAreRefused) {
    const ScratchDir dir("sweep-paths");
    make_base(dir / "base");
    write_text(dir / "table.csv", "name,dt\na,0.2\nb,0.25\n");
    const std::string cnd = read_text(dir / "base" / "case.cnd");
    const std::string sweep = "'" + sweep_bin() + "' run base table.csv --out runs ";
    RunResult r = run_in(dir.path, sweep + "--cnd '" + (dir / "base" / "case.cnd").string() + "' 2>&1");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(r.output.rfind("alluvia-sweep: --cnd " + (dir / "base" / "case.cnd").string() +
                                 ": name a condition file of the base case folder by its file name alone", 0),
              0u) << r.output;
    r = run_in(dir.path, sweep + "--cnd ../base/case.cnd 2>&1");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(read_text(dir / "base" / "case.cnd"), cnd);
    for (const char* line : {"ruvo_outfile file '/tmp/x.dat'", "outfile file '../flow.dat'"}) {
        SCOPED_TRACE(line);
        const std::string label = std::string(line).substr(0, std::string(line).find(' '));
        std::string changed = std::regex_replace(cnd, std::regex("(^|\n)" + label + " [^\n]*"), "$1" + std::string(line));
        write_text(dir / "base" / "case.cnd", changed);
        r = run_in(dir.path, sweep + "2>&1");
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find("alluvia-sweep: the base case's " + label), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("is not a plain file name"), std::string::npos) << r.output;
    }
    EXPECT_FALSE(fs::exists(dir / "runs"));
}

// A grid or hydrograph file outside the base folder is read where it is: a change of
// its bytes runs the members again; a new time on the same bytes does not.
TEST(Sweep, ExternalInputFilesAreFingerprinted) {
    if (!have("parallel")) GTEST_SKIP() << "GNU Parallel is not installed (Debian package parallel)";
    const ScratchDir dir("sweep-external");
    make_base(dir / "base");
    fs::create_directories(dir / "shared");
    fs::rename(dir / "base" / "grid.dat", dir / "shared" / "grid.dat");
    fs::rename(dir / "base" / "hydro.txt", dir / "shared" / "hydro.txt");
    std::string cnd = read_text(dir / "base" / "case.cnd");
    cnd = std::regex_replace(cnd, std::regex("gridfile file '[^']*'"),
                             "gridfile file '" + (dir / "shared" / "grid.dat").string() + "'");
    cnd = std::regex_replace(cnd, std::regex("qhfile file '[^']*'"), "qhfile file '../shared/hydro.txt'");
    write_text(dir / "base" / "case.cnd", cnd);
    write_text(dir / "table.csv", "name,h_down\na,0.9\nb,1.0\n");
    const std::string sweep = "PARALLEL_HOME='" + (dir / ".parallel").string() + "' '" + sweep_bin() +
                              "' run base table.csv --out runs --jobs 2 2>&1";
    RunResult r = run_in(dir.path, sweep);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("2 members: 0 finished before and skipped, 2 to run"), std::string::npos) << r.output;
    // The member reads the hydrograph at its place, named from the member's folder.
    EXPECT_NE(read_text(dir / "runs" / "a" / "case.cnd")
                  .find("qhfile file '" + (dir / "shared" / "hydro.txt").string() + "'"),
              std::string::npos);
    r = run_in(dir.path, sweep);
    EXPECT_NE(r.output.find("2 finished before and skipped, 0 to run"), std::string::npos) << r.output;
    // The same bytes with a new modification time.
    write_text(dir / "shared" / "hydro.txt", read_text(dir / "shared" / "hydro.txt"));
    r = run_in(dir.path, sweep);
    EXPECT_NE(r.output.find("2 finished before and skipped, 0 to run"), std::string::npos) << r.output;
    for (const char* file : {"hydro.txt", "grid.dat"}) {
        SCOPED_TRACE(file);
        std::string bytes = read_text(dir / "shared" / file);
        if (std::string(file) == "hydro.txt") {
            bytes = "0.0 21.0\n0.0833333333 21.0\n";
        } else {  // the bed 1 cm higher: the last byte of the first bed value's exponent stays
            const std::size_t first_bed = 4 + 16 + 4 + 4 + 32 * 31 * 7;
            double z;
            std::memcpy(&z, &bytes[first_bed], 8);
            z += 0.01;
            std::memcpy(&bytes[first_bed], &z, 8);
        }
        write_text(dir / "shared" / file, bytes);
        r = run_in(dir.path, sweep);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("2 members: 0 finished before and skipped, 2 to run"), std::string::npos)
            << r.output;
    }
}

// The summary keeps the solver's whole message: the message line and its context line.
TEST(Sweep, SummaryKeepsTheWholeMessage) {
    const ScratchDir dir("sweep-message");
    make_base(dir / "base");
    write_text(dir / "table.csv", "name,j_bank\nwrong,5\n");
    const std::string sweep = "'" + sweep_bin() + "' ";
    RunResult r = run_in(dir.path, sweep + "run base table.csv --out runs --engine slurm > /dev/null 2>&1 && " +
                                       sweep + "member runs wrong; " + sweep + "collect runs 2>&1");
    EXPECT_EQ(r.exit_code, 3) << r.output;
    const Summary s = read_summary(dir / "runs" / "summary.csv");
    ASSERT_EQ(s.rows.size(), 1u);
    EXPECT_EQ(s.rows[0].at("message"),
              "Wrong Value of j_bank (label \"j_bank\" in case.cnd: 5, allowed 0, 1 and 2)");
}

// "discharge" scales the base hydrograph's discharges, "hydrograph" names another
// hydrograph file (relative to the table).
TEST(Sweep, DischargeAndHydrographAreParameters) {
    const ScratchDir dir("sweep-discharge");
    make_base(dir / "base");
    fs::create_directories(dir / "tables");
    write_text(dir / "tables" / "ramp.txt", "0.0 10.0\n0.05 30.0\n");
    write_text(dir / "tables" / "t.csv",
               "name,discharge,hydrograph\nhalf,0.5,../base/hydro.txt\nsame,1,../base/hydro.txt\n"
               "ramp,1,ramp.txt\nramp2,2,ramp.txt\n");
    const std::string sweep = "'" + sweep_bin() + "' ";
    RunResult r = run_in(dir.path, sweep + "run base tables/t.csv --out runs --engine slurm 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    for (const char* name : {"half", "same", "ramp", "ramp2"}) {
        r = run_in(dir.path, sweep + "member runs " + name + " 2>&1");
        EXPECT_EQ(r.exit_code, 0) << name << r.output;
    }
    EXPECT_EQ(read_text(dir / "runs" / "ramp2" / "sweep-hydrograph.txt"), "0.0 20.0\n0.05 60.0\n");
    EXPECT_NE(read_text(dir / "runs" / "ramp2" / "case.cnd").find("\nqhfile file 'sweep-hydrograph.txt'"),
              std::string::npos);
    r = run_in(dir.path, sweep + "collect runs 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const Summary s = read_summary(dir / "runs" / "summary.csv");
    ASSERT_EQ(s.rows.size(), 4u);
    // 20 m³/s for 300 s, scaled; the ramp: a mean of 20 m³/s for 180 s.
    EXPECT_NEAR(number(s.rows[0], "budget_water_inflow"), 3000.0, 20.0);
    EXPECT_NEAR(number(s.rows[1], "budget_water_inflow"), 6000.0, 40.0);
    EXPECT_EQ(number(s.rows[2], "final_time_s"), 180.0);
    EXPECT_NEAR(number(s.rows[2], "budget_water_inflow"), 3600.0, 60.0);
    EXPECT_NEAR(number(s.rows[3], "budget_water_inflow"), 7200.0, 120.0);
}

// Members run one thread each, as many at a time as the CPUs the tool was granted;
// on Slurm each task asks for the CPUs of its threads.
TEST(Sweep, MembersRunOneThreadEachOnTheGrantedCpus) {
    if (!have("parallel")) GTEST_SKIP() << "GNU Parallel is not installed (Debian package parallel)";
    if (!have("taskset")) GTEST_SKIP() << "taskset is not installed (Debian package util-linux)";
    SweepCase c;
    const std::string solver = fake_solver(c.dir.path, 0.4);
    RunResult r = c.sweep("run base table.csv --out runs --solver '" + solver + "'", "taskset -c 0,1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("running 7 members with 1 thread each, 2 at a time"), std::string::npos) << r.output;
    std::vector<std::pair<double, double>> runs;
    for (const char* name : {"low", "mid", "high", "fine", "coarse", "short", "diverges"}) {
        EXPECT_EQ(read_text(c.out / name / "args.txt"), "--threads 1 case.cnd\n") << name;
        runs.push_back(run_interval(c.out / name));
    }
    EXPECT_EQ(peak_concurrency(runs), 2);

    r = c.sweep("run base table.csv --out runs-2 --threads-per-member 2 --solver '" + solver + "'",
                "taskset -c 0-4");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("running 7 members with 2 threads each, 2 at a time"), std::string::npos) << r.output;
    EXPECT_EQ(read_text(c.dir / "runs-2" / "low" / "args.txt"), "--threads 2 case.cnd\n");
    r = c.sweep("run base table.csv --out runs-3 --engine slurm --threads-per-member 3");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(read_text(c.dir / "runs-3" / ".sweep" / "slurm" / "sweep-1.sbatch").find("#SBATCH --cpus-per-task=3\n"),
              std::string::npos);
}

TEST(Sweep, SlurmScriptHasOneArrayTaskPerMemberAndThePassedOptions) {
    SweepCase c;
    c.out = c.dir / "runs 50%j";
    RunResult r = c.sweep(
        "run base table.csv --out 'runs 50%j' --engine slurm --jobs 2 --time 00:05:00 --mem 64M "
        "--sbatch-option=--partition=debug");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const fs::path slurm = c.out / ".sweep" / "slurm";
    EXPECT_NE(r.output.find("submit them with: sh '" + (c.out / ".sweep" / "submit.sh").string() + "'\n"),
              std::string::npos) << r.output;
    const std::string script = read_text(slurm / "sweep-1.sbatch");
    EXPECT_FALSE(fs::exists(slurm / "sweep-2.sbatch"));
    for (const std::string& line : std::vector<std::string>{
             "#SBATCH --array=1-7%2\n", "#SBATCH --cpus-per-task=1\n", "#SBATCH --time=00:05:00\n",
          "#SBATCH --mem=64M\n", "#SBATCH --partition=debug\n",
          "#SBATCH \"--output=" + (c.dir / "runs 50%%j").string() + "/.sweep/slurm/%A_%a.out\"\n"})
        EXPECT_NE(script.find(line), std::string::npos) << line << " in\n" << script;
    const std::regex tasks("--tasks '([^']+)' --task");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(script, m, tasks)) << script;
    EXPECT_EQ(task_names(m[1].str()),
              (std::vector<std::string>{"low", "mid", "high", "fine", "coarse", "short", "diverges"}));

    // Not submitted: nothing ran, and the summary says so for every member.
    r = c.sweep("collect 'runs 50%j'");
    EXPECT_EQ(r.exit_code, 3) << r.output;
    const Summary s = read_summary(c.out / "summary.csv");
    ASSERT_EQ(s.rows.size(), 7u);
    for (const Row& row : s.rows) {
        EXPECT_EQ(row.at("exit_status"), "");
        EXPECT_EQ(row.at("message").rfind("no exit status", 0), 0u);
    }
}

// A stand-in for sbatch (records its arguments, answers a job id) and for squeue (no
// job left) in DIR/bin.
std::string fake_slurm(const fs::path& dir) {
    fs::create_directories(dir / "bin");
    write_text(dir / "bin" / "sbatch",
               "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/sbatch.log\"\necho 4242\n");
    write_text(dir / "bin" / "squeue", "#!/bin/sh\nexit 0\n");
    fs::permissions(dir / "bin" / "sbatch", fs::perms::owner_all);
    fs::permissions(dir / "bin" / "squeue", fs::perms::owner_all);
    return "PATH='" + (dir / "bin").string() + "':\"$PATH\"";
}

// The submission in several arrays, chained so that --jobs holds for the whole sweep,
// then every task run as Slurm would.
TEST(Sweep, SlurmMembersBeyondOneArrayGoInFurtherArrays) {
    SweepCase c;
    RunResult r = c.sweep("run base table.csv --out runs --engine slurm --wait --jobs 2 --array-max 3",
                          fake_slurm(c.dir.path));
    ASSERT_EQ(r.exit_code, 3) << r.output;  // the stand-in ran nothing
    const fs::path slurm = c.out / ".sweep" / "slurm";
    EXPECT_EQ(read_text(c.dir / "bin" / "sbatch.log"),
              "--parsable " + (slurm / "sweep-1.sbatch").string() + "\n"
              "--parsable --dependency=afterany:4242 " + (slurm / "sweep-2.sbatch").string() + "\n"
              "--parsable --dependency=afterany:4242 " + (slurm / "sweep-3.sbatch").string() + "\n");
    EXPECT_NE(r.output.find("submitted Slurm job 4242, 4242, 4242"), std::string::npos) << r.output;
    for (const auto& [script, tasks] : {std::pair{"sweep-1.sbatch", 3}, {"sweep-2.sbatch", 3}, {"sweep-3.sbatch", 1}}) {
        EXPECT_NE(read_text(slurm / script).find("#SBATCH --array=1-" + std::to_string(tasks) + "%2\n"),
                  std::string::npos);
        for (int k = 1; k <= tasks; ++k)
            run_in(c.dir.path, "SLURM_ARRAY_TASK_ID=" + std::to_string(k) + " sh '" + (slurm / script).string() +
                                   "' > /dev/null 2>&1");
    }
    r = c.sweep("collect runs");
    EXPECT_EQ(r.exit_code, 3) << r.output;
    expect_summary(c);
}

// 20,000 members: arrays of at most 1,000 tasks that the printed command submits all
// of; a task reads its own member's entry only, so it needs as little memory as one of
// a 3-member sweep.
TEST(Sweep, SlurmSweepOfTwentyThousandMembersSubmitsThemAllWithSmallTasks) {
    const ScratchDir dir("sweep-big");
    RunResult r = run_in(dir.path, "'" + alluvia_case_bin() + "' flume --nx 4 --ny 2 --out base > /dev/null");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::string table = "name,dt\n";
    for (int k = 1; k <= 20000; ++k) table += "m" + std::to_string(k) + ",0.25\n";
    write_text(dir / "big.csv", table);
    write_text(dir / "small.csv", "name,dt\na,0.25\nb,0.25\nc,0.25\n");
    const std::string sweep = "'" + sweep_bin() + "' ";
    const std::string solver = fake_solver(dir.path);
    r = run_in(dir.path, fake_slurm(dir.path) + " " + sweep + "run base big.csv --out big --engine slurm --solver '" +
                             solver + "' 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string submit = (dir / "big" / ".sweep" / "submit.sh").string();
    ASSERT_NE(r.output.find("Slurm job-array scripts: 20 in "), std::string::npos) << r.output;
    ASSERT_NE(r.output.find("submit them with: sh " + submit + "\n"), std::string::npos) << r.output;
    r = run_in(dir.path, fake_slurm(dir.path) + " sh '" + submit + "'");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::istringstream log(read_text(dir / "bin" / "sbatch.log"));
    int arrays = 0, tasks = 0;
    for (std::string line; std::getline(log, line); ++arrays) {
        const std::string script = line.substr(line.rfind(' ') + 1);
        std::smatch m;
        const std::string text = read_text(script);
        ASSERT_TRUE(std::regex_search(text, m, std::regex("#SBATCH --array=1-(\\d+)\n"))) << text;
        EXPECT_LE(std::stoi(m[1]), 1000);
        tasks += std::stoi(m[1]);
    }
    EXPECT_EQ(arrays, 20);
    EXPECT_EQ(tasks, 20000);
    // The last task of the last array runs the last member.
    r = run_in(dir.path, "SLURM_ARRAY_TASK_ID=1000 sh '" + (dir / "big" / ".sweep" / "slurm" / "sweep-20.sbatch").string() + "'");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(read_text(dir / "big" / "m20000" / "args.txt"), "--threads 1 case.cnd\n");
    r = run_in(dir.path, sweep + "run base small.csv --out small --engine slurm --solver '" + solver +
                             "' > /dev/null && SLURM_ARRAY_TASK_ID=3 sh small/.sweep/slurm/sweep-1.sbatch");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const long big = task_memory_kb(dir / "big" / "m20000"), small = task_memory_kb(dir / "small" / "c");
    EXPECT_LT(big, 50 * 1024);
    EXPECT_LT(big, small + 2048) << "a task of 20,000 members: " << big << " kB, of 3: " << small << " kB";
}

// Largest scour and deposition (m) of the last snapshot against the grid block's bed,
// in a fixed-grid flow snapshot file.
std::pair<double, double> bed_change_extremes(const fs::path& file) {
    const auto b = read_bytes(file);
    std::int32_t nx, ny;
    std::memcpy(&nx, &b[0], 4);
    std::memcpy(&ny, &b[4], 4);
    const std::size_t nodes = static_cast<std::size_t>((nx + 1) * (ny + 1));
    const std::size_t start = 16 + 4 * static_cast<std::size_t>(nx * ny) + 8 * nodes;
    const std::size_t end = b.size() - 4 * nodes;
    double scour = 0, deposition = 0;
    for (std::size_t n = 0; n < nodes; ++n) {
        float z0, z1;
        std::memcpy(&z0, &b[start + 4 * n], 4);
        std::memcpy(&z1, &b[end + 4 * n], 4);
        scour = std::max(scour, static_cast<double>(z0) - z1);
        deposition = std::max(deposition, static_cast<double>(z1) - z0);
    }
    return {scour, deposition};
}

// Bed change and the volume budget of members with a moving bed (bedload), a fixed
// bed, and a fixed bed whose run left no budget report.
TEST(Sweep, CollectReportsBedChangeAndBudgetFigures) {
    const ScratchDir dir("sweep-bed");
    make_base(dir / "base");
    write_text(dir / "table.csv", "name,j_qbqs\nmoved,1\nfixed,0\nnoreport,0\n");
    const std::string sweep = "'" + sweep_bin() + "' ";
    RunResult r = run_in(dir.path, sweep + "run base table.csv --out runs --engine slurm 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    for (const char* name : {"moved", "fixed", "noreport"}) {
        r = run_in(dir.path, sweep + "member runs " + name + " 2>&1");
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }
    const fs::path runs = dir / "runs";
    fs::remove(runs / "noreport" / "budget.d");
    r = run_in(dir.path, sweep + "collect runs 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const Summary s = read_summary(runs / "summary.csv");
    ASSERT_EQ(s.rows.size(), 3u);
    const Row &moved = s.rows[0], &fixed = s.rows[1], &noreport = s.rows[2];

    const auto [scour, deposition] = bed_change_extremes(runs / "moved" / "flow.dat");
    EXPECT_GT(deposition, 0.0);
    EXPECT_NEAR(number(moved, "max_scour_m"), scour, 1e-6);
    EXPECT_NEAR(number(moved, "max_deposition_m"), deposition, 1e-6);
    for (const Row* row : {&fixed, &noreport}) {
        EXPECT_EQ(number(*row, "max_scour_m"), 0.0);
        EXPECT_EQ(number(*row, "max_deposition_m"), 0.0);
    }

    std::vector<std::string> budget;
    for (const auto& column : s.columns)
        if (column.rfind("budget_", 0) == 0) budget.push_back(column);
    for (const char* column : {"budget_water_inflow", "budget_water_outflow",
                               "budget_water_change_in_storage", "budget_water_closing_error",
                               "budget_sediment_bed_volume_change", "budget_sediment_closing_error"})
        EXPECT_NE(std::find(budget.begin(), budget.end(), column), budget.end()) << column;
    // 20 m³/s for 300 s.
    EXPECT_NEAR(number(moved, "budget_water_inflow"), 6000.0, 30.0);
    EXPECT_NEAR(number(fixed, "budget_water_inflow"), 6000.0, 30.0);
    EXPECT_GT(number(moved, "budget_sediment_bed_volume_change"), 0.0);
    EXPECT_EQ(number(fixed, "budget_sediment_bed_volume_change"), 0.0);
    EXPECT_LT(std::abs(number(moved, "budget_sediment_closing_error")),
              1e-3 * number(moved, "budget_sediment_bed_volume_change"));
    // The figure is the report's own text.
    const std::string report = read_text(runs / "moved" / "budget.d");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m, std::regex(" inflow +(\\S+)")));
    EXPECT_EQ(moved.at("budget_water_inflow"), m[1].str());
    for (const auto& column : budget) EXPECT_EQ(noreport.at(column), "") << column;
    EXPECT_EQ(noreport.at("wl_first_m"), fixed.at("wl_first_m"));
}

TEST(Sweep, SlurmJobArrayGivesTheSameSummaryAsGnuParallel) {
    if (!have("parallel")) GTEST_SKIP() << "GNU Parallel is not installed (Debian package parallel)";
    const SlurmCluster cluster;
    if (cluster.start.exit_code == 3) GTEST_SKIP() << cluster.start.output;
    ASSERT_EQ(cluster.start.exit_code, 0) << cluster.start.output;

    // sbatch splits an unquoted #SBATCH line at a blank and expands % in --output.
    SweepCase c;
    c.out = c.dir / "runs 50%j";
    RunResult r = c.sweep("run base table.csv --out runs-parallel --jobs 4");
    ASSERT_EQ(r.exit_code, 3) << r.output;
    r = c.sweep("run base table.csv --out 'runs 50%j' --engine slurm --wait --jobs 4 --time 5 --mem 64M",
                cluster.env() + " timeout 120");
    ASSERT_EQ(r.exit_code, 3) << r.output;
    EXPECT_NE(r.output.find("submitted Slurm job"), std::string::npos) << r.output;
    expect_summary(c);
    // Every array task wrote its own Slurm output file.
    int outputs = 0;
    for (const auto& e : fs::directory_iterator(c.out / ".sweep" / "slurm"))
        outputs += e.path().extension() == ".out";
    EXPECT_EQ(outputs, 7);

    // The same table through GNU Parallel gives the same summary but for the run times.
    const Summary a = read_summary(c.dir / "runs-parallel" / "summary.csv");
    Summary b = read_summary(c.out / "summary.csv");
    EXPECT_EQ(a.columns, b.columns);
    ASSERT_EQ(a.rows.size(), b.rows.size());
    for (std::size_t k = 0; k < a.rows.size(); ++k) {
        Row x = a.rows[k], y = b.rows[k];
        x.erase("run_time_s");
        y.erase("run_time_s");
        EXPECT_EQ(x, y) << x.at("name");
    }

    // A re-run on the cluster submits only the failed member.
    r = c.sweep("run base table.csv --out 'runs 50%j' --engine slurm --wait", cluster.env() + " timeout 120");
    EXPECT_EQ(r.exit_code, 3) << r.output;
    EXPECT_NE(r.output.find("7 members: 6 finished before and skipped, 1 to run"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("(1 task)"), std::string::npos) << r.output;
}

}  // namespace

}  // namespace alluvia::test
