#include "driver/output_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/fatal.hpp"

namespace alluvia {

namespace {

// The PID of a process holding a flock on the file (device, inode), from
// /proc/locks ("1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"); 0 when unknown.
long lock_holder(const struct stat& st) {
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);) {
        std::istringstream items(line);
        std::string number, kind, mode, access, id;
        long pid = 0;
        if (!(items >> number >> kind)) continue;
        if (kind == "->") items >> kind;  // a waiting request
        if (!(items >> mode >> access >> pid >> id) || kind != "FLOCK") continue;
        unsigned major_no = 0, minor_no = 0;
        unsigned long long inode = 0;
        if (std::sscanf(id.c_str(), "%x:%x:%llu", &major_no, &minor_no, &inode) != 3) continue;
        if (inode == static_cast<unsigned long long>(st.st_ino) &&
            major_no == major(st.st_dev) && minor_no == minor(st.st_dev))
            return pid;
    }
    return 0;
}

}  // namespace

OutputLocks::~OutputLocks() {
    for (const int fd : fds) ::close(fd);
}

void lock_output(const std::string& file, const std::string& what, OutputLocks& locks) {
    // A device (/dev/null, /dev/full) or a pipe is one file for every process on the
    // machine: runs writing it spoil no file of one another, and a lock on it would
    // refuse a run for another's. Only regular files and files still to be made are locked.
    struct stat there {};
    if (::stat(file.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) return;
    // No O_TRUNC: a file held by another run must not lose a byte.
    // A file that cannot be created is left to the opening that follows, with its
    // own message.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        struct stat st {};
        const long pid = error == EWOULDBLOCK && ::fstat(fd, &st) == 0 ? lock_holder(st) : 0;
        ::close(fd);
        if (error != EWOULDBLOCK)
            fatal("err: cannot lock " + what + ": " + std::strerror(error), file);
        fatal("err: another run" + (pid > 0 ? " (PID " + std::to_string(pid) + ")" : std::string()) +
                  " is writing " + what + "; two runs must not write the same outputs.",
              "wait for it to end, or give this run outputs of its own");
    }
    locks.fds.push_back(fd);
}

void lock_run_outputs(const RunConditions& rc, OutputLocks& locks) {
    // The checkpoint's first: the one file that may lie in a folder of its own.
    if (!rc.checkpoint_file.empty())
        lock_output(rc.checkpoint_file + ".lock", "the checkpoint " + rc.checkpoint_file, locks);
    lock_output("metrics.d", "the reports and budget.d of this folder", locks);
    lock_output(rc.result_file, "the result file " + rc.result_file, locks);
    lock_output(rc.snapshot_file, "the flow snapshot file " + rc.snapshot_file, locks);
}

}  // namespace alluvia
