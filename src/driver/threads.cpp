#include "driver/threads.hpp"

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace alluvia {

void ensure_passive_waiting(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr)
        return;
    if (setenv("OMP_WAIT_POLICY", "passive", 1) != 0) return;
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

}  // namespace alluvia
