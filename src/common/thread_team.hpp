// A persistent team of threads for the row-parallel field operations.
//
// The team is started once per run. An operation hands it a range of rows, cut
// into one band per thread. Each thread claims the rows of its own band first,
// one at a time, so that it works on the same rows of the fields from one
// operation to the next (they stay in its cache); then it claims what is left of
// the other bands. A thread the system has descheduled therefore holds up nobody:
// the operation ends when every row is done, not when every thread has arrived.
// Rows are independent and each row is computed by the same instructions on any
// thread, so results do not depend on the team size. Waiting threads spin for a
// few tens of microseconds, then sleep (workers) or yield (the caller).
#pragma once

#include <string>

namespace alluvia {

// Most threads a run takes by itself (a user may ask for more with --threads).
inline constexpr int kMostThreads = 8;

// What the process was granted. Empty strings: not set.
struct ThreadGrant {
    int requested = 0;          // --threads, when positive
    std::string omp_num_threads;// OMP_NUM_THREADS
    std::string slurm_cpus;     // SLURM_CPUS_PER_TASK
    int affinity_cpus = 1;      // CPUs in the affinity mask
    double quota_cpus = 0.0;    // cgroup CPU quota in CPUs; 0: none
};

// Team size: the first of --threads, OMP_NUM_THREADS, SLURM_CPUS_PER_TASK that is
// a positive number; otherwise the smaller of the affinity mask and the CPU quota
// (rounded up), at most kMostThreads. Never the machine's load.
int team_size_for(const ThreadGrant& grant);
// The grant of this process: its environment, affinity mask and cgroup v2 cpu.max.
ThreadGrant this_process_grant(int requested);
// CPUs of a cgroup v2 cpu.max text ("max 100000": none, 0; "150000 100000": 1.5).
double cpu_max_quota(const std::string& cpu_max);

// Starts the team with `threads` threads in all (the caller is one of them);
// 1 or less: no worker threads, every range runs on the caller.
void start_team(int threads);
int team_size();

// Runs body(j) for j = first..last on the team. Called from inside a team
// operation, it runs on the calling thread.
using RowFunction = void (*)(void* body, int j);
void run_rows(int first, int last, RowFunction row, void* body);

template <class Body>
void team_rows(int first, int last, Body&& body) {
    using B = std::remove_reference_t<Body>;
    run_rows(first, last, [](void* b, int j) { (*static_cast<B*>(b))(j); },
             const_cast<void*>(static_cast<const void*>(&body)));
}

}  // namespace alluvia
