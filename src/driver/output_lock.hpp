// One run per set of outputs: a run holds an exclusive lock (flock) on each of its
// output files from the moment it opens them to its end, so that a second run
// that would write the same result, snapshot, reports, budget or checkpoint is
// refused before it writes a byte, naming the run that holds them.
#pragma once

#include <string>
#include <vector>

#include "common/run_conditions.hpp"

namespace alluvia {

// The locks a run holds; released when the process ends (or at destruction).
struct OutputLocks {
    std::vector<int> fds;
    OutputLocks() = default;
    OutputLocks(const OutputLocks&) = delete;
    OutputLocks& operator=(const OutputLocks&) = delete;
    ~OutputLocks();
};

// Locks `file` (created empty when missing, an existing one left as it is). Ends
// the run when another process holds it, with that process's PID when the system
// tells it. A file that cannot be created is not locked: its opening reports
// that. `what` names the output in the
// message ("the result file result.dat").
void lock_output(const std::string& file, const std::string& what, OutputLocks& locks);

// The locks of a run, taken before any output is opened: with checkpoints the file
// "<checkpoint>.lock" beside the checkpoint (which itself is replaced by a rename
// at every write, so a lock on it would not last), "metrics.d" for the reports and
// "budget.d" of the working folder, the result and the snapshot file.
void lock_run_outputs(const RunConditions& rc, OutputLocks& locks);

}  // namespace alluvia
