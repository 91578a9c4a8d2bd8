#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "banks/grid_motion.hpp"
#include "common/fatal.hpp"
#include "flow/flow_state.hpp"
#include "grid/channel_analysis.hpp"
#include "grid/grid_metrics.hpp"
#include "initial/initial_flow.hpp"
#include "sediment/sediment_state.hpp"
#include "support.hpp"
#include "turbulence/turbulence_state.hpp"

namespace alluvia {
namespace {

using test::WorkIn;

using test::ScratchDir;

// A straight rectangular channel 10 m wide (ny cells of 10/ny m), flat cross-sections.
struct StraightChannel : ::testing::Test {
    test::SmallGrid sg;
    std::unique_ptr<Geometry> geo = std::make_unique<Geometry>();
    std::unique_ptr<Channel> ch = std::make_unique<Channel>();
    std::unique_ptr<FlowState> flow = std::make_unique<FlowState>();
    std::unique_ptr<Turbulence> turb = std::make_unique<Turbulence>();
    std::unique_ptr<Sediment> sed = std::make_unique<Sediment>();
    std::unique_ptr<GridMotion> motion = std::make_unique<GridMotion>();
    ScratchDir dir{"initial-flow"};
    RunConditions& rc() { return sg.rc; }

    void build(int nx, int ny, real dx, real bed_slope, real slope, real z_up = 10.0f) {
        sg = test::make_rect_grid(nx, ny, dx, 10.0f / static_cast<real>(ny), bed_slope, z_up, real(0.03));
        grid_metrics(sg.rc, *sg.grid, *geo);
        bed_analysis(sg.rc, *sg.grid, sg.bed->zb, sg.bed->eta, sg.bed->eta0, *ch);
        RunConditions& r = sg.rc;
        r.slope = slope;
        r.h0 = 1.0f;
        r.hmin = real(0.01);
        r.us0 = real(0.07);
        r.snu0 = real(0.02);
    }
    void SetUp() override { build(20, 4, 10.0f, real(0.001), real(0.001)); }
    void run(real q_in, real hs_down) {
        WorkIn in(dir.path);
        initial_flow({.q_in = q_in, .hs_down = hs_down}, sg.rc, *sg.grid, *geo, *ch, sg.bed->eta,
                     {*flow, *turb, *sed, *motion});
    }
    std::string run_fatal(real q_in, real hs_down) {
        try {
            run(q_in, hs_down);
        } catch (const FatalError& e) {
            return e.what();
        }
        return "";
    }
    int nx() const { return sg.rc.nx; }
    int ny() const { return sg.rc.ny; }
    // Level of cross-section i: every cell of a flat section has hs = level.
    real level(int i) const { return flow->hs(i, 1); }
    real bed(int i) const { return ch->zb_sec_min(i); }
    bool iniuh_written() const { return std::filesystem::exists(dir / "iniuh.d"); }
};

// Manning normal depth of the 10 m wide section (bed friction only).
double normal_depth(double q, double n, double s) { return std::pow(q * n / (10.0 * std::sqrt(s)), 0.6); }

TEST_F(StraightChannel, UniformFlowCarriesTheInflowInEverySection) {
    rc().i_flow = 1;
    flow->veta.fill(7.0f);
    sed->conc.f.fill(7.0f);
    turb->k.f.fill(7.0f);
    run(20.0f, bed(nx()) + 1.5f);
    const double hn = normal_depth(20.0, 0.03, 0.001);
    for (int i = 1; i <= nx() - 1; ++i) EXPECT_NEAR(level(i) - bed(i), hn, 1.0e-4) << i;
    for (int i = 0; i <= nx(); ++i) EXPECT_NEAR(flow->Q(i), 20.0f, 20.0f * real(1.0e-4)) << i;
    for (int j = 1; j <= ny(); ++j) {
        // Equal depths across a flat section: every face carries a quarter.
        EXPECT_NEAR(flow->qface_u(7, j), 5.0f, real(1.0e-3)) << j;
        // The contravariant velocity is the physical one times the ξ scale.
        const double v = 20.0 / (10.0 * hn);
        EXPECT_NEAR(flow->uxi(7, j) / geo->rxi_u(7, j), v, 1.0e-3 * v) << j;
        EXPECT_EQ(flow->uxi(0, j), flow->uxi(1, j));
        EXPECT_EQ(flow->uxi(nx(), j), flow->uxi(nx() - 1, j));
        EXPECT_EQ(flow->qface_u(nx(), j), flow->qface_u(nx() - 1, j));
        EXPECT_EQ(flow->flux_u(0, j), flow->flux_u(1, j));
        EXPECT_EQ(flow->h(0, j), flow->h(1, j));
        EXPECT_EQ(flow->hs_old(0, j), flow->hs(1, j));
        for (int i = 0; i <= nx(); ++i) {
            EXPECT_EQ(flow->uxi_new(i, j), flow->uxi(i, j));
            EXPECT_EQ(turb->ustar(i, j), real(0.07));
        }
        for (int i = 1; i <= nx(); ++i) {
            EXPECT_EQ(turb->nut_c(i, j), real(0.02));
            EXPECT_EQ(flow->hs_old(i, j), flow->hs(i, j));
            EXPECT_FLOAT_EQ(flow->hs(i, j), flow->h(i, j) + sg.bed->eta(i, j));
            EXPECT_EQ(turb->k.f(i, j), 0.0f);
        }
    }
    // The downstream section keeps the given level.
    EXPECT_FLOAT_EQ(level(nx()), bed(nx()) + 1.5f);
    EXPECT_EQ(turb->nut_node(5, ny() - 1), real(0.02));
    EXPECT_EQ(turb->nut_node(5, ny()), 0.0f);
    EXPECT_EQ(flow->veta(3, 0), 0.0f);
    EXPECT_EQ(flow->veta(300, 50), 0.0f);
    EXPECT_EQ(sed->conc.f(300, 50), 0.0f);
    EXPECT_EQ(turb->k.f(3, 0), 0.0f);
    EXPECT_EQ(turb->k.f(3, ny() + 1), 0.0f);
    EXPECT_TRUE(iniuh_written());
}

TEST_F(StraightChannel, ParallelSurfaceRisesWithTheSlope) {
    rc().i_flow = 0;
    run(20.0f, 12.0f);
    // Sections 10 m apart: the level rises 0.01 m per section upstream.
    for (int i = 1; i <= nx(); ++i)
        EXPECT_NEAR(level(i), 12.0 + 0.01 * (nx() - i), 2.0e-5) << i;
    for (int i = 1; i <= nx() - 1; ++i) EXPECT_NEAR(flow->Q(i), 20.0f, real(2.0e-4)) << i;
}

TEST_F(StraightChannel, ParallelSurfaceBelowTheBedFallsBackToTheReferenceDepth) {
    // The bed rises 0.1 m per section upstream, the parallel surface only 0.01 m.
    build(20, 4, 10.0f, real(0.01), real(0.001));
    rc().i_flow = 0;
    rc().h0 = real(0.05);
    rc().hmin = real(0.0005);
    run(5.0f, bed(nx()) + real(0.2));
    EXPECT_NEAR(level(nx() - 1), bed(nx()) + real(0.21), 1.0e-5);
    EXPECT_NEAR(level(nx() - 2), bed(nx()) + real(0.22), 1.0e-5);
    for (int i = 1; i <= nx() - 3; ++i) EXPECT_NEAR(level(i) - bed(i), real(0.05), 1.0e-5) << i;
}

TEST_F(StraightChannel, BackwaterProfileApproachesTheNormalLevelUpstream) {
    // 1500 m at slope 0.002: subcritical normal depth 1.19 m, backwater length about 140 m.
    const double hn = normal_depth(20.0, 0.03, 0.002);
    for (double offset : {0.8, -0.2}) {
        build(30, 4, 50.0f, real(0.002), real(0.002));
        rc().i_flow = 2;
        run(20.0f, bed(nx()) + static_cast<real>(hn + offset));
        double previous = offset;
        for (int i = nx() - 1; i >= 1; --i) {
            const double excess = level(i) - bed(i) - hn;
            // Same sign as the downstream excess, shrinking upstream.
            EXPECT_GT(excess * offset, -1.0e-6) << i;
            EXPECT_LE(std::fabs(excess), std::fabs(previous) + 1.0e-5) << i;
            previous = excess;
        }
        // Energy balance between neighbouring sections: the loss of level plus velocity
        // head equals the mean friction slope times the 50 m spacing.
        auto energy = [&](int i, double& sf) {
            const double d = level(i) - bed(i), v = 20.0 / (10.0 * d);
            sf = std::pow(v * 0.03 / std::pow(d, 2.0 / 3.0), 2.0);
            return level(i) + v * v / (2.0 * 9.8);
        };
        for (int i = nx(); i >= 2; --i) {
            double sf_here = 0.0, sf_up = 0.0;
            const double e_here = energy(i, sf_here), e_up = energy(i - 1, sf_up);
            EXPECT_NEAR(e_up - e_here, 0.5 * (sf_here + sf_up) * 50.0, 2.0e-4) << i;
        }
        EXPECT_LT(std::fabs(level(1) - bed(1) - hn), 5.0e-3) << offset;
        EXPECT_GT(std::fabs(level(nx() - 1) - bed(nx() - 1) - hn), 0.3 * std::fabs(offset));
        for (int i = 1; i <= nx() - 1; ++i) EXPECT_NEAR(flow->Q(i), 20.0f, real(2.0e-3)) << i;
    }
}

TEST_F(StraightChannel, NoInflowMeansNoStreamwiseFlow) {
    rc().i_flow = 0;
    run(0.0f, 12.0f);
    for (int i = 0; i <= nx(); ++i) {
        EXPECT_EQ(flow->Q(i), 0.0f) << i;
        for (int j = 1; j <= ny(); ++j) {
            EXPECT_EQ(flow->uxi(i, j), 0.0f);
            EXPECT_EQ(flow->uxi_new(i, j), 0.0f);
            EXPECT_EQ(flow->qface_u(i, j), 0.0f);
            EXPECT_EQ(flow->flux_u(i, j), 0.0f);
        }
    }
}

TEST_F(StraightChannel, BlockedFaceCarriesNothingAndItsSectionStillCarriesTheInflow) {
    sg.grid->obst_node(5, 0) = 1;
    sg.grid->obst_node(5, 1) = 1;
    sg.grid->any_obstacle = true;
    rc().i_flow = 0;
    run(20.0f, 12.0f);
    EXPECT_EQ(flow->uxi(5, 1), 0.0f);
    EXPECT_EQ(flow->qface_u(5, 1), 0.0f);
    EXPECT_NEAR(flow->Q(5), 20.0f, real(2.0e-4));
    // The three open faces share the whole discharge.
    for (int j = 2; j <= ny(); ++j) EXPECT_NEAR(flow->qface_u(5, j), 20.0f / 3.0f, real(1.0e-3)) << j;
}

TEST_F(StraightChannel, CellAboveTheLevelIsDryAndItsOutflowFaceClosed) {
    sg.bed->eta(3, 2) = 20.0f;
    rc().i_flow = 0;
    run(20.0f, 12.0f);
    EXPECT_EQ(flow->h(3, 2), real(0.01));
    EXPECT_EQ(flow->hs(3, 2), 20.0f + real(0.01));
    EXPECT_EQ(flow->uxi(3, 2), 0.0f);  // out of the dry cell
    EXPECT_GT(flow->uxi(2, 2), 0.0f);  // into it
    EXPECT_NEAR(flow->Q(3), 20.0f, real(2.0e-4));
}

TEST_F(StraightChannel, IniuhHoldsTheSectionLevelsInFixedColumns) {
    // Sections 12 m long, bed falling 0.01 from 0 m: beds −0.06, −0.18, −0.30.
    build(3, 2, 12.0f, real(0.01), real(0.01), 0.0f);
    rc().i_flow = 0;
    run(5.0f, 1.0f);
    EXPECT_EQ(test::read_text(dir / "iniuh.d"),
              "     12.   -0.06   -0.06   -0.06    1.24\n"
              "     24.   -0.18   -0.18   -0.18    1.12\n"
              "     36.   -0.30   -0.30   -0.30    1.00\n");
}

TEST_F(StraightChannel, RefusalsEndWithoutIniuh) {
    struct Case {
        int i_flow;
        void (*prepare)(StraightChannel&);
        real q_in;
        std::string expected;  // message, or a piece of it
    } cases[] = {
        {3, nullptr, 20.0f, "i_flow"},
        {-1, nullptr, 20.0f, "i_flow"},
        // Bracket top zb_sec_max + 5·h0 is too low to carry the discharge.
        {1, [](StraightChannel& t) { t.rc().h0 = real(0.01); }, 20.0f,
         "Uniform Flow Calculation didn't Converge"},
        // A zero tolerance 0.01·hmin is never met.
        {2, [](StraightChannel& t) { t.rc().hmin = 0.0f; }, 20.0f,
         "Non-uniform Flow Calculation didn't Converge"},
        // Section 10 lies above every level tried.
        {2, [](StraightChannel& t) { for (int j = 1; j <= 4; ++j) t.sg.bed->eta(10, j) = 30.0f; },
         20.0f, "section 10"},
        // Every face of node line 5 is blocked.
        {0, [](StraightChannel& t) {
             for (int j = 0; j <= 4; ++j) t.sg.grid->obst_node(5, j) = 1;
             t.sg.grid->any_obstacle = true;
         },
         20.0f, "section 5"},
    };
    for (const Case& c : cases) {
        build(20, 4, 10.0f, real(0.001), real(0.001));
        rc().i_flow = c.i_flow;
        if (c.prepare) c.prepare(*this);
        const std::string msg = run_fatal(c.q_in, 12.0f);
        EXPECT_NE(msg.find(c.expected), std::string::npos) << c.i_flow << ": " << msg;
        EXPECT_FALSE(iniuh_written()) << msg;
    }
}

}  // namespace
}  // namespace alluvia
