// The run's team: its size from what the process was granted, and runs that give
// the same bytes on any team and under valgrind.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>

#include "driver/threads.hpp"
#include "support.hpp"

namespace alluvia::test {
namespace {

// Sets an environment variable for the guard's lifetime (unset when empty).
struct EnvGuard {
    std::string name, old;
    bool had;
    EnvGuard(const char* n, const char* value) : name(n) {
        const char* o = std::getenv(n);
        had = o != nullptr;
        if (had) old = o;
        if (value) setenv(n, value, 1); else unsetenv(n);
    }
    ~EnvGuard() {
        if (had) setenv(name.c_str(), old.c_str(), 1); else unsetenv(name.c_str());
    }
};

TEST(ThreadCount, RequestThenEnvironmentThenAffinityMask) {
    EXPECT_EQ(choose_threads(5), 5);
    {
        EnvGuard omp("OMP_NUM_THREADS", "3"), slurm("SLURM_CPUS_PER_TASK", "6");
        EXPECT_EQ(choose_threads(0), 3);
    }
    {
        EnvGuard omp("OMP_NUM_THREADS", nullptr), slurm("SLURM_CPUS_PER_TASK", "6");
        EXPECT_EQ(choose_threads(0), 6);
    }
    EnvGuard omp("OMP_NUM_THREADS", nullptr), slurm("SLURM_CPUS_PER_TASK", nullptr);
    cpu_set_t old;
    ASSERT_EQ(sched_getaffinity(0, sizeof old, &old), 0);
    if (CPU_COUNT(&old) < 2) GTEST_SKIP() << "needs two CPUs";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int c = 0, n = 0; c < CPU_SETSIZE && n < 2; ++c)
        if (CPU_ISSET(c, &old)) { CPU_SET(c, &two); ++n; }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    // Whatever the machine's load: the mask is what this process may use.
    EXPECT_EQ(choose_threads(0), 2);
    sched_setaffinity(0, sizeof old, &old);
}

// A threaded grid (over 5000 cells) with k-ε and sediment, on 1, 3 and 8 threads,
// and on one thread under valgrind: every file the same bytes.
TEST(ThreadCount, SameBytesOnEveryTeamAndUnderValgrind) {
    const std::string args =
        "meander --nx 150 --ny 40 --bends 1.5 --j-snu 2 --j-qbqs 2 --duration 4 --tuk 2";
    const char* files[] = {"result.dat", "flow.dat", "tqh.d", "avhyd.d", "budget.d"};
    ScratchDir base("threads");
    ASSERT_EQ(generate_case(base.path, args).exit_code, 0);
    ASSERT_EQ(run_in(base.path, "'" + alluvia_bin() + "' --threads 1 case.cnd").exit_code, 0);
    std::vector<std::string> runs = {"--threads 3", "--threads 8"};
    const bool valgrind = std::system("valgrind --version > /dev/null 2>&1") == 0;
#ifdef ALLUVIA_SANITIZED_BUILD
    const bool under_valgrind = false;  // the sanitizers' runtime does not run under valgrind
#else
    const bool under_valgrind = valgrind;
#endif
    for (int k = 0; k < (under_valgrind ? 3 : 2); ++k) {
        ScratchDir dir("threads");
        ASSERT_EQ(generate_case(dir.path, args).exit_code, 0);
        const std::string cmd =
            k < 2 ? "'" + alluvia_bin() + "' " + runs[static_cast<std::size_t>(k)] + " case.cnd"
                  : "valgrind --tool=none --error-exitcode=3 -q '" + alluvia_bin() +
                        "' --threads 2 case.cnd";
        const RunResult r = run_in(dir.path, cmd);
        ASSERT_EQ(r.exit_code, 0) << cmd << "\n" << r.output;
        for (const char* f : files)
            EXPECT_EQ(read_bytes(dir / f), read_bytes(base / f)) << cmd << ": " << f;
    }
}

}  // namespace
}  // namespace alluvia::test
