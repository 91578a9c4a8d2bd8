// Sediment constants fixed for the run, evaluated in 4-byte precision.
#pragma once

#include "common/real.hpp"

namespace alluvia {

// Iwagaki's critical friction velocity, m/s (d in metres).
real critical_shear_velocity(real diam, real spec, real nu, real g);
// Rubey's fall velocity with the coarse-grain branch, m/s.
real fall_velocity(real spec, real diam, real nu, real g);
// Coefficient of the cross-stream suspended-load term.
real lateral_coefficient(real phi0, real h0, real us0, real wf);

// Range 1..5 of Iwagaki's formula for the particle Reynolds number R = √(s·g·d)·d/ν;
// each range boundary (2.14, 54.2, 162.7, 671) belongs to the range below it.
int iwagaki_range(real reynolds);

}  // namespace alluvia
