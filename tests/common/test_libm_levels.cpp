// The functions of the time step that are not exactly rounded IEEE operations
// give the same bits on every processor. glibc picks an AVX2/FMA variant of some
// libm functions where the processor has one (its expf differs from the baseline
// in the last bit for some inputs, which is why the step uses exp_float): the
// libm functions the step still calls, cbrtf and powf, are evaluated with the
// variant and with the baseline (capabilities masked in a child process).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "common/exp_float.hpp"
#include "common/parallel.hpp"
#include "common/simd_blocks.hpp"
#include "support.hpp"

namespace alluvia::test {
namespace {

// FNV-1a over the result bits of f at every float from lo to hi (both > 0) and,
// when `negatives`, at their negatives.
template <class F>
std::uint64_t hash_over(float lo, float hi, bool negatives, F f) {
    std::uint64_t h = 1469598103934665603ull;
    const auto mix = [&](float y) {
        h = (h ^ std::bit_cast<std::uint32_t>(y)) * 1099511628211ull;
    };
    for (std::uint32_t b = std::bit_cast<std::uint32_t>(lo); b <= std::bit_cast<std::uint32_t>(hi);
         ++b) {
        const float x = std::bit_cast<float>(b);
        mix(f(x));
        if (negatives) mix(f(-x));
    }
    return h;
}

// Arguments of the step's calls: depths from 1 µm to 1 km (the turbulence
// closure's cube root, the inflow's d^(2/3)).
std::string hashes() {
    volatile float two_thirds = 2.0f / 3.0f;  // as the inflow's call: not folded
    const std::uint64_t c = hash_over(1.0e-6f, 1000.0f, false, [](float x) { return std::cbrt(x); });
    const float p = two_thirds;
    const std::uint64_t w =
        hash_over(1.0e-6f, 1000.0f, false, [p](float x) { return std::pow(x, p); });
    return std::to_string(c) + " " + std::to_string(w) + ".";
}

TEST(LibmLevels, PrintHashes) {
    if (std::getenv("ALLUVIA_LIBM_HASHES") == nullptr) GTEST_SKIP() << "run by the test below";
    std::printf("hashes: %s\n", hashes().c_str());
}

TEST(ExpFloat, CorrectlyRoundedOnASweepOfEveryFloatExponent) {
    // Every 97th float of the range where e^x is a finite nonzero float, both
    // signs, against the long-double expl rounded once to float; and the limits.
    long differ = 0, n = 0;
    for (std::uint32_t b = 0; b < 0x42d00000u; b += 97)
        for (const std::uint32_t s : {0u, 0x80000000u}) {
            const float x = std::bit_cast<float>(b | s);
            if (x > 88.72f || x < -103.97f) continue;
            ++n;
            if (exp_float(x) != static_cast<float>(std::exp(static_cast<long double>(x)))) ++differ;
        }
    EXPECT_EQ(differ, 0) << " of " << n;
    EXPECT_EQ(exp_float(0.0f), 1.0f);
    EXPECT_EQ(exp_float(89.0f), HUGE_VALF);
    EXPECT_EQ(exp_float(-104.0f), 0.0f);
    EXPECT_GT(exp_float(-103.9f), 0.0f);  // subnormal
    EXPECT_TRUE(std::isnan(exp_float(NAN)));
}

TEST(ExpFloat, EightByteExpAgainstExplAndAtItsLimits) {
    // A sweep of the double patterns of [-708, 709] (every exponent), both signs, against expl.
    double worst = 0;
    for (std::uint64_t b = 0; b < 0x4086300000000000u; b += 0x0000100000000000u / 997 * 251)
        for (const std::uint64_t s : {std::uint64_t{0}, std::uint64_t{1} << 63}) {
            const double x = std::bit_cast<double>(b | s);
            if (x > 709.0 || x < -708.0) continue;  // normal results
            const long double ref = std::exp(static_cast<long double>(x));
            worst = std::max(worst, static_cast<double>(fabsl((exp_double(x) - ref) / ref)));
        }
    std::printf(" 8-byte exp: largest relative error %.3g\n", worst);
    EXPECT_LT(worst, 2.5e-16);
    EXPECT_EQ(exp_double(0.0), 1.0);
    EXPECT_EQ(exp_double(710.0), HUGE_VAL);
    EXPECT_EQ(exp_double(-746.0), 0.0);
    EXPECT_GT(exp_double(-745.0), 0.0);  // subnormal
    EXPECT_TRUE(std::isnan(exp_double(NAN)));
    // Results in the subnormal range round as libm's ldexp does, on either side of
    // the scaling's switch to ldexp at 2^−1022.
    for (const double x : {-708.39, -708.4, -708.5, -709.0, -709.1, -720.0, -744.4}) {
        const long double ref = std::exp(static_cast<long double>(x));
        EXPECT_LE(fabsl(exp_double(x) - ref), 0.5L * std::numeric_limits<double>::denorm_min() +
                                                  ref * 2.5e-16L)
            << x;
    }
    // The scaling by 2^m is ldexp's, rounding included.
    for (const double v : {1.0, 0.9990234375, 1.9999999999999998, 1.2345678901234567})
        for (const int m : {-1022, -1000, -150, 0, 127, 1023})
            EXPECT_EQ(exp_detail::times_power_of_two(v, m), std::ldexp(v, m)) << v << " " << m;
}

// exp_row as the step's kernels use it, compiled as they are: in place, the
// elements not needed keeping their value; out of range, NaN and the rare inputs
// whose first evaluation is not sure (found by a scan) among the others. The
// 8-byte build's exp_row gives exp_double's bits.
ALLUVIA_MULTIVERSION
void exp_in_place(real* v, const real* need, int first, int last) {
    exp_row(first, last, v, v, [&](int i) ALLUVIA_INLINE_LAMBDA { return need[i] > 0; },
            [&](int i) ALLUVIA_INLINE_LAMBDA { return v[i]; });
}

TEST(ExpFloat, RowsGiveTheBitsOfTheScalarFunction) {
    std::vector<real> xs = {0.0f, -1.5f, 3.25f, -150.0f, 100.0f, NAN, -0.0f, 88.7f, -103.9f};
    int unsure = 0;
    for (float x = -20.0f; x < 20.0f && unsure < 2; x = std::nextafter(x, 30.0f))
        if (!exp_float_estimate(x).sure) {
            xs.push_back(x);
            ++unsure;
        }
    ASSERT_EQ(unsure, 2);
    for (int k = 0; k < 30; ++k) xs.push_back(real(-12.0f + 0.77f * float(k)));
    const int n = static_cast<int>(xs.size());
    for (const int skip : {0, 2, 3}) {  // every element needed, every second, every third
        std::vector<real> v = xs;
        real need[64];  // > 0: needed (a real, as the kernels' conditions)
        for (int i = 0; i < n; ++i) need[i] = skip == 0 || i % skip != 0 ? 1 : 0;
        exp_in_place(v.data(), need, 0, n - 1);
        for (int i = 0; i < n; ++i) {
            const real want = need[i] > 0 ? exp_real(xs[i]) : xs[i];
            EXPECT_EQ(std::memcmp(&v[i], &want, sizeof want), 0) << "x " << xs[i] << " skip " << skip;
        }
    }
}

TEST(LibmLevels, BaselineAndAvx2FmaVariantsGiveTheSameBits) {
#ifdef ALLUVIA_SANITIZED_BUILD
    GTEST_SKIP() << "seconds of libm calls; the Release suite runs it";
#endif
    const std::string here = hashes();
    const RunResult r = run_in(
        std::filesystem::current_path(),
        "ALLUVIA_LIBM_HASHES=1 GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-AVX512F "
        "/proc/" + std::to_string(getpid()) + "/exe --gtest_filter=LibmLevels.PrintHashes");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::size_t at = r.output.find("hashes: ");
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.substr(at + 8, r.output.find('.', at) + 1 - (at + 8)), here);
}

}  // namespace
}  // namespace alluvia::test
