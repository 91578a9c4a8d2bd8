// Sediment constants fixed for the run, evaluated in 4-byte precision.
#pragma once

namespace alluvia {

// Iwagaki's critical friction velocity, m/s (d in metres).
float critical_shear_velocity(float diam, float spec, float nu, float g);
// Rubey's fall velocity with the coarse-grain branch, m/s.
float fall_velocity(float spec, float diam, float nu, float g);
// Coefficient of the cross-stream suspended-load term.
float lateral_coefficient(float phi0, float h0, float us0, float wf);

// Range 1..5 of Iwagaki's formula for the particle Reynolds number R = √(s·g·d)·d/ν;
// each range boundary (2.14, 54.2, 162.7, 671) belongs to the range below it.
int iwagaki_range(float reynolds);

}  // namespace alluvia
