// alluvia-bench at any grid size: the meander it times has the cells asked for,
// and a size outside the solver's limits is refused before anything runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support.hpp"

namespace alluvia::test {

namespace {

// The benchmark is expected in the same directory as the solver binary. The path comes back
// unquoted, so callers add the shell quotes.
std::string bench_bin() {
    return (std::filesystem::path(alluvia_bin()).parent_path() / "alluvia-bench").string();
}

}  // namespace

TEST(Bench, TimesTheGridSizeAsked) {
    struct Case { const char* size; const char* nodes; };
    ScratchDir dir("bench_size");
    // Nodes are one more than cells each way, so 420 by 7 cells read as 421 x 8; the empty case
    // checks the default of 300 by 50.
    for (const Case c : {Case{"--nx 2 --ny 1", "grid 3 x 2 nodes"},
                         Case{"--nx 420 --ny 7", "grid 421 x 8 nodes"},
                         Case{"", "grid 301 x 51 nodes"}}) {
        SCOPED_TRACE(c.size);
        // The bare 2 is the number of steps, matched by "0 of 2 steps" below; the thread count
        // comes from the environment variable.
        const RunResult r =
            run_in(dir.path, "OMP_NUM_THREADS=2 '" + bench_bin() + "' 2 --runs 1 --mode flow " + c.size);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find(std::string(" flow-only: ") + c.nodes + ", lmax 10, CIP advection"),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("0 of 2 steps unconverged"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(" flow-only:  2 threads "), std::string::npos) << r.output;
    }
}

TEST(Bench, RefusesSizesOutsideTheLimits) {
    struct Case { const char* size; const char* message; };
    ScratchDir dir("bench_refused");
    // Each value lies one step outside its range, so a limit shifted by one would show up.
    for (const Case c : {Case{"--nx 1", "--nx: Value 1 not in range 2 to 100000"},
                         Case{"--nx 100001", "--nx: Value 100001 not in range 2 to 100000"},
                         Case{"--ny 0", "--ny: Value 0 not in range 1 to 2147483647"}}) {
        SCOPED_TRACE(c.size);
        const RunResult r = run_in(dir.path, "'" + bench_bin() + "' 2 --runs 1 " + c.size + " 2>&1");
        EXPECT_NE(r.exit_code, 0);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // Finding no throughput figure shows that the size was refused before a run was timed.
        EXPECT_EQ(r.output.find("cell-steps/s"), std::string::npos) << r.output;
    }
}

}  // namespace alluvia::test
