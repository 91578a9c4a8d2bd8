// The one way an operation ends the run: throw FatalError with the message line.
// main() prints it to standard output (one leading blank, like every message line)
// and exits with status 1. Files written before stay on disk.
#pragma once

#include <stdexcept>
#include <string>

namespace alluvia {

struct FatalError : std::runtime_error {
    explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] inline void fatal(const std::string& message) { throw FatalError(message); }

}  // namespace alluvia
