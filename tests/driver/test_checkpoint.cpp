// Checkpoints through the real binary: runs killed with SIGKILL at a random moment
// and continued from their last checkpoint end with the bytes of the uninterrupted
// run (result, snapshot, reports, console); a kill inside the checkpoint write leaves
// a usable checkpoint; damaged, cut, other-version and other-input checkpoints are
// refused without touching a file. And the time one checkpoint of the largest grid takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/fatal.hpp"
#include "driver/checkpoint.hpp"
#include "driver/run_setup.hpp"
#include "driver/startup.hpp"
#include "support.hpp"

namespace alluvia::test {

namespace {

namespace fs = std::filesystem;

const char* const kCompared[] = {"result.dat", "flow.dat", "metrics.d", "tqh.d",
                                 "avhyd.d",    "iniuh.d",  "budget.d"};

std::string quoted(const std::string& s) { return "'" + s + "'"; }

void make_case(const fs::path& dir, const std::string& args) {
    const RunResult r = run_in(dir, quoted(alluvia_case_bin()) + " " + args + " --out .");
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

RunResult alluvia(const fs::path& dir, const std::string& args) {
    return run_in(dir, quoted(alluvia_bin()) + " " + args + " 2> stderr.txt < /dev/null");
}

std::map<std::string, std::vector<std::uint8_t>> folder_bytes(const fs::path& dir) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != "stderr.txt")
            files[e.path().filename().string()] = read_bytes(e.path());
    return files;
}

void expect_same_outputs(const fs::path& run, const fs::path& reference) {
    for (const char* f : kCompared) {
        ASSERT_TRUE(fs::exists(run / f)) << f;
        EXPECT_TRUE(read_bytes(run / f) == read_bytes(reference / f)) << f << " differs";
    }
}

// Starts the solver in the background, waits until `wait_for` exists, then waits
// `delay_s` more and kills it with SIGKILL. Returns the exit status the shell saw
// (137 when the kill ended it, 0 when the run had already ended).
int run_and_kill(const fs::path& dir, const std::string& args, const std::string& wait_for,
                 double delay_s) {
    char delay[32];
    std::snprintf(delay, sizeof delay, "%.3f", delay_s);
    // ":;" ends the "cd" list of run_in, so that only the solver goes to the background.
    const RunResult r = run_in(
        dir, ":; " + quoted(alluvia_bin()) + " " + args + " > console.txt 2> /dev/null < /dev/null & p=$!; "
             "while [ ! -e " + wait_for + " ] && kill -0 $p 2> /dev/null; do sleep 0.005; done; "
             "sleep " + std::string(delay) + "; kill -KILL $p 2> /dev/null; { wait $p; } 2> /dev/null; echo $?");
    return std::stoi(r.output);
}

struct KillCase {
    const char* name;
    const char* case_args;
    const char* every;  // checkpoint interval, s
};

class KilledRun : public ::testing::TestWithParam<KillCase> {};

}  // namespace

// Killed twice (the second time while continuing from the first checkpoint), then
// continued to the end: every file and the console equal the uninterrupted run's.
TEST_P(KilledRun, ContinuesBitForBit) {
    const KillCase& c = GetParam();
    ScratchDir dir("checkpoint");
    fs::create_directories(dir / "reference");
    make_case(dir / "reference", c.case_args);
    fs::copy(dir / "reference", dir / "killed");

    const auto t0 = std::chrono::steady_clock::now();
    const RunResult reference = alluvia(dir / "reference", "case.cnd");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(reference.exit_code, 0) << reference.output;

    std::random_device rd;
    const unsigned seed = rd();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", uninterrupted run " + std::to_string(wall) + " s");
    std::mt19937 random(seed);
    const std::string every = std::string("--checkpoint-every ") + c.every;
    std::string restart;  // no checkpoint yet: the first run starts afresh
    for (int kill = 0; kill < 2; ++kill) {
        // A random moment in the first half of what remains after a checkpoint exists.
        double delay = std::uniform_real_distribution<double>(0.0, 0.5 * wall)(random);
        int status = 0;
        for (int attempt = 0; attempt < 6 && status != 137; ++attempt, delay *= 0.3) {
            // A first run waits for a checkpoint of its own; a retry after a run that
            // ended before the kill continues from that run's last checkpoint.
            if (restart.empty()) fs::remove(dir / "killed/checkpoint.d");
            fs::remove(dir / "killed/budget.d");
            status = run_and_kill(dir / "killed", every + restart + " case.cnd", "checkpoint.d", delay);
            // A kill that lands after budget.d, the run's last report, met a run that had
            // ended its work: as if it had ended before the kill.
            if (status == 137 && fs::exists(dir / "killed/budget.d")) status = 0;
        }
        ASSERT_EQ(status, 137) << "the run was never killed before its end";
        ASSERT_TRUE(fs::exists(dir / "killed/checkpoint.d"));
        EXPECT_FALSE(fs::exists(dir / "killed/budget.d"));
        restart = " --restart checkpoint.d";
    }
    const RunResult continued = alluvia(dir / "killed", every + restart + " case.cnd");
    ASSERT_EQ(continued.exit_code, 0) << continued.output;
    EXPECT_EQ(continued.output, reference.output);
    expect_same_outputs(dir / "killed", dir / "reference");
    EXPECT_NE(read_text(dir / "killed/stderr.txt").find(" continuing from checkpoint.d after step "),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KilledRun,
    ::testing::Values(
        KillCase{"FlumeBedload", "flume --nx 40 --ny 8 --duration 1200 --tuk 60 --j-qbqs 1", "50"},
        // More than 301 nodes along the channel, on the thread team.
        KillCase{"BeyondTheOldCap", "flume --nx 400 --ny 12 --duration 15 --tuk 5 --j-qbqs 1", "2"},
        KillCase{"MeanderKEpsilonSuspended",
                 "meander --bends 1 --nx 30 --ny 8 --duration 900 --tuk 60 --j-snu 2 --j-qbqs 2",
                 "40"},
        KillCase{"Periodic", "flume --nx 40 --ny 8 --jrep 1 --duration 1200 --tuk 60 --j-qbqs 1",
                 "50"},
        // A grid group with every output (the grid-moving mode).
        KillCase{"GridModeOne",
                 "flume --nx 40 --ny 8 --duration 1200 --tuk 60 --j-qbqs 1 --j-bank 2", "50"},
        // Eroding banks and a regenerated grid: node coordinates, metrics and eta_t.
        KillCase{"BankErosionRegeneration",
                 "meander --bends 1 --nx 30 --ny 8 --duration 900 --tuk 60 --j-qbqs 1 "
                 "--j-bank 1 --j-smg 1 --ti-smg 120",
                 "40"}),
    [](const auto& info) { return std::string(info.param.name); });

// A kill while the checkpoint is being written (its temporary file still there)
// leaves the previous checkpoint, and the run continues from it bit for bit.
TEST(Checkpoint, KillDuringTheWriteLeavesTheLastCheckpoint) {
    ScratchDir dir("checkpoint");
    fs::create_directories(dir / "reference");
    make_case(dir / "reference", "flume --nx 20 --ny 4 --duration 120 --tuk 10 --dt 0.25 --j-qbqs 1");
    fs::copy(dir / "reference", dir / "killed");
    const RunResult reference = alluvia(dir / "reference", "case.cnd");
    ASSERT_EQ(reference.exit_code, 0) << reference.output;

    // A checkpoint after every step: most of the run is spent writing them.
    bool during_write = false;
    for (int attempt = 0; attempt < 20 && !during_write; ++attempt) {
        fs::remove(dir / "killed/checkpoint.d");
        fs::remove(dir / "killed/checkpoint.d.tmp");
        const RunResult r = run_in(dir / "killed",
                                   ":; " + quoted(alluvia_bin()) +
                                       " --checkpoint-every 0.25 case.cnd > /dev/null 2>&1 & p=$!; "
                                       "while [ ! -e checkpoint.d ] && kill -0 $p; do :; done; "
                                       "while [ ! -e checkpoint.d.tmp ] && kill -0 $p; do :; done; "
                                       "kill -KILL $p; { wait $p; } 2> /dev/null; echo $?");
        ASSERT_EQ(r.output, "137\n");
        during_write = fs::exists(dir / "killed/checkpoint.d.tmp");
    }
    ASSERT_TRUE(during_write) << "no kill landed inside a checkpoint write";
    const RunResult continued = alluvia(dir / "killed", "--restart checkpoint.d case.cnd");
    ASSERT_EQ(continued.exit_code, 0) << continued.output;
    EXPECT_EQ(continued.output, reference.output);
    expect_same_outputs(dir / "killed", dir / "reference");
}

namespace {

struct Refusal {
    const char* name;
    void (*spoil)(const fs::path& dir);
    const char* message;
};

void flip_byte(const fs::path& file, std::size_t at) {
    std::vector<std::uint8_t> b = read_bytes(file);
    b[at] ^= 0x10;
    write_text(file, std::string(b.begin(), b.end()));
}

void cut(const fs::path& file, std::uintmax_t by) {
    fs::resize_file(file, fs::file_size(file) - by);
}

class RefusedCheckpoint : public ::testing::TestWithParam<Refusal> {};

}  // namespace

// Every refusal ends the run with its message and status 1, and leaves every file
// of the folder as it was (outputs, reports, the checkpoint itself), adding none.
TEST_P(RefusedCheckpoint, EndsTheRunAndTouchesNothing) {
    const Refusal& c = GetParam();
    ScratchDir dir("checkpoint");
    make_case(dir.path, "flume --nx 20 --ny 4 --duration 120 --tuk 10 --dt 0.25 --j-qbqs 1");
    const RunResult first = alluvia(dir.path, "--checkpoint-every 50 case.cnd");
    ASSERT_EQ(first.exit_code, 0) << first.output;
    fs::remove(dir / "budget.d");
    c.spoil(dir.path);
    const auto before = folder_bytes(dir.path);

    const RunResult r = alluvia(dir.path, "--restart checkpoint.d case.cnd");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_TRUE(folder_bytes(dir.path) == before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCheckpoint,
    ::testing::Values(
        Refusal{"FlippedPayloadByte",
                [](const fs::path& d) {
                    flip_byte(d / "checkpoint.d", fs::file_size(d / "checkpoint.d") / 2);
                },
                " err: the checkpoint is damaged: its checksum does not match its contents.\n"
                "  (checkpoint.d)\n"},
        Refusal{"FlippedHeaderByte", [](const fs::path& d) { flip_byte(d / "checkpoint.d", 66); },
                "err: the checkpoint is damaged: its checksum does not match"},
        Refusal{"CutShort", [](const fs::path& d) { cut(d / "checkpoint.d", 1000); },
                "err: the checkpoint is cut short."},
        Refusal{"CutInsideTheHeader",
                [](const fs::path& d) { fs::resize_file(d / "checkpoint.d", 60); },
                "err: the checkpoint is cut short."},
        // An older build's checkpoint of a smaller state: its header says so.
        Refusal{"SmallerStateOfAnotherBuild",
                [](const fs::path& d) {
                    std::vector<std::uint8_t> b = read_bytes(d / "checkpoint.d");
                    std::uint64_t payload = 0;
                    std::memcpy(&payload, &b[24], 8);
                    payload -= 64;
                    std::memcpy(&b[24], &payload, 8);
                    b.resize(b.size() - 64);
                    write_text(d / "checkpoint.d", std::string(b.begin(), b.end()));
                },
                "err: the checkpoint is of another format version.\n"
                "  (checkpoint.d: its state has another layout than this build's"},
        Refusal{"OtherVersion", [](const fs::path& d) { flip_byte(d / "checkpoint.d", 9); },
                "err: the checkpoint is of another format version.\n"
                "  (checkpoint.d: version 4099, this solver reads version 3)"},
        // The build's hash (at byte 144) of another build: the message names both.
        Refusal{"OtherBuild", [](const fs::path& d) { flip_byte(d / "checkpoint.d", 150); },
                "err: the checkpoint was written by another build of the solver; only the build "
                "that wrote it continues from it.\n  (checkpoint.d: written by alluvia "},
        // A build of the other real size: named as such. The header's build text says
        // which reals the state is held in.
        Refusal{"OtherRealSize",
                [](const fs::path& d) {
                    std::vector<std::uint8_t> b = read_bytes(d / "checkpoint.d");
                    const std::string own = sizeof(real) == 8 ? "8-byte" : "4-byte";
                    const auto at = std::search(b.begin() + 152, b.begin() + 256, own.begin(), own.end());
                    ASSERT_NE(at, b.begin() + 256);
                    *at = sizeof(real) == 8 ? '4' : '8';
                    write_text(d / "checkpoint.d", std::string(b.begin(), b.end()));
                    flip_byte(d / "checkpoint.d", 150);
                },
                sizeof(real) == 8
                    ? "err: the checkpoint was written by a build with 4-byte reals; this build "
                      "holds its state in 8-byte reals, and only the build that wrote it continues "
                      "from it."
                    : "err: the checkpoint was written by a build with 8-byte reals; this build "
                      "holds its state in 4-byte reals, and only the build that wrote it continues "
                      "from it."},
        Refusal{"NotACheckpoint",
                [](const fs::path& d) { fs::copy_file(d / "grid.dat", d / "checkpoint.d",
                                                      fs::copy_options::overwrite_existing); },
                "err: the file is not a checkpoint of this solver."},
        Refusal{"Missing", [](const fs::path& d) { fs::remove(d / "checkpoint.d"); },
                "err: cannot read the checkpoint.\n  (checkpoint.d: No such file or directory)"},
        Refusal{"OtherGridFile",
                [](const fs::path& d) {
                    // Same size, other coordinates: the case made with another width.
                    fs::create_directories(d / "wide");
                    make_case(d / "wide", "flume --nx 20 --ny 4 --width 12 --duration 120 "
                                          "--tuk 10 --dt 0.25 --j-qbqs 1");
                    fs::copy_file(d / "wide/grid.dat", d / "grid.dat",
                                  fs::copy_options::overwrite_existing);
                    fs::remove_all(d / "wide");
                },
                "err: the checkpoint was made from another grid file.\n"
                "  (checkpoint.d: grid.dat is not the file it was made from)"},
        Refusal{"OtherConditionFile",
                [](const fs::path& d) {
                    write_text(d / "case.cnd", read_text(d / "case.cnd") + "\n");
                },
                "err: the checkpoint was made from another condition file."},
        Refusal{"OtherHydrograph",
                [](const fs::path& d) {
                    write_text(d / "hydro.txt", read_text(d / "hydro.txt") + "1 20\n");
                },
                "err: the checkpoint was made from another hydrograph file."},
        Refusal{"ResultFileShorterThanAtTheCheckpoint",
                [](const fs::path& d) { fs::resize_file(d / "result.dat", 100); },
                "err: the result file is shorter than when the checkpoint was written"},
        // Outputs of the same lengths (or longer) whose first bytes changed: eight zero
        // bytes in the result's conditions group, another case's run over the snapshot.
        Refusal{"ZerosInTheResultBeforeTheCheckpoint",
                [](const fs::path& d) {
                    std::vector<std::uint8_t> b = read_bytes(d / "result.dat");
                    std::fill(b.begin() + 40, b.begin() + 48, 0);
                    write_text(d / "result.dat", std::string(b.begin(), b.end()));
                },
                " err: the result file is not the one the checkpoint continues; the run cannot "
                "continue from it.\n  (result.dat: its first "},
        Refusal{"SnapshotOfAnotherCase",
                [](const fs::path& d) {
                    fs::create_directories(d / "other");
                    make_case(d / "other", "flume --nx 20 --ny 4 --slope 0.002 --duration 240 "
                                           "--tuk 10 --dt 0.25 --j-qbqs 1");
                    ASSERT_EQ(alluvia(d / "other", "case.cnd").exit_code, 0);
                    ASSERT_GE(fs::file_size(d / "other/flow.dat"), fs::file_size(d / "flow.dat"));
                    fs::copy_file(d / "other/flow.dat", d / "flow.dat",
                                  fs::copy_options::overwrite_existing);
                    fs::remove_all(d / "other");
                },
                " err: the flow snapshot file is not the one the checkpoint continues"},
        Refusal{"SnapshotFileMissing", [](const fs::path& d) { fs::remove(d / "flow.dat"); },
                "err: the flow snapshot file is shorter than when the checkpoint was written"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Checkpoint, CommandLine) {
    ScratchDir dir("checkpoint");
    fs::create_directories(dir / "runs/a");
    make_case(dir / "runs/a", "flume --nx 20 --ny 4 --duration 60 --tuk 10 --dt 0.25");
    const RunResult help = alluvia(dir.path, "--help");
    for (const char* word : {"--checkpoint-every", "--checkpoint ", "--restart"})
        EXPECT_NE(help.output.find(word), std::string::npos) << word;

    // --checkpoint needs an interval; an interval must be positive (usage errors).
    EXPECT_EQ(alluvia(dir.path, "--checkpoint x.d runs/a/case.cnd").exit_code, 2);
    EXPECT_EQ(alluvia(dir.path, "--checkpoint-every 0 runs/a/case.cnd").exit_code, 2);
    // Below half a time step: refused before anything is written.
    const RunResult small = alluvia(dir.path, "--checkpoint-every 0.1 runs/a/case.cnd");
    EXPECT_EQ(small.exit_code, 1);
    EXPECT_NE(small.output.find(" err: the checkpoint interval must be at least half a time step."),
              std::string::npos)
        << small.output;
    EXPECT_FALSE(fs::exists(dir / "runs/a/result.dat"));
    // A checkpoint over an input or output is refused like any two files that collide.
    const RunResult collide =
        alluvia(dir.path, "--checkpoint-every 20 --checkpoint runs/a/grid.dat runs/a/case.cnd");
    EXPECT_EQ(collide.exit_code, 1);
    EXPECT_NE(collide.output.find(" err: the checkpoint and gridfile name the same file"),
              std::string::npos)
        << collide.output;

    // Checkpoint names on the command line are found from the starting folder; the
    // default goes beside the outputs.
    const RunResult plain = alluvia(dir / "runs/a", "case.cnd");
    fs::create_directories(dir / "keep");
    const RunResult named =
        alluvia(dir.path, "--checkpoint-every 20 --checkpoint keep/a.ckp runs/a/case.cnd");
    ASSERT_EQ(named.exit_code, 0) << named.output;
    EXPECT_EQ(named.output, plain.output);
    EXPECT_TRUE(fs::exists(dir / "keep/a.ckp"));
    EXPECT_FALSE(fs::exists(dir / "runs/a/checkpoint.d"));
    const RunResult continued = alluvia(dir.path, "--restart keep/a.ckp runs/a/case.cnd");
    ASSERT_EQ(continued.exit_code, 0) << continued.output;
    EXPECT_EQ(continued.output, plain.output);
    EXPECT_EQ(read_text(dir / "stderr.txt"), " continuing from keep/a.ckp after step 240, time 60.000 s\n");
    EXPECT_EQ(alluvia(dir.path, "--checkpoint-every 20 runs/a/case.cnd").exit_code, 0);
    EXPECT_TRUE(fs::exists(dir / "runs/a/checkpoint.d"));
    EXPECT_FALSE(fs::exists(dir / "runs/a/checkpoint.d.tmp"));
}

// The time of one checkpoint of the largest grid (301 × 51 nodes), with the result
// and snapshot files and the checkpoint synced to the disk.
TEST(Checkpoint, WritingOneOfTheLargestGridTakesMilliseconds) {
    ScratchDir dir("checkpoint");
    make_case(dir.path, "meander --nx 300 --ny 50 --bends 2 --duration 60 --tuk 60");
    WorkIn work(dir.path);
    auto m = std::make_unique<Model>();
    m->rc.condition_file = "case.cnd";
    read_conditions(m->rc);
    RunFiles files;
    run_setup(*m, files);
    ASSERT_EQ(m->rc.im, 301);
    ASSERT_EQ(m->rc.jm, 51);
    CheckpointPlan plan = checkpoint_plan(m->rc, m->rc.dt, "checkpoint.d");
    plan.inputs = hash_inputs(m->rc);

    std::vector<double> ms;
    for (int k = 0; k < 15; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        write_checkpoint(plan, *m, files, LoopPosition{k + 1, 0});
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                         .count());
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("checkpoint of the 301 x 51 grid: %zu bytes, median %.1f ms (%.1f .. %.1f ms)\n",
                static_cast<std::size_t>(fs::file_size("checkpoint.d")), median, ms.front(),
                ms.back());
    RecordProperty("checkpoint_ms", std::to_string(median));
    EXPECT_EQ(fs::file_size("checkpoint.d"), kCheckpointHeaderBytes + checkpoint_payload_bytes(301, 51));
    EXPECT_LT(median, 2000.0);  // milliseconds in practice; the bound only catches a blunder

    // Read back by the same run it is accepted.
    const Checkpoint ck = read_checkpoint("checkpoint.d", "checkpoint.d", m->rc, plan.inputs);
    EXPECT_EQ(ck.position.istep, 15);

    // The state is read again when it is restored: a file changed since it was
    // checked is refused there, before the outputs are cut back.
    {
        std::fstream f("checkpoint.d", std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(kCheckpointHeaderBytes + 1000);
        const char c = static_cast<char>(f.get());
        f.seekp(kCheckpointHeaderBytes + 1000);
        f.put(static_cast<char>(c ^ 1));
    }
    const auto result_bytes = fs::file_size(files.result.name);
    try {
        restore_checkpoint(ck, *m, files);
        ADD_FAILURE() << "a changed checkpoint was restored";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "err: the checkpoint changed while the run was set up.");
    }
    EXPECT_EQ(fs::file_size(files.result.name), result_bytes);
}

// The Slurm job script of docs/clusters.md on a real single-node cluster: the first job is
// killed once it has checkpointed, its successor continues the run to the end (and
// cancels its own successor); outputs and the last job's console equal the
// uninterrupted run's.
TEST(Checkpoint, SlurmJobScriptContinuesAKilledJob) {
    const fs::path script = fs::path(TESTS_SOURCE_DIR) / "../tools/slurm/alluvia_continued.sbatch";
    EXPECT_NE(read_text(fs::path(TESTS_SOURCE_DIR) / "../docs/clusters.md").find(read_text(script)),
              std::string::npos)
        << "docs/clusters.md shows the script as it is";
    const SlurmCluster cluster;
    if (cluster.start.exit_code == 3) GTEST_SKIP() << cluster.start.output;
    ASSERT_EQ(cluster.start.exit_code, 0) << cluster.start.output;

    ScratchDir dir("checkpoint");
    fs::create_directories(dir / "reference");
    make_case(dir / "reference", "flume --nx 40 --ny 8 --duration 2400 --tuk 60 --j-qbqs 1");
    fs::copy(dir / "reference", dir / "job");
    fs::copy_file(script, dir / "job/alluvia_continued.sbatch");
    const RunResult reference = alluvia(dir / "reference", "case.cnd");
    ASSERT_EQ(reference.exit_code, 0) << reference.output;

    const std::string env = cluster.env() + " ALLUVIA='" + alluvia_bin() + "' ALLUVIA_CHECKPOINT_EVERY=100";
    const RunResult submitted =
        run_in(dir / "job", env + " sbatch --parsable --time=5 alluvia_continued.sbatch 2>&1");
    ASSERT_EQ(submitted.exit_code, 0) << submitted.output;
    const std::string first = submitted.output.substr(0, submitted.output.find_first_of(";\n"));
    // Killed as a time limit would: the job ends, its successor starts.
    const RunResult killed = run_in(
        dir / "job", "for k in $(seq 600); do [ -e checkpoint.d ] && break; sleep 0.1; done; " + env +
                         " scancel --signal=KILL " + first + " && echo killed");
    ASSERT_EQ(killed.output, "killed\n");
    // An empty queue counts only from a squeue that answered: one that fails on a busy
    // controller prints nothing either.
    const RunResult ended = run_in(
        dir / "job", "for k in $(seq 1200); do q=$(" + env +
                         " squeue -h -o %i 2>/dev/null) && [ -z \"$q\" ] && break; sleep 0.1; done; " +
                         env + " squeue -h -o %i 2>&1");
    ASSERT_EQ(ended.output, "") << "jobs still queued\n" << cluster.logs();

    expect_same_outputs(dir / "job", dir / "reference");
    if (HasFailure()) ADD_FAILURE() << cluster.logs();
    // Two jobs ran: the killed one and the one that finished the run.
    std::vector<fs::path> outs;
    for (const auto& e : fs::directory_iterator(dir / "job"))
        if (e.path().extension() == ".out") outs.push_back(e.path());
    ASSERT_EQ(outs.size(), 2u) << cluster.logs();
    const auto job_id = [](const fs::path& p) { return std::stoi(p.stem().string().substr(6)); };
    std::sort(outs.begin(), outs.end(),
              [&](const fs::path& a, const fs::path& b) { return job_id(a) < job_id(b); });
    EXPECT_LT(read_text(outs.front()).size(), reference.output.size());
    EXPECT_EQ(read_text(outs.back()), reference.output);
    EXPECT_NE(read_text(fs::path(outs.back()).replace_extension(".err")).find(" continuing from checkpoint.d"),
              std::string::npos);
}

}  // namespace alluvia::test
