// Run set-up: from the conditions to the initial flow, in its fixed order.
#pragma once

#include "driver/model.hpp"

namespace alluvia {

// Minimum depth handed to the grid reader: 0 keeps the grid file's water surface
// as it is (it only reaches the grid group of the result file).
inline constexpr double kGridMinDepth = 0.0;

// Everything after the condition lookups up to the snapshot header. Opens the
// snapshot and result files into `files`; writes "metrics.d", "tqh.d",
// "avhyd.d" and "iniuh.d".
void run_setup(Model& m, RunFiles& files);

// Round a duration to whole steps: trunc(duration/dt + 0.5).
std::int32_t steps_of(double duration, float dt);

}  // namespace alluvia
