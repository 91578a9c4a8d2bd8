// alluvia --check: reads and checks every input and runs the set-up in a
// scratch folder (the case's own outputs stay as they are), then times a few
// steps and prints a summary: grid, time step against the wave Courant limit,
// uniform flow at the largest discharge, steps and the estimated run time.
#pragma once

#include <cstdio>
#include <string>

#include "driver/run.hpp"

namespace alluvia {

// Checks the case of `condition_file`; the summary goes to `out`. Ends with a
// FatalError carrying the message when an input cannot give a run.
void check_case(const std::string& condition_file, const SolverOptions& options, std::FILE* out);

}  // namespace alluvia
