// Threads of the row-parallel field operations (OpenMP).
#pragma once

namespace alluvia {

// OpenMP threads that wait at a barrier spin only briefly (GOMP_SPINCOUNT, about
// 0.05 ms), then sleep, so that runs sharing a machine do not stall each other on
// spinning threads. The runtime reads its settings when it loads, so the process
// executes itself once more with the setting unless the user chose a wait policy
// or spin count. Call first thing in main; returns in the process that goes on.
inline constexpr const char* kSpinCount = "5000";
void bound_spin_waiting(char** argv);

// Largest team of this run: `requested` when positive (--threads), else
// OMP_NUM_THREADS when set, else the processors available to the process less
// the current load (one-minute average), at least 1 and at most kDefaultThreadsMax.
inline constexpr int kDefaultThreadsMax = 8;
int choose_threads(int requested);

// Sets the team size of the parallel regions that follow.
void use_threads(int threads);

// Keeps a run on the faster of its team and one thread: every so often a few
// steps are timed with each, and the faster serves until the next comparison
// (sooner when the team wins, ever later while one thread wins). Results do not
// depend on the thread count, so only the speed changes.
struct ThreadGovernor {
    int team = 1;              // largest team; 1: nothing to choose
    int phase = 0;             // 0 running, 1 timing the team, 2 timing one thread
    int left = 0;              // steps left in the timing phase
    long until_probe = 0;      // steps before the next comparison
    long interval = 0;         // steps between comparisons while one thread wins
    double team_best = 0.0;    // fastest timed step of each, s
    double one_best = 0.0;
};
inline constexpr int kProbeSteps = 3;
inline constexpr long kTeamInterval = 200;
inline constexpr long kMaxInterval = 12800;
ThreadGovernor make_governor(int team);
// Before a step: sets the threads it runs on.
void governor_before_step(ThreadGovernor& g);
// After a step: its wall-clock time.
void governor_after_step(ThreadGovernor& g, double seconds);

}  // namespace alluvia
