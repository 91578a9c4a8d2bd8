// Eddy-viscosity diffusion of the face velocities.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "flow/flow_state.hpp"
#include "flow/momentum_diffusion.hpp"
#include "grid/grid_metrics.hpp"
#include "support.hpp"
#include "turbulence/turbulence_state.hpp"

namespace alluvia {
namespace {

// Rectangular grid of nx × ny cells of dx × dy metres with hand-set scale
// factors rxi = dxi/dx, ret = deta/dy; every cell wet (h = 1 m, hmin = 0.01 m).
struct Bench {
    test::SmallGrid sg;
    std::unique_ptr<Geometry> geo = std::make_unique<Geometry>();
    std::unique_ptr<FlowState> flow = std::make_unique<FlowState>();
    std::unique_ptr<Turbulence> turb = std::make_unique<Turbulence>();
    std::unique_ptr<FlowWork> work = std::make_unique<FlowWork>();
    float dx = 0.0f, dy = 0.0f;
    RunConditions& rc() { return sg.rc; }
    float rxi() const { return sg.rc.dxi / dx; }
    float ret() const { return sg.rc.deta / dy; }
    void run(float cw = 0.0f) {
        diffuse_velocity(cw, sg.rc, *sg.grid, *geo, turb->nut_c, turb->nut_node, *flow, *work);
    }
};

Bench make_bench(int nx, int ny, float dx, float dy, float dt, int jrep = 0) {
    Bench b;
    b.sg = test::make_rect_grid(nx, ny, dx, dy, 0.0f, 0.0f, 0.03f, jrep);
    b.dx = dx;
    b.dy = dy;
    RunConditions& rc = b.sg.rc;
    rc.dt = dt;
    rc.hmin = 0.01f;
    Geometry& g = *b.geo;
    for (int j = 0; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) g.rxi(i, j) = b.rxi();
    for (int j = 1; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) g.ret(i, j) = b.ret();
    for (int j = 1; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) g.rxi_u(i, j) = b.rxi();
    for (int j = 0; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) g.ret_v(i, j) = b.ret();
    b.flow->h.fill(1.0f);
    return b;
}

void set_all(const RunConditions& rc, GridField& f, const std::function<float(int, int)>& fn) {
    for (int j = 0; j <= rc.ny + 1; ++j)
        for (int i = 0; i <= rc.nx + 1; ++i) f(i, j) = fn(i, j);
}

float wavy(int i, int j) { return 0.3f + 0.2f * std::sin(1.7f * i + 0.3f) * std::cos(0.8f * j + 0.5f); }

// Uniform velocities along each direction produce no stress anywhere, whatever
// the (non-uniform) eddy viscosity.
TEST(Diffusion, UniformFlowIsUnchanged) {
    Bench b = make_bench(6, 5, 2.0f, 0.5f, 0.1f);
    const RunConditions& rc = b.rc();
    FlowState& fl = *b.flow;
    Turbulence& turb = *b.turb;
    set_all(rc, fl.uxi_new, [](int, int) { return 0.3f; });
    set_all(rc, fl.veta_new, [](int, int) { return -0.2f; });
    set_all(rc, turb.nut_c, [](int i, int j) { return 0.01f * wavy(i, j); });
    set_all(rc, turb.nut_node, [](int i, int j) { return 0.02f * wavy(j, i); });
    b.run();
    for (int j = 0; j <= rc.ny + 1; ++j)
        for (int i = 0; i <= rc.nx + 1; ++i) {
            EXPECT_EQ(fl.uxi_new(i, j), 0.3f) << i << "," << j;
            EXPECT_EQ(fl.veta_new(i, j), -0.2f) << i << "," << j;
        }
}

TEST(Diffusion, ZeroViscosityLeavesVelocitiesUnchanged) {
    Bench b = make_bench(6, 5, 2.0f, 0.5f, 0.1f);
    const RunConditions& rc = b.rc();
    FlowState& fl = *b.flow;
    set_all(rc, fl.uxi_new, wavy);
    set_all(rc, fl.veta_new, [](int i, int j) { return wavy(j, i + 2); });
    b.run();
    for (int j = 0; j <= rc.ny + 1; ++j)
        for (int i = 0; i <= rc.nx + 1; ++i) {
            EXPECT_EQ(fl.uxi_new(i, j), wavy(i, j)) << i << "," << j;
            EXPECT_EQ(fl.veta_new(i, j), wavy(j, i + 2)) << i << "," << j;
        }
}

// A linear shear across the channel has no second derivative: the interior
// faces keep their velocity exactly; the faces next to the banks (zero wall
// shear with cw = 0) feel the one-sided stress and move towards the interior.
TEST(Diffusion, LinearShearAcrossTheChannelIsSteadyInTheInterior) {
    Bench b = make_bench(5, 6, 2.0f, 0.5f, 0.1f);
    const RunConditions& rc = b.rc();
    FlowState& fl = *b.flow;
    Turbulence& turb = *b.turb;
    const auto lin = [](int, int j) { return 1.0f + 0.25f * static_cast<float>(j); };
    set_all(rc, fl.uxi_new, lin);
    turb.nut_c.fill(0.05f);
    turb.nut_node.fill(0.05f);
    b.run();
    for (int i = 1; i <= rc.nx - 1; ++i) {
        for (int j = 2; j <= rc.ny - 1; ++j) EXPECT_EQ(fl.uxi_new(i, j), lin(i, j)) << i << "," << j;
        EXPECT_GT(fl.uxi_new(i, 1), lin(i, 1));
        EXPECT_LT(fl.uxi_new(i, rc.ny), lin(i, rc.ny));
    }
}

// A parabolic profile c·x² (physical velocity, x the distance along the
// profile) diffuses at the rate ν·d²/dx² = 2·c·ν; the contravariant velocity
// carries the scale factor of its direction. Each stress uses its own eddy
// viscosity: Txx and Txy the cell value, Tyx and Tyy the node value.
struct ParabolaCase {
    const char* name;
    bool u_component;   // uxi_new, else veta_new
    bool along_xi;      // profile varies along ξ, else along η
    bool uses_cell_nut; // the stress that diffuses it uses nut_c, else nut_node
};

const ParabolaCase kParabolaCases[] = {
    {"u_along_xi_Txx", true, true, true},
    {"u_along_eta_Tyx", true, false, false},
    {"v_along_xi_Txy", false, true, true},
    {"v_along_eta_Tyy", false, false, false},
};

class Parabola : public ::testing::TestWithParam<ParabolaCase> {};

TEST_P(Parabola, DiffusesAtNuTimesSecondDerivative) {
    const ParabolaCase p = GetParam();
    for (bool nut_in_cells : {true, false}) {
        Bench b = make_bench(7, 6, 2.0f, 0.5f, 1.0f);
        const RunConditions& rc = b.rc();
        FlowState& fl = *b.flow;
        Turbulence& turb = *b.turb;
        const float c = 0.05f, nu = 0.02f;
        // Face positions: u-face (i, j) at x = i·dx, y = (j − ½)·dy; v-face (i, j) at
        // x = (i − ½)·dx, y = j·dy.
        const double scale = p.u_component ? b.rxi() : b.ret();
        const auto profile = [&](int i, int j) {
            double s;
            if (p.along_xi)
                s = (p.u_component ? i : i - 0.5) * b.dx;
            else
                s = (p.u_component ? j - 0.5 : j) * b.dy;
            return static_cast<float>(scale * c * s * s);
        };
        GridField& f = p.u_component ? fl.uxi_new : fl.veta_new;
        set_all(rc, f, profile);
        (nut_in_cells ? turb.nut_c : turb.nut_node).fill(nu);
        b.run();
        const bool diffuses = nut_in_cells == p.uses_cell_nut;
        const double rate = diffuses ? scale * 2.0 * c * nu : 0.0;
        const int i0 = p.u_component ? 1 : 2, i1 = rc.nx - 1;
        const int j1 = p.u_component ? rc.ny : rc.ny - 1;
        for (int j = 1; j <= j1; ++j) {
            // Along η only the interior rows see a full second difference.
            if (!p.along_xi && p.u_component && (j == 1 || j == rc.ny)) continue;
            for (int i = i0; i <= i1; ++i) {
                const double expected = profile(i, j) + rc.dt * rate;
                EXPECT_NEAR(f(i, j), expected, 1e-3 * std::fabs(rc.dt * scale * 2.0 * c * nu) + 2e-7)
                    << p.name << " nut_c:" << nut_in_cells << " " << i << "," << j;
            }
        }
        // Faces outside the updated range keep their values.
        for (int j = 1; j <= j1; ++j) {
            EXPECT_EQ(f(i0 - 1, j), profile(i0 - 1, j));
            EXPECT_EQ(f(rc.nx, j), profile(rc.nx, j));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stresses, Parabola, ::testing::ValuesIn(kParabolaCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With cw = 0 a wet face next to a dry one feels no shear from that side: its
// new velocity is what it would be if the neighbour moved at its own speed, and
// does not depend on the neighbour's velocity.
TEST(Diffusion, NoShearFromADryNeighbourWithZeroWallCoefficient) {
    struct Result {
        float u3[8], v3[8];
    };
    // dry = false: every cell wet. Otherwise cell row j = 4 (u-faces (i, 4) dry)
    // and cell column i = 4 (v-faces (4, j) dry) hold 1 mm of water.
    const auto run = [](bool dry, bool neighbour_own_speed, float neighbour) {
        Bench b = make_bench(6, 6, 2.0f, 0.5f, 0.1f);
        const RunConditions& rc = b.rc();
        FlowState& fl = *b.flow;
        Turbulence& turb = *b.turb;
        set_all(rc, fl.uxi_new, [](int i, int j) { return wavy(i, j); });
        set_all(rc, fl.veta_new, [](int i, int j) { return wavy(j + 1, i); });
        for (int i = 0; i <= rc.nx + 1; ++i)
            fl.uxi_new(i, 4) = neighbour_own_speed ? fl.uxi_new(i, 3) : neighbour;
        for (int j = 0; j <= rc.ny; ++j) fl.veta_new(4, j) = neighbour_own_speed ? fl.veta_new(3, j) : neighbour;
        turb.nut_c.fill(0.03f);
        turb.nut_node.fill(0.04f);
        if (dry) {
            for (int i = 0; i <= rc.nx + 1; ++i) fl.h(i, 4) = 0.001f;
            for (int j = 0; j <= rc.ny + 1; ++j) fl.h(4, j) = 0.001f;
        }
        b.run(0.0f);
        Result r{};
        for (int k = 1; k <= 5; ++k) {
            r.u3[k] = fl.uxi_new(k, 3);  // u-face below the dry row
            r.v3[k] = fl.veta_new(3, k); // v-face left of the dry column
        }
        return r;
    };
    const Result dry_fast = run(true, false, 100.0f);
    const Result dry_back = run(true, false, -50.0f);
    const Result wet_same = run(false, true, 0.0f);
    const Result wet_fast = run(false, false, 100.0f);
    for (int k = 1; k <= 5; ++k) {
        EXPECT_EQ(dry_fast.u3[k], dry_back.u3[k]) << k;
        EXPECT_EQ(dry_fast.u3[k], wet_same.u3[k]) << k;
        EXPECT_GT(std::fabs(wet_fast.u3[k] - wet_same.u3[k]), 1e-3f) << k;
        EXPECT_EQ(dry_fast.v3[k], dry_back.v3[k]) << k;
        EXPECT_EQ(dry_fast.v3[k], wet_same.v3[k]) << k;
        EXPECT_GT(std::fabs(wet_fast.v3[k] - wet_same.v3[k]), 1e-3f) << k;
    }
}

// A positive wall coefficient drags the faces along both banks by the same
// amount: ΔU = −dt·cw·U²/dy for the physical velocity U; the interior of a
// uniform flow is untouched.
TEST(Diffusion, WallShearDeceleratesTheBankFaces) {
    Bench b = make_bench(5, 4, 2.0f, 0.5f, 0.1f);
    const RunConditions& rc = b.rc();
    FlowState& fl = *b.flow;
    Turbulence& turb = *b.turb;
    const float U = 0.8f, cw = 0.01f;  // m/s
    const float u = U * b.rxi();
    set_all(rc, fl.uxi_new, [&](int, int) { return u; });
    turb.nut_c.fill(0.03f);
    turb.nut_node.fill(0.03f);
    b.run(cw);
    const double dU = -static_cast<double>(rc.dt) * cw * U * U / b.dy;
    for (int i = 1; i <= rc.nx - 1; ++i) {
        EXPECT_NEAR(fl.uxi_new(i, 1) / b.rxi(), U + dU, 1e-6) << i;
        EXPECT_NEAR(fl.uxi_new(i, rc.ny) / b.rxi(), U + dU, 1e-6) << i;
        for (int j = 2; j <= rc.ny - 1; ++j) EXPECT_EQ(fl.uxi_new(i, j), u) << i << "," << j;
    }
}

// Periodic mode: the end columns copy the diffused interior.
TEST(Diffusion, PeriodicCopies) {
    Bench b = make_bench(8, 5, 2.0f, 0.5f, 0.1f, 1);
    const RunConditions& rc = b.rc();
    FlowState& fl = *b.flow;
    Turbulence& turb = *b.turb;
    set_all(rc, fl.uxi_new, wavy);
    set_all(rc, fl.veta_new, [](int i, int j) { return wavy(j, i + 2); });
    turb.nut_c.fill(0.03f);
    turb.nut_node.fill(0.04f);
    b.run();
    const int nx = rc.nx;
    for (int j = 1; j <= rc.ny; ++j) {
        EXPECT_EQ(fl.uxi_new(0, j), fl.uxi_new(nx - 3, j));
        EXPECT_EQ(fl.uxi_new(1, j), fl.uxi_new(nx - 2, j));
        EXPECT_EQ(fl.uxi_new(nx - 1, j), fl.uxi_new(2, j));
        EXPECT_EQ(fl.uxi_new(nx, j), fl.uxi_new(3, j));
        EXPECT_NE(fl.uxi_new(nx - 3, j), wavy(nx - 3, j));  // the copied value is the diffused one
    }
    for (int j = 1; j <= rc.ny - 1; ++j) {
        EXPECT_EQ(fl.veta_new(0, j), fl.veta_new(nx - 3, j));
        EXPECT_EQ(fl.veta_new(1, j), fl.veta_new(nx - 2, j));
        EXPECT_EQ(fl.veta_new(nx - 1, j), fl.veta_new(2, j));
        EXPECT_EQ(fl.veta_new(nx, j), fl.veta_new(3, j));
    }
    // Bank faces are not part of the copies.
    EXPECT_EQ(fl.veta_new(0, 0), wavy(0, 2));
}

}  // namespace
}  // namespace alluvia
