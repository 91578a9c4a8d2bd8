// Reference hydraulics of uniform flow, the constants derived from them and
// the "avhyd.d" report.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "initial/reference_hydraulics.hpp"
#include "support.hpp"

namespace alluvia {

namespace {

RunConditions sand_channel(int j_snu) {
    RunConditions rc;
    rc.slope = real(0.001);
    rc.width = 10.0f;
    rc.diam = real(0.001);  // m
    rc.spec = real(1.65);
    rc.j_snu = j_snu;
    return rc;
}

}  // namespace

// With 20/10 = 2 m²/s per unit width the formulas give h0 ≈ 1.469 m, u0 ≈ 1.362 m/s and us0 ≈
// 0.120 m/s. Most later expectations build on these three, so a wrong depth shows up as several
// failures at once.
TEST(ReferenceHydraulics, UniformFlowOfAWideChannel) {
    RunConditions rc = sand_channel(1);
    reference_hydraulics(real(0.03), 20.0f, rc);
    const double s = 0.001, n = 0.03, g = 9.8;
    // Manning: q per unit width = h^(5/3)·√S/n.
    const double h0 = std::pow(2.0 * n / std::sqrt(s), 0.6);
    const double u0 = 2.0 / h0;  // continuity: the same flow carries 2 m²/s
    const double us0 = std::sqrt(g * h0 * s);
    EXPECT_NEAR(rc.h0, h0, 1e-5 * h0);
    EXPECT_NEAR(rc.u0, u0, 1e-4 * u0);
    EXPECT_FLOAT_EQ(rc.hmin, rc.h0 / 100.0f);
    EXPECT_FLOAT_EQ(rc.hmin2, 2.0f * rc.hmin);
    EXPECT_NEAR(rc.fr0, u0 / std::sqrt(g * h0), 1e-4);
    EXPECT_NEAR(rc.us0, us0, 1e-5 * us0);
    EXPECT_NEAR(rc.phi0, u0 / us0, 1e-3);
    // j_snu = 1 gives us0·h0/15, about 0.01175 m²/s. The tolerance scales with us0·h0 rather than
    // the quotient, so it admits a relative error of 1.5e-4.
    EXPECT_NEAR(rc.snu0, us0 * h0 / 15.0, 1e-5 * us0 * h0);
    EXPECT_NEAR(rc.cew, 3.6 * 1.92 * 0.3 / std::pow(us0 / u0, 1.5), 1e-3 * rc.cew);
    // Particle Reynolds number 127: the constant range, critical Shields number 0.034.
    EXPECT_NEAR(rc.tsc, 0.034, 1e-6);
    // 0.0014686/0.00165 ≈ 0.89, about 26 times the critical number checked above.
    EXPECT_NEAR(rc.tst, h0 * s / (1.65 * 0.001), 1e-4);
    EXPECT_NEAR(rc.slope_coef, std::sqrt(std::cos(std::atan(s)) * 0.034 / 0.7), 1e-6);
    EXPECT_NEAR(rc.sgd, std::sqrt(1.65 * g * 0.001), 1e-7);
    // Rubey's fall velocity of a 1 mm grain.
    const double c = 6.0e-6 / 0.001;
    EXPECT_NEAR(rc.wf, std::sqrt(c * c + 2.0 / 3.0 * 1.65 * g * 0.001) - c, 1e-6);
}

// j_snu = 0 must pass nu on unchanged, hence the exact comparison.
TEST(ReferenceHydraulics, ConstantViscosityIsTheMolecularOne) {
    RunConditions rc = sand_channel(0);
    reference_hydraulics(real(0.03), 20.0f, rc);
    EXPECT_EQ(rc.snu0, rc.nu);
}

TEST(ReferenceHydraulics, GrainRoughnessOfTwoMillimetres) {
    EXPECT_NEAR(grain_roughness(real(0.002), real(9.8)), std::pow(0.002, 1.0 / 6.0) / (8.9 * std::sqrt(9.8)),
                1e-7);
}

TEST(Avhyd, FiveFreeFormatLinesThatReadBack) {
    RunConditions rc = sand_channel(0);
    rc.grid_mode = 1;
    rc.sn_l = real(0.025);
    rc.sn_h = real(0.05);
    rc.sn_f = real(0.04);
    rc.sn_g = grain_roughness(rc.diam, rc.g);
    reference_hydraulics(real(0.03), 20.0f, rc);
    test::ScratchDir dir("avhyd");
    write_avhyd(rc, (dir / "avhyd.d").string());
    const std::string text = test::read_text(dir / "avhyd.d");
    std::istringstream in(text);
    std::string l1, l2, l3, l4, l5, extra;
    // ASSERT stops the test at a missing line, before the parsing below works on empty strings.
    ASSERT_TRUE(std::getline(in, l1) && std::getline(in, l2) && std::getline(in, l3) &&
                std::getline(in, l4) && std::getline(in, l5));
    EXPECT_FALSE(std::getline(in, extra));
    EXPECT_EQ(l1, " 1");
    EXPECT_EQ(l2, " slope=1/ " + free_real(1.0f / real(0.001)) + "    width= 10");
    EXPECT_EQ(l4, " sn_l= 0.025   sn_h= 0.05   sn_f= 0.04    sn_g= " + free_real(rc.sn_g));
    // Every number reads back as the 4-byte value it reports.
    std::istringstream h(l3);
    std::string label_h, label_u, label_fr;
    float h0, u0, fr0;
    // Extraction splits at blanks, so this also requires a blank between each label and its
    // number.
    h >> label_h >> h0 >> label_u >> u0 >> label_fr >> fr0;
    EXPECT_EQ(label_h + label_u + label_fr, "h=u=Fr=");
    EXPECT_EQ(h0, static_cast<float>(rc.h0));
    EXPECT_EQ(u0, static_cast<float>(rc.u0));
    EXPECT_EQ(fr0, static_cast<float>(rc.fr0));
    std::istringstream t(l5);
    std::string label_t;
    float tst, tsc, ratio;
    t >> label_t >> tst >> tsc >> ratio;
    EXPECT_EQ(label_t, "tst,tsc,us/wf=");
    EXPECT_EQ(tst, static_cast<float>(rc.tst));
    EXPECT_EQ(tsc, static_cast<float>(rc.tsc));
    EXPECT_EQ(ratio, static_cast<float>(rc.us0 / rc.wf));
}

}  // namespace alluvia
