// One run per set of outputs, and checkpoint options checked at set-up, through the
// real binary: a second run that would write the outputs of a running one is
// refused at once naming its PID and leaves every file as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "support.hpp"

namespace alluvia::test {
namespace {

namespace fs = std::filesystem;

// A run of some seconds, started in the background; killed at destruction.
struct BackgroundRun {
    pid_t pid = -1;
    BackgroundRun(const fs::path& dir, const std::vector<std::string>& args) {
        pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            std::vector<char*> argv;
            const std::string bin = alluvia_bin();
            argv.push_back(const_cast<char*>(bin.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            ::execv(bin.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~BackgroundRun() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Waits until the run has finished its set-up: "iniuh.d", the last report it
// writes, is there and has kept its length for a while.
void wait_for_outputs(const fs::path& dir) {
    std::uintmax_t last = 0;
    int steady = 0;
    for (int k = 0; k < 1000 && steady < 10; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::error_code ec;
        const std::uintmax_t n = fs::file_size(dir / "iniuh.d", ec);
        steady = !ec && n > 0 && n == last ? steady + 1 : 0;
        last = ec ? 0 : n;
    }
}

const std::string kLongCase = "flume --nx 40 --ny 10 --duration 40000 --tuk 4000";

struct Second {
    const char* name;
    const char* label;    // condition of the second case pointing at the first's output, or ""
    const char* value;
    const char* args;     // of the second run
    const char* subject;  // what the message names
};
class SecondRun : public ::testing::TestWithParam<Second> {};

TEST_P(SecondRun, IsRefusedNamingTheFirst) {
    const Second c = GetParam();
    ScratchDir dir("locks");
    ASSERT_EQ(generate_case(dir.path, kLongCase).exit_code, 0);
    // A second case in a folder of its own, writing one output of the first.
    fs::create_directories(dir / "b");
    for (const char* f : {"case.cnd", "grid.dat", "hydro.txt"}) fs::copy_file(dir / f, dir / "b" / f);
    if (*c.label) {
        std::istringstream in(read_text(dir / "b/case.cnd"));
        std::string out;
        for (std::string l; std::getline(in, l);) {
            std::istringstream w(l);
            std::string first;
            w >> first;
            out += (first == c.label ? std::string(c.label) + " file " + c.value : l) + "\n";
        }
        write_text(dir / "b/case.cnd", out);
    }
    BackgroundRun first(dir.path, {"-q", "--checkpoint-every", "100000", "case.cnd"});
    wait_for_outputs(dir.path);
    ASSERT_TRUE(fs::exists(dir / "iniuh.d"));
    std::map<std::string, std::vector<std::uint8_t>> before;
    for (const auto& e : fs::directory_iterator(dir.path))
        if (e.is_regular_file() && e.path().filename() != "result.dat" &&
            e.path().filename() != "flow.dat")
            before[e.path().filename().string()] = read_bytes(e.path());

    const auto started = std::chrono::steady_clock::now();
    const RunResult r = run_in(dir.path, "'" + alluvia_bin() + "' -q " + c.args + " < /dev/null");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.exit_code, 1) << r.output;
    std::string subject = c.subject;
    if (const auto at = subject.find("{dir}"); at != std::string::npos)
        subject.replace(at, 5, dir.path.string());
    EXPECT_NE(r.output.find(" err: another run (PID " + std::to_string(first.pid) + ") is writing " +
                            subject + "; two runs must not write the same outputs.\n"),
              std::string::npos)
        << r.output;
    EXPECT_LT(seconds, 5.0);
    for (const auto& [name, bytes] : before) EXPECT_EQ(read_bytes(dir / name), bytes) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondRun,
    ::testing::Values(
        // The same case again, in its folder: its reports come first.
        Second{"SameCase", "", "", "case.cnd", "the reports and budget.d of this folder"},
        Second{"SameCheckpoint", "", "", "--checkpoint-every 10 case.cnd",
               "the checkpoint checkpoint.d"},
        // From another folder, writing the first run's result or snapshot.
        Second{"SameResultFromAnotherFolder", "ruvo_outfile", "'../result.dat'", "b/case.cnd",
               "the result file ../result.dat"},
        Second{"SameSnapshotFromAnotherFolder", "outfile", "'../flow.dat'", "b/case.cnd",
               "the flow snapshot file ../flow.dat"},
        Second{"SameCheckpointFromAnotherFolder", "", "", "--checkpoint-every 10 --checkpoint "
               "checkpoint.d b/case.cnd", "the checkpoint {dir}/checkpoint.d"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two runs in two folders that share nothing run side by side.
TEST(OutputLocks, RunsOfTwoFoldersDoNotHoldEachOther) {
    ScratchDir a("locks-a"), b("locks-b");
    ASSERT_EQ(generate_case(a.path, kLongCase).exit_code, 0);
    ASSERT_EQ(generate_case(b.path, "flume --nx 8 --ny 3 --duration 40 --tuk 20").exit_code, 0);
    BackgroundRun first(a.path, {"-q", "case.cnd"});
    wait_for_outputs(a.path);
    EXPECT_EQ(run_in(b.path, "'" + alluvia_bin() + "' -q case.cnd").exit_code, 0);
}

// --checkpoint-every must be a finite positive number (NaN wrote no checkpoint at
// all), and the checkpoint's folder must take files before the run starts (it
// failed at the first checkpoint, hours into a long run).
TEST(CheckpointOptions, AreCheckedBeforeTheRun) {
    ScratchDir dir("ck-options");
    ASSERT_EQ(generate_case(dir.path, "flume --nx 8 --ny 3 --duration 40 --tuk 20").exit_code, 0);
    for (const char* every : {"nan", "NaN", "inf", "-inf", "-5", "0", "1e999"}) {
        const RunResult r = run_in(dir.path, "'" + alluvia_bin() + "' --checkpoint-every " +
                                                 every + " case.cnd 2>&1");
        EXPECT_EQ(r.exit_code, 2) << every;
        EXPECT_NE(r.output.find("--checkpoint-every: must be a finite number of seconds above 0, not " +
                                std::string(every)),
                  std::string::npos)
            << r.output;
        EXPECT_FALSE(fs::exists(dir / "result.dat")) << every;
    }
    write_text(dir / "plain", "x");
    struct Folder {
        std::string checkpoint, message;
    };
    for (const Folder& f : {Folder{"/nonexistent/ck.d", "/nonexistent: No such file or directory"},
                            Folder{"plain/ck.d", "plain: Not a directory"}}) {
        const RunResult r = run_in(dir.path, "'" + alluvia_bin() + "' --checkpoint-every 10 --checkpoint " +
                                                 f.checkpoint + " case.cnd");
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find(" err: the checkpoint cannot be written into the folder "),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find(f.message), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(dir / "result.dat")) << r.output;
    }
}

}  // namespace
}  // namespace alluvia::test
