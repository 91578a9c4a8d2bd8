// Threads of the row-parallel field operations.
#pragma once

namespace alluvia {

// Largest team of this run: `requested` when positive (--threads), else
// OMP_NUM_THREADS, else SLURM_CPUS_PER_TASK, else the CPUs the process was
// granted (affinity mask and cgroup quota), at most kMostThreads.
int choose_threads(int requested);

// Starts the run's team of `threads` threads (1: everything on the caller).
void use_threads(int threads);

}  // namespace alluvia
