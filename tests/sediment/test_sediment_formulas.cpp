// Point-wise formulas of the turbulence closure and the sediment transport,
// against values computed independently here in double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sediment/bedload.hpp"
#include "sediment/suspended_load.hpp"
#include "turbulence/turbulence_closure.hpp"

namespace alluvia {
namespace {

// Below or at the critical number the rate must be exactly 0, not merely small. Just above it both
// brackets vanish together: at θ 0.0501 the ratio r is 0.998, so (1 − r)(1 − √r) is about 2e-6
// against 0.146 at θ 0.1. With θ^1.5 the rate comes to about 5e-6 of that at 0.1, well inside the
// 1e-4 bound.
TEST(AshidaMichiue, ZeroAtTheCriticalShieldsNumberAndGrowingAbove) {
    const double s = 1.65, g = 9.8, d = 0.001;
    const float sgd3 = static_cast<float>(std::sqrt(s * g * d * d * d));
    const float tsc = 0.05f;
    EXPECT_EQ(ashida_michiue_rate(tsc, tsc, sgd3), 0.0f);
    EXPECT_EQ(ashida_michiue_rate(0.03f, tsc, sgd3), 0.0f);
    EXPECT_EQ(ashida_michiue_rate(0.0f, tsc, sgd3), 0.0f);
    const float just_above = ashida_michiue_rate(0.0501f, tsc, sgd3);
    EXPECT_GT(just_above, 0.0f);
    EXPECT_LT(just_above, 1e-4f * ashida_michiue_rate(0.1f, tsc, sgd3));
    for (const double t : {0.06, 0.1, 0.5, 2.0}) {
        const double r = tsc / t;
        const double expected = 17.0 * std::pow(t, 1.5) * (1.0 - r) * (1.0 - std::sqrt(r)) *
                                std::sqrt(s * g * d * d * d);
        EXPECT_NEAR(ashida_michiue_rate(static_cast<float>(t), tsc, sgd3), expected,
                    2e-6 * expected)
            << t;
    }
}

// Itakura–Kishi with the exact normal tail P = ½·erfc(a′), which the rational
// approximation of the solver follows to about 1e-5.
double pickup_exact(double taus, double sgd, double wf) {
    const double a = 0.143 / taus - 2.0;
    const double p = 0.5 * std::erfc(a);
    // At taus 0.0715, half of 0.143, a is 0 and p is 0.5; the −1 and the last term cancel, which
    // leaves 0.5/√π, the value the centre check writes out by hand.
    const double omega = taus / 0.143 * std::exp(-a * a) / (2.0 * std::sqrt(M_PI) * p) - 1.0 +
                         2.0 * taus / 0.143;
    return 0.008 * (0.14 / 2.65 * omega * sgd / std::sqrt(taus) - wf);
}

TEST(PickupRate, AtItsCentreAndThresholds) {
    const float sgd = static_cast<float>(std::sqrt(1.65 * 9.8 * 0.0002));
    const float wf = 0.002f;
    // a′ = 0: Ω = 0.5/√π.
    const float centre = 0.143f / 2.0f;
    const double omega0 = 0.5 / std::sqrt(M_PI);
    const double q0 = 0.008 * (0.14 / 2.65 * omega0 * sgd / std::sqrt(centre) - wf);
    EXPECT_NEAR(itakura_kishi_pickup(centre, sgd, wf), q0, 2e-3 * q0);
    for (const double t : {0.04, 0.2, 1.0}) {
        // The tolerance scales with the expected value, so a 0 here demands an exact 0. That is
        // the case at 0.04: Ω is about 0.07 and the lift about 0.001, less than the settling
        // velocity 0.002.
        const double expected = std::max(pickup_exact(t, sgd, wf), 0.0);  // no negative pickup
        EXPECT_NEAR(itakura_kishi_pickup(static_cast<float>(t), sgd, wf), expected,
                    2e-3 * std::fabs(expected))
            << t;
    }
    // No entrainment: tiny Shields numbers, and a settling velocity above the lift.
    EXPECT_EQ(itakura_kishi_pickup(1e-7f, sgd, wf), 0.0f);
    EXPECT_EQ(itakura_kishi_pickup(0.0f, sgd, wf), 0.0f);
    EXPECT_EQ(itakura_kishi_pickup(0.005f, sgd, wf), 0.0f);  // Ω below 1e-10
    EXPECT_EQ(itakura_kishi_pickup(0.2f, sgd, 10.0f), 0.0f);
}

// The ratio tends to 1 as b goes to 0 (b 0.01 gives 1.005) and to b itself when b is large, hence
// a tolerance growing with 1 + b.
TEST(NearBedRatio, ExponentialProfileAndItsLargeSettlingLimit) {
    for (const double b : {0.01, 1.0, 5.0, 20.0})
        EXPECT_NEAR(near_bed_ratio(static_cast<float>(b)), b / (1.0 - std::exp(-b)), 1e-5 * (1.0 + b))
            << b;
    // e^−20.5 is about 1e-9, below what a float can resolve next to 1, so returning the argument
    // unchanged loses nothing.
    EXPECT_EQ(near_bed_ratio(20.5f), 20.5f);
    EXPECT_EQ(near_bed_ratio(300.0f), 300.0f);
}

TEST(ZeroEquationViscosity, TurbulentAboveReynolds2000) {
    const float nu = 1e-6f;
    EXPECT_NEAR(zero_equation_viscosity(0.05f, 0.8f, 5000.0f, nu), 0.05 * 0.8 / 15.0, 1e-8);
    // Exactly 2000 still counts as laminar and gives the molecular value to the bit.
    EXPECT_EQ(zero_equation_viscosity(0.05f, 0.8f, 2000.0f, nu), nu);
    EXPECT_EQ(zero_equation_viscosity(0.05f, 0.8f, 150.0f, nu), nu);
}

TEST(KEpsilonWallValues, ByWallLayer) {
    const float cmu = 0.09f, us = 0.04f, wall = 0.3f;
    const WallValues viscous = keps_wall_value(30.0f, us, wall, cmu);
    EXPECT_TRUE(viscous.applies);
    EXPECT_EQ(viscous.k, 0.0f);
    EXPECT_EQ(viscous.eps, 0.0f);
    for (const float yp : {30.5f, 100.0f}) {
        // The two 0.3 below differ in meaning: k is u*²/√cmu with √0.09 = 0.3, while ε is
        // |u*|³/(0.4·wall) with wall 0.3.
        const WallValues log_layer = keps_wall_value(yp, us, wall, cmu);
        EXPECT_TRUE(log_layer.applies);
        EXPECT_NEAR(log_layer.k, 0.04 * 0.04 / 0.3, 1e-8);
        EXPECT_NEAR(log_layer.eps, 0.04 * 0.04 * 0.04 / 0.4 / 0.3, 1e-9);
    }
    // A negative friction velocity must give the same positive ε, so its magnitude is what gets
    // cubed.
    EXPECT_NEAR(keps_wall_value(50.0f, -us, wall, cmu).eps, 0.04 * 0.04 * 0.04 / 0.4 / 0.3, 1e-9);
    EXPECT_FALSE(keps_wall_value(100.5f, us, wall, cmu).applies);
}

}  // namespace
}  // namespace alluvia
