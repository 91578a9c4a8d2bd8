// The run as a whole: start-up, set-up, time loop.
#pragma once

#include <string>
#include <vector>

namespace alluvia {

inline constexpr const char* kBanner = "2d Solver Version 1.06 Last updated 2008/06/06";

// Runs the solver with the program arguments (without the program name).
// Returns the exit status; messages go to standard output.
int run_solver(const std::vector<std::string>& args);

}  // namespace alluvia
