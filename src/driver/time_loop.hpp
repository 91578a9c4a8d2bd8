// The time loop: boundary values from the hydrograph, outputs on schedule, the
// solver steps of every pass, and the normal end.
#pragma once

#include <cstdio>

#include "driver/model.hpp"
#include "driver/progress.hpp"

namespace alluvia {

// Runs passes until the hydrograph is exhausted; closes both output files.
// Console lines go to `console`.
void time_loop(Model& m, RunFiles& files, std::FILE* console, Progress& progress);

// One output: node fields, snapshot, console line, result groups.
void write_output(double time, float q_in, float hs_down, std::int32_t& first_output_done,
                  Model& m, RunFiles& files, std::FILE* console);

}  // namespace alluvia
