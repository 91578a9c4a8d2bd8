// A throw-away Slurm cluster for the tests of the batch scripts.
#pragma once

#include <string>

#include "support/files.hpp"
#include "support/processes.hpp"

namespace alluvia::test {

// A throw-away single-node Slurm cluster on localhost (tests/slurm_cluster.sh) for
// the object's lifetime. start.exit_code 3: it cannot run here (start.output says why).
struct SlurmCluster {
    ScratchDir dir{"slurm"};
    RunResult start;
    SlurmCluster();
    ~SlurmCluster();
    SlurmCluster(const SlurmCluster&) = delete;
    SlurmCluster& operator=(const SlurmCluster&) = delete;
    // The environment a Slurm command needs to reach it.
    std::string env() const { return "SLURM_CONF='" + (dir / "slurm.conf").string() + "'"; }
};

}  // namespace alluvia::test
