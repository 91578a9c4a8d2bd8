// The friction power x^y of our own (common/power.hpp), scalar and vector paths,
// against a long-double reference over every float depth of its tested range.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/parallel.hpp"
#include "common/power.hpp"
#include "common/simd_blocks.hpp"

namespace alluvia {
namespace {

// The Manning friction exponent of the water-surface iteration.
constexpr float kY = 1.33333f;

struct Tally {
    long values = 0;
    long ours_wrong = 0;      // ours differs from the correctly rounded value
    long row_wrong = 0;       // power_row (the solver's vector path) differs from it
    long redone = 0;          // power_row's estimate too near a rounding midpoint
    long hard = 0;            // reference within 1e-9 ulp of a rounding midpoint
    long libm_differs = 0;    // std::pow (libm powf) differs from the correctly rounded value
    double libm_max_ulp = 0;  // largest libm error, float ulps
    float first_wrong = 0;
};

// Every float in [lo, hi] with the given bit stride, through power_cr and, in rows
// of up to 256, through power_row (compiled as the solver's kernels are).
ALLUVIA_MULTIVERSION
Tally check_bits(std::uint32_t lo, std::uint32_t hi, std::uint32_t stride) {
    Tally t;
    constexpr int kRow = 256;
    float xs[kRow], out[kRow];
    for (std::uint64_t start = lo; start <= hi; start += std::uint64_t{stride} * kRow) {
        int n = 0;
        for (std::uint64_t b = start; b <= hi && n < kRow; b += stride)
            xs[n++] = std::bit_cast<float>(static_cast<std::uint32_t>(b));
        power_row(xs, out, 0, n - 1, kY);
        for (int k = 0; k < n; ++k) {
            const float x = xs[k];
            const long double ref = powl(static_cast<long double>(x), static_cast<long double>(kY));
            const float rounded = static_cast<float>(ref);
            const float below = static_cast<long double>(rounded) <= ref
                                    ? rounded
                                    : std::nextafter(rounded, 0.0f);
            const float above = std::nextafter(below, 1.0e30f);
            const long double ulp = static_cast<long double>(above) - below;
            const long double mid = (static_cast<long double>(below) + above) / 2;
            ++t.values;
            if (fabsl(ref - mid) < 1.0e-9L * ulp) ++t.hard;
            if (power_cr(x, kY) != rounded) {
                if (t.ours_wrong++ == 0) t.first_wrong = x;
            }
            if (out[k] != rounded) {
                if (t.row_wrong++ == 0 && t.ours_wrong == 0) t.first_wrong = x;
            }
            t.redone += !float_rounding_certain(power_estimate(x, kY));
            const float lib = std::pow(x, kY);
            if (lib != rounded) {
                ++t.libm_differs;
                t.libm_max_ulp =
                    std::max(t.libm_max_ulp, static_cast<double>(fabsl(lib - ref) / ulp));
            }
        }
    }
    return t;
}

TEST(FrictionPower, CorrectlyRoundedOverEveryFloatDepth) {
    const std::uint32_t lo = std::bit_cast<std::uint32_t>(kPowerLow);
    const std::uint32_t hi = std::bit_cast<std::uint32_t>(kPowerHigh);
#if defined(__SANITIZE_ADDRESS__)
    const std::uint32_t stride = 61;  // instrumented builds: a sample of the same range
#else
    const std::uint32_t stride = 1;
#endif
    const unsigned parts = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<Tally> tallies(parts);
    std::vector<std::thread> workers;
    const std::uint32_t per = ((hi - lo) / parts / stride + 1) * stride;
    for (unsigned p = 0; p < parts; ++p) {
        const std::uint32_t a = lo + p * per;
        const std::uint32_t b = p + 1 == parts ? hi : a + per - 1;
        workers.emplace_back([&tallies, p, a, b, stride] { tallies[p] = check_bits(a, b, stride); });
    }
    for (auto& w : workers) w.join();
    Tally all;
    for (const Tally& t : tallies) {
        all.values += t.values;
        all.hard += t.hard;
        all.libm_differs += t.libm_differs;
        all.libm_max_ulp = std::max(all.libm_max_ulp, t.libm_max_ulp);
        if (t.ours_wrong + t.row_wrong > 0 && all.ours_wrong + all.row_wrong == 0)
            all.first_wrong = t.first_wrong;
        all.ours_wrong += t.ours_wrong;
        all.row_wrong += t.row_wrong;
        all.redone += t.redone;
    }
    std::printf(" %ld depths in [1e-4, 100] m: ours not correctly rounded %ld (vector path %ld, "
                "%ld redone near a midpoint), libm powf %ld (largest error %.4f ulp), "
                "near-midpoint cases %ld\n",
                all.values, all.ours_wrong, all.row_wrong, all.redone, all.libm_differs,
                all.libm_max_ulp, all.hard);
    if (stride == 1) {
        EXPECT_EQ(all.values, 167135466);
    }
    EXPECT_EQ(all.ours_wrong, 0) << "first at x = " << all.first_wrong;
    EXPECT_EQ(all.row_wrong, 0) << "first at x = " << all.first_wrong;
}

TEST(FrictionPower, ExactCasesAndFallbackOutsideTheTestedRange) {
    EXPECT_EQ(power_cr(1.0f, kY), 1.0f);
    EXPECT_EQ(power_cr(4.0f, 0.5f), 2.0f);
    EXPECT_EQ(power_cr(8.0f, 2.0f / 3.0f * 1.5f), 8.0f);
    EXPECT_EQ(power_cr(0.25f, 2.0f), 0.0625f);
    EXPECT_EQ(power_cr(64.0f, 1.5f), 512.0f);
    for (const float x : {0.0f, 5.0e-5f, 9.99e-5f, 100.5f, 1.0e4f, 1.0e30f}) {
        EXPECT_EQ(power_cr(x, kY), std::pow(x, kY)) << x;
    }
    EXPECT_TRUE(std::isnan(power_cr(-1.0f, kY)));
    EXPECT_TRUE(std::isnan(power_cr(std::nanf(""), kY)));
    // The vector path redoes the elements outside the range among those inside it.
    const float xs[] = {0.5f, 0.0f, 5.0e-5f, 2.0f, 100.5f, 1.0e30f, -1.0f, 0.3f, -0.0f, 7.0f};
    constexpr int n = sizeof xs / sizeof xs[0];
    float out[n];
    power_row(xs, out, 0, n - 1, kY);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(power_cr(xs[i], kY)))
            << xs[i];
    const float nan_in[] = {1.0f, std::nanf("")};
    float nan_out[2];
    power_row(nan_in, nan_out, 0, 1, kY);
    EXPECT_EQ(nan_out[0], 1.0f);
    EXPECT_TRUE(std::isnan(nan_out[1]));
}

// The 8-byte power against powl: a table of exponents the solver uses and bounds,
// over depths spread log-evenly across the tested range with every mantissa pattern
// mixed in; the row path gives the scalar's bits, and outside the range std::pow.
TEST(FrictionPower, EightBytePowerWithinOneInTenToTheFifteen) {
    const double ys[] = {1.33333, 0.3, 2.0 / 3.0, 0.5, -0.27272728, 4.0, -4.0, 1.0e-3};
    constexpr int kRow = 512;
    double xs[kRow], out[kRow];
    std::uint64_t mix = 0x9e3779b97f4a7c15u;
    double worst = 0;
    for (const double y : ys) {
        for (int n = 0; n < 40; ++n) {
            for (int k = 0; k < kRow; ++k) {
                mix = mix * 6364136223846793005u + 1442695040888963407u;
                const double t = static_cast<double>(mix >> 11) * 0x1p-53;  // [0, 1)
                xs[k] = kPowerLow * std::exp2(t * std::log2(kPowerHigh / kPowerLow));
            }
            xs[0] = kPowerLow, xs[1] = kPowerHigh, xs[2] = 1.0, xs[3] = std::sqrt(0.5);
            power_row(xs, out, 0, kRow - 1, y);
            for (int k = 0; k < kRow; ++k) {
                const long double ref = powl(static_cast<long double>(xs[k]), static_cast<long double>(y));
                worst = std::max(worst, static_cast<double>(fabsl((out[k] - ref) / ref)));
                ASSERT_EQ(std::bit_cast<std::uint64_t>(out[k]),
                          std::bit_cast<std::uint64_t>(power_cr(xs[k], y))) << xs[k] << " ^ " << y;
            }
        }
    }
    std::printf(" 8-byte power: largest relative error %.3g\n", worst);
    EXPECT_LT(worst, 1.0e-15);
    EXPECT_EQ(power_cr(1.0, 1.33333), 1.0);
    EXPECT_EQ(power_cr(4.0, 0.5), 2.0);
    EXPECT_EQ(power_cr(64.0, 1.5), 512.0);
    for (const double x : {0.0, 5.0e-5, 100.5, 1.0e30}) EXPECT_EQ(power_cr(x, 1.33333), std::pow(x, 1.33333)) << x;
    EXPECT_TRUE(std::isnan(power_cr(-1.0, 1.33333)));
    const double outside[] = {2.0, 1.0e30, 0.25};
    double outside_out[3];
    power_row(outside, outside_out, 0, 2, 2.0);
    EXPECT_EQ(outside_out[0], 4.0);
    EXPECT_EQ(outside_out[1], std::pow(1.0e30, 2.0));
    EXPECT_EQ(outside_out[2], 0.0625);
}

// Rows of every length from 1 to 50 at several starts, compiled as the solver's
// kernels are: whole blocks, the last moved back over the one before, store each
// value once. The in-place kernel reads its own element before the store, as the
// momentum rows do; values outside first..last stay as they were. The power of a
// row with elements outside the tested range among the others gives power_cr's bits;
// a kernel of two outputs through for_each_in_blocks stores each once.
ALLUVIA_MULTIVERSION
void block_rows(int first, int last, float* in_place, const float* xs, float* pw, float* a,
                float* b) {
    store_in_blocks(first, last, in_place,
                    [&](int i) ALLUVIA_INLINE_LAMBDA { return in_place[i] * 0.5f + float(i); });
    power_row(xs, pw, first, last, kY);
    // Two outputs, each read before it is stored.
    for_each_in_blocks(first, last, [&](int i, bool store) ALLUVIA_INLINE_LAMBDA {
        const float na = a[i] * 0.5f + b[i], nb = b[i] + 1.0f;
        a[i] = store ? na : a[i];
        b[i] = store ? nb : b[i];
    });
}

TEST(SimdBlocks, EveryRowLengthAndStartStoresEachValueOnce) {
    constexpr int kSize = 64;
    for (const int first : {0, 1, 5}) {
        for (int n = 1; n <= 50; ++n) {
            const int last = first + n - 1;
            float v[kSize], expected[kSize], xs[kSize], pw[kSize], a[kSize], b[kSize];
            for (int i = 0; i < kSize; ++i) {
                v[i] = expected[i] = 3.0f * float(i) + 1.0f;
                a[i] = float(i);
                b[i] = 100.0f - float(i);
                // A depth outside the tested range at one place in each row.
                xs[i] = i == first + n / 2 ? 250.0f : 0.01f + 0.37f * float(i);
                pw[i] = -1.0f;
            }
            for (int i = first; i <= last; ++i) expected[i] = expected[i] * 0.5f + float(i);
            block_rows(first, last, v, xs, pw, a, b);
            for (int i = 0; i < kSize; ++i) {
                const bool in_row = i >= first && i <= last;
                EXPECT_EQ(a[i], in_row ? float(i) * 0.5f + (100.0f - float(i)) : float(i)) << i;
                EXPECT_EQ(b[i], in_row ? 101.0f - float(i) : 100.0f - float(i)) << i;
                EXPECT_EQ(v[i], expected[i]) << "first " << first << " n " << n << " i " << i;
                const float want = i >= first && i <= last ? power_cr(xs[i], kY) : -1.0f;
                EXPECT_EQ(std::bit_cast<std::uint32_t>(pw[i]), std::bit_cast<std::uint32_t>(want))
                    << "first " << first << " n " << n << " i " << i;
            }
        }
    }
}

}  // namespace
}  // namespace alluvia
