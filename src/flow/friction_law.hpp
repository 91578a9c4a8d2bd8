// Manning's friction law of the depth-averaged flow.
//
// Uniform flow of depth d on a slope S with Manning's coefficient n (Manning 1891;
// Chow 1959, Open-Channel Hydraulics, ch. 5):
//   u = d^(2/3)·√S / n                               Manning velocity
//   q = W·d^(5/3)·√S / n  ⇒  d = (q·n / (W·√S))^(3/5)   uniform depth of a wide channel
// so that depth and speed scale with the discharge as q^0.6 and q^0.4. The bed
// friction of the momentum equations is g·n²·u·|u| / h^(4/3).
#pragma once

#include <cmath>

#include "common/real.hpp"

namespace alluvia {

inline constexpr real kManningDepthExponent = real(2) / 3;  // u ∝ d^(2/3)
inline constexpr real kUniformDepthExponent = real(0.6);         // d ∝ q^(3/5)
inline constexpr real kUniformSpeedExponent = real(0.4);         // u ∝ q^(2/5)
// The power of the depth in the friction term, 4/3 rounded to this value.
inline constexpr real kFrictionExponent = real(1.33333);

// d^(2/3). The inflow distribution and the end-section conveyance combine it with
// √S and n in their own order (their rounding is kept).
inline real manning_depth_factor(real d) { return std::pow(d, kManningDepthExponent); }

// Manning velocity d^(2/3)·√S/n, m/s.
inline real manning_velocity(real d, real sqrt_slope, real n) {
    return manning_depth_factor(d) * sqrt_slope / n;
}

// Uniform depth (q·n / (W·√S))^0.6 of discharge q over width W, m.
inline real uniform_depth(real q, real n, real width, real sqrt_slope) {
    return std::pow(q * n / (width * sqrt_slope), kUniformDepthExponent);
}

// √S of uniform flow of discharge q over width W at depth d: q·n / (W·d^(5/3)).
inline real uniform_sqrt_slope(real q, real n, real width, real d) {
    return q * n / (width * std::pow(d, real(5) / 3));
}

}  // namespace alluvia
