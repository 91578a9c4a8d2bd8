// e^x in single precision, correctly rounded and the same bits on every
// processor: evaluated with exactly rounded double operations only (no libm
// variant that the processor chooses), then rounded to float once.
//
// x = (64·m + j)·ln2/64 + r with |r| ≤ ln2/128, so e^x = 2^m · 2^(j/64) · e^r;
// e^r − 1 by its Taylor polynomial to r⁶/720 (truncation below 3·10⁻²⁰). The
// double result is within 1e-15 of e^x (relative). Where that interval holds a
// float rounding boundary (about 1 input in 10⁷), the sum is redone in
// double-double arithmetic, within about 1e-18, which decides every float input.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "common/real.hpp"

namespace alluvia {

namespace exp_detail {
// 2^(j/64), j = 0..63, as the double nearest and the remainder.
struct DoubleDouble {
    double hi, lo;
};
inline constexpr DoubleDouble kExp2[64] = {
    {0x1p+0, 0x0p+0},
    {0x1.02c9a3e778061p+0, -0x1.1ap-56},
    {0x1.059b0d3158574p+0, 0x1.d7p-55},
    {0x1.0874518759bc8p+0, 0x1.18p-57},
    {0x1.0b5586cf9890fp+0, 0x1.8a8p-54},
    {0x1.0e3ec32d3d1a2p+0, 0x1p-59},
    {0x1.11301d0125b51p+0, -0x1.6c8p-54},
    {0x1.1429aaea92dep+0, -0x1.33p-54},
    {0x1.172b83c7d517bp+0, -0x1.19p-55},
    {0x1.1a35beb6fcb75p+0, 0x1.e6p-55},
    {0x1.1d4873168b9aap+0, 0x1.ep-54},
    {0x1.2063b88628cd6p+0, 0x1.dcp-55},
    {0x1.2387a6e756238p+0, 0x1.9bp-54},
    {0x1.26b4565e27cddp+0, 0x1.2cp-55},
    {0x1.29e9df51fdee1p+0, 0x1.61p-55},
    {0x1.2d285a6e4030bp+0, 0x1p-54},
    {0x1.306fe0a31b715p+0, 0x1.6fp-55},
    {0x1.33c08b26416ffp+0, 0x1.328p-54},
    {0x1.371a7373aa9cbp+0, -0x1.638p-54},
    {0x1.3a7db34e59ff7p+0, -0x1.5ep-56},
    {0x1.3dea64c123422p+0, 0x1.aep-55},
    {0x1.4160a21f72e2ap+0, -0x1.fp-58},
    {0x1.44e086061892dp+0, 0x1.8p-59},
    {0x1.486a2b5c13cdp+0, 0x1.3cp-56},
    {0x1.4bfdad5362a27p+0, 0x1.d4p-56},
    {0x1.4f9b2769d2ca7p+0, -0x1.4bp-54},
    {0x1.5342b569d4f82p+0, -0x1.08p-55},
    {0x1.56f4736b527dap+0, 0x1.9cp-54},
    {0x1.5ab07dd485429p+0, 0x1.63p-54},
    {0x1.5e76f15ad2148p+0, 0x1.ba8p-54},
    {0x1.6247eb03a5585p+0, -0x1.38p-54},
    {0x1.6623882552225p+0, -0x1.bb8p-54},
    {0x1.6a09e667f3bcdp+0, -0x1.bep-54},
    {0x1.6dfb23c651a2fp+0, -0x1.bcp-57},
    {0x1.71f75e8ec5f74p+0, -0x1.17p-55},
    {0x1.75feb564267c9p+0, -0x1.02p-54},
    {0x1.7a11473eb0187p+0, -0x1.42p-55},
    {0x1.7e2f336cf4e62p+0, 0x1.06p-56},
    {0x1.82589994cce13p+0, -0x1.d5p-54},
    {0x1.868d99b4492edp+0, -0x1.fc8p-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e8p-54},
    {0x1.8f1ae99157736p+0, 0x1.5dp-55},
    {0x1.93737b0cdc5e5p+0, -0x1.78p-57},
    {0x1.97d829fde4e5p+0, -0x1.d18p-54},
    {0x1.9c49182a3f09p+0, 0x1.c8p-56},
    {0x1.a0c667b5de565p+0, -0x1.358p-54},
    {0x1.a5503b23e255dp+0, -0x1.d3p-54},
    {0x1.a9e6b5579fdbfp+0, 0x1.0f8p-54},
    {0x1.ae89f995ad3adp+0, 0x1.7ap-54},
    {0x1.b33a2b84f15fbp+0, -0x1.28p-57},
    {0x1.b7f76f2fb5e47p+0, -0x1.56p-56},
    {0x1.bcc1e904bc1d2p+0, 0x1.24p-55},
    {0x1.c199bdd85529cp+0, 0x1.11p-55},
    {0x1.c67f12e57d14bp+0, 0x1.288p-54},
    {0x1.cb720dcef9069p+0, 0x1.5p-56},
    {0x1.d072d4a07897cp+0, -0x1.ccp-54},
    {0x1.d5818dcfba487p+0, 0x1.2fp-55},
    {0x1.da9e603db3285p+0, 0x1.c2p-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a8p-54},
    {0x1.e502ee78b3ff6p+0, 0x1.3ap-55},
    {0x1.ea4afa2a490dap+0, -0x1.eap-54},
    {0x1.efa1bee615a27p+0, 0x1.dc8p-54},
    {0x1.f50765b6e454p+0, 0x1.9dp-54},
    {0x1.fa7c1819e90d8p+0, 0x1.75p-55}
};
// The leading parts alone: the vector loops gather them as 8-byte values.
inline constexpr auto kExp2Hi = [] {
    struct Table {
        double v[64];
    } t{};
    for (int j = 0; j < 64; ++j) t.v[j] = kExp2[j].hi;
    return t;
}();
inline constexpr double kInvLn2Over64 = 0x1.71547652b82fep+6;  // 64/ln 2
inline constexpr double kLn2Over64Hi = 0x1.62e42fefap-7;       // ln2/64, 38 bits: k·hi exact
inline constexpr double kLn2Over64Lo = 0x1.cf79acp-46;         // the rest

// v·2^m for 2^m a normal double (−1022 ≤ m ≤ 1023): one multiplication by an
// exact power of two, which rounds exactly as std::ldexp does (not at all while
// the product is a normal double) and is much cheaper than libm's call.
inline double times_power_of_two(double v, int m) {
    return v * std::bit_cast<double>(static_cast<std::uint64_t>(m + 1023) << 52);
}

// a·b = p + e exactly (Dekker's product, without fused multiply-add).
inline void two_product(double a, double b, double& p, double& e) {
    constexpr double split = 134217729.0;  // 2^27 + 1
    p = a * b;
    const double ca = split * a, cb = split * b;
    const double ah = ca - (ca - a), al = a - ah;
    const double bh = cb - (cb - b), bl = b - bh;
    e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// t·(1 + q) with t = hi + lo, rounded to float from a double-double sum.
inline float scaled_sum_to_float(const DoubleDouble& t, double q, int m) {
    double ph, pl;
    two_product(t.hi, q, ph, pl);
    const double s = t.hi + ph;                     // two-sum of t.hi and ph
    const double bv = s - t.hi;
    const double se = (t.hi - (s - bv)) + (ph - bv);
    const double low = se + pl + t.lo + t.lo * q;
    const double yh = s + low, yl = low - (yh - s);  // |low| ≪ |s|
    // Scaling by 2^m is exact while the result is a normal double.
    const double y = times_power_of_two(yh, m), ylo = times_power_of_two(yl, m);
    float f = static_cast<float>(y);
    // y exactly halfway between two floats: the remainder decides the side.
    const double back = static_cast<double>(f);
    if (ylo != 0.0 && y != back) {
        const float other = std::nextafter(f, y > back ? HUGE_VALF : -HUGE_VALF);
        if (y - back == static_cast<double>(other) - y && (ylo > 0.0) == (y > back)) f = other;
    }
    return f;
}

// x = k·ln2/64 + r1 + r2: r1 exact, r2 the rest of k·ln2/64.
struct ExpReduction {
    int k;
    double r1, r2;
};
inline ExpReduction reduce_exp(double xd) {
    const double kd = std::nearbyint(xd * kInvLn2Over64);
    return {static_cast<int>(kd), xd - kd * kLn2Over64Hi, -kd * kLn2Over64Lo};
}
inline double exp_minus_one(double r) {
    return r + r * r * (0.5 + r * (1.0 / 6.0 + r * (1.0 / 24.0 + r * (1.0 / 120.0 + r * (1.0 / 720.0)))));
}
}  // namespace exp_detail

// The first evaluation of exp_float, without branches for the simd loops: its
// value wherever `sure` (all inputs but about 1 in 10⁷, those whose double value
// lies near a float rounding boundary); elsewhere exp_float must be called.
struct ExpEstimate {
    float value;
    bool sure;
};
inline ExpEstimate exp_float_estimate(float x) {
    using namespace exp_detail;
    const bool low = x < -103.97208f;    // below half the least subnormal: 0
    const bool high = !(x < 88.72284f);  // overflow: ∞; NaN: itself
    const bool inside = !low & !high;
    const ExpReduction e = reduce_exp(inside ? static_cast<double>(x) : 0.0);
    const double p = exp_minus_one(e.r1 + e.r2);
    const double t = kExp2Hi.v[e.k & 63];
    const double y = times_power_of_two(t + t * p, e.k >> 6);  // k >> 6 in −150..128
    const double err = y * 1.0e-15;
    const bool certain = static_cast<float>(y - err) == static_cast<float>(y + err);
    const float outside = low ? 0.0f : (x != x ? x : HUGE_VALF);
    const bool sure = !inside | certain;
    return {inside ? static_cast<float>(y) : outside, sure};
}

inline float exp_float(float x) {
    using namespace exp_detail;
    const ExpEstimate first = exp_float_estimate(x);
    if (first.sure) return first.value;
    // e^r − 1 again with r1 as the variable and r2 as its first-order correction.
    const ExpReduction e = reduce_exp(static_cast<double>(x));
    const double p1 = exp_minus_one(e.r1);
    return scaled_sum_to_float(kExp2[e.k & 63], p1 + e.r2 * (1.0 + e.r1), e.k >> 6);
}

// e^x in 8 bytes, within about one unit of the last place and the same bits on
// every processor: the reduction of exp_float with r = r1 + r2, e^r − 1 by the
// same polynomial (truncation below 3·10⁻²⁰), added to the table's remainder.
// The reduction is exact for |x| < 354; beyond, the result is still deterministic.
inline double exp_double(double x) {
    using namespace exp_detail;
    if (!(x < 709.782712893384)) return x != x ? x : HUGE_VAL;  // overflow, or NaN
    if (x < -745.1332191019412) return 0.0;                      // below half the least subnormal
    const ExpReduction e = reduce_exp(x);
    const double p = exp_minus_one(e.r1 + e.r2);
    const DoubleDouble& t = kExp2[e.k & 63];
    const double v = t.hi + (t.hi * p + t.lo * (1.0 + p));
    const int m = e.k >> 6;
    return m >= -1022 ? times_power_of_two(v, m) : std::ldexp(v, m);
}

// e^x of the solver's real type.
#ifdef ALLUVIA_REAL_DOUBLE
inline double exp_real(double x) { return exp_double(x); }
#else
inline float exp_real(float x) { return exp_float(x); }
#endif

// out[i] = need(i) ? e^x[i] : otherwise(i) for i = first..last, e^x with the bits
// of exp_real: the simd loop takes the first evaluation, the rare elements it is
// not sure of are redone. out may be x (otherwise(i) may read out[i]). Always
// inlined, so that it takes the instruction set of the kernel it serves.
template <class Need, class Otherwise>
[[gnu::always_inline]] inline void exp_row(int first, int last, const real* x, real* out, Need need,
                                           Otherwise otherwise) {
#ifdef ALLUVIA_REAL_DOUBLE
    for (int i = first; i <= last; ++i) out[i] = need(i) ? exp_double(x[i]) : otherwise(i);
#else
    int unsure = 0;
#pragma omp simd reduction(| : unsure)
    for (int i = first; i <= last; ++i) {
        const bool n = need(i);
        const ExpEstimate e = exp_float_estimate(x[i]);
        unsure |= n & !e.sure;
        out[i] = n ? e.value : otherwise(i);
    }
    if (!unsure) return;
    for (int i = first; i <= last; ++i)
        if (need(i) && !exp_float_estimate(x[i]).sure) out[i] = exp_float(x[i]);
#endif
}

}  // namespace alluvia
