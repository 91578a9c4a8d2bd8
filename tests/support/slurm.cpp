/*
 * Starts a cluster through a script and stops it at destruction, holding a host-wide file lock
 * from before the start until after the stop.
 */
#include "support/slurm.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace alluvia::test {

namespace {
std::string slurm_cluster_command(const std::string& what, const std::filesystem::path& dir) {
    return "'" + (std::filesystem::path(TESTS_SOURCE_DIR) / "slurm_cluster.sh").string() + "' " +
           what + " '" + dir.string() + "' 2>&1";
}

int host_wide_lock() {
    // O_CLOEXEC keeps the descriptor out of the programs run from here, since an inherited copy
    // would hold the lock after close.
    const int fd = open("/tmp/alluvia-test-slurm.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) flock(fd, LOCK_EX);
    return fd;
}
}  // namespace

SlurmCluster::SlurmCluster() : lock_fd(host_wide_lock()) {
    start = run_in(dir.path, slurm_cluster_command("start", dir.path));
}
SlurmCluster::~SlurmCluster() {
    run_in(dir.path, slurm_cluster_command("stop", dir.path));
    if (lock_fd >= 0) close(lock_fd);  // releases the lock
}

std::string SlurmCluster::logs() const {
    return run_in(dir.path, "tail -n 15 ctld.log d.log 2>&1").output;
}

}  // namespace alluvia::test
