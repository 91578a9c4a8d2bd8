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

#include "common/simd_blocks.hpp"

namespace alluvia {

inline constexpr float kPowerLow = 1.0e-4f;
inline constexpr float kPowerHigh = 100.0f;

inline bool power_in_range(float x) { return x >= kPowerLow && x <= kPowerHigh; }

// x = 2^e · m with m in [√½, √2): e from the exponent bits shifted by √½. Unsigned
// arithmetic, so that any bit pattern (negative, NaN) is well defined.
struct SplitFloat {
    std::int32_t e;
    double m;
};
inline SplitFloat split_float(float x) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    const std::int32_t e = static_cast<std::int32_t>(bits - 0x3f3504f3u) >> 23;  // √½
    const float mf = std::bit_cast<float>(bits - (static_cast<std::uint32_t>(e) << 23));
    return {e, static_cast<double>(mf)};
}

// t = y·e + y·log2 m is split into k = round(t) and r = t − k, |r| ≤ ½ + 2⁻⁴⁰. y·e is
// exact (24-bit y, |e| < 2⁸), so r = (y·e − k) + y·log2 m carries one rounding only.
inline constexpr double kRoundMagic = 6755399441055744.0;  // 1.5·2⁵²: adding rounds to an integer
struct Reduced {
    double biased;  // k + kRoundMagic
    double r;
};
inline Reduced reduce_exponent(double ye, double y_log_m) {
    const double biased = (ye + y_log_m) + kRoundMagic;
    const double k = biased - kRoundMagic;
    return {biased, (ye - k) + y_log_m};
}

// 2^k from the low bits of the rounded sum (k in two's complement there).
inline double power_of_two(double biased) {
    const std::uint64_t kbits = std::bit_cast<std::uint64_t>(biased);
    return std::bit_cast<double>((kbits + 1023u) << 52);
}

// atanh(s)/s − 1 = s²/3 + s⁴/5 + … + s²⁰/21 for |s| ≤ 0.1716, truncation below 2⁻⁵⁶.
inline double atanh_ratio_minus_one(double s2) {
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
    return p * s2;
}

// exp(z) for |z| ≤ 0.347: Taylor to degree 13, truncation below 2⁻⁵⁷.
inline double exp_taylor(double z) {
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
    return q * z + 1.0;
}

inline constexpr double kTwoOverLn2 = 2.8853900817779268;  // 2/ln 2
inline constexpr double kLn2 = 0.69314718055994531;

// x^y for x in [kPowerLow, kPowerHigh] and |y| ≤ 4; elsewhere the value is meaningless.
inline float power_core(float x, float y) {
    const auto [e, m] = split_float(x);
    const double yd = static_cast<double>(y);

    // y·log2 m = y·(2/ln 2)·atanh(s), s = (m − 1)/(m + 1).
    const double s = (m - 1.0) / (m + 1.0);
    const double p = atanh_ratio_minus_one(s * s);
    const double s_scaled = s * (yd * kTwoOverLn2);
    const double y_log_m = s_scaled + s_scaled * p;

    const auto [biased, r] = reduce_exponent(yd * static_cast<double>(e), y_log_m);
    // 2^r = exp(r·ln 2), |r·ln 2| ≤ 0.347.
    return static_cast<float>(exp_taylor(r * kLn2) * power_of_two(biased));
}

// x^y: power_core inside the tested range, std::pow outside it.
inline float power_cr(float x, float y) {
    return power_in_range(x) ? power_core(x, y) : std::pow(x, y);
}

// x^y in 8-byte arithmetic to about 2⁻⁴⁴ relative, for x in the tested range and
// |y| ≤ 4: the reduction of power_core with shorter series evaluated by fused
// multiply-adds (exactly rounded on every processor, so the same bits everywhere).
inline double power_estimate(float x, float y) {
    const auto [e, m] = split_float(x);
    const double yd = static_cast<double>(y);

    // atanh(s)/s − 1 to s¹⁴/15; the first term left out, s¹⁶/17, is below 3.3·10⁻¹⁴.
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double p = 1.0 / 15.0;
    p = std::fma(p, s2, 1.0 / 13.0);
    p = std::fma(p, s2, 1.0 / 11.0);
    p = std::fma(p, s2, 1.0 / 9.0);
    p = std::fma(p, s2, 1.0 / 7.0);
    p = std::fma(p, s2, 1.0 / 5.0);
    p = std::fma(p, s2, 1.0 / 3.0);
    p = p * s2;
    const double s_scaled = s * (yd * kTwoOverLn2);
    const double y_log_m = std::fma(s_scaled, p, s_scaled);

    const auto [biased, r] = reduce_exponent(yd * static_cast<double>(e), y_log_m);

    // exp(z) to degree 11, |z| ≤ 0.347: the remainder is below 6.3·10⁻¹⁵.
    const double z = r * kLn2;
    double q = 1.0 / 39916800.0;  // 1/11!
    q = std::fma(q, z, 1.0 / 3628800.0);
    q = std::fma(q, z, 1.0 / 362880.0);
    q = std::fma(q, z, 1.0 / 40320.0);
    q = std::fma(q, z, 1.0 / 5040.0);
    q = std::fma(q, z, 1.0 / 720.0);
    q = std::fma(q, z, 1.0 / 120.0);
    q = std::fma(q, z, 1.0 / 24.0);
    q = std::fma(q, z, 1.0 / 6.0);
    q = std::fma(q, z, 0.5);
    q = std::fma(q, z, 1.0);
    q = std::fma(q, z, 1.0);
    return q * power_of_two(biased);
}

// Whether an estimate within 2⁻⁴² relative of a value rounds to the same float as
// the value: it must lie more than 2¹¹ of its own units in the last place from a
// float rounding midpoint, that is its 29 low mantissa bits away from 2²⁸.
inline bool float_rounding_certain(double estimate) {
    constexpr std::uint64_t low_mask = (std::uint64_t{1} << 29) - 1;
    constexpr std::uint64_t midpoint = std::uint64_t{1} << 28;
    constexpr std::uint64_t margin = std::uint64_t{1} << 11;
    const std::uint64_t low = std::bit_cast<std::uint64_t>(estimate) & low_mask;
    return low - (midpoint - margin) > 2 * margin;
}

// out[i] = x[i]^y for i = first..last, with the bits of power_cr. The simd loop
// rounds the estimate where its rounding is certain; the rare elements near a
// rounding midpoint or outside the tested range are redone with power_cr. The row
// runs in whole blocks of kSimdBlock, the last moved back to end at `last`. Always
// inlined, so that it takes the instruction set of the kernel it serves.
[[gnu::always_inline]] inline void power_row(const float* x, float* out, int first, int last, float y) {
    // Stores out[i]; 1 where the element must be redone.
    const auto estimate = [&](int i) ALLUVIA_INLINE_LAMBDA {
        const double d = power_estimate(x[i], y);
        out[i] = static_cast<float>(d);
        return static_cast<int>(!power_in_range(x[i]) | !float_rounding_certain(d));
    };
    // Elements b..e − 1 (the whole row, or one block); 1 if any must be redone.
    const auto run = [&](int b, int e) ALLUVIA_INLINE_LAMBDA {
        int u = 0;
#pragma omp simd reduction(| : u)
        for (int i = b; i < e; ++i) u |= estimate(i);
        return u;
    };
    int unsure = 0;
    if (last - first + 1 < kSimdBlock) {
        unsure = run(first, last + 1);
    } else {
        int b = first;
        for (; b + kSimdBlock - 1 <= last; b += kSimdBlock) unsure |= run(b, b + kSimdBlock);
        if (b <= last) unsure |= run(last - kSimdBlock + 1, last + 1);
    }
    if (!unsure) return;
    for (int i = first; i <= last; ++i)
        if (!power_in_range(x[i]) || !float_rounding_certain(power_estimate(x[i], y)))
            out[i] = power_cr(x[i], y);
}

// x^y for 8-byte x in [kPowerLow, kPowerHigh] and |y| ≤ 4, within 10⁻¹⁵ relative,
// with the series of power_core: +, −, × and ÷ only, the same bits on
// every processor. x = 2^e·m as in split_float; y = yh + yl with yh of 26
// significant bits, so that yh·e and yl·e are exact (|e| < 2⁵) and only y·log2 m
// carries roundings into the reduced exponent.
inline double power_core(double x, double y) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const std::int64_t e = static_cast<std::int64_t>(bits - 0x3fe6a09e667f3bcdu) >> 52;  // √½
    const double m = std::bit_cast<double>(bits - (static_cast<std::uint64_t>(e) << 52));
    const double s = (m - 1.0) / (m + 1.0);
    const double p = atanh_ratio_minus_one(s * s);
    const double s_scaled = s * (y * kTwoOverLn2);
    const double y_log_m = s_scaled + s_scaled * p;

    constexpr double kSplit = 134217729.0;  // 2^27 + 1
    const double c = kSplit * y;
    const double yh = c - (c - y);
    const double ed = static_cast<double>(e);
    const double ye_hi = yh * ed, ye_lo = (y - yh) * ed;
    const double biased = (ye_hi + y_log_m) + kRoundMagic;
    const double k = biased - kRoundMagic;
    const double r = ((ye_hi - k) + ye_lo) + y_log_m;
    return exp_taylor(r * kLn2) * power_of_two(biased);
}

inline bool power_in_range(double x) { return x >= kPowerLow && x <= kPowerHigh; }

// 8-byte x^y: power_core inside the tested range, std::pow outside it.
inline double power_cr(double x, double y) {
    return power_in_range(x) ? power_core(x, y) : std::pow(x, y);
}

// out[i] = x[i]^y for i = first..last in 8 bytes, with the bits of power_cr.
inline void power_row(const double* x, double* out, int first, int last, double y) {
    int outside = 0;
#pragma omp simd reduction(| : outside)
    for (int i = first; i <= last; ++i) {
        out[i] = power_core(x[i], y);
        outside |= !power_in_range(x[i]);
    }
    if (!outside) return;
    for (int i = first; i <= last; ++i)
        if (!power_in_range(x[i])) out[i] = std::pow(x[i], y);
}

}  // namespace alluvia
