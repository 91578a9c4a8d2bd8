// The solver's command line through the real binary: help and version, the
// working folder of a condition file named with a folder, --quiet, --progress,
// and that none of them changes a byte of what a run writes.
#include <gtest/gtest.h>

#include <string>

#include "common/version.hpp"
#include "support.hpp"

namespace alluvia::test {

namespace {

// Expected as the first line of a run without --quiet. Its length is also used to cut it off when
// a prompt has to be placed behind it.
const std::string kBannerLine = " 2d Solver Version 1.06 Last updated 2008/06/06\n";
// Names relative to the folder of the run. The tests compare these files byte for byte between two
// runs of the same case.
const char* const kWritten[] = {"result.dat", "flow.dat", "metrics.d", "tqh.d", "avhyd.d", "iniuh.d"};

// The arguments go to the shell unquoted, so a caller can pass redirections such as "case.cnd 2>
// err.txt" or a quoted path. Standard input is /dev/null, so a run that prompts meets end of file
// instead of waiting.
RunResult alluvia(const std::filesystem::path& dir, const std::string& args) {
    return run_in(dir, "'" + alluvia_bin() + "' " + args + " < /dev/null");
}

// A failed ASSERT here returns from this helper only: the test is marked as failed, but its caller
// carries on with the next step.
void make_case(const std::filesystem::path& dir, const std::string& folder) {
    const RunResult r = run_in(dir, "'" + alluvia_case_bin() +
                                        "' flume --nx 20 --ny 4 --duration 60 --tuk 20 --out '" +
                                        folder + "'");
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

}  // namespace

TEST(CommandLine, HelpAndVersionExitWithZero) {
    ScratchDir dir("cli");
    const RunResult help = alluvia(dir.path, "--help");
    EXPECT_EQ(help.exit_code, 0);
    for (const char* word : {"--progress", "--quiet", "--version", "condition-file"})
        EXPECT_NE(help.output.find(word), std::string::npos) << word << "\n" << help.output;
    const RunResult version = alluvia(dir.path, "--version");
    EXPECT_EQ(version.exit_code, 0);
    // The project version and commit; the console banner stays the pre/post-processor's.
    EXPECT_EQ(version.output, version_line() + "\n");
    // Neither looks for a condition file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(CommandLine, UnknownOptionIsAUsageError) {
    ScratchDir dir("cli");
    // Both streams are merged, so the missing banner is checked on each of them. No case.cnd
    // exists here, and exit status 2 rather than the 1 of a missing file shows that the option is
    // refused first.
    const RunResult r = run_in(dir.path, "'" + alluvia_bin() + "' --fast case.cnd 2>&1");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.output.find("--fast"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("2d Solver"), std::string::npos) << r.output;
}

TEST(CommandLine, ConditionFileInAnotherFolderIsRunInThatFolder) {
    ScratchDir dir("cli");
    make_case(dir.path, "plain");
    make_case(dir.path, "runs/a");
    const RunResult plain = alluvia(dir / "plain", "case.cnd");
    ASSERT_EQ(plain.exit_code, 0) << plain.output;

    const RunResult relative = alluvia(dir.path, "runs/a/case.cnd");
    ASSERT_EQ(relative.exit_code, 0) << relative.output;
    // Equal console text means that the folder typed on the command line does not show up in it.
    EXPECT_EQ(relative.output, plain.output);
    for (const char* f : kWritten) {
        EXPECT_FALSE(std::filesystem::exists(dir / f)) << f;
        EXPECT_EQ(read_bytes(dir / "runs/a" / f), read_bytes(dir / "plain" / f)) << f;
    }

    // An absolute name, from a third folder, and a name typed at the prompt (quoted:
    // a slash ends an unquoted free-format item).
    std::filesystem::create_directories(dir / "elsewhere");
    // The shell strips these single quotes, so the program receives the bare absolute path.
    const RunResult absolute = alluvia(dir / "elsewhere", "'" + (dir / "runs/a/case.cnd").string() + "'");
    ASSERT_EQ(absolute.exit_code, 0) << absolute.output;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
    // The inner single quotes are part of the echoed text and do reach the program. The helper
    // alluvia() cannot be used, because its redirection from /dev/null would replace the pipe.
    const RunResult typed =
        run_in(dir.path, "echo \"'runs/a/case.cnd'\" | '" + alluvia_bin() + "'");
    ASSERT_EQ(typed.exit_code, 0) << typed.output;
    // The prompt is expected between the banner and the rest of the output, so the banner is cut
    // from the plain run and put in front again.
    EXPECT_EQ(typed.output, kBannerLine + " input filename: ?\n" + plain.output.substr(kBannerLine.size()));
    for (const char* f : kWritten)
        EXPECT_EQ(read_bytes(dir / "runs/a" / f), read_bytes(dir / "plain" / f)) << f;
}

TEST(CommandLine, MissingFolderOrFileIsNamed) {
    ScratchDir dir("cli");
    for (const char* name : {"no/such/case.cnd", "none.cnd"}) {
        const RunResult r = alluvia(dir.path, name);
        EXPECT_EQ(r.exit_code, 1) << name;
        EXPECT_NE(r.output.find(std::string("err: condition file not found: ") + name),
                  std::string::npos)
            << r.output;
    }
    // A failed run must not create the folder it was given, nor leave an output file behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(CommandLine, QuietAndProgressChangeNoFile) {
    ScratchDir dir("cli");
    make_case(dir.path, "plain");
    make_case(dir.path, "opts");
    // The shell opens err.txt in the folder of the run, which keeps standard error out of the
    // compared output.
    const RunResult plain = alluvia(dir / "plain", "case.cnd 2> err.txt");
    ASSERT_EQ(plain.exit_code, 0) << plain.output;
    // A duration of 60 with output every 20 gives the three lines at 20, 40 and 60.
    EXPECT_EQ(plain.output, kBannerLine + "    20.000   20.0000    0.8219\n"
                                          "    40.000   20.0000    0.8219\n"
                                          "    60.000   20.0000    0.8219\n"
                                          " water-surface iteration: 0 of 242 steps unconverged "
                                          "at lmax = 10 (tol_ws = 1e-05 m), 2.00 passes per step\n");
    EXPECT_EQ(read_text(dir / "plain/err.txt"), "");  // no progress off a terminal

    const RunResult opts = alluvia(dir / "opts", "--quiet --progress case.cnd 2> err.txt");
    ASSERT_EQ(opts.exit_code, 0) << opts.output;
    EXPECT_EQ(opts.output, "");
    for (const char* f : kWritten)
        EXPECT_EQ(read_bytes(dir / "opts" / f), read_bytes(dir / "plain" / f)) << f;

    // Progress as whole lines on the redirected standard error, the last at the end.
    const std::string err = read_text(dir / "opts/err.txt");
    // This has to stop the test, since back() on an empty string is undefined.
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), '\n');
    // Carriage returns and escape codes redraw a line on a terminal; in a file they would be stray
    // bytes.
    EXPECT_EQ(err.find('\r'), std::string::npos);
    EXPECT_EQ(err.find('\033'), std::string::npos);
    EXPECT_NE(err.find(" 100.0 %"), std::string::npos) << err;
    EXPECT_NE(err.find("steps/s"), std::string::npos) << err;
}

TEST(CommandLine, ThreadCountChangesNoByte) {
    ScratchDir dir("cli");
    // 100 × 50 cells: above the size from which rows are split over threads.
    for (const char* folder : {"one", "four", "env"}) {
        // make_case() is fixed at 20 × 4 = 80 cells, so the larger grid of 5000 cells needs its
        // own command.
        const RunResult r = run_in(dir.path, "'" + alluvia_case_bin() +
                                                 "' flume --nx 100 --ny 50 --length 100 "
                                                 "--duration 4 --tuk 2 --out " + folder);
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }
    ASSERT_EQ(alluvia(dir / "one", "--threads 1 case.cnd").exit_code, 0);
    ASSERT_EQ(alluvia(dir / "four", "--threads 4 case.cnd").exit_code, 0);
    // The variable must stand before the binary in the shell command, which alluvia() does not
    // allow. No --threads is given, so the count comes from the environment.
    ASSERT_EQ(run_in(dir / "env", "OMP_NUM_THREADS=3 '" + alluvia_bin() + "' case.cnd < /dev/null")
                  .exit_code,
              0);
    // The single-thread run is the reference. A floating-point sum whose order depended on the
    // number of threads could differ in its last bits and fail here.
    for (const char* f : kWritten) {
        EXPECT_EQ(read_bytes(dir / "four" / f), read_bytes(dir / "one" / f)) << f;
        EXPECT_EQ(read_bytes(dir / "env" / f), read_bytes(dir / "one" / f)) << f;
    }
    // A count of zero and a word that is no number both end as usage errors, with the same status
    // 2 as an unknown option.
    for (const char* bad : {"--threads 0", "--threads x"}) {
        const RunResult r = run_in(dir / "one", "'" + alluvia_bin() + "' " + bad + " case.cnd 2>&1");
        EXPECT_EQ(r.exit_code, 2) << bad << "\n" << r.output;
    }
}

}  // namespace alluvia::test
