// A throw-away Slurm cluster for the tests of the batch scripts.
#pragma once

#include <string>

#include "support/files.hpp"
#include "support/processes.hpp"

namespace alluvia::test {

// A throw-away single-node Slurm cluster on localhost (tests/slurm_cluster.sh) for
// the object's lifetime. start.exit_code 3: it cannot run here (start.output says why).
// One cluster at a time on a host: two slurmd of one node name, each numbering its jobs
// from 1, are not kept apart, so a second cluster waits for the first to stop.
struct SlurmCluster {
    int lock_fd;
    ScratchDir dir{"slurm"};
    RunResult start;
    SlurmCluster();
    ~SlurmCluster();
    SlurmCluster(const SlurmCluster&) = delete;
    SlurmCluster& operator=(const SlurmCluster&) = delete;
    // The environment a Slurm command needs to reach it.
    std::string env() const { return "SLURM_CONF='" + (dir / "slurm.conf").string() + "'"; }
    // The last lines of the controller's and the node daemon's logs, for a failure message.
    std::string logs() const;
};

}  // namespace alluvia::test
