#include "driver/threads.hpp"

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace alluvia {

void bound_spin_waiting(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr)
        return;
    if (setenv("GOMP_SPINCOUNT", kSpinCount, 1) != 0) return;
    execv("/proc/self/exe", argv);
    // Not re-executed (no /proc): go on with the runtime's own policy.
}

int choose_threads(int requested) {
    if (requested > 0) return requested;
    const char* env = std::getenv("OMP_NUM_THREADS");
    if (env != nullptr && *env != '\0') return omp_get_max_threads();
    double load = 0.0;
    if (getloadavg(&load, 1) != 1) load = 0.0;
    const int idle = omp_get_num_procs() - static_cast<int>(std::lround(load));
    return std::clamp(idle, 1, kDefaultThreadsMax);
}

void use_threads(int threads) { omp_set_num_threads(std::max(threads, 1)); }

ThreadGovernor make_governor(int team) {
    ThreadGovernor g;
    g.team = std::max(team, 1);
    g.interval = kTeamInterval;
    g.until_probe = 0;  // compare at the start
    return g;
}

void governor_before_step(ThreadGovernor& g) {
    if (g.team == 1) return;
    if (g.phase == 0 && g.until_probe <= 0) {
        g.phase = 1;
        g.left = kProbeSteps;
        g.team_best = g.one_best = 0.0;
    }
    if (g.phase == 1) use_threads(g.team);
    if (g.phase == 2) use_threads(1);
}

void governor_after_step(ThreadGovernor& g, double seconds) {
    if (g.team == 1) return;
    if (g.phase == 0) {
        --g.until_probe;
        return;
    }
    double& best = g.phase == 1 ? g.team_best : g.one_best;
    if (best == 0.0 || seconds < best) best = seconds;
    if (--g.left > 0) return;
    if (g.phase == 1) {
        g.phase = 2;
        g.left = kProbeSteps;
        return;
    }
    // The team must be clearly faster to be kept.
    const bool team_wins = g.team_best < 0.95 * g.one_best;
    use_threads(team_wins ? g.team : 1);
    g.interval = team_wins ? kTeamInterval : std::min(2 * g.interval, kMaxInterval);
    g.until_probe = g.interval;
    g.phase = 0;
}

}  // namespace alluvia
