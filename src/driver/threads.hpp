// Threads of the row-parallel field operations (OpenMP).
#pragma once

namespace alluvia {

// OpenMP threads that wait at a barrier sleep instead of spinning, so that many
// runs sharing a machine do not stall each other. The runtime reads its settings
// when it loads, so the process executes itself once more with
// OMP_WAIT_POLICY=passive unless the user chose a wait policy or spin count.
// Call first thing in main; returns only in the process that goes on.
void ensure_passive_waiting(char** argv);

// Threads of this run: `requested` when positive (--threads), else OMP_NUM_THREADS
// when set, else the processors available to the process less the current load
// (one-minute average), at least 1 and at most kDefaultThreadsMax.
inline constexpr int kDefaultThreadsMax = 8;
int choose_threads(int requested);

// Sets the team size of the parallel regions that follow.
void use_threads(int threads);

}  // namespace alluvia
