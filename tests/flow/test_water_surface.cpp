#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "banks/grid_motion.hpp"
#include "flow/flow_state.hpp"
#include "flow/water_surface.hpp"
#include "grid/grid_metrics.hpp"
#include "support.hpp"

namespace alluvia {
namespace {

constexpr double kG = 9.8;

// A rectangular channel with its geometry, a zero flow state and a still grid.
struct Channel {
    test::SmallGrid sg;
    std::unique_ptr<Geometry> geo = std::make_unique<Geometry>();
    std::unique_ptr<FlowState> flow = std::make_unique<FlowState>();
    std::unique_ptr<GridMotion> motion = std::make_unique<GridMotion>();
    RunConditions& rc() { return sg.rc; }
    GridFields& grid() { return *sg.grid; }
    FlowState& f() { return *flow; }
    GridField& eta() { return sg.bed->eta; }  // cell bed
    GridField& eta_t() { return motion->eta_t; }
};

Channel make_channel(int nx, int ny, real dx, real dy, real slope = 0.0f, real z_up = 0.0f,
                 real n = real(0.03), int jrep = 0) {
    Channel s;
    s.sg = test::make_rect_grid(nx, ny, dx, dy, slope, z_up, n, jrep);
    RunConditions& rc = s.rc();
    rc.hmin = real(0.01);
    rc.hmin2 = real(0.02);
    rc.dt = real(0.1);
    rc.lmax = 1;
    grid_metrics(rc, s.grid(), *s.geo);
    return s;
}

// Bed and depth of every cell, ghosts included: fn(i, j, eta, h); hs = hs_old = eta + h.
template <class Fn>
void set_cells(Channel& s, Fn fn) {
    FlowState& f = s.f();
    for (int j = 0; j <= s.rc().ny + 1; ++j)
        for (int i = 0; i <= s.rc().nx + 1; ++i) {
            real eta = 0.0f, h = 0.0f;
            fn(i, j, eta, h);
            s.eta()(i, j) = eta;
            f.h(i, j) = h;
            f.hs(i, j) = f.hs_old(i, j) = eta + h;
        }
}

// u-faces i = 0..nx carry the physical velocity u(i, j) (m/s); start and current level.
template <class Fn>
void set_u_faces(Channel& s, Fn u_phys) {
    FlowState& f = s.f();
    for (int j = 1; j <= s.rc().ny; ++j)
        for (int i = 0; i <= s.rc().nx; ++i)
            f.uxi(i, j) = f.uxi_new(i, j) = u_phys(i, j) * s.geo->rxi_u(i, j);
}

// Inflow flux of line 0 consistent with its velocity and the depth of the first cells.
void set_inflow_flux(Channel& s) {
    FlowState& f = s.f();
    for (int j = 1; j <= s.rc().ny; ++j)
        f.flux_u(0, j) = f.h(1, j) * f.uxi_new(0, j) / s.geo->sj(1, j);
}

WaterSurfaceResult run(Channel& s, real tol = real(0.001), real alh = 1.0f, real q_target = 0.0f) {
    s.rc().tol_ws = tol;
    s.rc().alh = alh;
    return iterate_water_surface(q_target, s.rc(), s.grid(), *s.geo, s.eta(), s.eta_t(), s.f());
}

// ---------------------------------------------------------------------------
// Dry cells and nearly dry faces.

TEST(WaterSurfaceDry, AllCellsDryStopEveryFaceAndTheMinimumPassesConverge) {
    Channel s = make_channel(4, 3, 2.0f, 1.0f);
    s.rc().lmax = 3;
    const real hmin = s.rc().hmin;
    set_cells(s, [&](int i, int, real& eta, real& h) {
        eta = real(0.1) * static_cast<real>(i);  // a slope that would drive flow if wet
        h = 0.5f * hmin;
    });
    FlowState& f = s.f();
    const GridField& eta = s.eta();
    // The start-of-step surface differs, but dry cells do not count in the change.
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 4; ++i) f.hs_old(i, j) = eta(i, j) + real(0.3) * hmin;
    set_u_faces(s, [](int, int) { return real(0.3); });
    for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 4; ++i) f.veta(i, j) = f.veta_new(i, j) = real(0.2);

    const WaterSurfaceResult r = run(s);

    EXPECT_EQ(r.iters, 2);  // lmin
    EXPECT_EQ(r.err, 0.0f);
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 4; ++i) EXPECT_EQ(f.uxi_new(i, j), 0.0f) << i << "," << j;
    for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 4; ++i) EXPECT_EQ(f.veta_new(i, j), 0.0f) << i << "," << j;
    // The solved columns sit at the dry floor.
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(f.h(i, j), hmin);
            EXPECT_FLOAT_EQ(f.hs(i, j), eta(i, j) + hmin);
        }
}

struct NearlyDryCase {
    const char* name;
    bool v_face;      // the nearly dry cells form a row (v-face test) or a column (u-face test)
    int dry_index;    // that column i or row j
    real dry_bed;    // bed of the nearly dry cells; the others have bed 0 and depth 0.5
    real u_start;    // start velocity of the tested face, m/s (sign: towards higher index)
    bool expect_zero; // else the face must carry water into the nearly dry cell
};

class WaterSurfaceNearlyDry : public ::testing::TestWithParam<NearlyDryCase> {};

TEST_P(WaterSurfaceNearlyDry, NearlyDryCellOnlyReceivesWater) {
    const NearlyDryCase& c = GetParam();
    Channel s = make_channel(4, 2, 2.0f, 1.0f);
    const real hmin = s.rc().hmin;
    set_cells(s, [&](int i, int j, real& eta, real& h) {
        const bool dry = c.v_face ? j == c.dry_index : i == c.dry_index;
        eta = dry ? c.dry_bed : 0.0f;
        h = dry ? 1.5f * hmin : 0.5f;
    });
    FlowState& f = s.f();
    real result;
    if (c.v_face) {
        // Face (2, 1) between cells (2, 1) and (2, 2).
        f.veta(2, 1) = f.veta_new(2, 1) = c.u_start * s.geo->ret_v(2, 1);
        run(s);
        result = f.veta_new(2, 1);
    } else {
        // Face (2, j) between cells (2, j) and (3, j).
        for (int j = 1; j <= 2; ++j) f.uxi(2, j) = f.uxi_new(2, j) = c.u_start * s.geo->rxi_u(2, j);
        run(s);
        result = f.uxi_new(2, 1);
        EXPECT_EQ(f.uxi_new(2, 2), result);
    }
    if (c.expect_zero)
        EXPECT_EQ(result, 0.0f);
    else
        EXPECT_GT(result, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaterSurfaceNearlyDry,
    ::testing::Values(
        // Water pushed up onto a raised, nearly dry cell on the low-index side.
        NearlyDryCase{"LeftHigher", false, 2, 1.0f, -real(0.05), true},
        NearlyDryCase{"RightHigher", false, 3, 1.0f, real(0.05), true},
        NearlyDryCase{"TopHigher", true, 2, 1.0f, real(0.05), true},
        // A nearly dry cell below the wet surface is filled by the surface gradient.
        NearlyDryCase{"RightLowerReceives", false, 3, 0.0f, 0.0f, false},
        NearlyDryCase{"TopLowerReceives", true, 2, 0.0f, 0.0f, false},
        // A nearly dry cell below the wet surface cannot be drained by its start velocity.
        NearlyDryCase{"LeftLowerCannotDrain", false, 2, 0.0f, 0.5f, true},
        NearlyDryCase{"RightLowerCannotDrain", false, 3, 0.0f, -0.5f, true},
        NearlyDryCase{"BottomLowerCannotDrain", true, 1, 0.0f, 0.5f, true},
        NearlyDryCase{"TopLowerCannotDrain", true, 2, 0.0f, -0.5f, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Iteration control.

TEST(WaterSurfaceIteration, ZeroPassesLeaveTheStateUntouched) {
    Channel s = make_channel(4, 3, 2.0f, 1.0f, real(0.01), 1.0f);
    s.rc().lmax = 0;
    set_cells(s, [](int i, int j, real& eta, real& h) {
        eta = 1.0f - real(0.02) * static_cast<real>(i);
        h = real(0.3) + real(0.01) * static_cast<real>(j);
    });
    set_u_faces(s, [](int i, int j) { return real(0.1) * static_cast<real>(i + j); });
    s.f().hs(2, 2) += real(0.05);  // surface away from the start-of-step level
    auto before = std::make_unique<FlowState>(s.f());
    const WaterSurfaceResult r = run(s);
    EXPECT_EQ(r.iters, 1);
    EXPECT_TRUE(test::same_flow_state(*before, s.f()));
}

// A flow with surface and velocity variations that needs several passes.
Channel make_unsteady(real dt) {
    Channel s = make_channel(5, 3, 2.0f, 1.5f);
    s.rc().dt = dt;
    set_cells(s, [](int i, int j, real& eta, real& h) {
        eta = 0.0f;
        h = real(0.4) + real(0.03) * static_cast<real>((i * 7 + j * 3) % 5) / 4.0f;
    });
    set_u_faces(s, [](int i, int j) {
        return real(0.2) + real(0.05) * static_cast<real>(j) - real(0.03) * static_cast<real>(i);
    });
    FlowState& f = s.f();
    for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 5; ++i)
            f.veta(i, j) = f.veta_new(i, j) =
                (i % 2 == 0 ? real(0.05) : -real(0.04)) * s.geo->ret_v(i, j);
    set_inflow_flux(s);
    return s;
}

TEST(WaterSurfaceIteration, PassCountIsTheConvergedPassOrLmaxPlusOne) {
    struct Case {
        real tol;
        int lmin, lmax;
        int iters;
    };
    // A tolerance nothing exceeds stops at lmin (taken as lmax when larger); a zero
    // tolerance is never met.
    for (const Case c : {Case{1.0e9f, 2, 3, 2}, Case{1.0e9f, 1, 3, 1}, Case{1.0e9f, 3, 5, 3},
                         Case{1.0e9f, 2, 1, 1}, Case{0.0f, 2, 3, 4}, Case{0.0f, 2, 1, 2}}) {
        Channel s = make_unsteady(0.5f);
        s.rc().lmin = c.lmin;
        s.rc().lmax = c.lmax;
        const WaterSurfaceResult r = run(s, c.tol, 0.5f);
        EXPECT_EQ(r.iters, c.iters) << c.tol << " " << c.lmin << " " << c.lmax;
        EXPECT_EQ(r.passes, std::min(c.iters, c.lmax));
        EXPECT_GT(r.err, 0.0f);
    }
}

// The largest change of a wet cell's surface against the pass before, after the
// passes of the step: what pass k changed, recomputed from the surfaces of k − 1 and k.
TEST(WaterSurfaceIteration, ConvergesOnTheLargestChangeBetweenSuccessivePasses) {
    const auto after = [](int passes) {
        auto s = std::make_unique<Channel>(make_unsteady(0.5f));
        s->rc().lmax = passes;
        const WaterSurfaceResult r = run(*s, 0.0f, 0.5f);
        EXPECT_EQ(r.passes, passes);
        return std::make_pair(std::move(s), r.err);
    };
    std::vector<real> err(6);
    for (int k = 1; k <= 5; ++k) {
        auto [now, e] = after(k);
        err[static_cast<std::size_t>(k)] = e;
        if (k == 1) continue;
        auto [before, unused] = after(k - 1);
        real largest = 0;
        for (int j = 1; j <= now->rc().ny; ++j)
            for (int i = 1; i <= now->rc().nx - 1; ++i)
                if (before->f().h(i, j) > before->rc().hmin)
                    largest = std::max(largest,
                                       std::fabs(now->f().hs(i, j) - before->f().hs(i, j)));
        EXPECT_EQ(e, largest) << "pass " << k;
    }
    // The change shrinks from pass to pass: a tolerance between passes 3 and 4 stops at 4.
    ASSERT_LT(err[4], err[3]);
    ASSERT_LT(err[3], err[2]);
    Channel s = make_unsteady(0.5f);
    s.rc().lmax = 10;
    const WaterSurfaceResult r = run(s, 0.5f * (err[3] + err[4]), 0.5f);
    EXPECT_EQ(r.iters, 4);
    EXPECT_EQ(r.err, err[4]);
}

// ---------------------------------------------------------------------------
// Continuity.

class WaterSurfaceMassBalance : public ::testing::TestWithParam<real> {};

// Every cell's volume change is alh·dt times the net discharge through its four faces,
// the discharges being the face discharges the pass reports (bank faces carry none).
TEST_P(WaterSurfaceMassBalance, VolumeChangeEqualsNetFaceDischarge) {
    const real alh = GetParam();
    const real dx = 2.0f, dy = 1.5f, dt = 0.5f;
    Channel s = make_unsteady(dt);
    FlowState& f = s.f();
    GridField& eta_t = s.eta_t();
    eta_t(2, 1) = real(0.01);  // grid moving across the channel at two nodes
    eta_t(3, 2) = -real(0.02);
    auto before = std::make_unique<FlowState>(f);
    const WaterSurfaceResult r = run(s, real(0.001), alh);

    const int nx = 5, ny = 3;
    double total_change = 0.0, err = 0.0;
    for (int i = 1; i <= nx - 1; ++i)
        for (int j = 1; j <= ny; ++j) {
            const double west = i == 1 ? static_cast<double>(before->uxi(0, j)) /
                                             s.geo->rxi_u(0, j) * before->h(1, j) * dy
                                       : f.qface_u(i - 1, j);
            const double east = f.qface_u(i, j);
            const double south = j == 1 ? 0.0 : f.qface_v(i, j - 1);
            const double north = j == ny ? 0.0 : f.qface_v(i, j);
            const double net = west - east + south - north;
            const double change = (static_cast<double>(f.h(i, j)) - before->h(i, j)) * dx * dy;
            EXPECT_NEAR(change, alh * dt * net, 2e-6) << i << "," << j;
            total_change += change;
            err = std::max(err, std::fabs(static_cast<double>(f.hs(i, j)) - before->hs(i, j)));
        }
    double q_in = 0.0;
    for (int j = 1; j <= ny; ++j)
        q_in += static_cast<double>(before->uxi(0, j)) / s.geo->rxi_u(0, j) * before->h(1, j) * dy;
    EXPECT_NEAR(total_change, alh * dt * (q_in - f.Q(nx - 1)), 1e-5);
    EXPECT_NEAR(r.err, err, 1e-5);
    EXPECT_GT(r.err, real(0.01));  // the state is really changing
}

INSTANTIATE_TEST_SUITE_P(Relaxation, WaterSurfaceMassBalance, ::testing::Values(1.0f, 0.5f));

TEST(WaterSurfaceContinuity, GridMotionOfBothEndNodesTransportsAcrossTheFace) {
    // Water at rest on a flat bed, the node (2, 1) moving across the channel:
    // v-faces (2, 1) and (3, 1) each carry half of its transport velocity.
    Channel s = make_channel(4, 2, 2.0f, 1.0f);
    set_cells(s, [](int, int, real& eta, real& h) {
        eta = 0.0f;
        h = 0.5f;
    });
    FlowState& f = s.f();
    GridField& eta_t = s.eta_t();
    const real e = real(0.02);  // η units per second
    eta_t(2, 1) = e;
    run(s);
    // Half of dη/dt = e, as a transverse speed e/ret_v in m/s, times depth 0.5 and ds = 2.
    const double q_half = 0.5 * e / s.geo->ret_v(2, 1) * 0.5 * 2.0;
    EXPECT_NEAR(f.qface_v(2, 1), q_half, 1e-7);
    EXPECT_NEAR(f.qface_v(3, 1), q_half, 1e-7);
    EXPECT_EQ(f.qface_v(1, 1), 0.0f);
    EXPECT_EQ(f.veta_new(2, 1), 0.0f);
}

TEST(WaterSurfaceContinuity, DrainedCellStopsAtTheDryFloorAndOnlyReceives) {
    // A shallow cell whose four faces all carry water out faster than it holds.
    Channel s = make_channel(5, 3, 2.0f, 1.0f);
    s.rc().dt = real(0.2);
    set_cells(s, [](int i, int j, real& eta, real& h) {
        eta = 0.0f;
        h = i == 2 && j == 2 ? real(0.03) : 0.5f;
    });
    FlowState& f = s.f();
    f.uxi(2, 2) = f.uxi_new(2, 2) = 3.0f * s.geo->rxi_u(2, 2);
    f.uxi(1, 2) = f.uxi_new(1, 2) = -3.0f * s.geo->rxi_u(1, 2);
    f.veta(2, 2) = f.veta_new(2, 2) = 3.0f * s.geo->ret_v(2, 2);
    f.veta(2, 1) = f.veta_new(2, 1) = -3.0f * s.geo->ret_v(2, 1);
    run(s);
    ASSERT_GT(f.qface_u(2, 2), 0.0f);  // the pass did carry water out
    EXPECT_EQ(f.h(2, 2), s.rc().hmin);
    EXPECT_EQ(f.hs(2, 2), s.rc().hmin);
    EXPECT_EQ(f.uxi_new(2, 2), 0.0f);
    EXPECT_EQ(f.uxi_new(1, 2), 0.0f);
    EXPECT_EQ(f.veta_new(2, 2), 0.0f);
    EXPECT_EQ(f.veta_new(2, 1), 0.0f);
}

TEST(WaterSurfaceContinuity, ObstacleCellsAreLeftOut) {
    // Obstacle cell (2, 2) with no water; its start-of-step level is off on purpose.
    Channel s = make_channel(4, 3, 2.0f, 1.0f);
    set_cells(s, [](int i, int j, real& eta, real& h) {
        const bool block = i == 2 && j == 2;
        eta = block ? real(0.3) : 0.0f;
        h = block ? 0.0f : 0.5f;
    });
    FlowState& f = s.f();
    GridFields& g = s.grid();
    g.obst(2, 2) = 1;
    g.any_obstacle = true;
    for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 2; ++i) g.obst_node(i, j) = 1;
    f.hs_old(2, 2) = real(0.7);
    const WaterSurfaceResult r = run(s);
    EXPECT_EQ(f.h(2, 2), 0.0f);
    EXPECT_EQ(f.hs(2, 2), real(0.3));
    EXPECT_EQ(r.err, 0.0f);  // the water around it is at rest
    EXPECT_EQ(f.uxi_new(1, 2), 0.0f);
    EXPECT_EQ(f.uxi_new(2, 2), 0.0f);
    EXPECT_EQ(f.veta_new(2, 1), 0.0f);
    EXPECT_EQ(f.veta_new(2, 2), 0.0f);
}

TEST(WaterSurfaceOutflow, DownstreamSectionPassesOnlyOutflow) {
    const int nx = 5, ny = 2;
    Channel s = make_channel(nx, ny, 2.0f, 1.0f);
    s.rc().dt = real(0.01);
    set_cells(s, [](int, int, real& eta, real& h) {
        eta = 0.0f;
        h = 0.5f;
    });
    FlowState& f = s.f();
    f.uxi(nx - 1, 1) = f.uxi_new(nx - 1, 1) = real(0.4) * s.geo->rxi_u(nx - 1, 1);
    f.uxi(nx - 1, 2) = f.uxi_new(nx - 1, 2) = -real(0.4) * s.geo->rxi_u(nx - 1, 2);
    f.uxi_new(nx, 2) = f.qface_u(nx, 2) = f.flux_u(nx, 2) = 9.0f;  // stale values
    run(s);
    ASSERT_GT(f.uxi_new(nx - 1, 1), 0.0f);
    ASSERT_LT(f.uxi_new(nx - 1, 2), 0.0f);
    EXPECT_EQ(f.uxi_new(nx, 1), f.uxi_new(nx - 1, 1));
    EXPECT_EQ(f.qface_u(nx, 1), f.qface_u(nx - 1, 1));
    EXPECT_EQ(f.flux_u(nx, 1), f.flux_u(nx - 1, 1));
    EXPECT_EQ(f.uxi_new(nx, 2), 0.0f);
    EXPECT_EQ(f.qface_u(nx, 2), 0.0f);
    EXPECT_EQ(f.flux_u(nx, 2), 0.0f);
    EXPECT_EQ(f.Q(nx), f.Q(nx - 1));
}

// ---------------------------------------------------------------------------
// Metric terms.

TEST(WaterSurfaceMetricTerms, EtaEquationUsesTheXiVelocitiesOfThisPass) {
    // Flat water flowing along ξ: friction slows the u-faces within the pass, and the
    // U² term of the η equation must see the slowed values.
    const int nx = 5, ny = 3;
    Channel s = make_channel(nx, ny, 2.0f, 1.0f);
    s.rc().dt = 0.5f;
    set_cells(s, [](int, int, real& eta, real& h) {
        eta = 0.0f;
        h = 0.5f;
    });
    set_u_faces(s, [](int, int) { return 1.0f; });
    set_inflow_flux(s);
    const real c3 = real(0.01);
    s.geo->quad_coef[3].fill(c3);
    run(s);
    const FlowState& f = s.f();
    ASSERT_LT(f.uxi_new(2, 1), real(0.995) * f.uxi(2, 1));  // friction acted
    for (int j = 1; j <= ny - 1; ++j)
        for (int i = 1; i <= nx - 1; ++i) {
            const double ubar = (static_cast<double>(f.uxi_new(i, j)) + f.uxi_new(i - 1, j) +
                                 f.uxi_new(i, j + 1) + f.uxi_new(i - 1, j + 1)) /
                                4.0;
            const double expected = -s.rc().dt * c3 * ubar * ubar;
            EXPECT_NEAR(f.veta_new(i, j), expected, 1e-5 * std::fabs(expected)) << i << "," << j;
        }
}

// ---------------------------------------------------------------------------
// Physical states.

struct RestCase {
    const char* name;
    bool island;  // one cell's bed stands above the surface (dry, depth hmin)
};

class WaterSurfaceLakeAtRest : public ::testing::TestWithParam<RestCase> {};

TEST_P(WaterSurfaceLakeAtRest, FlatSurfaceOverASlopingBedStaysAtRest) {
    const int nx = 6, ny = 3;
    const real dx = 2.0f, slope = real(0.01), level = real(1.05);
    Channel s = make_channel(nx, ny, dx, 1.0f, slope, 1.0f);
    s.rc().lmax = 5;
    s.rc().dt = 0.5f;
    const real hmin = s.rc().hmin;
    const bool island = GetParam().island;
    set_cells(s, [&](int i, int j, real& eta, real& h) {
        eta = 1.0f - slope * (static_cast<real>(i) - 0.5f) * dx;
        h = level - eta;
        if (island && i == 3 && j == 2) {
            eta = real(1.2);
            h = hmin;
        }
    });
    const WaterSurfaceResult r = run(s, real(0.001), real(0.7));
    const FlowState& f = s.f();
    const GridField& eta = s.eta();
    EXPECT_EQ(r.iters, 2);  // lmin
    EXPECT_EQ(r.err, 0.0f);
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) EXPECT_EQ(f.uxi_new(i, j), 0.0f) << i << "," << j;
    for (int j = 1; j <= ny - 1; ++j)
        for (int i = 1; i <= nx; ++i) EXPECT_EQ(f.veta_new(i, j), 0.0f) << i << "," << j;
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            const bool dry = island && i == 3 && j == 2;
            EXPECT_NEAR(f.hs(i, j), dry ? real(1.2) + hmin : level, 1e-6) << i << "," << j;
            EXPECT_NEAR(f.h(i, j), f.hs(i, j) - eta(i, j), 1e-6);
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, WaterSurfaceLakeAtRest,
                         ::testing::Values(RestCase{"OpenWater", false},
                                           RestCase{"EmergentIsland", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WaterSurfaceUniformFlow, ManningNormalDepthIsSteady) {
    const int nx = 8, ny = 3;
    const real dx = 2.0f, dy = 1.0f, slope = real(0.001), n = real(0.03), depth = 0.5f;
    Channel s = make_channel(nx, ny, dx, dy, slope, real(0.1), n);
    s.rc().dt = 1.0f;
    set_cells(s, [&](int i, int, real& eta, real& h) {
        eta = real(0.1) - slope * (static_cast<real>(i) - 0.5f) * dx;
        h = depth;
    });
    // Gravity along the bed balances Manning friction: u = h^(2/3)·√S / n.
    const double u0 = std::pow(0.5, 2.0 / 3.0) * std::sqrt(0.001) / 0.03;
    set_u_faces(s, [&](int, int) { return static_cast<real>(u0); });
    set_inflow_flux(s);
    const WaterSurfaceResult r = run(s);
    const FlowState& f = s.f();

    const double gravity_change = kG * slope * s.rc().dt;  // ~0.01 m/s per step each way
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i)
            EXPECT_NEAR(f.uxi_new(i, j) / s.geo->rxi_u(i, j), u0, 1e-3 * gravity_change)
                << i << "," << j;
    for (int j = 1; j <= ny - 1; ++j)
        for (int i = 1; i <= nx; ++i) EXPECT_EQ(f.veta_new(i, j), 0.0f);
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx - 1; ++i) EXPECT_NEAR(f.h(i, j), depth, 1e-5);
    EXPECT_NEAR(r.q_report, u0 * depth * ny * dy, 1e-5);
    EXPECT_EQ(r.iters, 1);
}

TEST(WaterSurfaceUniformFlow, FrictionDecaysVelocityWithDepthToThePower1_33333) {
    // Flat water: only friction acts, U_new = U − dt·g·n²·U·|u| / h^1.33333.
    // With h = 0.015 the exponent 4/3 would change the result by about 3e-6 m/s.
    const real n = real(0.03), depth = real(0.015), u = 1.0f;
    Channel s = make_channel(5, 2, 2.0f, 1.0f, 0.0f, 0.0f, n);
    s.rc().hmin = real(0.001);
    s.rc().hmin2 = real(0.002);
    s.rc().dt = real(0.1);
    set_cells(s, [&](int, int, real& eta, real& h) {
        eta = 0.0f;
        h = depth;
    });
    set_u_faces(s, [&](int, int) { return u; });
    set_inflow_flux(s);
    run(s);
    const double expected =
        u - 0.1 * kG * 0.03 * 0.03 * 1.0 * 1.0 / std::pow(static_cast<double>(depth), 1.33333);
    ASSERT_GT(1.0 - expected, 0.2);  // friction really acts
    for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 4; ++i)
            EXPECT_NEAR(s.f().uxi_new(i, j) / s.geo->rxi_u(i, j), expected, 1e-6) << i << "," << j;
}

// ---------------------------------------------------------------------------
// Surface-gradient forms across the channel. The cross coefficients vanish on a
// rectangular grid; here they are set by hand as on a skewed grid.

struct GradientCase {
    const char* name;
    int ny;
    int dry_i, dry_j;  // a dry cell (0: none); faces whose cross stencil holds it get no cross term
};

class WaterSurfaceGradient : public ::testing::TestWithParam<GradientCase> {};

TEST_P(WaterSurfaceGradient, LinearSurfaceGivesItsSlopeAtBanksAndInterior) {
    const GradientCase& c = GetParam();
    const int nx = 5, ny = c.ny;
    Channel s = make_channel(nx, ny, 2.0f, 1.0f);
    const real kx = real(0.01), ke = real(0.02);  // surface rise per cell along i and along j
    const real hmin = s.rc().hmin;
    auto dry = [&](int i, int j) { return i == c.dry_i && j == c.dry_j; };
    // Rows of the ξ-face cross stencil: one-sided at the banks (j = 1 first), else j ± 1.
    auto u_stencil_dry = [&](int i, int j) {
        const int lo = j == 1 ? 1 : (j == ny ? ny - 1 : j - 1);
        const int hi = j == 1 ? 2 : (j == ny ? ny : j + 1);
        return (c.dry_i == i || c.dry_i == i + 1) && (c.dry_j == lo || c.dry_j == hi);
    };
    auto v_stencil_dry = [&](int i, int j) {
        return (c.dry_i == i - 1 || c.dry_i == i + 1) && (c.dry_j == j || c.dry_j == j + 1);
    };
    set_cells(s, [&](int i, int j, real& eta, real& h) {
        eta = 0.0f;
        h = 1.0f + kx * static_cast<real>(i) + ke * static_cast<real>(j);
        // Ghost rows are not used by the one-sided bank forms (with ny = 1 the form at
        // j = 1 reads the row above, j = 2).
        if (j == 0 || (ny > 1 && j == ny + 1)) h = 50.0f;
        if (dry(i, j)) h = 0.5f * hmin;
    });
    Geometry& geo = *s.geo;
    const real a1 = real(3.0e-4), a2 = -real(2.0e-4);
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            geo.grad_coef[1](i, j) = a1;
            geo.grad_coef[2](i, j) = a2;
        }
    run(s);
    const double dt = s.rc().dt;
    const double dsdxi = kx * nx, dsdeta = ke * ny;  // ∂hs/∂ξ, ∂hs/∂η
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx - 1; ++i) {
            if (dry(i, j) || dry(i + 1, j)) continue;
            const bool cross_dry = u_stencil_dry(i, j);
            const double expected =
                -dt * kG * (geo.grad_coef[0](i, j) * dsdxi + (cross_dry ? 0.0 : a1 * dsdeta));
            EXPECT_NEAR(s.f().uxi_new(i, j), expected, 1e-4 * std::fabs(expected)) << i << "," << j;
        }
    for (int j = 1; j <= ny - 1; ++j)
        for (int i = 1; i <= nx - 1; ++i) {
            if (dry(i, j) || dry(i, j + 1)) continue;
            const bool cross_dry = v_stencil_dry(i, j);
            const double expected =
                -dt * kG * ((cross_dry ? 0.0 : a2 * dsdxi) + geo.grad_coef[3](i, j) * dsdeta);
            EXPECT_NEAR(s.f().veta_new(i, j), expected, 1e-4 * std::fabs(expected))
                << i << "," << j;
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, WaterSurfaceGradient,
                         ::testing::Values(GradientCase{"OneRow", 1, 0, 0},
                                           GradientCase{"ThreeRows", 3, 0, 0},
                                           GradientCase{"DryCellInBankRow", 3, 3, 3},
                                           GradientCase{"DryCellInMiddleRow", 3, 3, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Periodic mode: rescaling of the discharge entering the recirculating reach.
//
// dt = 0 keeps every face at its start velocity, so the discharges are known: a
// flat channel of 8 × 2 unit cells, depth 1, every line carrying 1 m/s (Q = 2 m³/s)
// except line 5, whose two faces carry u5a, u5b; line 0 copies line 5, line 1 copies
// line 6.

struct PeriodicCase {
    const char* name;
    real u5a, u5b;   // m/s on the two faces of line 5
    real q_target;   // m³/s
    real f;          // expected factor of the forward faces of lines 0 and 1
};

class WaterSurfacePeriodic : public ::testing::TestWithParam<PeriodicCase> {};

TEST_P(WaterSurfacePeriodic, InflowLinesAreScaledByTheFactorOfTheMean) {
    const PeriodicCase& c = GetParam();
    const int nx = 8, ny = 2;
    Channel s = make_channel(nx, ny, 1.0f, 1.0f, 0.0f, 0.0f, real(0.03), 1);
    s.rc().dt = 0.0f;
    set_cells(s, [](int, int, real& eta, real& h) {
        eta = 0.0f;
        h = 1.0f;
    });
    auto u_phys = [&](int i, int j) {
        if (i == 5 || i == 0) return j == 1 ? c.u5a : c.u5b;
        return real(1);
    };
    set_u_faces(s, u_phys);
    const WaterSurfaceResult r = run(s, real(0.001), 1.0f, c.q_target);
    const FlowState& f = s.f();
    const real rxi = s.geo->rxi_u(0, 1);

    auto expect_line = [&](int line, real ua, real ub) {
        const real face[2] = {ua, ub};
        double q = 0.0;
        for (int j = 1; j <= ny; ++j) {
            const double k = face[j - 1] > 0.0f ? c.f : 1.0;
            const double qj = face[j - 1] * k;  // velocity · depth 1 · width 1
            EXPECT_NEAR(f.qface_u(line, j), qj, 1e-5) << line << "," << j;
            EXPECT_NEAR(f.uxi_new(line, j), face[j - 1] * k * rxi, 1e-6) << line << "," << j;
            EXPECT_NEAR(f.flux_u(line, j), face[j - 1] * k * rxi / s.geo->sj(1, 1), 1e-4);
            q += qj;
        }
        EXPECT_NEAR(f.Q(line), q, 1e-5) << line;
        return q;
    };
    const double q0 = expect_line(0, c.u5a, c.u5b);
    expect_line(1, 1.0f, 1.0f);
    EXPECT_NEAR(r.q_report, q0, 1e-5);
    EXPECT_EQ(r.q_report, f.Q(0));
    // Downstream copies and the independent lines are not rescaled.
    EXPECT_NEAR(f.Q(nx - 1), 2.0, 1e-6);
    EXPECT_NEAR(f.Q(nx), 2.0, 1e-6);
    EXPECT_NEAR(f.Q(5), c.u5a + c.u5b, 1e-6);
    EXPECT_EQ(r.iters, 1);
}

// Qm = (6 lines · 2 + Q(5)) / 7; the factor is (q_target / Qm)² whatever the line
// carries, so a line without net discharge is scaled like the others.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaterSurfacePeriodic,
    ::testing::Values(
        // Qm = q_target: both lines stay as copied, line 0 carrying 4, not Qm.
        PeriodicCase{"MeanOnTarget", 2.0f, 2.0f, 16.0f / 7.0f, 1.0f},
        PeriodicCase{"MeanBelowTarget", 2.0f, 2.0f, 24.0f / 7.0f, 2.25f},
        PeriodicCase{"MeanAboveTarget", 2.0f, 2.0f, 8.0f / 7.0f, 0.25f},
        // Only forward-flowing faces are scaled.
        PeriodicCase{"BackflowFaceKept", 5.0f, -1.0f, 32.0f / 7.0f, 4.0f},
        PeriodicCase{"ZeroInflowLine", 1.0f, -1.0f, 24.0f / 7.0f, 4.0f},
        PeriodicCase{"ReversedInflowLine", 1.0f, -3.0f, 20.0f / 7.0f, 4.0f},
        // No forward mean flow (Qm = 0): no factor, both lines stay as copied.
        PeriodicCase{"NoForwardMean", -6.0f, -6.0f, 2.0f, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WaterSurfacePeriodic, ZeroDischargeLineStaysFinite) {
    const int nx = 8, ny = 2;
    Channel s = make_channel(nx, ny, 1.0f, 1.0f, 0.0f, 0.0f, real(0.03), 1);
    s.rc().dt = 0.0f;
    set_cells(s, [](int, int, real& eta, real& h) {
        eta = 0.0f;
        h = 1.0f;
    });
    set_u_faces(s, [](int i, int j) { return i == 5 ? (j == 1 ? 1.0f : -1.0f) : 1.0f; });
    const WaterSurfaceResult r = run(s, real(0.001), 1.0f, 2.0f);
    for (int j = 1; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            EXPECT_TRUE(std::isfinite(s.f().uxi_new(i, j))) << i << "," << j;
            EXPECT_TRUE(std::isfinite(s.f().qface_u(i, j))) << i << "," << j;
            EXPECT_TRUE(std::isfinite(s.f().flux_u(i, j))) << i << "," << j;
        }
    // Qm = 12/7: line 0 carries 1 · (2 / Qm)² − 1.
    EXPECT_NEAR(r.q_report, 49.0f / 36.0f - 1.0f, real(1e-6));
}

}  // namespace
}  // namespace alluvia
