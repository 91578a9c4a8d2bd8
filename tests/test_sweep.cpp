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
    fs::path out = dir / "runs";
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
    };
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

TEST(Sweep, SlurmScriptHasOneArrayTaskPerMemberAndThePassedOptions) {
    SweepCase c;
    RunResult r = c.sweep(
        "run base table.csv --out runs --engine slurm --jobs 2 --time 00:05:00 --mem 64M "
        "--sbatch-option=--partition=debug");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string script = read_text(c.out / ".sweep" / "sweep.sbatch");
    for (const char* line : {"#SBATCH --array=1-7%2\n", "#SBATCH --time=00:05:00\n", "#SBATCH --mem=64M\n",
                             "#SBATCH --partition=debug\n"})
        EXPECT_NE(script.find(line), std::string::npos) << line << " in\n" << script;
    const std::regex tasks("--tasks (\\S+) --task");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(script, m, tasks)) << script;
    EXPECT_EQ(read_text(m[1].str()), "low\nmid\nhigh\nfine\ncoarse\nshort\ndiverges\n");

    // Not submitted: nothing ran, and the summary says so for every member.
    r = c.sweep("collect runs");
    EXPECT_EQ(r.exit_code, 3) << r.output;
    const Summary s = read_summary(c.out / "summary.csv");
    ASSERT_EQ(s.rows.size(), 7u);
    for (const Row& row : s.rows) {
        EXPECT_EQ(row.at("exit_status"), "");
        EXPECT_EQ(row.at("message").rfind("no exit status", 0), 0u);
    }
}

// Stand-ins for sbatch (records its arguments, answers a job id) and squeue (no job
// left): the submission in several arrays, then every task run as Slurm would.
TEST(Sweep, SlurmMembersBeyondOneArrayGoInFurtherArrays) {
    SweepCase c;
    fs::create_directories(c.dir / "bin");
    write_text(c.dir / "bin" / "sbatch",
               "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/sbatch.log\"\necho 4242\n");
    write_text(c.dir / "bin" / "squeue", "#!/bin/sh\nexit 0\n");
    fs::permissions(c.dir / "bin" / "sbatch", fs::perms::owner_all);
    fs::permissions(c.dir / "bin" / "squeue", fs::perms::owner_all);
    RunResult r = c.sweep("run base table.csv --out runs --engine slurm --wait --jobs 2 --array-max 3",
                          "PATH='" + (c.dir / "bin").string() + "':\"$PATH\"");
    ASSERT_EQ(r.exit_code, 3) << r.output;  // the stand-in ran nothing
    const std::string script = (c.out / ".sweep" / "sweep.sbatch").string();
    EXPECT_EQ(read_text(c.dir / "bin" / "sbatch.log"),
              "--parsable --array=1-3%2 --export=ALL,ALLUVIA_SWEEP_OFFSET=0 " + script + "\n"
              "--parsable --array=1-3%2 --export=ALL,ALLUVIA_SWEEP_OFFSET=3 " + script + "\n"
              "--parsable --array=1-1%2 --export=ALL,ALLUVIA_SWEEP_OFFSET=6 " + script + "\n");
    EXPECT_NE(r.output.find("submitted Slurm job 4242, 4242, 4242"), std::string::npos) << r.output;
    for (const auto& [offset, tasks] : {std::pair{0, 3}, {3, 3}, {6, 1}})
        for (int k = 1; k <= tasks; ++k)
            run_in(c.dir.path, "SLURM_ARRAY_TASK_ID=" + std::to_string(k) +
                                   " ALLUVIA_SWEEP_OFFSET=" + std::to_string(offset) + " sh '" + script +
                                   "' > /dev/null 2>&1");
    r = c.sweep("collect runs");
    EXPECT_EQ(r.exit_code, 3) << r.output;
    expect_summary(c);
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

    SweepCase c;
    RunResult r = c.sweep("run base table.csv --out runs-parallel --jobs 4");
    ASSERT_EQ(r.exit_code, 3) << r.output;
    r = c.sweep("run base table.csv --out runs --engine slurm --wait --jobs 4 --time 5 --mem 64M",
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
    r = c.sweep("run base table.csv --out runs --engine slurm --wait", cluster.env() + " timeout 120");
    EXPECT_EQ(r.exit_code, 3) << r.output;
    EXPECT_NE(r.output.find("7 members: 6 finished before and skipped, 1 to run"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("(1 task)"), std::string::npos) << r.output;
}

}  // namespace

}  // namespace alluvia::test
