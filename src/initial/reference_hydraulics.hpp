// Reference hydraulics of uniform flow and the constants derived from them.
#pragma once

#include <string>

#include "common/real.hpp"
#include "common/run_conditions.hpp"

namespace alluvia {

// Grain roughness diam^(1/6)/(8.9·√g), diam in metres.
real grain_roughness(real diam, real g);

// From the Manning coefficient n of the reference section and the first
// discharge q: h0, u0, hmin, hmin2 and the sediment constants usc, tsc, tst,
// slope_coef, sgd, us0, snu0, fr0, phi0, cew, wf. Needs rc.slope, rc.width.
void reference_hydraulics(real n, real q, RunConditions& rc);

// The shortest decimal text that reads back as the same 4-byte real (the reports
// give their reals in 4 bytes in either build).
std::string free_real(float v);

// "avhyd.d": five free-format lines of reference hydraulics.
void write_avhyd(const RunConditions& rc, const std::string& file_name);

}  // namespace alluvia
