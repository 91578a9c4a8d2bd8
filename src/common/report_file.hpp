// Text reports written once at set-up ("tqh.d", "iniuh.d"): a failed write (a
// full disk) ends the run instead of leaving a short report behind.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/fatal.hpp"

namespace alluvia {

inline std::FILE* open_report(const char* name) {
    std::FILE* f = std::fopen(name, "w");
    if (!f) {
        const int error = errno;
        fatal(std::string("err: ") + name + " cannot be written",
              std::string(name) + ": " + std::strerror(error));
    }
    return f;
}

// Flushes and closes `f`; any write error since it was opened ends the run.
inline void close_report(std::FILE* f, const char* name) {
    errno = 0;
    const bool written = std::fflush(f) == 0 && std::ferror(f) == 0;
    const int error = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        const int reason = error != 0 ? error : errno;
        fatal(std::string("err: writing ") + name + " failed.",
              reason != 0 ? std::string(name) + ": " + std::strerror(reason) : std::string());
    }
}

}  // namespace alluvia
