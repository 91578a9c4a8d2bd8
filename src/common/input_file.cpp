/*
 * Opens a file through a POSIX descriptor and wraps it in a stdio stream, with its length taken
 * from fstat. The type is tested on the open descriptor rather than on the name, so the file
 * tested is the one read. open_input_or_fail builds on this and hands each failure to fatal with
 * its own message.
 */
#include "common/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/fatal.hpp"

namespace alluvia {

InputOpen open_input_file(const std::string& name, std::FILE*& file, std::uint64_t& size) {
    file = nullptr;
    size = 0;
    // Non-blocking, so that opening a FIFO returns at once; the flag is cleared below.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return InputOpen::cannot_open;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may change errno, which the caller reads for the reason.
        const int error = errno;
        ::close(fd);
        errno = error;
        return InputOpen::cannot_open;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return InputOpen::not_regular;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file = ::fdopen(fd, "rb");
    // The stream takes over the descriptor only when fdopen succeeds, so on failure it is closed
    // here.
    if (!file) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return InputOpen::cannot_open;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return InputOpen::ok;
}

std::FILE* open_input_or_fail(const std::string& name, const std::string& what,
                              const std::function<std::string(int)>& cannot_open,
                              std::uint64_t& size) {
    std::FILE* file = nullptr;
    switch (open_input_file(name, file, size)) {
        case InputOpen::ok: break;
        case InputOpen::cannot_open: {
            // Saved first, because building the messages may change errno.
            const int error = errno;
            fatal(cannot_open(error), name + ": " + std::strerror(error));
        }
        case InputOpen::not_regular:
            fatal("err: " + what + " is not a regular file: " + name,
                  name + ": a device, FIFO or folder has no length to read to");
    }
    return file;
}

}  // namespace alluvia
