// The spiral-flow intensity: its decay factor from the adaptation length, its
// relaxation to the equilibrium of a long uniform bend, and the bedload direction
// it sets (sec_adapt = 0 the instantaneous form), with either bed-slope factor.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "flow/flow_state.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"
#include "sediment/bed.hpp"
#include "sediment/bedload.hpp"
#include "sediment/secondary_flow.hpp"
#include "sediment/sediment_state.hpp"
#include "turbulence/turbulence_state.hpp"

namespace alluvia::test {

namespace {

// L = h(1 − 2α)/(2κ²α), α = u*/(κ·vt) = √g/(κC); the factor exp(−dt·vt/(a·L)).
double decay_of(double h, double vt, double ustar, double dt, double adapt) {
    const double kappa = 0.4, alpha = ustar / (kappa * vt);
    const double length = adapt * h * (1.0 - 2.0 * alpha) / (2.0 * kappa * kappa * alpha);
    return std::exp(-dt * vt / length);
}

// A straight channel of nx × ny unit-metric cells with uniform flow along ξ.
struct Channel {
    RunConditions rc;
    std::unique_ptr<GridFields> grid = std::make_unique<GridFields>();
    std::unique_ptr<Geometry> geo = std::make_unique<Geometry>();
    std::unique_ptr<FlowState> flow = std::make_unique<FlowState>();
    std::unique_ptr<Turbulence> turb = std::make_unique<Turbulence>();
    std::unique_ptr<Sediment> sed = std::make_unique<Sediment>();
    std::unique_ptr<Bed> bed = std::make_unique<Bed>();
    std::unique_ptr<FlowWork> work = std::make_unique<FlowWork>();

    Channel(int nx, int ny, float h, float vt, float ustar) {
        rc.nx = nx;
        rc.ny = ny;
        rc.dxi = 1.0f / static_cast<float>(nx);
        rc.deta = 1.0f / static_cast<float>(ny);
        rc.dt = 0.1f;
        rc.hmin = 0.001f;
        rc.tsc = 0.05f;
        rc.spec = 1.65f;
        rc.diam = 0.001f;
        rc.slope_coef = 0.3f;
        geo->xi_x.fill(1.0f);
        geo->et_y.fill(1.0f);
        for (GridField* f : {&geo->rxi, &geo->ret, &geo->rxi_u, &geo->ret_v}) f->fill(1.0f);
        flow->h.fill(h);
        flow->ux_c.fill(vt);
        flow->uxi.fill(0.5f * rc.dxi);  // half a cell per second
        turb->vt.fill(vt);
        turb->ustar.fill(ustar);
        turb->taus.fill(0.2f);
    }
};

}  // namespace

TEST(SpiralFlow, DecayFactorFromTheAdaptationLength) {
    struct Row {
        float h, vt, ustar, dt, adapt;
    };
    // Chézy 57 (α 0.137, L 16.6 h), Chézy 25 (α 0.31, L 3.0 h), and L stretched.
    for (const Row& r : {Row{0.075f, 0.5f, 0.0275f, 0.03125f, 1.0f}, Row{1.0f, 1.0f, 0.125f, 0.5f, 1.0f},
                         Row{0.075f, 0.5f, 0.0275f, 2.0f, 3.0f}}) {
        const double expected = decay_of(r.h, r.vt, r.ustar, r.dt, r.adapt);
        EXPECT_NEAR(intensity_decay(r.h, r.vt, r.ustar, r.dt, r.adapt), expected, 1e-6 * expected);
    }
    // At once: no adaptation length, α ≥ ½, no flow.
    EXPECT_EQ(intensity_decay(0.1f, 0.5f, 0.03f, 0.1f, 0.0f), 0.0f);
    EXPECT_EQ(intensity_decay(0.1f, 0.5f, 0.1f, 0.1f, 1.0f), 0.0f);
    EXPECT_EQ(intensity_decay(0.1f, 0.0f, 0.0f, 0.1f, 1.0f), 0.0f);
}

// In a long uniform bend (uniform depth, speed and curvature) the intensity
// starts at its equilibrium; from 0 it approaches it as 1 − E^n, E the decay per
// step, wherever the inflow's value has not yet arrived.
TEST(SpiralFlow, RelaxesToTheEquilibriumOfALongBend) {
    Channel c(40, 4, 0.1f, 0.5f, 0.03f);
    c.rc.sec_adapt = 1.0f;
    c.sed->curv.fill(0.2f);  // radius 5 m
    const float ie = 0.1f * 0.5f * 0.2f;
    equilibrium_intensity(c.rc, c.flow->h, c.turb->vt, c.sed->curv, c.sed->sec_eq);
    EXPECT_FLOAT_EQ(c.sed->sec_eq(7, 2), ie);

    spiral_flow_step(c.rc, *c.grid, *c.geo, *c.flow, *c.turb, *c.sed, *c.work);
    EXPECT_EQ(c.sed->sec_started, 1);
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(c.sed->sec.f(20, j), c.sed->sec_eq(20, j));

    c.sed->sec.f.fill(0.0f);
    const double e = decay_of(0.1, 0.5, 0.03, 0.1, 1.0);
    for (int n = 1; n <= 40; ++n) {
        spiral_flow_step(c.rc, *c.grid, *c.geo, *c.flow, *c.turb, *c.sed, *c.work);
        // The inflow value has travelled n/10 cells: cell 30 is still uniform flow.
        EXPECT_NEAR(c.sed->sec.f(30, 2), ie * (1.0 - std::pow(e, n)), 1e-5 * ie) << n;
    }
    for (int n = 0; n < 400; ++n)
        spiral_flow_step(c.rc, *c.grid, *c.geo, *c.flow, *c.turb, *c.sed, *c.work);
    for (int i = 1; i <= 40; ++i) EXPECT_NEAR(c.sed->sec.f(i, 2), ie, 1e-5 * ie) << i;
}

// The near-bed velocity across the flow is sec_coef·I; with sec_adapt = 0 it is
// sec_coef·h·vt·curv of the same step, whatever I holds.
TEST(SpiralFlow, SetsTheNearBedVelocityAcrossTheFlow) {
    Channel c(10, 4, 0.1f, 0.5f, 0.03f);
    c.sed->curv.fill(0.2f);
    c.sed->sec.f.fill(0.004f);
    for (const float adapt : {0.0f, 1.0f}) {
        c.rc.sec_adapt = adapt;
        bedload_flux(c.rc, *c.geo, *c.flow, *c.turb, c.bed->eta, 10.0f, c.rc.slope_coef, *c.sed);
        const float vs = adapt == 0.0f ? 10.0f * 0.1f * 0.5f * 0.2f : 10.0f * 0.004f;
        EXPECT_FLOAT_EQ(c.sed->vbet(5, 2), vs) << adapt;
        EXPECT_FLOAT_EQ(c.sed->ubxi(5, 2), 0.5f) << adapt;
    }
}

// Down a cross slope S the bedload across is −qb·S/f(θ): slope_coef/√θ for
// j_gravity 0, Talmon et al.'s 1/(9·(d/h)^0.3·√θ) for j_gravity 1.
TEST(SpiralFlow, BedSlopeFactorOfEitherChoice) {
    Channel c(10, 4, 0.1f, 0.5f, 0.03f);
    c.rc.sec_adapt = 0.0f;
    for (int j = 0; j <= 5; ++j)
        for (int i = 0; i <= 11; ++i) c.bed->eta(i, j) = 0.01f * static_cast<float>(j);
    const double slope = 0.01 / 0.25;  // per Δη, with unit scale factors
    const double qb = ashida_michiue_rate(0.2f, 0.05f, std::sqrt(1.65f * 9.8f * 1e-9f));
    for (const int choice : {0, 1}) {
        c.rc.j_gravity = choice;
        bedload_flux(c.rc, *c.geo, *c.flow, *c.turb, c.bed->eta, 10.0f, c.rc.slope_coef, *c.sed);
        const double pull = choice == 0 ? 0.3 / std::sqrt(0.2)
                                        : 1.0 / (9.0 * std::pow(0.001 / 0.1, 0.3) * std::sqrt(0.2));
        EXPECT_NEAR(c.sed->qbet(5, 2), -qb * pull * slope, 1e-5 * qb * pull * slope) << choice;
    }
}

}  // namespace alluvia::test
