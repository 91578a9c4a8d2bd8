// Bad inputs through the real binary: each is refused or stopped with its message
// and exit status 1, the inputs stay untouched and what was written before stays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "common/fatal.hpp"
#include "driver/model.hpp"
#include "driver/run_setup.hpp"
#include "driver/startup.hpp"
#include "support.hpp"

namespace alluvia::test {

namespace {

const std::string kFlume = "flume --nx 20 --ny 4 --duration 20 --tuk 10";

// Node values of grid.dat in place: array 0 X, 1 Y, 2 bed, 3 water surface of
// file node (i, j), counted from 1.
struct GridPatch {
    std::vector<std::uint8_t> bytes;
    std::int32_t im = 0, jm = 0;
    explicit GridPatch(const std::filesystem::path& file) : bytes(read_bytes(file)) {
        std::memcpy(&im, &bytes[4], 4);
        std::memcpy(&jm, &bytes[8], 4);
    }
    std::size_t at(int array, int i, int j) const {
        const std::size_t layer = 8 * static_cast<std::size_t>(im) * static_cast<std::size_t>(jm);
        const std::size_t start[4] = {0, 2 * layer, 4 * layer, 5 * layer};
        return 28 + start[array] + 8 * static_cast<std::size_t>((i - 1) + (j - 1) * im);
    }
    double get(int array, int i, int j) const {
        double v;
        std::memcpy(&v, &bytes[at(array, i, j)], 8);
        return v;
    }
    void set(int array, int i, int j, double v) { std::memcpy(&bytes[at(array, i, j)], &v, 8); }
    void save(const std::filesystem::path& file) const {
        write_text(file, std::string(bytes.begin(), bytes.end()));
    }
};

// One bad input: the case, its edit, the message expected and whether the outputs
// had been opened when the run ended.
struct BadInput {
    const char* name;
    std::function<void(const ScratchDir&)> edit;
    std::string message;
    bool outputs_opened;
    std::string case_args = kFlume;
};

std::function<void(const ScratchDir&)> line(const char* label, const char* text) {
    return [=](const ScratchDir& d) { set_condition_line(d, label, text); };
}
std::function<void(const ScratchDir&)> hydrograph(const char* text) {
    return [=](const ScratchDir& d) { write_text(d / "hydro.txt", text); };
}
std::function<void(const ScratchDir&)> grid(std::function<void(GridPatch&)> change) {
    return [=](const ScratchDir& d) {
        GridPatch g(d / "grid.dat");
        change(g);
        g.save(d / "grid.dat");
    };
}

// The message line of a run that ended with one: the last line, or the one
// before it when the last is the context line "  (...)".
std::string message_line(const std::string& output) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < output.size();) {
        const std::size_t end = output.find('\n', at);
        lines.push_back(output.substr(at, end == std::string::npos ? end : end + 1 - at));
        at = end == std::string::npos ? output.size() : end + 1;
    }
    if (lines.size() >= 2 && lines.back().rfind("  (", 0) == 0) return lines[lines.size() - 2];
    return lines.empty() ? "" : lines.back();
}

class BadInputRun : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputRun, EndsWithItsMessageLeavingTheInputsIntact) {
    const BadInput& c = GetParam();
    ScratchDir dir("bad");
    ASSERT_EQ(generate_case(dir.path, c.case_args).exit_code, 0);
    c.edit(dir);
    std::map<std::string, std::vector<std::uint8_t>> inputs;
    for (const char* f : {"case.cnd", "grid.dat", "hydro.txt"}) inputs[f] = read_bytes(dir / f);

    const RunResult r =
        run_in(dir.path, "timeout 60 '" + alluvia_bin() + "' case.cnd < /dev/null");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(message_line(r.output).find(c.message), std::string::npos) << r.output;
    for (const auto& [name, bytes] : inputs) EXPECT_EQ(read_bytes(dir / name), bytes) << name;
    EXPECT_EQ(std::filesystem::exists(dir / "metrics.d"), c.outputs_opened);
    EXPECT_EQ(std::filesystem::exists(dir / "result.dat"), c.outputs_opened);
    if (c.outputs_opened) {  // the conditions and grid groups written before stay
        EXPECT_GT(read_bytes(dir / "result.dat").size(), 48u * 21 * 5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Run, BadInputRun,
    ::testing::Values(
        // Step counts beyond a 4-byte integer.
        BadInput{"HydrographOfAMillionHours", hydrograph("0 20\n1000000 20\n"),
                 "err: the hydrograph duration of 3.6e+09 s makes", true},
        BadInput{"TinyTimeStep", line("dt", "dt real 1e-30"), "Check qhfile and dt.", true},
        BadInput{"HugeOutputInterval", line("tuk", "tuk real 1e30"), "Check tuk and dt.", true},
        BadInput{"HugeRegenerationInterval", line("ti_smg", "ti_smg real 1e30"),
                 "Check ti_smg and dt.", true},
        BadInput{"HugeNarrowingInterval", line("ti_fill", "ti_fill real 1e30"),
                 "Check ti_fill and dt.", true},
        // Values that freeze the flow, and modes that do not exist.
        BadInput{"NoIteration", line("lmax", "lmax integer 0"),
                 "err: lmax must be at least 1", false},
        BadInput{"NegativeIterations", line("lmax", "lmax integer -3"), "lmax = -3", false},
        BadInput{"NoRelaxation", line("alh", "alh real 0"), "err: alh must be positive", false},
        BadInput{"NegativeRelaxation", line("alh", "alh real -0.5"), "err: alh must be positive",
                 false},
        BadInput{"MixedBoundaryMode", line("jrep", "jrep integerList 2"),
                 "err: jrep must be 0 (inflow and outflow) or 1 (periodic). jrep = 2", false},
        BadInput{"PeriodicGridTooShort", line("jrep", "jrep integerList 1"),
                 "needs at least 5 cells along the channel (6 node lines). nx = 4", false,
                 "flume --nx 4 --ny 4 --duration 20 --tuk 10"},
        // Files that collide.
        BadInput{"SnapshotOverResult", line("outfile", "outfile file 'result.dat'"),
                 "err: ruvo_outfile and outfile name the same file: result.dat.", false},
        BadInput{"ResultOverGrid", line("ruvo_outfile", "ruvo_outfile file 'grid.dat'"),
                 "err: ruvo_outfile and gridfile name the same file: grid.dat.", false},
        BadInput{"SnapshotOverHydrograph", line("outfile", "outfile file './hydro.txt'"),
                 "err: outfile and qhfile name the same file: ./hydro.txt = hydro.txt.", false},
        BadInput{"ResultOverConditions", line("ruvo_outfile", "ruvo_outfile file 'case.cnd'"),
                 "err: ruvo_outfile and the condition file name the same file", false},
        BadInput{"SnapshotOverAReport", line("outfile", "outfile file 'none/../tqh.d'"),
                 "err: outfile and the report tqh.d name the same file", false},
        BadInput{"ResultThroughALinkToTheGrid",
                 [](const ScratchDir& d) {
                     std::filesystem::create_symlink("grid.dat", d / "link.dat");
                     set_condition_line(d, "ruvo_outfile", "ruvo_outfile file 'link.dat'");
                 },
                 "err: ruvo_outfile and gridfile name the same file: link.dat = grid.dat.", false},
        // Grid values and cells.
        BadInput{"NanBed",
                 grid([](GridPatch& g) { g.set(2, 3, 2, std::numeric_limits<double>::quiet_NaN()); }),
                 "err: grid file node (2, 1) (i, j counted from 0): bed elevation = nan", false},
        BadInput{"InfiniteX",
                 grid([](GridPatch& g) { g.set(0, 21, 5, std::numeric_limits<double>::infinity()); }),
                 "err: grid file node (20, 4) (i, j counted from 0): X = inf", false},
        BadInput{"FarAwayY", grid([](GridPatch& g) { g.set(1, 1, 1, -2.0e8); }),
                 "err: grid file node (0, 0) (i, j counted from 0): Y = -2e+08", false},
        BadInput{"CoincidingNodeLines",
                 grid([](GridPatch& g) {
                     for (int j = 1; j <= g.jm; ++j) g.set(0, 6, j, g.get(0, 7, j));
                 }),
                 "err: grid cell (6, 1) (counted from 1: between nodes i = 5..6, j = 0..1) has zero or negative area 0 m2 (coinciding nodes or "
                 "crossing node lines).",
                 false},
        BadInput{"CrossingNodeLines",
                 // Node (9, 3) moved across the next two node lines (5 m apart).
                 grid([](GridPatch& g) { g.set(0, 9, 3, g.get(0, 12, 3)); }),
                 "err: grid cell (9, 2) (counted from 1: between nodes i = 8..9, j = 1..2) has zero or negative area -6.25 m2", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A mirrored grid (the cross-channel index running to the right bank) turns
// every cell over at once; it is a sound grid and gives the same flow.
TEST(GridOrientation, MirroredGridRunsLikeTheOriginal) {
    ScratchDir a("mirror-a"), b("mirror-b");
    for (const ScratchDir* d : {&a, &b})
        ASSERT_EQ(generate_case(d->path, "flume --nx 20 --ny 4 --duration 60 --tuk 30").exit_code, 0);
    GridPatch g(b / "grid.dat");
    for (int j = 1; j <= g.jm; ++j)
        for (int i = 1; i <= g.im; ++i) g.set(1, i, j, -g.get(1, i, j));
    g.save(b / "grid.dat");
    const std::string run = "'" + alluvia_bin() + "' case.cnd";
    const RunResult ra = run_in(a.path, run), rb = run_in(b.path, run);
    EXPECT_EQ(ra.exit_code, 0) << ra.output;
    EXPECT_EQ(rb.exit_code, 0) << rb.output;
    EXPECT_EQ(ra.output, rb.output);
}

int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// A run that ends between the opening of "metrics.d" and its writing leaves no
// file open behind it.
TEST(RunFilesOwner, MetricsFileIsClosedWhenTheSetUpEnds) {
    ScratchDir dir("owner");
    ASSERT_EQ(generate_case(dir.path, kFlume).exit_code, 0);
    for (const auto& [label, text] :
         {std::pair{"qhfile", "qhfile file 'none.txt'"}, {"j_bank", "j_bank integerList 7"}}) {
        set_condition_line(dir, label, text);
        const int before = open_descriptors();
        {
            WorkIn in(dir.path);
            auto m = std::make_unique<Model>();
            m->rc.condition_file = "case.cnd";
            RunFiles files;
            read_conditions(m->rc);
            EXPECT_NE(fatal_message([&] { run_setup(*m, files); }), "") << label;
            EXPECT_NE(files.metrics, nullptr) << label;  // still open, owned by the run's files
        }
        EXPECT_EQ(open_descriptors(), before) << label;
        ASSERT_EQ(generate_case(dir.path, kFlume).exit_code, 0);
    }
}

// Runs `command` with the working directory on a fresh tmpfs of `kib` KiB in a
// mount namespace of its own (unprivileged through a user namespace, or as root);
// the files left on it are copied to `keep`. False when no tmpfs can be mounted.
bool run_on_small_disk(const ScratchDir& dir, int kib, const std::string& command,
                       const std::filesystem::path& keep, RunResult& result) {
    std::filesystem::create_directories(dir / "disk");
    std::filesystem::create_directories(keep);
    const std::string inner = "mount -t tmpfs -o size=" + std::to_string(kib) + "k tmpfs disk && cd disk && { " +
                              command + "; echo \\$? > '" + (keep / "status").string() +
                              "'; } > '" + (keep / "stdout").string() + "' 2>&1; cp -p * '" +
                              keep.string() + "' 2>/dev/null; true";
    for (const char* ns : {"unshare -rm", "unshare -m"}) {
        const RunResult r = run_in(dir.path, std::string(ns) + " sh -c \"" + inner + "\" 2>&1");
        if (r.exit_code == 0 && std::filesystem::exists(keep / "status")) {
            result.exit_code = std::stoi(read_text(keep / "status"));
            result.output = read_text(keep / "stdout");
            return true;
        }
    }
    return false;
}

// A full disk at every stage of the run: each failed write ends the run with a
// message naming the file and status 1; what was written keeps what it holds.
TEST(FullDisk, EveryFailedWriteEndsTheRunWithItsMessage) {
    ScratchDir dir("disk"), case_dir("disk-case");
    const std::filesystem::path& in = case_dir.path;
    ASSERT_EQ(generate_case(in, kFlume).exit_code, 0);
    // Grid and hydrograph by absolute path, off the small disk.
    set_condition_line(case_dir, "gridfile", "gridfile file '" + (in / "grid.dat").string() + "'");
    set_condition_line(case_dir, "qhfile", "qhfile file '" + (in / "hydro.txt").string() + "'");
    // The condition file lies on the small disk too: the run works in its folder.
    const std::string run =
        "cp '" + (in / "case.cnd").string() + "' . && '" + alluvia_bin() + "' case.cnd";

    // The complete outputs, on a disk large enough.
    const std::filesystem::path ref = dir / "ref";
    RunResult r;
    if (!run_on_small_disk(dir, 1024, run, ref, r))
        GTEST_SKIP() << "full-disk check skipped: no tmpfs can be mounted here "
                        "(needs root or unprivileged user namespaces)";
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const char* outputs[] = {"result.dat", "flow.dat", "metrics.d", "tqh.d", "avhyd.d", "iniuh.d"};

    std::set<std::string> messages;
    for (int kib = 4; kib <= 68; kib += 4) {
        const std::filesystem::path keep = dir / ("k" + std::to_string(kib));
        ASSERT_TRUE(run_on_small_disk(dir, kib, run, keep, r));
        for (const char* f : outputs) {  // every file holds a prefix of its complete contents
            const auto full = read_bytes(ref / f), got = read_bytes(keep / f);
            ASSERT_LE(got.size(), full.size()) << f << " at " << kib << " KiB";
            EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin())) << f << " at " << kib;
        }
        if (r.exit_code == 0) {  // a run that reports success wrote everything
            for (const char* f : outputs)
                EXPECT_EQ(read_bytes(keep / f), read_bytes(ref / f)) << f << " at " << kib;
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << kib << " KiB: " << r.output;
        const std::string message = message_line(r.output);
        EXPECT_TRUE(message.find("writ") != std::string::npos) << kib << " KiB: " << message;
        messages.insert(message);
    }
    for (const char* expected : {" err: writing tqh.d failed.\n", " err: writing iniuh.d failed.\n",
                                 " err: writing avhyd.d failed.\n", " error: writing metrics.d failed.\n",
                                 " error: writing the output file failed.\n",
                                 " err: write error on the flow snapshot file.\n"})
        EXPECT_EQ(messages.count(expected), 1u) << expected;
}

}  // namespace

}  // namespace alluvia::test
