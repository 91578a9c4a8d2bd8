/*
 * Checks the critical shear velocity, the fall velocity and the lateral coefficient of sediment
 * grains against values worked out separately in double precision. The shear velocity is rebuilt
 * from a particle Reynolds number and the critical Shields number belonging to it, the lateral
 * coefficient from a numerical integral over the depth. The helpers keep no state, so the tests
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "initial/sediment_parameters.hpp"

namespace alluvia {
namespace {

// These must equal the literals 1.65, 9.8 and 1.0e-6 passed to the functions under test, or
// expected and computed values describe different grains.
constexpr double kS = 1.65, kG = 9.8, kNu = 1.0e-6;

// Shear velocity scale √(sgd) times d over ν: d = 0.2 mm gives 0.05687·0.0002/1.0e-6 ≈ 11.4.
double reynolds(double d) { return std::sqrt(kS * kG * d) * d / kNu; }

// Iwagaki's critical Shields number as a function of the particle Reynolds number.
double critical_shields(double r) {
    // The limits are tested in ascending order, each inclusive. The pieces nearly join: at r =
    // 54.2 the power law gives 0.0340, at r = 671 the other gives 0.0501.
    if (r <= 2.14) return 0.14;
    if (r <= 54.2) return std::pow(0.1235, 25.0 / 32.0) * std::pow(r, -7.0 / 16.0);
    if (r <= 162.7) return 0.034;
    if (r <= 671.0) return std::pow(0.01505, 25.0 / 22.0) * std::pow(r, 3.0 / 11.0);
    return 0.05;
}

TEST(CriticalShearVelocity, RangeBoundariesBelongToTheRangeBelow) {
    struct Case {
        real boundary;
        int below;
    } cases[] = {{real(2.14), 1}, {real(54.2), 2}, {real(162.7), 3}, {671.0f, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(iwagaki_range(c.boundary), c.below) << c.boundary;
        // The next representable real, so even the smallest step past a limit must change the
        // range.
        const real above = std::nextafter(c.boundary, std::numeric_limits<real>::infinity());
        EXPECT_EQ(iwagaki_range(above), c.below + 1) << c.boundary;
    }
    EXPECT_EQ(iwagaki_range(0.0f), 1);
    EXPECT_EQ(iwagaki_range(1.0e6f), 5);
}

TEST(CriticalShearVelocity, EachRangeMatchesTheShieldsForm) {
    struct Case {
        double d;
        int range;
    } cases[] = {{0.00005, 1}, {0.0002, 2}, {0.0004, 2}, {0.001, 3}, {0.002, 4}, {0.0025, 4},
                 {0.01, 5}};
    for (const Case& c : cases) {
        const double r = reynolds(c.d);
        EXPECT_EQ(iwagaki_range(static_cast<real>(r)), c.range) << c.d;
        // Inverts the Shields number, usc² = τ·s·g·d; for d = 1 mm, √(0.034·0.01617) ≈ 0.0234 m/s.
        const double expected = std::sqrt(critical_shields(r) * kS * kG * c.d);
        const real usc = critical_shear_velocity(static_cast<real>(c.d), real(1.65), real(1.0e-6), real(9.8));
        EXPECT_NEAR(usc, expected, 1.0e-5 * expected) << "d = " << c.d;
    }
    // Quartz sand: d = 0.2 mm lies in the second range with R between 11 and 12.
    EXPECT_GT(reynolds(0.0002), 11.0);
    EXPECT_LT(reynolds(0.0002), 12.0);
    EXPECT_NEAR(critical_shear_velocity(real(0.01), real(1.65), real(1.0e-6), real(9.8)),
                std::sqrt(0.05 * 1.65 * 9.8 * 0.01), 1.0e-6);
}

TEST(FallVelocity, RubeyUpToOneMillimetreCoarseBranchAbove) {
    // Rubey in its dimensionless form: wf/√(sgd) = √(2/3 + 36ν²/(sgd³)) − √(36ν²/(sgd³)).
    for (double d : {0.0001, 0.0005, 0.001}) {
        // At d = 1 mm k ≈ 0.00223 and the result is 0.0980 m/s. The coarse formula would give
        // 0.1037 there, so the case also pins the 1 mm limit to Rubey's branch.
        const double k = 36.0 * kNu * kNu / (kS * kG * d * d * d);
        const double expected = std::sqrt(kS * kG * d) * (std::sqrt(2.0 / 3.0 + k) - std::sqrt(k));
        EXPECT_NEAR(fall_velocity(real(1.65), static_cast<real>(d), real(1.0e-6), real(9.8)), expected,
                    2.0e-6 * expected)
            << d;
    }
    // Coarse grains: 32.8·√d with d in cm, in cm/s.
    EXPECT_NEAR(fall_velocity(real(1.65), real(0.002), real(1.0e-6), real(9.8)), 0.01 * 32.8 * std::sqrt(0.2), 1.0e-6);
    // Just past the limit: 0.328·√0.11 ≈ 0.1088 m/s, where Rubey would give about 0.1036.
    EXPECT_NEAR(fall_velocity(real(1.65), real(0.0011), real(1.0e-6), real(9.8)), 0.01 * 32.8 * std::sqrt(0.11),
                1.0e-6);
}

// The lateral coefficient from its integral over the depth, ζ = z/h in 0..1:
// the bracket is ∫ (1 + (b·c/2)·ζ² + (a·c/6)·ζ⁴ − (a²·c/30)·ζ⁶)·exp(−β·(1 − ζ)) dζ,
// evaluated here by Simpson's rule in double precision.
double lateral_by_quadrature(double phi, double us, double wf) {
    const double a = 3.0 / (0.4 * phi + 1.0);
    const double b = a * (a * a + 2.0 / 3.0 - 0.6 * a) / (a / 3.0 - 1.0);
    const double be = 15.0 * wf / us;
    // This c makes the polynomial integrate to exactly zero over 0..1. As β goes to 0 the
    // exponential tends to 1 and the whole integral vanishes, which is the cancellation that weak
    // settling provokes.
    const double c = 1.0 / (a * a / 210.0 - b / 6.0 - a / 30.0);
    // The exponent is never positive, so large β underflows towards zero instead of overflowing.
    auto f = [&](double z) {
        const double z2 = z * z;
        return (1.0 + b * c / 2.0 * z2 + a * c / 6.0 * z2 * z2 - a * a * c / 30.0 * z2 * z2 * z2) *
               std::exp(-be * (1.0 - z));
    };
    // Simpson's rule needs an even n. At β = 300 one step changes the exponent by only 0.15, so
    // the steep layer near ζ = 1 is still resolved.
    const int n = 2000;
    double sum = f(0.0) + f(1.0);
    for (int k = 1; k < n; ++k) sum += (k % 2 ? 4.0 : 2.0) * f(static_cast<double>(k) / n);
    const double integral = sum / (3.0 * n);
    const double g = 3.0 / (3.0 - a);
    // β/(1 − exp(−β)) divides by the depth integral of the exponential alone. It needs wf > 0,
    // since β = 0 gives 0/0.
    return g * g * integral * 6.0 * phi / (0.4 * c) * be / (1.0 - std::exp(-be));
}

TEST(LateralCoefficient, MatchesTheDepthIntegralWithinFloatPrecision) {
    struct Case {
        real phi, h, us, wf;
    } cases[] = {{15.0f, 1.0f, real(0.05), real(0.02)}, {12.0f, 2.0f, real(0.08), real(0.03)},
                 {20.0f, 0.5f, real(0.05), real(0.05)}, {10.0f, 1.0f, real(0.1), real(0.02)}};
    for (const Case& c : cases) {
        const real v = lateral_coefficient(c.phi, c.h, c.us, c.wf);
        const double expected = lateral_by_quadrature(c.phi, c.us, c.wf);
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_NEAR(v, expected, 1.0e-4 * std::fabs(expected))
            << c.phi << " " << c.us << " " << c.wf;
    }
}

// Weak settling (β ≈ 0.15), where 4-byte arithmetic cancels catastrophically,
// and strong settling (β = 60, 300), where its exponentials overflow.
TEST(LateralCoefficient, HoldsForWeakAndStrongSettling) {
    struct Case {
        real phi, h, us, wf;
    } cases[] = {{15.0f, 1.0f, real(0.05), real(0.0005)}, {15.0f, 1.0f, real(0.05), real(0.2)}, {15.0f, 1.0f, real(0.05), 1.0f}};
    for (const Case& c : cases) {
        const real v = lateral_coefficient(c.phi, c.h, c.us, c.wf);
        const double expected = lateral_by_quadrature(c.phi, c.us, c.wf);
        ASSERT_TRUE(std::isfinite(v)) << c.wf;
        // The absolute term keeps the tolerance from shrinking to nothing when the expected value
        // is close to zero.
        EXPECT_NEAR(v, expected, 1.0e-4 * std::fabs(expected) + 1.0e-6) << c.wf;
    }
}

}  // namespace
}  // namespace alluvia
