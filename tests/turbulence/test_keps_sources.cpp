// Source steps of k and ε: the point formulas against the equations they solve,
// and the row kernel that runs against the point formulas, cell by cell.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "support.hpp"
#include "turbulence/turbulence_closure.hpp"
#include "turbulence/turbulence_state.hpp"

namespace alluvia {
namespace {

constexpr float kDt = 0.05f, kC1e = 1.44f, kC2e = 1.92f;

// k, ε and the productions of one cell.
struct Point {
    float k, eps, pk, pkv, pev;
};

std::vector<Point> points() {
    std::vector<Point> p;
    for (const float k : {-1e-5f, 0.0f, 1e-9f, 1e-4f, 0.02f})
        for (const float eps : {0.0f, 1e-7f, 1e-3f, 50.0f})
            for (const float pk : {0.0f, 2e-4f}) p.push_back({k, eps, pk, 3e-5f, 7e-6f});
    return p;
}

// A positive k solves k_new = k + dt·(pk + pkv − ε·k_new/k) and then ε solves
// ε_new = ε + dt·(c1e·(ε/k)·pk + pev − c2e·(ε/k)·ε_new), both checked in the form
// new·(1 + dt·sink/old) = old + dt·gain, which holds to rounding however stiff
// the sink; neither turns negative. A k that is not positive takes the explicit
// step k + dt·(pk + pkv − ε).
// The select gives libm's fmin bit for bit, signed zeros and NaN included.
TEST(KEpsViscosity, MinimumSelectIsLibmFmin) {
    const real nan = std::nan("");
    // libm's own function, which the kernel called (the compiler's expansion of
    // std::fmin, where it makes one, may pick the other of two zeros).
#ifdef ALLUVIA_REAL_DOUBLE
    real (*volatile lib_fmin)(real, real) = ::fmin;
#else
    real (*volatile lib_fmin)(real, real) = ::fminf;
#endif
    const std::vector<real> values = {0.0f, -0.0f, 1.5f, -2.0f, 1e-30f, INFINITY, -INFINITY, nan};
    for (const real x : values)
        for (const real y : values) {
            const real a = fmin_select(x, y), b = lib_fmin(x, y);
            EXPECT_TRUE((std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0)
                << x << " " << y;
        }
}

TEST(KEpsSources, SolveTheirLinearisedImplicitEquations) {
    for (const Point& p : points()) {
        const double k = p.k, e = p.eps, dt = kDt;
        const double k_new = k_source_value(p.k, p.eps, p.pk, p.pkv, kDt);
        if (p.k <= 0.0f) {
            EXPECT_NEAR(k_new, k + dt * (p.pk + p.pkv - e), 1e-6 * (std::fabs(k) + dt * e) + 1e-12);
            continue;
        }
        const double k_gain = k + dt * (p.pk + p.pkv);
        EXPECT_GE(k_new, 0.0) << "a large dissipation cannot make k negative";
        EXPECT_NEAR(k_new * (1.0 + dt * e / k), k_gain, 1e-6 * k_gain) << p.k << " " << p.eps;
        const double e_new = eps_source_value(p.k, p.eps, p.pk, p.pev, kDt, kC1e, kC2e);
        const double e_gain = e + dt * (kC1e * e / k * p.pk + p.pev);
        EXPECT_GE(e_new, 0.0);
        EXPECT_NEAR(e_new * (1.0 + dt * kC2e * e / k), e_gain, 1e-6 * e_gain) << p.k << " " << p.eps;
    }
}

// On a tiny grid whose cells hold the points, each with a wet, a dry and an
// obstacle cell, the row kernel takes the point formulas' values to the bit,
// 0 in dry cells and obstacles and ε = 0 where k is not positive.
TEST(KEpsSources, RowKernelTakesThePointValuesOrItsCutOffs) {
    const std::vector<Point> pts = points();
    const int nx = 3, ny = static_cast<int>(pts.size());  // column 1 wet, 2 dry, 3 obstacle
    test::SmallGrid sg = test::make_rect_grid(nx, ny, 1.0f, 1.0f);
    RunConditions& rc = sg.rc;
    rc.dt = kDt;
    rc.c1e = kC1e;
    rc.c2e = kC2e;
    rc.hmin = 0.01f;
    auto turb = std::make_unique<Turbulence>();
    auto h = std::make_unique<GridField>();
    for (int j = 1; j <= ny; ++j) {
        const Point& p = pts[static_cast<std::size_t>(j - 1)];
        for (int i = 1; i <= nx; ++i) {
            turb->k.f(i, j) = p.k;
            turb->eps.f(i, j) = p.eps;
            turb->pk(i, j) = p.pk;
            turb->pkv(i, j) = p.pkv;
            turb->pev(i, j) = p.pev;
            (*h)(i, j) = i == 2 ? rc.hmin : 0.4f;
        }
        sg.grid->obst(3, j) = 1;
    }
    turb->k.f_new.fill(-1.0f);
    turb->eps.f_new.fill(-1.0f);
    keps_source_step(rc, *sg.grid, *h, *turb);
    for (int j = 1; j <= ny; ++j) {
        const Point& p = pts[static_cast<std::size_t>(j - 1)];
        const real k_new = k_source_value(p.k, p.eps, p.pk, p.pkv, kDt);
        const real e_new =
            p.k > 0.0f ? eps_source_value(p.k, p.eps, p.pk, p.pev, kDt, kC1e, kC2e) : real(0);
        EXPECT_EQ(turb->k.f_new(1, j), k_new) << j;
        EXPECT_EQ(turb->eps.f_new(1, j), e_new) << j;
        for (int i : {2, 3}) {
            EXPECT_EQ(turb->k.f_new(i, j), 0.0f) << i << "," << j;
            EXPECT_EQ(turb->eps.f_new(i, j), 0.0f) << i << "," << j;
        }
    }
}

}  // namespace
}  // namespace alluvia
