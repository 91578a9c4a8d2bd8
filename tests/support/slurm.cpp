#include "support/slurm.hpp"

namespace alluvia::test {

namespace {
std::string slurm_cluster_command(const std::string& what, const std::filesystem::path& dir) {
    return "'" + (std::filesystem::path(TESTS_SOURCE_DIR) / "slurm_cluster.sh").string() + "' " +
           what + " '" + dir.string() + "' 2>&1";
}
}  // namespace

SlurmCluster::SlurmCluster() { start = run_in(dir.path, slurm_cluster_command("start", dir.path)); }
SlurmCluster::~SlurmCluster() { run_in(dir.path, slurm_cluster_command("stop", dir.path)); }

}  // namespace alluvia::test
