// Messages that name what failed, through the real binary: every fatal path keeps
// its message line and, where that line names no file, label or line, a second
// line "  (...)" says which; the exit status is 1. Also the set-up warnings: the
// wave Courant number of the time step and switches whose processes are not built.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <sstream>
#include <string>

#include "driver/startup.hpp"
#include "support.hpp"

namespace alluvia::test {

namespace {

const std::string kBannerLine = " 2d Solver Version 1.06 Last updated 2008/06/06\n";

void make_case(const ScratchDir& dir, const std::string& args) {
    const RunResult r =
        run_in(dir.path, "'" + alluvia_case_bin() + "' " + args + " --out . --force");
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

// Standard output and standard error of one run, apart.
struct Streams {
    int exit_code;
    std::string out, err;
};
Streams run_alluvia(const ScratchDir& dir) {
    const RunResult r = run_in(dir.path, "'" + alluvia_bin() + "' case.cnd 2> err.txt < /dev/null");
    return {r.exit_code, r.output, read_text(dir / "err.txt")};
}

const char* const kFlume = "flume --nx 20 --ny 4 --duration 20 --tuk 10";

// One fatal path: how the case is spoiled, and the last lines of standard output.
struct FatalPath {
    const char* name;
    const char* label;  // line of case.cnd replaced by `line` (none: nullptr)
    const char* line;
    const char* file;   // file written with `text`, or a folder made there when `text` is empty
    std::string text;
    const char* ending;
};

class FatalMessage : public ::testing::TestWithParam<FatalPath> {};

TEST_P(FatalMessage, NamesWhatFailed) {
    const FatalPath& c = GetParam();
    ScratchDir dir("msg");
    make_case(dir, kFlume);
    if (c.label) set_condition_line(dir, c.label, c.line);
    if (c.file) {
        if (!c.text.empty())
            write_text(dir / c.file, c.text);
        else
            std::filesystem::create_directories(dir / c.file);
    }
    const Streams r = run_alluvia(dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.rfind(kBannerLine, 0), 0u) << r.out;
    ASSERT_GE(r.out.size(), std::string(c.ending).size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - std::string(c.ending).size()), c.ending) << r.out;
}

std::string grid_bytes(int nz) {
    Bytes header;
    header.i32(21).i32(5).i32(nz).i32(0);
    const Bytes rec = Bytes::record(header);
    return std::string(rec.b.begin(), rec.b.end());
}
const std::string kGridNz3 = grid_bytes(3), kGridHeaderOnly = grid_bytes(2);

INSTANTIATE_TEST_SUITE_P(
    Run, FatalMessage,
    ::testing::Values(
        // Condition file.
        FatalPath{"LabelMissing", "tuk", "", nullptr, "",
                  "\n err:specified label is not found.\n  (label \"tuk\" in case.cnd)\n"},
        FatalPath{"WrongType", "dt", "dt integer 1", nullptr, "",
                  "\n err:different type is specified.\n  (label \"dt\" in case.cnd: the type is "
                  "\"integer\", the solver reads it as \"real\")\n"},
        FatalPath{"UnreadableValue", "lmax", "lmax integer 7.5", nullptr, "",
                  "\n err: cannot read the value of label lmax: 7.5\n"
                  "  (label \"lmax\" in case.cnd)\n"},
        FatalPath{"WrongJBank", "j_bank", "j_bank integerList 3", nullptr, "",
                  "\n Wrong Value of j_bank\n  (label \"j_bank\" in case.cnd: 3, allowed 0, 1 "
                  "and 2)\n"},
        FatalPath{"OutputIntervalBelowHalfAStep", "tuk", "tuk real 0.1", nullptr, "",
                  "\n err: tuk must be positive and at least half a time step. tuk = 0.100000\n"
                  "  (label \"tuk\" in case.cnd)\n"},
        FatalPath{"InitialModeOutOfRange", "i_flow", "i_flow integerList 3", nullptr, "",
                  "\n err: i_flow must be 0, 1 or 2. current i_flow = 3\n  (initial flow of the "
                  "first discharge of hydro.txt with \"i_flow\" 3 in case.cnd)\n"},
        // A fixed downstream level: the first occurrence of a label is the one used.
        FatalPath{"DownstreamLevelBelowBed", "j_wl", "j_wl integerList 0\nh_down real -5.0",
                  nullptr, "",
                  "\n Given Downstream Water Surface is below Bed\n  (label \"h_down\" in case.cnd: "
                  "downstream level -5 m, lowest bed of the last cross-section 0.0025 m)\n"},
        // Grid file.
        FatalPath{"GridFileMissing", "gridfile", "gridfile file 'none.dat'", nullptr, "",
                  "\n err: file open error. error number is 2\n"
                  "  (none.dat: No such file or directory)\n"},
        FatalPath{"GridLayersNotTwo", "gridfile", "gridfile file 'bad.dat'", "bad.dat",
                  kGridNz3, "\n err: nz must be 2. current nz = 3\n  (bad.dat)\n"},
        FatalPath{"GridCoordinatesMissing", "gridfile", "gridfile file 'bad.dat'", "bad.dat",
                  kGridHeaderOnly, "\n err: grid file record 2 is missing\n  (bad.dat)\n"},
        // Hydrograph.
        FatalPath{"HydrographMissing", "qhfile", "qhfile file 'none.txt'", nullptr, "",
                  "\n err: hydrograph file cannot be opened: none.txt\n"
                  "  (none.txt: No such file or directory)\n"},
        FatalPath{"HydrographTimeGoesBack", nullptr, "", "hydro.txt", "0 20\n\n1 20\n0.5 20\n",
                  "\n err: hydrograph file hydro.txt, line 4: time does not increase from the "
                  "previous row\n"},
        FatalPath{"FirstDischargeZero", nullptr, "", "hydro.txt", "0 0\n1 20\n",
                  "reference depth. q = 0.000000\n  (hydro.txt, first row)\n"},
        FatalPath{"DownstreamColumnBelowBed", "j_wl", "j_wl integerList 2", "hydro.txt",
                  "0 20 1\n1 20 -3\n",
                  "\n Given Downstream Water Surface is below Bed\n  (hydro.txt, row 2: "
                  "downstream level -3 m, lowest bed of the last cross-section 0.0025 m)\n"},
        // Reports.
        FatalPath{"LevelReportUnwritable", nullptr, "", "tqh.d", "",
                  "\n err: tqh.d cannot be written\n  (tqh.d: Is a directory)\n"},
        FatalPath{"HydraulicsReportUnwritable", nullptr, "", "avhyd.d", "",
                  "\n err: writing avhyd.d failed.\n  (avhyd.d: Is a directory)\n"},
        FatalPath{"InitialLevelReportUnwritable", nullptr, "", "iniuh.d", "",
                  "\n err: iniuh.d cannot be written\n  (iniuh.d: Is a directory)\n"},
        FatalPath{"MetricsUnwritable", nullptr, "", "metrics.d", "",
                  "\n err: cannot create file metrics.d: Is a directory\n"},
        // Result and snapshot files.
        FatalPath{"ResultFileNotCreated", "ruvo_outfile", "ruvo_outfile file 'no/r.dat'", nullptr,
                  "", "\n err: err number is 2\n  (no/r.dat: No such file or directory)\n"},
        FatalPath{"ResultFileFull", "ruvo_outfile", "ruvo_outfile file '/dev/full'", nullptr,
                  "",
                  "\n error: writing the output file failed.\n"
                  "  (/dev/full: No space left on device)\n"},
        FatalPath{"SnapshotFileNotCreated", "outfile", "outfile file 'no/f.dat'", nullptr, "",
                  "\n err: cannot create file no/f.dat: No such file or directory\n"},
        FatalPath{"SnapshotFileFull", "outfile", "outfile file '/dev/full'", nullptr, "",
                  "\n err: write error on the flow snapshot file.\n  (/dev/full)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Every label of the driver's table is looked up: without it the run ends naming it.
// A device is no output that two runs can spoil: a run writing /dev/full while
// another process holds a lock on it (here this test, as a run that writes it at the
// same time would) ends with its own write error, not with the other run's lock.
TEST(Messages, AnOutputDeviceIsNotLockedAgainstOtherRuns) {
    ScratchDir dir("msg-device");
    make_case(dir, kFlume);
    set_condition_line(dir, "outfile", "outfile file '/dev/full'");
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno == EWOULDBLOCK);  // held by us or another
    const Streams r = run_alluvia(dir);
    ::close(fd);
    EXPECT_EQ(r.exit_code, 1);
    const std::string ending = "\n err: write error on the flow snapshot file.\n  (/dev/full)\n";
    ASSERT_GE(r.out.size(), ending.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - ending.size()), ending) << r.out;
}

TEST(Messages, EveryMissingLabelIsNamed) {
    ScratchDir dir("msg");
    make_case(dir, kFlume);
    const std::string full = read_text(dir / "case.cnd");
    for (const ConditionLabel& c : kConditionLabels) {
        SCOPED_TRACE(c.label);
        set_condition_line(dir, c.label, "");
        const Streams r = run_alluvia(dir);
        EXPECT_EQ(r.exit_code, 1);
        const std::string ending = std::string("\n err:specified label is not found.\n  (label \"") +
                                   c.label + "\" in case.cnd)\n";
        ASSERT_GE(r.out.size(), ending.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - ending.size()), ending) << r.out;
        write_text(dir / "case.cnd", full);
    }
}

// Normal flow of 20 m³/s in a flume 10 m wide at slope 0.001 with the grain
// roughness of 1 mm, n = 0.001^(1/6)/(8.9·√9.8); cells 5 m along, 2.5 m across.
struct Wave {
    double speed;  // |u| + √(g·h), m/s
};
Wave normal_flow_wave(double q) {
    const double n = std::pow(0.001, 1.0 / 6.0) / (8.9 * std::sqrt(9.8));
    const double h = std::pow(q * n / (10.0 * std::sqrt(0.001)), 0.6);
    return {q / (10.0 * h) + std::sqrt(9.8 * h)};
}

// The two Courant numbers of the warning.
bool warned_numbers(const std::string& err, double& along, double& across, double& suggested) {
    const std::string key = "reaches ";
    const auto at = err.find(key);
    if (at == std::string::npos) return false;
    std::istringstream in(err.substr(at + key.size()));
    std::string word;
    in >> along >> word >> word >> word >> word >> across;  // "along the channel and"
    const auto dt_at = err.find("; dt = ");
    if (dt_at == std::string::npos) return false;
    suggested = std::stod(err.substr(dt_at + 7));
    return true;
}

TEST(Messages, CourantWarningAboveTheLimitOnly) {
    const char* const args = "flume --nx 20 --ny 4 --length 100 --width 10 --duration 20 --tuk 10";
    const double c20 = normal_flow_wave(20.0).speed;  // about 5.27 m/s
    for (const double dt : {0.4, 0.6}) {
        SCOPED_TRACE(dt);
        ScratchDir dir("msg");
        make_case(dir, std::string(args) + " --dt " + std::to_string(dt));
        const Streams r = run_alluvia(dir);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const double across = c20 * dt / 2.5;  // 0.84 and 1.27
        double a = 0, b = 0, s = 0;
        EXPECT_EQ(warned_numbers(r.err, a, b, s), across > 1.0) << r.err;
        if (across > 1.0) {
            EXPECT_EQ(r.err.rfind(" warning: dt = 0.6 s is above the time-step limit", 0), 0u)
                << r.err;
            EXPECT_NE(r.err.find("at the largest discharge 20 m3/s (limit 1)"), std::string::npos);
            EXPECT_NEAR(a, c20 * dt / 5.0, 0.02 * a);
            EXPECT_NEAR(b, across, 0.02 * b);
            // dt·1/C rounded down; C is printed to three digits.
            EXPECT_NEAR(s, dt / b, 0.01 * s);
        }
        // The console lines keep their layout: the warning goes to standard error.
        EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
    }
}

TEST(Messages, CourantWarningUsesTheLargestDischarge) {
    ScratchDir dir("msg");
    make_case(dir, "flume --nx 20 --ny 4 --length 100 --width 10 --duration 20 --tuk 10 --dt 0.4");
    write_text(dir / "hydro.txt", "0 20\n0.5 40\n1 30\n");
    const Streams r = run_alluvia(dir);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    double a = 0, b = 0, s = 0;
    ASSERT_TRUE(warned_numbers(r.err, a, b, s)) << r.err;
    EXPECT_NE(r.err.find("at the largest discharge 40 m3/s"), std::string::npos) << r.err;
    // The initial flow of 20 m³/s raised to 40: depth by 2^0.6, velocity by 2^0.4, which
    // is the normal flow of 40 m³/s in the wide-channel law.
    const double c40 = normal_flow_wave(40.0).speed;  // about 6.7 m/s
    EXPECT_NEAR(b, c40 * 0.4 / 2.5, 0.02 * b);
    EXPECT_NEAR(a, c40 * 0.4 / 5.0, 0.02 * a);

    // The suggested time step removes the warning.
    std::ostringstream dt;
    dt << "dt real " << s;
    set_condition_line(dir, "dt", dt.str());
    const Streams again = run_alluvia(dir);
    ASSERT_EQ(again.exit_code, 0) << again.out;
    EXPECT_EQ(again.err, "");
}

TEST(Messages, SwitchesWithoutTheirProcessWarnOnce) {
    // The turbulence closures, the sediment modes and bank erosion are built: no warning.
    for (const char* built :
         {"--j-snu 1", "--j-snu 2", "--j-qbqs 1", "--j-qbqs 3", "--j-bank 1"}) {
        SCOPED_TRACE(built);
        ScratchDir dir("msg");
        make_case(dir, std::string(kFlume) + " " + built);
        const Streams r = run_alluvia(dir);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // Channel narrowing and grid regeneration are built too.
    ScratchDir dir("msg");
    make_case(dir, kFlume);
    EXPECT_EQ(run_alluvia(dir).err, "");
    set_condition_line(dir, "j_fill", "j_fill integerList 1");
    set_condition_line(dir, "j_smg", "j_smg integerList 2");
    const Streams r = run_alluvia(dir);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.err, "");
}

}  // namespace alluvia::test
