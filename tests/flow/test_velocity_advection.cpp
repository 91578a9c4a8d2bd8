// Advection of the face velocities: CIP and upwind steps, derivative updates,
// dry-face clean-ups.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "banks/grid_motion.hpp"
#include "flow/flow_state.hpp"
#include "flow/velocity_advection.hpp"
#include "support.hpp"

namespace alluvia {
namespace {

struct Bench {
    test::SmallGrid sg;
    std::unique_ptr<FlowState> flow = std::make_unique<FlowState>();
    std::unique_ptr<GridMotion> motion = std::make_unique<GridMotion>();  // eta_t zero unless set
    std::unique_ptr<FlowWork> work = std::make_unique<FlowWork>();
    RunConditions& rc() { return sg.rc; }
};

Bench make_setup(int nx, int ny, float dt, int jrep = 0) {
    Bench s;
    s.sg = test::make_rect_grid(nx, ny, 1.0f, 1.0f, 0.0f, 0.0f, 0.03f, jrep);
    s.sg.rc.dt = dt;
    s.sg.rc.hmin = 0.01f;
    s.flow->h.fill(1.0f);
    return s;
}

// Sets every stored entry of the grid (ghosts included) from fn(i, j).
void set_all(const RunConditions& rc, GridField& f, const std::function<float(int, int)>& fn) {
    for (int j = 0; j <= rc.ny + 1; ++j)
        for (int i = 0; i <= rc.nx + 1; ++i) f(i, j) = fn(i, j);
}

enum class Component { u, v };

FaceAxis axis_of(Component c) { return c == Component::u ? FaceAxis::xi : FaceAxis::eta; }

// One step of the scheme of j_cip (0 CIP, 1 upwind).
void advect(Component c, Bench& s, int j_cip) {
    FlowState& f = *s.flow;
    s.rc().j_cip = j_cip;
    advect_face_velocity(s.rc(), f.uxi, f.veta, s.motion->eta_t, face_velocity(axis_of(c), f),
                         *s.work);
}
void advect_cip(Component c, Bench& s) { advect(c, s, 0); }
void advect_upwind(Component c, Bench& s) { advect(c, s, 1); }
GridField& value(Component c, FlowState& f) { return c == Component::u ? f.uxi_new : f.veta_new; }
GridField& dx_of(Component c, FlowState& f) { return c == Component::u ? f.gux : f.gvx; }
GridField& dy_of(Component c, FlowState& f) { return c == Component::u ? f.guy : f.gvy; }
int i_last(Component c, const RunConditions& rc) { return c == Component::u ? rc.nx - 1 : rc.nx; }
int j_last(Component c, const RunConditions& rc) { return c == Component::u ? rc.ny : rc.ny - 1; }

// ---------------------------------------------------------------- CIP

struct UniformCase {
    Component c;
    float U, V;  // uniform transport velocity
};

class CipUniform : public ::testing::TestWithParam<UniformCase> {};

// A uniform field with zero derivatives stays exactly uniform whatever the
// direction of a uniform transport velocity.
TEST_P(CipUniform, ReproducesUniformFieldExactly) {
    const UniformCase p = GetParam();
    Bench s = make_setup(5, 4, 0.1f);
    const RunConditions& rc = s.rc();
    set_all(rc, s.flow->uxi, [&](int, int) { return p.U; });
    set_all(rc, s.flow->veta, [&](int, int) { return p.V; });
    set_all(rc, value(p.c, *s.flow), [](int, int) { return 0.75f; });
    advect_cip(p.c, s);
    for (int j = 1; j <= j_last(p.c, rc); ++j)
        for (int i = 1; i <= i_last(p.c, rc); ++i) {
            EXPECT_EQ(value(p.c, *s.flow)(i, j), 0.75f) << i << "," << j;
            EXPECT_EQ(dx_of(p.c, *s.flow)(i, j), 0.0f) << i << "," << j;
            EXPECT_EQ(dy_of(p.c, *s.flow)(i, j), 0.0f) << i << "," << j;
        }
}

INSTANTIATE_TEST_SUITE_P(Directions, CipUniform,
                         ::testing::Values(UniformCase{Component::u, 0.4f, 0.7f},
                                           UniformCase{Component::u, -0.4f, 0.7f},
                                           UniformCase{Component::u, 0.4f, -0.7f},
                                           UniformCase{Component::u, -0.4f, -0.7f},
                                           UniformCase{Component::u, 0.0f, 0.0f},
                                           UniformCase{Component::v, 0.4f, 0.7f},
                                           UniformCase{Component::v, -0.4f, -0.7f},
                                           UniformCase{Component::v, 0.0f, 0.0f}));

// Arbitrary smooth test data for f, fx, fy.
float f_data(int i, int j) { return 0.3f + 0.1f * std::sin(0.9f * i + 0.4f) * std::cos(0.7f * j - 0.2f); }
float fx_data(int i, int j) { return 0.2f * std::cos(1.3f * i) + 0.05f * j; }
float fy_data(int i, int j) { return -0.1f * std::sin(0.6f * i + 1.1f * j); }

struct ShiftCase {
    Component c;
    int cx, cy;  // transport of exactly cx cells along ξ and cy cells along η per step
};

class CipShift : public ::testing::TestWithParam<ShiftCase> {};

// The cubic interpolant passes through the upwind data: a transport of exactly
// one cell copies value and derivatives of the upwind neighbour (axis shifts),
// and the value of the diagonal neighbour (diagonal shifts).
TEST_P(CipShift, CourantOneCopiesTheUpwindNeighbour) {
    const ShiftCase p = GetParam();
    Bench s = make_setup(6, 5, 0.5f);
    const RunConditions& rc = s.rc();
    const float U = static_cast<float>(p.cx) * rc.dxi / rc.dt;
    const float V = static_cast<float>(p.cy) * rc.deta / rc.dt;
    set_all(rc, s.flow->uxi, [&](int, int) { return U; });
    set_all(rc, s.flow->veta, [&](int, int) { return V; });
    FlowState& fl = *s.flow;
    set_all(rc, value(p.c, fl), f_data);
    set_all(rc, dx_of(p.c, fl), fx_data);
    set_all(rc, dy_of(p.c, fl), fy_data);
    advect_cip(p.c, s);
    const bool axis = p.cx == 0 || p.cy == 0;
    for (int j = 1; j <= j_last(p.c, rc); ++j)
        for (int i = 1; i <= i_last(p.c, rc); ++i) {
            const int iu = i - p.cx, ju = j - p.cy;
            EXPECT_NEAR(value(p.c, fl)(i, j), f_data(iu, ju), 2e-6f) << i << "," << j;
            if (axis) {
                EXPECT_NEAR(dx_of(p.c, fl)(i, j), fx_data(iu, ju), 2e-5f) << i << "," << j;
                EXPECT_NEAR(dy_of(p.c, fl)(i, j), fy_data(iu, ju), 2e-5f) << i << "," << j;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Shifts, CipShift,
                         ::testing::Values(ShiftCase{Component::u, 1, 0}, ShiftCase{Component::u, -1, 0},
                                           ShiftCase{Component::u, 0, 1}, ShiftCase{Component::u, 0, -1},
                                           ShiftCase{Component::u, 1, 1}, ShiftCase{Component::u, -1, 1},
                                           ShiftCase{Component::u, 1, -1}, ShiftCase{Component::u, -1, -1},
                                           ShiftCase{Component::v, 1, 0}, ShiftCase{Component::v, 0, -1},
                                           ShiftCase{Component::v, -1, 1}));

// Runs one u CIP step on the standard data with uniform transport (U, V) and
// returns the three fields at (3, 2).
struct Triple {
    float f, fx, fy;
};
Triple cip_u_at_point(float U, float V) {
    Bench s = make_setup(6, 5, 0.5f);
    const RunConditions& rc = s.rc();
    set_all(rc, s.flow->uxi, [&](int, int) { return U; });
    set_all(rc, s.flow->veta, [&](int, int) { return V; });
    set_all(rc, s.flow->uxi_new, f_data);
    set_all(rc, s.flow->gux, fx_data);
    set_all(rc, s.flow->guy, fy_data);
    advect_cip(Component::u, s);
    return {s.flow->uxi_new(3, 2), s.flow->gux(3, 2), s.flow->guy(3, 2)};
}

// U = 0 takes its cubic from the side i−1, exactly as a vanishing positive U does.
TEST(CipSide, ZeroTransportSelectsUpwindSideIMinusOne) {
    const float V = 0.05f;  // a partial transverse step makes the ξ-side matter
    const Triple zero = cip_u_at_point(0.0f, V);
    const Triple plus = cip_u_at_point(1e-30f, V);
    const Triple minus = cip_u_at_point(-1e-30f, V);
    EXPECT_NEAR(zero.fx, plus.fx, 1e-6f);
    EXPECT_NEAR(zero.fy, plus.fy, 1e-6f);
    EXPECT_GT(std::fabs(zero.fx - minus.fx) + std::fabs(zero.fy - minus.fy), 1e-3f);
}

// No transport anywhere: value and derivatives are kept exactly.
TEST(CipSide, ZeroTransportKeepsTheTriple) {
    for (Component c : {Component::u, Component::v}) {
        Bench s = make_setup(6, 5, 0.5f);
        const RunConditions& rc = s.rc();
        FlowState& fl = *s.flow;
        set_all(rc, value(c, fl), f_data);
        set_all(rc, dx_of(c, fl), fx_data);
        set_all(rc, dy_of(c, fl), fy_data);
        advect_cip(c, s);
        for (int j = 0; j <= rc.ny + 1; ++j)
            for (int i = 0; i <= rc.nx + 1; ++i) {
                EXPECT_EQ(value(c, fl)(i, j), f_data(i, j));
                EXPECT_EQ(dx_of(c, fl)(i, j), fx_data(i, j));
                EXPECT_EQ(dy_of(c, fl)(i, j), fy_data(i, j));
            }
    }
}

// Inviscid Burgers flow u = a·ξ (transport = the field itself): the cubic keeps the
// linear profile, u(ξ − u·dt) = a·ξ·(1 − a·dt), and the derivative correction gives
// the gradient steepening du_ξ/dt = −u_ξ², so u_ξ becomes a − a²·dt.
TEST(CipCorrection, LinearBurgersGradientSteepening) {
    Bench s = make_setup(10, 4, 0.05f);
    const RunConditions& rc = s.rc();
    const float a = 1.5f;
    const auto lin = [&](int i, int) { return a * static_cast<float>(i) * rc.dxi; };
    set_all(rc, s.flow->uxi, lin);
    set_all(rc, s.flow->uxi_new, lin);
    set_all(rc, s.flow->gux, [&](int, int) { return a; });
    advect_cip(Component::u, s);
    const double dt = rc.dt;
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 2; i <= rc.nx - 2; ++i) {
            const double xi = i * static_cast<double>(rc.dxi);
            EXPECT_NEAR(s.flow->uxi_new(i, j), a * xi * (1.0 - a * dt), 2e-6) << i << "," << j;
            EXPECT_NEAR(s.flow->gux(i, j), a - a * a * dt, 2e-5) << i << "," << j;
            EXPECT_NEAR(s.flow->guy(i, j), 0.0, 1e-6) << i << "," << j;
        }
}

// ---------------------------------------------------------------- translation

struct GaussCase {
    Component c;
    bool transverse_grid_velocity;  // half of the transport from eta_t (v only)
};

class Translation : public ::testing::TestWithParam<GaussCase> {};

struct ProfileStats {
    double max_err = 0.0, peak = 0.0, centroid = 0.0, exact_centroid = 0.0;
};

// A Gaussian profile moved along its own direction with constant transport
// velocity (Courant 0.3), compared with the exactly shifted profile. Along ξ:
// 120 cells, σ = 4 cells, moved 30 cells; along η: 50 cells, σ = 3, moved 24.
struct GaussGeometry {
    int n, x0_cells, sigma_cells, steps;
};
GaussGeometry gauss_geometry(Component c) {
    return c == Component::u ? GaussGeometry{120, 30, 4, 100} : GaussGeometry{50, 12, 3, 80};
}

ProfileStats translate_gaussian(const GaussCase& p, bool cip) {
    const GaussGeometry gg = gauss_geometry(p.c);
    const int n = gg.n;
    const bool along_xi = p.c == Component::u;
    const double d = 1.0 / n;
    const double vel = 1.0;  // ξ or η units per second
    const float dt = static_cast<float>(0.3 * d / vel);
    Bench s = along_xi ? make_setup(n, 4, dt) : make_setup(4, n, dt);
    const RunConditions& rc = s.rc();
    const double x0 = gg.x0_cells * d, sigma = gg.sigma_cells * d;
    const auto g = [&](double x) { return std::exp(-0.5 * (x - x0) * (x - x0) / (sigma * sigma)); };
    const auto gp = [&](double x) { return -(x - x0) / (sigma * sigma) * g(x); };
    FlowState& fl = *s.flow;
    if (along_xi) {
        set_all(rc, fl.uxi, [&](int, int) { return static_cast<float>(vel); });
    } else if (p.transverse_grid_velocity) {
        set_all(rc, fl.veta, [&](int, int) { return static_cast<float>(0.5 * vel); });
        set_all(rc, s.motion->eta_t, [&](int, int) { return static_cast<float>(0.5 * vel); });
    } else {
        set_all(rc, fl.veta, [&](int, int) { return static_cast<float>(vel); });
    }
    const auto pos = [&](int i, int j) { return (along_xi ? i : j) * d; };
    set_all(rc, value(p.c, fl), [&](int i, int j) { return static_cast<float>(g(pos(i, j))); });
    set_all(rc, along_xi ? dx_of(p.c, fl) : dy_of(p.c, fl),
            [&](int i, int j) { return static_cast<float>(gp(pos(i, j))); });
    for (int k = 0; k < gg.steps; ++k) {
        if (cip)
            advect_cip(p.c, s);
        else
            advect_upwind(p.c, s);
    }
    const double shift = vel * gg.steps * static_cast<double>(rc.dt);
    ProfileStats st;
    double m0 = 0, m1 = 0, e0 = 0, e1 = 0;
    for (int k = 1; k <= n - 1; ++k) {
        const int i = along_xi ? k : 2, j = along_xi ? 2 : k;
        const double x = k * d, got = value(p.c, fl)(i, j), exact = g(x - shift);
        st.max_err = std::max(st.max_err, std::fabs(got - exact));
        st.peak = std::max(st.peak, got);
        m0 += got;
        m1 += got * x;
        e0 += exact;
        e1 += exact * x;
    }
    st.centroid = m1 / m0;
    st.exact_centroid = e1 / e0;
    return st;
}

TEST_P(Translation, CipMovesAGaussianByUdtAndKeepsItsPeak) {
    const GaussCase p = GetParam();
    const GaussGeometry gg = gauss_geometry(p.c);
    const ProfileStats cip = translate_gaussian(p, true);
    const ProfileStats up = translate_gaussian(p, false);
    const double d = 1.0 / gg.n;
    // The reference itself moved by 0.3 cells per step.
    EXPECT_NEAR(cip.exact_centroid, (gg.x0_cells + 0.3 * gg.steps) * d, 0.01 * d);
    EXPECT_NEAR(cip.centroid, cip.exact_centroid, 0.05 * d);
    EXPECT_LT(cip.max_err, 0.02);
    EXPECT_GT(cip.peak, 0.98);
    // First-order upwind smears the same profile markedly.
    EXPECT_LT(up.peak, 0.85);
    EXPECT_LT(cip.max_err * 5.0, up.max_err);
    // The smeared tail reaches the end of the short η range; 0.3 cells.
    EXPECT_NEAR(up.centroid, up.exact_centroid, 0.3 * d);
}

INSTANTIATE_TEST_SUITE_P(Components, Translation,
                         ::testing::Values(GaussCase{Component::u, false}, GaussCase{Component::v, false},
                                           GaussCase{Component::v, true}));

// ---------------------------------------------------------------- upwind

struct UpwindCase {
    const char* name;
    float U, V;                    // uniform transport
    float f[5][5];                 // uxi_new(i, j), rows j = 0..4, columns i = 0..4
    float expect_f[3][3];          // new uxi_new(i, j), i = 1..3 (column), j = 1..3 (row)
};

// 4 × 3 grid: dxi = 1/4, deta = 1/3, dt = 0.1; Courant numbers U·dt/dxi and
// V·dt/deta are 0.2 and 0.15 below.
const UpwindCase kUpwindCases[] = {
    {"step_in_xi_forward", 0.5f, 0.0f,
     {{1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}},
     {{1, 0.2f, 0}, {1, 0.2f, 0}, {1, 0.2f, 0}}},
    {"step_in_xi_backward", -0.5f, 0.0f,
     {{1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}},
     {{0.8f, 0, 0}, {0.8f, 0, 0}, {0.8f, 0, 0}}},
    {"step_in_eta_forward", 0.0f, 0.5f,
     {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
     {{1, 1, 1}, {0.15f, 0.15f, 0.15f}, {0, 0, 0}}},
    {"step_in_eta_backward", 0.0f, -0.5f,
     {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
     {{0.85f, 0.85f, 0.85f}, {0, 0, 0}, {0, 0, 0}}},
};

class Upwind : public ::testing::TestWithParam<UpwindCase> {};

// First-order upwind update of a step, with the derivatives recomputed as
// central differences of the new field (zero just outside the range). The work
// field is left dirty by a v step first, as in a real time step.
TEST_P(Upwind, StepProfileOnFourByThree) {
    const UpwindCase& p = GetParam();
    Bench s = make_setup(4, 3, 0.1f);
    const RunConditions& rc = s.rc();
    FlowState& fl = *s.flow;
    set_all(rc, fl.veta_new, [](int i, int j) { return 1.0f + static_cast<float>(i + 3 * j); });
    set_all(rc, fl.veta, [](int, int) { return 0.3f; });
    advect_upwind(Component::v, s);  // fills f_star on the v-face range (column 4 included)

    set_all(rc, fl.uxi, [&](int, int) { return p.U; });
    set_all(rc, fl.veta, [&](int, int) { return p.V; });
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 4; ++i) fl.uxi_new(i, j) = p.f[j][i];
    advect_upwind(Component::u, s);

    // Expected new field, 0 outside i = 1..3, j = 1..3 for the difference stencil.
    float fn[5][5] = {};
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) fn[j][i] = p.expect_f[j - 1][i - 1];
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) {
            EXPECT_NEAR(fl.uxi_new(i, j), fn[j][i], 1e-6f) << p.name << " " << i << "," << j;
            EXPECT_NEAR(fl.gux(i, j), (fn[j][i + 1] - fn[j][i - 1]) * 2.0f, 1e-5f)
                << p.name << " " << i << "," << j;
            EXPECT_NEAR(fl.guy(i, j), (fn[j + 1][i] - fn[j - 1][i]) * 1.5f, 1e-5f)
                << p.name << " " << i << "," << j;
        }
    // Faces outside the range keep their values.
    for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(fl.uxi_new(0, j), p.f[j][0]);
        EXPECT_EQ(fl.uxi_new(4, j), p.f[j][4]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Upwind, ::testing::ValuesIn(kUpwindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Hand-computed: fx(2, 1) = (F*(3) − F*(1))/(2·dxi) with F* = [1, 0.2, 0] is −2;
// fy(2, 1) = F*(2, 2)/(2·deta) = 0.3 for the η step.
TEST(Upwind, HandComputedDerivatives) {
    Bench s = make_setup(4, 3, 0.1f);
    const RunConditions& rc = s.rc();
    FlowState& fl = *s.flow;
    set_all(rc, fl.uxi, [](int, int) { return 0.5f; });
    set_all(rc, fl.uxi_new, [](int i, int) { return i <= 1 ? 1.0f : 0.0f; });
    advect_upwind(Component::u, s);
    EXPECT_NEAR(fl.gux(1, 1), 0.4f, 1e-6f);
    EXPECT_NEAR(fl.gux(2, 1), -2.0f, 1e-6f);
    EXPECT_NEAR(fl.gux(3, 1), -0.4f, 1e-6f);
    EXPECT_NEAR(fl.guy(2, 1), 0.3f, 1e-6f);   // row 0 reads as zero
    EXPECT_NEAR(fl.guy(2, 2), 0.0f, 1e-6f);
    EXPECT_NEAR(fl.guy(2, 3), -0.3f, 1e-6f);  // row 4 reads as zero
}

// ---------------------------------------------------------------- gradients

// With uxi_new − uxi = α·ξ + β·η the derivatives grow by α and β on their
// ranges only: gux on i = 1..nx−1, j = 1..ny; guy on j = 2..ny−1.
TEST(Gradients, LinearChangeAddsItsSlopesOnTheRanges) {
    Bench s = make_setup(6, 5, 0.1f);
    const RunConditions& rc = s.rc();
    FlowState& fl = *s.flow;
    const float alpha = 2.0f, beta = -3.0f;
    const auto start = [](int i, int j) { return 0.1f * static_cast<float>(i * i + j); };
    const auto change = [&](int i, int j) {
        return alpha * static_cast<float>(i) * rc.dxi + beta * static_cast<float>(j) * rc.deta;
    };
    set_all(rc, fl.uxi, start);
    set_all(rc, fl.uxi_new, [&](int i, int j) { return start(i, j) + change(i, j); });
    set_all(rc, fl.veta, start);
    set_all(rc, fl.veta_new, [&](int i, int j) { return start(i, j) + change(i, j); });
    for (GridField* g : {&fl.gux, &fl.guy, &fl.gvx, &fl.gvy}) g->fill(7.0f);
    // Both axes in one pass, as the flow step makes it.
    update_gradients(rc, face_velocity(FaceAxis::xi, fl), face_velocity(FaceAxis::eta, fl));
    for (int j = 0; j <= rc.ny + 1; ++j)
        for (int i = 0; i <= rc.nx + 1; ++i) {
            const bool ux = i >= 1 && i <= rc.nx - 1 && j >= 1 && j <= rc.ny;
            const bool uy = i >= 1 && i <= rc.nx - 1 && j >= 2 && j <= rc.ny - 1;
            const bool vx = i >= 2 && i <= rc.nx - 1 && j >= 1 && j <= rc.ny - 1;
            const bool vy = i >= 1 && i <= rc.nx && j >= 1 && j <= rc.ny - 1;
            EXPECT_NEAR(fl.gux(i, j), ux ? 7.0f + alpha : 7.0f, 1e-4f) << i << "," << j;
            EXPECT_NEAR(fl.guy(i, j), uy ? 7.0f + beta : 7.0f, 1e-4f) << i << "," << j;
            EXPECT_NEAR(fl.gvx(i, j), vx ? 7.0f + alpha : 7.0f, 1e-4f) << i << "," << j;
            EXPECT_NEAR(fl.gvy(i, j), vy ? 7.0f + beta : 7.0f, 1e-4f) << i << "," << j;
        }
}

// Periodic mode: the end columns of the updated derivatives copy the interior.
TEST(Gradients, PeriodicCopies) {
    for (int jrep : {0, 1}) {
        Bench s = make_setup(8, 4, 0.1f, jrep);
        const RunConditions& rc = s.rc();
        FlowState& fl = *s.flow;
        // Change (i·dxi)²: ξ-derivative 2·i·dxi differs from column to column.
        const auto change = [&](int i, int j) {
            return static_cast<float>(i * i) * rc.dxi * rc.dxi + static_cast<float>(i * j) * rc.deta;
        };
        set_all(rc, fl.uxi_new, change);
        set_all(rc, fl.veta_new, change);
        for (const FaceAxis a : kFaceAxes) update_gradients(rc, face_velocity(a, fl));
        const int nx = rc.nx;
        for (const GridField* g : {&fl.gux, &fl.guy, &fl.gvx, &fl.gvy})
            for (int j = 1; j <= rc.ny - 1; ++j) {
                if (jrep == 1) {
                    EXPECT_EQ((*g)(0, j), (*g)(nx - 3, j));
                    EXPECT_EQ((*g)(1, j), (*g)(nx - 2, j));
                    EXPECT_EQ((*g)(nx - 1, j), (*g)(2, j));
                    EXPECT_EQ((*g)(nx, j), (*g)(3, j));
                } else {
                    EXPECT_EQ((*g)(0, j), 0.0f);
                }
            }
        if (jrep == 1) {
            EXPECT_NE(fl.gux(0, 2), fl.gux(2, 2));  // the copies are not trivial
        }
    }
}

// ---------------------------------------------------------------- dry faces

struct DryCase {
    float h_low, h_high;  // depth of the cell below / above the face index (L, R)
    float vel;
    bool cleared;
};

// hmin = 0.01: a depth equal to hmin is dry.
const DryCase kDryCases[] = {
    {0.005f, 1.0f, 0.3f, true},    // flow out of the dry cell L
    {0.005f, 1.0f, -0.3f, false},  // flow into it
    {1.0f, 0.01f, -0.3f, true},    // flow out of the dry cell R (h = hmin is dry)
    {1.0f, 0.01f, 0.3f, false},    // flow into it
    {0.0f, 0.005f, -0.3f, true},   // both dry
    {0.0f, 0.005f, 0.3f, true},
    {0.005f, 1.0f, 0.0f, false},   // no flow: kept with its derivatives
    {1.0f, 1.0f, 0.3f, false},     // both wet
};

class DryFace : public ::testing::TestWithParam<DryCase> {};

TEST_P(DryFace, ClearsVelocityAndDerivativesOnlyWhenDrainingADryCell) {
    const DryCase p = GetParam();
    for (Component c : {Component::u, Component::v}) {
        Bench s = make_setup(4, 3, 0.1f);
        const RunConditions& rc = s.rc();
        FlowState& fl = *s.flow;
        const int i = 2, j = 1;
        const int ir = c == Component::u ? i + 1 : i, jr = c == Component::u ? j : j + 1;
        fl.h(i, j) = p.h_low;
        fl.h(ir, jr) = p.h_high;
        set_all(rc, value(c, fl), [](int, int) { return 0.5f; });
        value(c, fl)(i, j) = p.vel;
        dx_of(c, fl).fill(2.0f);
        dy_of(c, fl).fill(3.0f);
        clear_dry_faces(rc, fl.h, face_velocity(axis_of(c), fl));
        EXPECT_EQ(value(c, fl)(i, j), p.cleared ? 0.0f : p.vel);
        EXPECT_EQ(dx_of(c, fl)(i, j), p.cleared ? 0.0f : 2.0f);
        EXPECT_EQ(dy_of(c, fl)(i, j), p.cleared ? 0.0f : 3.0f);
        // The other faces touching a dry cell carry +0.5: only outflow ones are cleared.
        int changed = 0;
        for (int jj = 1; jj <= j_last(c, rc); ++jj)
            for (int ii = 1; ii <= i_last(c, rc); ++ii)
                if (!(ii == i && jj == j) && value(c, fl)(ii, jj) != 0.5f) ++changed;
        const bool high_dry = p.h_high <= rc.hmin;
        // With +0.5 everywhere else, the face below the low cell carries water
        // into it and stays; the face beyond the high cell drains it when dry.
        if (c == Component::u) {
            EXPECT_EQ(fl.uxi_new(i - 1, j), 0.5f);
            EXPECT_EQ(fl.uxi_new(ir, jr), high_dry ? 0.0f : 0.5f);
            EXPECT_EQ(changed, high_dry ? 1 : 0);
        } else {
            EXPECT_EQ(fl.veta_new(ir, jr), high_dry ? 0.0f : 0.5f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DryFace, ::testing::ValuesIn(kDryCases));

}  // namespace
}  // namespace alluvia
