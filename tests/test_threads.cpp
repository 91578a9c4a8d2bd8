// The choice between a run's team and one thread (driver/threads.hpp).
#include <gtest/gtest.h>

#include <omp.h>

#include "driver/threads.hpp"

namespace alluvia {
namespace {

// Runs `steps` steps whose time is team_s on the team and one_s on one thread;
// returns the thread count of the last step.
int run_steps(ThreadGovernor& g, long steps, double team_s, double one_s) {
    int last = 0;
    for (long s = 0; s < steps; ++s) {
        governor_before_step(g);
        last = omp_get_max_threads();
        governor_after_step(g, last == 1 ? one_s : team_s);
    }
    return last;
}

TEST(ThreadGovernor, KeepsTheTeamWhileItIsFaster) {
    ThreadGovernor g = make_governor(4);
    EXPECT_EQ(run_steps(g, 2 * kProbeSteps + 10, 0.01, 0.03), 4);
    EXPECT_EQ(g.interval, kTeamInterval);
}

TEST(ThreadGovernor, FallsBackToOneThreadAndComparesEverLessOften) {
    ThreadGovernor g = make_governor(8);
    EXPECT_EQ(run_steps(g, 2 * kProbeSteps + 10, 0.05, 0.03), 1);
    const long first = g.interval;
    EXPECT_EQ(first, 2 * kTeamInterval);
    run_steps(g, first + 2 * kProbeSteps, 0.05, 0.03);
    EXPECT_EQ(g.interval, 2 * first);
    // A team only a little faster (under 5 %) is not worth it.
    ThreadGovernor h = make_governor(2);
    EXPECT_EQ(run_steps(h, 2 * kProbeSteps + 1, 0.0290, 0.0300), 1);
}

TEST(ThreadGovernor, OneThreadTeamIsLeftAlone) {
    omp_set_num_threads(3);
    ThreadGovernor g = make_governor(1);
    run_steps(g, 50, 0.01, 0.02);
    EXPECT_EQ(omp_get_max_threads(), 3);
}

TEST(ThreadCount, RequestedCountWins) {
    EXPECT_EQ(choose_threads(5), 5);
    EXPECT_GE(choose_threads(0), 1);
}

}  // namespace
}  // namespace alluvia
