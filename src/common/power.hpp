// x^y for 4-byte reals, evaluated as 2^(y·log2 x) in 8-byte arithmetic and rounded
// once to float, so that the result is correctly rounded in all but rare cases and
// does not depend on the machine's libm. Only +, −, ×, ÷ and integer bit operations
// are used, so every instruction set and optimisation level gives the same bits,
// and loops calling it vectorise.
//
// Tested over every float x in [kPowerLow, kPowerHigh] (depths in metres); callers
// use std::pow outside that range (see power_in_range).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace alluvia {

inline constexpr float kPowerLow = 1.0e-4f;
inline constexpr float kPowerHigh = 100.0f;

inline bool power_in_range(float x) { return x >= kPowerLow && x <= kPowerHigh; }

// x^y for x in [kPowerLow, kPowerHigh] and |y| ≤ 4; elsewhere the value is meaningless.
inline float power_core(float x, float y) {
    // x = 2^e · m with m in [√½, √2): e from the exponent bits shifted by √½.
    const std::int32_t bits = std::bit_cast<std::int32_t>(x);
    const std::int32_t shifted = bits - 0x3f3504f3;  // bits of √½
    const std::int32_t e = shifted >> 23;
    const float mf = std::bit_cast<float>(bits - static_cast<std::int32_t>(
                                                     static_cast<std::uint32_t>(e) << 23));
    const double m = static_cast<double>(mf);
    const double yd = static_cast<double>(y);

    // y·log2 m = y·(2/ln 2)·atanh(s), s = (m − 1)/(m + 1), |s| ≤ 0.1716:
    // atanh(s) = s·(1 + s²/3 + s⁴/5 + … + s²⁰/21), truncation below 2⁻⁵⁶.
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double p = 1.0 / 21.0;
    p = p * s2 + 1.0 / 19.0;
    p = p * s2 + 1.0 / 17.0;
    p = p * s2 + 1.0 / 15.0;
    p = p * s2 + 1.0 / 13.0;
    p = p * s2 + 1.0 / 11.0;
    p = p * s2 + 1.0 / 9.0;
    p = p * s2 + 1.0 / 7.0;
    p = p * s2 + 1.0 / 5.0;
    p = p * s2 + 1.0 / 3.0;
    p = p * s2;
    constexpr double two_over_ln2 = 2.8853900817779268;  // 2/ln 2
    const double s_scaled = s * (yd * two_over_ln2);
    const double y_log_m = s_scaled + s_scaled * p;

    // t = y·e + y·log2 m; y·e is exact (24-bit y, |e| < 2⁸), so the reduced
    // argument r = (y·e − k) + y·log2 m carries one rounding only.
    const double ye = yd * static_cast<double>(e);
    constexpr double round_magic = 6755399441055744.0;  // 1.5·2⁵²: adding rounds to an integer
    const double biased = (ye + y_log_m) + round_magic;
    const double k = biased - round_magic;
    const double r = (ye - k) + y_log_m;  // |r| ≤ ½ + 2⁻⁴⁰

    // 2^r = exp(r·ln 2), |r·ln 2| ≤ 0.347: Taylor to degree 13, truncation below 2⁻⁵⁷.
    constexpr double ln2 = 0.69314718055994531;
    const double z = r * ln2;
    double q = 1.0 / 6227020800.0;  // 1/13!
    q = q * z + 1.0 / 479001600.0;
    q = q * z + 1.0 / 39916800.0;
    q = q * z + 1.0 / 3628800.0;
    q = q * z + 1.0 / 362880.0;
    q = q * z + 1.0 / 40320.0;
    q = q * z + 1.0 / 5040.0;
    q = q * z + 1.0 / 720.0;
    q = q * z + 1.0 / 120.0;
    q = q * z + 1.0 / 24.0;
    q = q * z + 1.0 / 6.0;
    q = q * z + 0.5;
    q = q * z + 1.0;
    q = q * z + 1.0;

    // 2^k from the low bits of the rounded sum (k in two's complement there).
    const std::uint64_t kbits = std::bit_cast<std::uint64_t>(biased);
    const double scale = std::bit_cast<double>((kbits + 1023u) << 52);
    return static_cast<float>(q * scale);
}

// x^y: power_core inside the tested range, std::pow outside it.
inline float power_cr(float x, float y) {
    return power_in_range(x) ? power_core(x, y) : std::pow(x, y);
}

}  // namespace alluvia
