// End-to-end runs of the real binary: start-up and set-up messages, exit codes
// and the files written before the time loop.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support.hpp"

namespace alluvia::test {

namespace {

const std::string kBannerLine = " 2d Solver Version 1.06 Last updated 2008/06/06\n";

// Generates a case with alluvia-case into `dir`.
void make_case(const ScratchDir& dir, const std::string& args) {
    const RunResult r = generate_case(dir.path, args);
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

RunResult run_alluvia(const ScratchDir& dir, const std::string& args = "case.cnd") {
    return run_in(dir.path, "'" + alluvia_bin() + "' " + args + " < /dev/null");
}

}  // namespace

TEST(Startup, MissingConditionFileIsNamedAndNotCreated) {
    ScratchDir dir("run");
    const RunResult r = run_alluvia(dir, "nothere.cnd");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output.rfind(kBannerLine, 0), 0u) << r.output;
    EXPECT_NE(r.output.find("nothere.cnd"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "nothere.cnd"));
}

// Two condition files are a usage error (status 2), not a reason to ask for a third.
TEST(Startup, TwoConditionFilesAreAUsageError) {
    ScratchDir dir("run");
    make_case(dir, "flume --nx 20 --ny 4 --duration 10 --tuk 5");
    const RunResult r = run_in(dir.path, "echo \"'case.cnd'\" | '" + alluvia_bin() + "' case.cnd b.cnd 2> err.txt");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(read_text(dir / "err.txt").rfind("alluvia: give one condition file, not 2: case.cnd b.cnd\n", 0), 0u)
        << read_text(dir / "err.txt");
    EXPECT_FALSE(std::filesystem::exists(dir / "result.dat"));
}

TEST(Startup, EndOfInputAtThePromptEndsTheRun) {
    ScratchDir dir("run");
    const RunResult r = run_alluvia(dir, "");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find(" input filename: ?\n"), std::string::npos);
}

// Condition-file faults reported through the binary: the line edit, the
// message expected and whether the snapshot file and "metrics.d" already exist.
struct Refusal {
    const char* name;
    const char* label;
    const char* line;
    const char* message;
    bool outputs_opened;
};

class SetupRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SetupRefusal, EndsWithItsMessageAndStatus1) {
    const Refusal& c = GetParam();
    ScratchDir dir("run");
    make_case(dir, "flume --nx 20 --ny 4 --duration 20 --tuk 10");
    set_condition_line(dir, c.label, c.line);
    const RunResult r = run_alluvia(dir);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(r.output.rfind(kBannerLine, 0), 0u) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // The message is the last line.
    EXPECT_EQ(r.output.substr(r.output.size() - 1), "\n");
    EXPECT_EQ(std::filesystem::exists(dir / "flow.dat"), c.outputs_opened) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Run, SetupRefusal,
    ::testing::Values(
        Refusal{"UnusedLabelMissing", "rho", "", "\n err:specified label is not found.\n", false},
        Refusal{"WrongType", "dt", "dt integer 1", "\n err:different type is specified.\n", false},
        Refusal{"GridFileMissing", "gridfile", "gridfile file 'none.dat'",
                "\n err: file open error. error number is", false},
        Refusal{"WrongJBank", "j_bank", "j_bank integerList 3", "\n Wrong Value of j_bank\n", true},
        Refusal{"ZeroOutputInterval", "tuk", "tuk real 0.0", "tuk", true},
        Refusal{"OutputIntervalBelowHalfAStep", "tuk", "tuk real 0.1", "tuk", true},
        Refusal{"RegenerationIntervalRoundsToZero", "ti_smg", "ti_smg real 0.1", "ti_smg", true},
        Refusal{"NarrowingIntervalRoundsToZero", "ti_fill", "ti_fill real 0.1", "ti_fill", true},
        Refusal{"InitialModeOutOfRange", "i_flow", "i_flow integerList 3", "i_flow", true},
        Refusal{"HydrographMissing", "qhfile", "qhfile file 'none.txt'", "none.txt", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Setup, FirstDischargeOfZeroIsRefused) {
    ScratchDir dir("run");
    make_case(dir, "flume --nx 20 --ny 4 --duration 20 --tuk 10");
    write_text(dir / "hydro.txt", "0 0\n1 20\n");
    const RunResult r = run_alluvia(dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("first discharge"), std::string::npos) << r.output;
}

TEST(Setup, HydrographRefusalsNameTheFile) {
    std::string too_long;  // 502 rows do not fit the table of 501
    for (int k = 0; k < 502; ++k) too_long += std::to_string(k * 0.01) + " 20\n";
    const std::string bad[] = {"", "0 20\n0.001 x\n", "0 20\n0.5\n1 30\n", "0 20\n0 30\n",
                               too_long};
    for (const std::string& text : bad) {
        ScratchDir dir("run");
        make_case(dir, "flume --nx 20 --ny 4 --duration 20 --tuk 10");
        write_text(dir / "hydro.txt", text);
        const RunResult r = run_alluvia(dir);
        EXPECT_EQ(r.exit_code, 1) << text;
        EXPECT_NE(r.output.find("hydro.txt"), std::string::npos) << text << r.output;
    }
}

TEST(Setup, WritesReportsAndTheFirstResultGroups) {
    ScratchDir dir("run");
    make_case(dir, "flume --nx 20 --ny 4 --length 40 --width 8 --duration 4 --dt 0.25 --tuk 100");
    const RunResult r = run_alluvia(dir);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // No output time within 4 s; the last line sums up the water-surface iteration.
    EXPECT_EQ(r.output, kBannerLine + " water-surface iteration: 0 of 18 steps unconverged at "
                                      "lmax = 10 (tol_ws = 1e-05 m), 2.00 passes per step\n");

    // "metrics.d": header and the two blocks.
    EXPECT_EQ(read_bytes(dir / "metrics.d").size(), 8u + 16u * 20 * 4 + 16u * 21 * 5);
    // Snapshot header: nx, ny, 0, ny and the cell codes; no snapshot was due.
    const auto snap = read_bytes(dir / "flow.dat");
    EXPECT_EQ(snap.size(), 16u + 4u * 20 * 4);
    Bytes head;
    head.i32(20).i32(4).i32(0).i32(4);
    EXPECT_TRUE(std::equal(head.b.begin(), head.b.end(), snap.begin()));
    // Result file: conditions group then the fixed grid.
    const auto res = read_bytes(dir / "result.dat");
    Bytes cond1;
    cond1.i32(21).i32(5).i32(2).i32(0).i32(0);
    const Bytes rec = Bytes::record(cond1);
    ASSERT_GE(res.size(), rec.b.size());
    EXPECT_TRUE(std::equal(rec.b.begin(), rec.b.end(), res.begin()));
    // avhyd.d: five lines, the first the grid mode.
    const std::string av = read_text(dir / "avhyd.d");
    EXPECT_EQ(av.rfind(" 0\n slope=1/ ", 0), 0u) << av;
    EXPECT_EQ(std::count(av.begin(), av.end(), '\n'), 5);
    // tqh.d: one line per hydrograph row; iniuh.d: one 40-character line per section.
    const std::string tqh = read_text(dir / "tqh.d");
    EXPECT_EQ(std::count(tqh.begin(), tqh.end(), '\n'), 2);
    const std::string ini = read_text(dir / "iniuh.d");
    EXPECT_EQ(std::count(ini.begin(), ini.end(), '\n'), 20);
    EXPECT_EQ(ini.find('\n'), 40u) << ini;
}

TEST(Run, ProgressGoesToATerminalOnlyAndNeverToStandardOutput) {
    ScratchDir dir("run");
    make_case(dir, "flume --nx 20 --ny 4 --duration 600 --tuk 600 --dt 0.25");
    // Standard error not a terminal: nothing is written there.
    const RunResult quiet = run_in(dir.path, "'" + alluvia_bin() + "' case.cnd 2> err.txt");
    ASSERT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(read_text(dir / "err.txt"), "");
    EXPECT_EQ(quiet.output.rfind(kBannerLine + "   600.000   20.0000    0.8", 0), 0u) << quiet.output;
    EXPECT_EQ(quiet.output.size(), kBannerLine.size() + 31 + 108);  // output line, iteration line
    // Under a pseudo-terminal the progress line shows steps per second.
    if (std::system("command -v script > /dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    const RunResult tty = run_in(
        dir.path, "script -qec \"'" + alluvia_bin() + "' case.cnd\" /dev/null < /dev/null");
    EXPECT_EQ(tty.exit_code, 0) << tty.output;
    EXPECT_NE(tty.output.find("steps/s"), std::string::npos) << tty.output;
}

// A time step far beyond the wave Courant limit of the meander's 1 m cells: the
// water-surface iteration breaks down in the first steps. It ends the run at once,
// also with an iteration limit that would otherwise keep it busy for hours, and
// also when no output time follows the breakdown.
TEST(Run, DivergedFlowEndsAtOnceNamingTheTime) {
    for (const char* extra : {"--tuk 30", "--tuk 30 --lmax 2000000000", "--tuk 600"}) {
        ScratchDir dir("run");
        make_case(dir, std::string("meander --duration 60 --dt 0.5 ") + extra);
        const RunResult r = run_in(dir.path, "timeout 60 '" + alluvia_bin() + "' case.cnd");
        EXPECT_EQ(r.exit_code, 1) << extra << r.output;
        // Within the first two steps, before any output time.
        EXPECT_TRUE(std::regex_match(
            r.output, std::regex(kBannerLine +
                                 " err: the flow computation diverged before time (0\\.5|1\\.0)00 "
                                 "s \\(depths or velocities are not finite\\); the wave Courant "
                                 "number reaches 2\\.66 at the largest discharge, against a limit "
                                 "of 1: a smaller time step dt may help.\n")))
            << extra << r.output;
        // The result file keeps its conditions and grid groups.
        EXPECT_GT(read_bytes(dir / "result.dat").size(), 48u * 41 * 11) << extra;
    }
}

// A divergence well inside the wave limit is not blamed on the time step. A
// porosity of 0.99999 makes every bedload imbalance move the bed 10^5 times as
// fast, so the bed, not the waves, breaks the flow within the first steps; the
// generator's moving-bed dt keeps the set-up estimate below 0.7 of its limit.
TEST(Run, DivergenceInsideTheWaveLimitDoesNotSuggestASmallerTimeStep) {
    ScratchDir dir("run");
    make_case(dir, "meander --j-qbqs 1 --slope 0.005 --diam 0.5 --duration 60 --tuk 30");
    {
        std::ifstream in(dir / "case.cnd");
        std::stringstream text;
        text << in.rdbuf();
        const std::string edited =
            std::regex_replace(text.str(), std::regex("\nslambda real [^\n]*"), "\nslambda real 0.99999");
        ASSERT_NE(edited, text.str());
        std::ofstream(dir / "case.cnd") << edited;
    }
    const RunResult r = run_in(dir.path, "timeout 60 '" + alluvia_bin() + "' case.cnd");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(std::regex_match(
        r.output, std::regex(kBannerLine +
                             " err: the flow computation diverged before time 0\\.[0-9]{3} s \\((depths or "
                             "velocities|bed elevations) are not finite\\); the wave Courant number is only "
                             "0\\.404 at the largest discharge \\(limit 0\\.625\\): a smaller time step dt is "
                             "not the likely cure\\.\n")))
        << r.output;
}

TEST(Setup, MeanderRunsTheWholeSetUp) {
    ScratchDir dir("run");
    make_case(dir, "meander --duration 2 --dt 0.125 --tuk 100");
    const RunResult r = run_alluvia(dir);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    for (const char* f : {"metrics.d", "tqh.d", "avhyd.d", "iniuh.d", "flow.dat", "result.dat"})
        EXPECT_TRUE(std::filesystem::exists(dir / f)) << f;
}

}  // namespace alluvia::test
