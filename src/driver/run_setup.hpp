// Run set-up: from the conditions to the initial flow, in its fixed order.
#pragma once

#include "driver/model.hpp"

namespace alluvia {

// Minimum depth handed to the grid reader: 0 keeps the grid file's water surface
// as it is (it only reaches the grid group of the result file).
inline constexpr double kGridMinDepth = 0.0;

// Everything after the condition lookups up to the snapshot header. Opens the
// snapshot and result files into `files`; writes "metrics.d", "tqh.d",
// "avhyd.d" and "iniuh.d". With ExistingFile::keep the snapshot and result files
// must exist: their opening bytes are written over (with the same bytes, for the
// same inputs) and the rest is left for the caller to cut back.
void run_setup(Model& m, RunFiles& files, ExistingFile outputs = ExistingFile::replace);

// Largest step count: the loop makes nstep_end + 2 passes counted in 4-byte integers.
inline constexpr std::int32_t kMaxSteps = 2147483647 - 2;

// A duration in whole steps, trunc(duration/dt + 0.5); a count outside
// 0..kMaxSteps (or not a number) ends the run naming `what` and the keys involved.
std::int32_t steps_of(double duration, real dt, const char* what, const char* keys);

}  // namespace alluvia
