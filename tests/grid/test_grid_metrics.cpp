/*
 * Compares the geometry computed by grid_metrics with closed forms on rectangular, sheared,
 * irregular and annular grids. Each test sets the grid sizes and fills the nodes first, because
 * the results depend on both; the computational square has steps Δξ = 1/nx and Δη = 1/ny. Lengths,
 * inverse lengths, cell and node metrics and the face coefficients are checked over their own
 * index ranges, including ends, ghosts and entries that must stay zero. Further tests reuse one
 * Geometry for another grid, recompute single node lines and compare them with a full pass, and
 * check the bytes and failures of write_metrics.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>
#include <algorithm>

#include "common/fatal.hpp"
#include "grid/grid_metrics.hpp"
#include "support.hpp"

namespace alluvia {
namespace {

using test::Bytes;
using test::ScratchDir;

// Uses a new Geometry for each call, so no value from an earlier grid can make a check pass. Tests
// about leftovers call grid_metrics on their own object instead.
std::unique_ptr<Geometry> metrics_of(const RunConditions& rc, const GridFields& g) {
    auto geo = std::make_unique<Geometry>();
    grid_metrics(rc, g, *geo);
    return geo;
}

// The steps divide a unit square: nx = 4 gives dxi = 0.25. The centre row uses integer division,
// so ny = 3 gives jc = 1 and ny = 1 gives 0. A jrep of 1 makes the grid periodic along ξ.
void set_sizes(RunConditions& rc, int nx, int ny, int jrep = 0) {
    rc.nx = nx;
    rc.ny = ny;
    rc.dxi = 1.0f / static_cast<real>(nx);
    rc.deta = 1.0f / static_cast<real>(ny);
    rc.jc = ny / 2;
    rc.jrep = jrep;
}

// Annular sector: node (i, j) at radius r0 + w·j/ny and angle th0 − th·i/nx
// (angle falling downstream, so that ξ, η form a right-handed frame).
struct Polar {
    int nx, ny;
    double r0, w, th0, th;
    // Positive step of one cell, although the angle itself falls with i.
    double dth() const { return th / nx; }
    // Takes a fractional index, so theta(i − 0.5) is the mid angle of cell i; radius does the same
    // across the channel.
    double theta(double i) const { return th0 - th * i / nx; }
    double radius(double j) const { return r0 + w * j / ny; }
};

// Calls set_sizes without jrep, which resets it to 0. A periodic case has to set rc.jrep after
// this call.
void fill_polar(const Polar& p, RunConditions& rc, GridFields& g) {
    set_sizes(rc, p.nx, p.ny);
    for (int j = 0; j <= p.ny; ++j)
        for (int i = 0; i <= p.nx; ++i) {
            g.x(i, j) = static_cast<real>(p.radius(j) * std::cos(p.theta(i)));
            g.y(i, j) = static_cast<real>(p.radius(j) * std::sin(p.theta(i)));
        }
}

// The added 1e-9 keeps the tolerance from shrinking to nothing when the expected value is zero.
void expect_rel(double expected, real actual, double rel, const char* what, int i, int j) {
    EXPECT_NEAR(actual, expected, rel * std::fabs(expected) + 1e-9)
        << what << " at (" << i << ", " << j << ")";
}

TEST(GridMetrics, RectangularGridHasScaledIdentityMetrics) {
    struct Case { int nx, ny; real a, b; };
    for (const Case c : {Case{4, 3, 0.5f, 2.0f}, Case{3, 5, 1.25f, 0.25f}}) {
        auto s = test::make_rect_grid(c.nx, c.ny, c.a, c.b);
        auto geo = metrics_of(s.rc, *s.grid);
        const double dxi = 1.0 / c.nx, deta = 1.0 / c.ny, a = c.a, b = c.b;
        const double tol = 2e-6;
        // Segment (i, j) joins nodes i − 1 and i on row j, so i starts at 1 while j covers both
        // banks. For a = 0.5 and nx = 4, rxi is 0.25/0.5 = 0.5.
        for (int j = 0; j <= c.ny; ++j)
            for (int i = 1; i <= c.nx; ++i) {
                expect_rel(a, geo->ds(i, j), tol, "ds", i, j);
                expect_rel(dxi / a, geo->rxi(i, j), tol, "rxi", i, j);
            }
        for (int j = 1; j <= c.ny; ++j)
            for (int i = 0; i <= c.nx; ++i) {
                expect_rel(b, geo->dn(i, j), tol, "dn", i, j);
                expect_rel(deta / b, geo->ret(i, j), tol, "ret", i, j);
                expect_rel(dxi / a, geo->rxi_u(i, j), tol, "rxi_u", i, j);
            }
        for (int i = 1; i <= c.nx; ++i)
            for (int j = 0; j <= c.ny; ++j) {
                expect_rel(deta / b, geo->ret_v(i, j), tol, "ret_v", i, j);
                // Inside, dnc spans two neighbouring cell centres, a full b. At a bank it spans
                // the centre and the bank, half of that: 1.0 instead of 2.0 in the first case.
                const double dnc = (j == 0 || j == c.ny) ? b / 2 : b;
                expect_rel(dnc, geo->dnc(i, j), tol, "dnc", i, j);
            }
        for (int j = 1; j <= c.ny; ++j)
            for (int i = 1; i <= c.nx; ++i) {
                // A derivative by ξ covers the whole grid length: 0.5/0.25 = 2, which is four
                // cells of 0.5. The value sj is the inverse Jacobian, here (1/4 · 1/3)/(0.5 · 2) =
                // 1/12.
                expect_rel(a / dxi, geo->x_xi(i, j), tol, "x_xi", i, j);
                expect_rel(b / deta, geo->y_et(i, j), tol, "y_et", i, j);
                EXPECT_EQ(geo->x_et(i, j), 0.0f);
                EXPECT_EQ(geo->y_xi(i, j), 0.0f);
                expect_rel(dxi * deta / (a * b), geo->sj(i, j), tol, "sj", i, j);
                expect_rel(dxi / a, geo->xi_x(i, j), tol, "xi_x", i, j);
                expect_rel(deta / b, geo->et_y(i, j), tol, "et_y", i, j);
                EXPECT_LT(std::fabs(geo->cos_xe(i, j)), real(1e-6));
                EXPECT_GT(geo->cos_xe(i, j), -real(1e-6));
            }
        for (int j = 0; j <= c.ny; ++j)
            for (int i = 0; i <= c.nx; ++i) {
                expect_rel(dxi * deta / (a * b), geo->sj_node(i, j), tol, "sj_node", i, j);
                expect_rel(dxi / a, geo->xi_x_node(i, j), tol, "xi_x_node", i, j);
                expect_rel(deta / b, geo->et_y_node(i, j), tol, "et_y_node", i, j);
                EXPECT_EQ(geo->xi_y_node(i, j), 0.0f);
                EXPECT_EQ(geo->et_x_node(i, j), 0.0f);
            }
        // Dyadic spacings keep every derivative exact: the curvature terms vanish exactly.
        for (int k = 0; k < 6; ++k)
            for (int j = 0; j <= c.ny + 1; ++j)
                for (int i = 0; i <= c.nx + 1; ++i)
                    ASSERT_EQ(geo->quad_coef[static_cast<std::size_t>(k)](i, j), 0.0f)
                        << "quad_coef " << k << " at (" << i << ", " << j << ")";
        // Face ranges of the gradient sets: u-faces 1..nx−1 × 1..ny, v-faces 2..nx−1 × 1..ny−1.
        for (int j = 0; j <= c.ny + 1; ++j)
            for (int i = 0; i <= c.nx + 1; ++i) {
                const bool u_in = i >= 1 && i <= c.nx - 1 && j >= 1 && j <= c.ny;
                // The v-range starts at i = 2, one column later than the u-range, and excludes
                // both banks. Entries outside either range must be zero, not merely unused.
                const bool v_in = i >= 2 && i <= c.nx - 1 && j >= 1 && j <= c.ny - 1;
                if (u_in) {
                    expect_rel(dxi * dxi / (a * a), geo->grad_coef[0](i, j), tol, "g0", i, j);
                    EXPECT_EQ(geo->grad_coef[1](i, j), 0.0f);
                } else {
                    EXPECT_EQ(geo->grad_coef[0](i, j), 0.0f) << i << ", " << j;
                }
                if (v_in) {
                    EXPECT_EQ(geo->grad_coef[2](i, j), 0.0f);
                    expect_rel(deta * deta / (b * b), geo->grad_coef[3](i, j), tol, "g3", i, j);
                } else {
                    EXPECT_EQ(geo->grad_coef[3](i, j), 0.0f) << i << ", " << j;
                }
            }
    }
}

TEST(GridMetrics, ShearedGridMatchesTheInverseOfTheAffineMap) {
    // x = a·nx·ξ + t·b·ny·η, y = b·ny·η: parallelogram cells with grid lines at
    // cos = t/√(1 + t²).
    const int nx = 4, ny = 3;
    // Along η the grid lines lean by t, so their cosine with the ξ lines is 0.6/√1.36, about
    // 0.5145.
    const double a = 1.5, b = 0.75, t = 0.6;
    RunConditions rc;
    set_sizes(rc, nx, ny);
    auto g = std::make_unique<GridFields>();
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            g->x(i, j) = static_cast<real>(a * i + t * b * j);
            g->y(i, j) = static_cast<real>(b * j);
        }
    auto geo = metrics_of(rc, *g);
    const double dxi = 1.0 / nx, deta = 1.0 / ny;
    // Jacobian matrix [[a/dxi, t·b/deta], [0, b/deta]] and its inverse.
    const double det = (a / dxi) * (b / deta);
    // In numbers, the matrix is [[6, 1.35], [0, 2.25]] with determinant 13.5, so xi_x = 0.1667,
    // xi_y = −0.1 and et_y = 0.4444.
    const double xi_x = (b / deta) / det, xi_y = -(t * b / deta) / det;
    const double et_x = 0.0, et_y = (a / dxi) / det;
    const double tol = 2e-5;
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            expect_rel(t * b / deta, geo->x_et(i, j), tol, "x_et", i, j);
            expect_rel(1.0 / det, geo->sj(i, j), tol, "sj", i, j);
            expect_rel(xi_x, geo->xi_x(i, j), tol, "xi_x", i, j);
            expect_rel(xi_y, geo->xi_y(i, j), tol, "xi_y", i, j);
            EXPECT_NEAR(geo->et_x(i, j), et_x, 1e-6);
            expect_rel(et_y, geo->et_y(i, j), tol, "et_y", i, j);
            expect_rel(t / std::sqrt(1.0 + t * t), geo->cos_xe(i, j), 1e-5, "cos_xe", i, j);
        }
    // An affine map has the same derivatives everywhere, so the one-sided differences at the
    // border nodes must agree with the central ones inside.
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            expect_rel(xi_y, geo->xi_y_node(i, j), tol, "xi_y_node", i, j);
            expect_rel(1.0 / det, geo->sj_node(i, j), tol, "sj_node", i, j);
        }
    // u-face (2, 2): ξx² + ξy² and ξx·ηx + ξy·ηy of the constant metrics.
    expect_rel(xi_x * xi_x + xi_y * xi_y, geo->grad_coef[0](2, 2), tol, "g0", 2, 2);
    // Because et_x is zero, the product of the two gradients reduces to xi_y·et_y = −0.0444. It
    // appears in both the u-face and the v-face set.
    expect_rel(xi_y * et_y, geo->grad_coef[1](2, 2), tol, "g1", 2, 2);
    expect_rel(xi_y * et_y, geo->grad_coef[2](2, 2), tol, "g2", 2, 2);
    expect_rel(et_y * et_y, geo->grad_coef[3](2, 2), tol, "g3", 2, 2);
    // The second derivatives of the map are zero, but steps such as 0.6 · 0.75 have no exact
    // binary form, so the terms are small rather than exactly zero as in the rectangular test.
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(geo->quad_coef[static_cast<std::size_t>(k)](2, 1), 0.0f, 1e-4) << k;
}

TEST(GridMetrics, GridLineCosineIsIndependentOfTheGridOrientation) {
    // A sheared grid rotated through every quadrant (90° puts the ξ lines vertical).
    const int nx = 3, ny = 2;
    const double t = -0.8;
    // At 90° and 270° x barely changes along ξ, so a cosine derived from the slope dy/dx would
    // break down there.
    for (double deg : {0.0, 90.0, 150.0, 200.0, 270.0, 330.0}) {
        const double rot = deg * 3.14159265358979 / 180.0;
        RunConditions rc;
        set_sizes(rc, nx, ny);
        auto g = std::make_unique<GridFields>();
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                // Sheared coordinates before rotation. Rotation keeps angles, so each case expects
                // the same −0.8/√1.64, about −0.625, sign included.
                const double u = 1.0 * i + t * j, v = 1.0 * j;
                g->x(i, j) = static_cast<real>(u * std::cos(rot) - v * std::sin(rot));
                g->y(i, j) = static_cast<real>(u * std::sin(rot) + v * std::cos(rot));
            }
        auto geo = metrics_of(rc, *g);
        for (int j = 1; j <= ny; ++j)
            for (int i = 1; i <= nx; ++i)
                EXPECT_NEAR(geo->cos_xe(i, j), t / std::sqrt(1.0 + t * t), 1e-5)
                    << deg << " deg, cell " << i << ", " << j;
    }
}

TEST(GridMetrics, SingleCellRowHasNoCrossStreamCurvatureTerm) {
    // One cell row of a sector: no η-variation of x_η, y_η can be measured.
    const Polar p{6, 1, 10.0, 2.0, 1.2, 0.3};
    RunConditions rc;
    auto g = std::make_unique<GridFields>();
    fill_polar(p, rc, *g);
    auto geo = metrics_of(rc, *g);
    for (int i = 1; i <= p.nx - 1; ++i) {
        // This term needs a difference between two cell rows and is zero without a second one. The
        // mixed term next to it needs just the change along ξ and stays near 2w/r = 4/11.
        EXPECT_EQ(geo->quad_coef[2](i, 1), 0.0f) << i;
        EXPECT_NE(geo->quad_coef[1](i, 1), 0.0f) << i;
        EXPECT_TRUE(std::isfinite(geo->grad_coef[0](i, 1))) << i;
    }
    // With a single row both faces are banks, yet dnc is 0 here, not half a cell as on grids with
    // more rows.
    EXPECT_EQ(geo->dnc(3, 0), 0.0f);
    EXPECT_EQ(geo->dnc(3, 1), 0.0f);
}

TEST(GridMetrics, JacobianTimesCellAreaIsTheComputationalCellArea) {
    // Irregular quadrilaterals: 1/sj = area/(Δξ·Δη) for any quadrilateral.
    const int nx = 5, ny = 4;
    RunConditions rc;
    set_sizes(rc, nx, ny);
    auto g = std::make_unique<GridFields>();
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            g->x(i, j) = static_cast<real>(2.0 * i + 0.3 * std::sin(1.7 * i + 0.9 * j) + 0.4 * j);
            g->y(i, j) = static_cast<real>(1.0 * j + 0.2 * std::cos(1.1 * i * j) + 0.1 * i);
        }
    auto geo = metrics_of(rc, *g);
    // Reads the stored nodes back, so the reference area uses the same rounded coordinates as the
    // metrics.
    auto px = [&](int i, int j) { return static_cast<double>(g->x(i, j)); };
    auto py = [&](int i, int j) { return static_cast<double>(g->y(i, j)); };
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            // Shoelace over the corners (i−1,j−1), (i,j−1), (i,j), (i−1,j).
            const int ci[4] = {i - 1, i, i, i - 1}, cj[4] = {j - 1, j - 1, j, j};
            double area2 = 0.0;
            // The corners run counter-clockwise, so the sum is twice the area with a positive
            // sign. The identity holds for any quadrilateral because corner-averaged derivatives
            // are the lines joining the midpoints of opposite edges, whose cross product is the
            // area.
            for (int k = 0; k < 4; ++k) {
                const int n = (k + 1) % 4;
                area2 += px(ci[k], cj[k]) * py(ci[n], cj[n]) - px(ci[n], cj[n]) * py(ci[k], cj[k]);
            }
            const double area = area2 / 2.0;
            // With nx = 5 and ny = 4 the product must be 0.2 · 0.25 = 0.05 in each cell, whatever
            // its shape.
            EXPECT_NEAR(geo->sj(i, j) * area, rc.dxi * rc.deta, 1e-5 * rc.dxi * rc.deta)
                << i << ", " << j;
            // Cell metrics invert the cell derivatives.
            EXPECT_NEAR(geo->xi_x(i, j) * geo->x_xi(i, j) + geo->xi_y(i, j) * geo->y_xi(i, j),
                        1.0, 1e-5);
            EXPECT_NEAR(geo->et_x(i, j) * geo->x_xi(i, j) + geo->et_y(i, j) * geo->y_xi(i, j),
                        0.0, 1e-5);
        }
}

TEST(GridMetrics, AnnularSectorMatchesPolarDerivatives) {
    const Polar p{6, 4, 10.0, 2.0, 1.2, 0.3};
    RunConditions rc;
    auto g = std::make_unique<GridFields>();
    fill_polar(p, rc, *g);
    auto geo = metrics_of(rc, *g);
    // Half the angle of one cell, 0.3/6/2 = 0.025.
    const double dxi = 1.0 / p.nx, h = p.dth() / 2.0;
    const double tol = 2e-5;
    // Corner averages of chords: along ξ 2·r·sin(Δθ/2) at the mid angle, along η w·cos(Δθ/2).
    for (int j = 1; j <= p.ny; ++j)
        for (int i = 1; i <= p.nx; ++i) {
            const double rc_ = p.radius(j - 0.5), tc = p.theta(i - 0.5);
            // The two sides of the cell lie at tc + h and tc − h, and cos(tc − h) − cos(tc + h) =
            // 2·sin(tc)·sin(h). The sign is positive because the angle falls downstream.
            const double x_xi = 2.0 * rc_ * std::sin(tc) * std::sin(h) / dxi;
            const double y_xi = -2.0 * rc_ * std::cos(tc) * std::sin(h) / dxi;
            // The row height w/ny divided by Δη = 1/ny leaves w, so ny drops out. The factor
            // cos(h) comes from averaging the two radial sides.
            const double x_et = p.w * std::cos(tc) * std::cos(h);
            const double y_et = p.w * std::sin(tc) * std::cos(h);
            expect_rel(x_xi, geo->x_xi(i, j), tol, "x_xi", i, j);
            expect_rel(y_xi, geo->y_xi(i, j), tol, "y_xi", i, j);
            expect_rel(x_et, geo->x_et(i, j), tol, "x_et", i, j);
            expect_rel(y_et, geo->y_et(i, j), tol, "y_et", i, j);
            // This is x_xi·y_et − x_et·y_xi; the mid angle disappears through sin² + cos² = 1, so
            // the cells of one row share a Jacobian.
            const double jac = 2.0 * rc_ * p.w * std::sin(h) * std::cos(h) / dxi;
            expect_rel(1.0 / jac, geo->sj(i, j), tol, "sj", i, j);
            expect_rel(y_et / jac, geo->xi_x(i, j), tol, "xi_x", i, j);
            expect_rel(x_xi / jac, geo->et_y(i, j), tol, "et_y", i, j);
            // The radial edge midpoint and the arc chord midpoint are perpendicular.
            EXPECT_NEAR(geo->cos_xe(i, j), 0.0f, 2e-5) << i << ", " << j;
        }
    // Nodes: central differences inside, one-sided at the ends.
    for (int j = 0; j <= p.ny; ++j)
        for (int i = 0; i <= p.nx; ++i) {
            const double r = p.radius(j), th = p.theta(i);
            double x_xi, y_xi;
            // End nodes have a neighbour on one side, so their derivative is that of the first or
            // last chord, taken at its mid angle. Interior nodes span two cells, which turns
            // sin(h) into sin(Δθ) at the node's own angle.
            if (i == 0 || i == p.nx) {
                const double tm = (i == 0) ? p.theta(0.5) : p.theta(p.nx - 0.5);
                x_xi = 2.0 * r * std::sin(tm) * std::sin(h) / dxi;
                y_xi = -2.0 * r * std::cos(tm) * std::sin(h) / dxi;
            } else {
                x_xi = r * std::sin(th) * std::sin(p.dth()) / dxi;
                y_xi = -r * std::cos(th) * std::sin(p.dth()) / dxi;
            }
            // Radial grid lines are straight and evenly divided, so one-sided and central
            // differences across the channel agree, and the banks need no separate case.
            const double x_et = p.w * std::cos(th), y_et = p.w * std::sin(th);
            const double jac = x_xi * y_et - x_et * y_xi;
            expect_rel(1.0 / jac, geo->sj_node(i, j), tol, "sj_node", i, j);
            expect_rel(y_et / jac, geo->xi_x_node(i, j), tol, "xi_x_node", i, j);
            expect_rel(-x_et / jac, geo->xi_y_node(i, j), tol, "xi_y_node", i, j);
            expect_rel(-y_xi / jac, geo->et_x_node(i, j), tol, "et_x_node", i, j);
            expect_rel(x_xi / jac, geo->et_y_node(i, j), tol, "et_y_node", i, j);
        }
}

TEST(GridMetrics, FaceCoefficientsApproachPolarChristoffelSymbols) {
    // Fine sector: the face coefficients approach the continuum values
    // |∇ξ|² = 1/(rΘ)², |∇η|² = 1/w², Γ^ξ_ξη = w/r, Γ^η_ξξ = −rΘ²/w, all others 0.
    const Polar p{40, 8, 20.0, 4.0, 1.0, 0.8};
    RunConditions rc;
    auto g = std::make_unique<GridFields>();
    fill_polar(p, rc, *g);
    auto geo = metrics_of(rc, *g);
    const double tol = 0.01;
    for (int j : {1, 4, 8}) {  // u-face on node line 20, rows 1..ny incl. one-sided ends
        const int i = 20;
        const double r = p.radius(j - 0.5);
        // For j = 4 the face radius is 21.75, which gives 1/(21.75² · 0.64), about 0.0033. The
        // cross term is judged against this size, since a fixed tolerance could exceed the value
        // itself.
        const double ref_xi = 1.0 / (r * r * p.th * p.th);
        expect_rel(ref_xi, geo->grad_coef[0](i, j), tol, "g0", i, j);
        EXPECT_NEAR(geo->grad_coef[1](i, j), 0.0, 1e-3 * ref_xi);
        EXPECT_NEAR(geo->quad_coef[0](i, j), 0.0, 1e-3);
        // The mixed derivative occurs twice in the sum over both directions, so the stored
        // coefficient holds 2w/r, here 8/21.75 = 0.368, and not the single symbol w/r.
        expect_rel(2.0 * p.w / r, geo->quad_coef[1](i, j), tol, "q1", i, j);
        EXPECT_NEAR(geo->quad_coef[2](i, j), 0.0, 1e-3);
    }
    // Row 8 is the bank and lies outside the v-range, so 7 is the last row. For j = 4 the radius
    // is 22, giving −22 · 0.64/4 = −3.52 for the ξξ term.
    for (int j : {1, 4, 7}) {  // v-face on node row j
        const int i = 20;
        const double r = p.radius(j);
        expect_rel(1.0 / (p.w * p.w), geo->grad_coef[3](i, j), tol, "g3", i, j);
        EXPECT_NEAR(geo->grad_coef[2](i, j), 0.0, 1e-3 / (p.w * p.w));
        expect_rel(-r * p.th * p.th / p.w, geo->quad_coef[3](i, j), tol, "q3", i, j);
        EXPECT_NEAR(geo->quad_coef[4](i, j), 0.0, 1e-3);
        EXPECT_NEAR(geo->quad_coef[5](i, j), 0.0, 1e-3);
    }
}

TEST(GridMetrics, CoincidentNodesGiveTheMinimumSegment) {
    auto s = test::make_rect_grid(3, 2, 1.0f, 1.0f);
    GridFields& g = *s.grid;
    // The segment now has zero length. Its stored length is raised to 0.001 m, and the inverse
    // uses that same value, so rxi is (1/3)/0.001, about 333, and not infinite.
    g.x(2, 1) = g.x(1, 1);  // ξ-segment (2, 1) collapses
    g.y(2, 1) = g.y(1, 1);
    g.x(0, 2) = 0.0f;        // η-segment (0, 2) collapses onto node (0, 1)
    g.y(0, 2) = g.y(0, 1);
    // Must follow the move of node (2, 1), whose new x it reads. The segment is longer than the
    // minimum and has to keep its own length.
    g.x(3, 1) = g.x(2, 1) + real(0.0015);  // ξ-segment (3, 1) of 0.0015 m stays
    auto geo = metrics_of(s.rc, g);
    EXPECT_EQ(geo->ds(2, 1), real(0.001));
    EXPECT_EQ(geo->rxi(2, 1), s.rc.dxi / real(0.001));
    EXPECT_EQ(geo->dn(0, 2), real(0.001));
    EXPECT_EQ(geo->ret(0, 2), s.rc.deta / real(0.001));
    EXPECT_NEAR(geo->ds(3, 1), real(0.0015), real(1e-7));
}

TEST(GridMetrics, GhostJacobiansFollowThePeriodOrTheNeighbour) {
    const int nx = 8, ny = 3;
    for (int jrep : {0, 1}) {
        RunConditions rc;
        set_sizes(rc, nx, ny, jrep);
        auto g = std::make_unique<GridFields>();
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                // Cell i is 1 + 0.1·(2i − 1) long, so each column has its own Jacobian and a ghost
                // copied from a wrong column is noticed.
                g->x(i, j) = static_cast<real>(i + 0.1 * i * i);  // cell length grows with i
                g->y(i, j) = static_cast<real>(j * (1.0 + 0.05 * j));
            }
        auto geo = metrics_of(rc, *g);
        const GridField& sj = geo->sj;
        // Confirms that periodic and non-periodic ghosts have different sources; if they were
        // equal, the checks below could not tell the two rules apart.
        ASSERT_NE(sj(nx - 3, 2), sj(1, 2));
        ASSERT_NE(sj(4, 2), sj(nx, 2));
        for (int j = 1; j <= ny; ++j) {
            if (jrep == 1) {
                // The period is nx − 3 = 5 cells: ghost column 0 repeats column 5, and ghost
                // column 9 repeats column 4.
                EXPECT_EQ(sj(0, j), sj(nx - 3, j));
                EXPECT_EQ(sj(nx + 1, j), sj(4, j));
            } else {
                EXPECT_EQ(sj(0, j), sj(1, j));
                EXPECT_EQ(sj(nx + 1, j), sj(nx, j));
            }
        }
        // The range includes both ghost columns, so the corners are covered: a ghost row copies
        // its neighbour row after the ghost columns have their values.
        for (int i = 0; i <= nx + 1; ++i) {
            EXPECT_EQ(sj(i, 0), sj(i, 1)) << "jrep " << jrep << " i " << i;
            EXPECT_EQ(sj(i, ny + 1), sj(i, ny)) << "jrep " << jrep << " i " << i;
        }
        EXPECT_EQ(sj(0, 0), jrep == 1 ? sj(nx - 3, 1) : sj(1, 1));
    }
}

TEST(GridMetrics, RecomputingOnASmallerGridLeavesNoStaleValues) {
    auto big = test::make_rect_grid(6, 4, 1.0f, 1.0f);
    auto small = test::make_rect_grid(3, 2, 1.0f, 1.0f);
    auto geo = std::make_unique<Geometry>();
    grid_metrics(big.rc, *big.grid, *geo);
    // Confirms that the large grid did write these entries; otherwise the zeros expected after the
    // second pass would prove nothing.
    ASSERT_NE(geo->grad_coef[0](3, 1), 0.0f);
    ASSERT_NE(geo->grad_coef[3](2, 2), 0.0f);
    grid_metrics(small.rc, *small.grid, *geo);
    EXPECT_EQ(geo->grad_coef[0](3, 1), 0.0f);  // u-face i = nx is outside the range
    EXPECT_EQ(geo->grad_coef[3](2, 2), 0.0f);  // v-face j = ny is outside the range
    // Column 4 lies beyond nx = 3 and was filled by the larger grid, so each pass has to clear
    // what its own ranges do not cover.
    EXPECT_EQ(geo->ds(4, 1), 0.0f);
    EXPECT_EQ(geo->x_xi(4, 3), 0.0f);
    EXPECT_EQ(geo->xi_x_node(5, 4), 0.0f);
    EXPECT_EQ(geo->cos_xe(3, 3), 0.0f);
    EXPECT_EQ(geo->sj(5, 2), 0.0f);
    EXPECT_EQ(geo->sj(4, 2), geo->sj(3, 2));  // ghost column nx+1 of the small grid
}

// nx = 2, ny = 1; node x = X(i) + j with X = 0, 1, 3, y = 2j.
std::unique_ptr<GridFields> tiny_grid(RunConditions& rc) {
    set_sizes(rc, 2, 1);
    auto g = std::make_unique<GridFields>();
    // Unequal cells of length 1 and 2 give a different ξ-derivative at each node. With dxi = 0.5
    // the cells have 2 and 4, and the middle node has (3 − 0)/1 = 3.
    const real X[3] = {0.0f, 1.0f, 3.0f};
    for (int j = 0; j <= 1; ++j)
        for (int i = 0; i <= 2; ++i) {
            g->x(i, j) = X[i] + static_cast<real>(j);
            g->y(i, j) = 2.0f * static_cast<real>(j);
        }
    return g;
}

TEST(GridMetrics, MetricsFileHoldsCellDerivativesThenNodeMetrics) {
    ScratchDir dir("metrics");
    RunConditions rc;
    auto g = tiny_grid(rc);
    auto geo = std::make_unique<Geometry>();
    std::FILE* f = std::fopen((dir / "metrics.d").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    grid_metrics(rc, *g, *geo);
    write_metrics(rc, *geo, f);  // closes f

    Bytes e;
    // The file starts directly with nx and ny as 32-bit integers, without the byte counts that
    // frame grid file records.
    e.i32(2).i32(1);
    // Cells (1, 1), (2, 1): x_xi, x_et, y_xi, y_et.
    e.f32(2.0f).f32(1.0f).f32(0.0f).f32(2.0f);
    e.f32(4.0f).f32(1.0f).f32(0.0f).f32(2.0f);
    // Nodes, i outer, j inner: node x_ξ = 2 (forward), 3 (central), 4 (backward),
    // x_η = 1, y_ξ = 0, y_η = 2; Jacobian determinant 2·x_ξ.
    const real sj[3] = {0.25f, 1.0f / 6.0f, 0.125f};
    const real xxi[3] = {2.0f, 3.0f, 4.0f};
    // The four values per node are y_η, −x_η, −y_ξ and x_ξ, each times sj. The third is written as
    // −0.0 because the comparison is by bytes, where the sign of zero counts.
    for (int i = 0; i <= 2; ++i)
        for (int j = 0; j <= 1; ++j)
            e.f32(2.0f * sj[i]).f32(-1.0f * sj[i]).f32(-0.0f).f32(xxi[i] * sj[i]);
    const auto bytes = test::read_bytes(dir / "metrics.d");
    // 8 bytes of sizes, 16 for each of 2 cells and 16 for each of 6 nodes make 136.
    ASSERT_EQ(bytes.size(), 8u + 16u * 2u + 16u * 6u);
    EXPECT_EQ(bytes, e.b);
}

TEST(GridMetrics, MetricsFileLengthFollowsTheGridSize) {
    ScratchDir dir("metrics-len");
    auto s = test::make_rect_grid(5, 3, 1.0f, 0.5f);
    auto geo = std::make_unique<Geometry>();
    std::FILE* f = std::fopen((dir / "metrics.d").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    grid_metrics(s.rc, *s.grid, *geo);
    write_metrics(s.rc, *geo, f);
    // For 5 × 3 cells and 6 × 4 nodes this is 8 + 240 + 384 = 632 bytes.
    EXPECT_EQ(std::filesystem::file_size(dir / "metrics.d"), 8u + 16u * 5u * 3u + 16u * 6u * 4u);
}

TEST(GridMetrics, RecomputingTouchesNoFile) {
    ScratchDir dir("metrics-keep");
    // The text would be lost if grid_metrics opened the file for writing. Output happens in
    // write_metrics alone, so recomputing during a run leaves an earlier file as it was.
    test::write_text(dir / "metrics.d", "keep");
    RunConditions rc;
    auto g = tiny_grid(rc);
    auto geo = std::make_unique<Geometry>();
    test::WorkIn here(dir.path);
    grid_metrics(rc, *g, *geo);
    EXPECT_EQ(test::read_text(dir / "metrics.d"), "keep");
    // Cell 2 runs from x = 1 to 3 over dxi = 0.5, hence 4. The second pass must give the same
    // value and not add to the first.
    EXPECT_EQ(geo->x_xi(2, 1), 4.0f);
    grid_metrics(rc, *g, *geo);
    EXPECT_EQ(geo->x_xi(2, 1), 4.0f);
}

TEST(GridMetrics, FailedMetricsWriteEndsTheRun) {
    RunConditions rc;
    auto g = tiny_grid(rc);
    auto geo = std::make_unique<Geometry>();
    grid_metrics(rc, *g, *geo);
    EXPECT_THROW(write_metrics(rc, *geo, nullptr), FatalError);

    ScratchDir dir("metrics-fail");
    // The file has to exist before it can be opened for reading; writing through that read-only
    // stream then fails.
    test::write_text(dir / "metrics.d", "");
    std::FILE* ro = std::fopen((dir / "metrics.d").c_str(), "rb");  // not writable
    ASSERT_NE(ro, nullptr);
    grid_metrics(rc, *g, *geo);
    EXPECT_THROW(write_metrics(rc, *geo, ro), FatalError);

    // The device exists on Linux but not on every platform. The small output can fit into the
    // stream's buffer, so the error may appear only when it is flushed or closed, and that result
    // has to be checked too.
    if (std::filesystem::exists("/dev/full")) {
        std::FILE* full = std::fopen("/dev/full", "wb");  // every flush fails
        ASSERT_NE(full, nullptr);
        grid_metrics(rc, *g, *geo);
        EXPECT_THROW(write_metrics(rc, *geo, full), FatalError);
    }
}

// Moving some node lines and recomputing only their geometry gives the geometry
// of the whole moved grid, bit for bit, in every stored value (ghosts included):
// lines at the ends and inside, neighbours and far apart, periodic grids, one
// cell row, one or two cells along. Each moved line is recomputed alone, in the
// order given, and all of them as one range.
TEST(GridMetrics, LinesRecomputedAloneEqualTheWholeGridRecomputed) {
    struct Case { int nx, ny, jrep; std::vector<int> moved; };
    const Case cases[] = {
        {9, 5, 0, {0}},       {9, 5, 0, {9}},          {9, 5, 0, {4, 5}},  {9, 5, 0, {1, 7}},
        {9, 5, 0, {8, 2, 0}}, {9, 1, 0, {3}},          {1, 1, 0, {0}},     {2, 3, 0, {1}},
        {12, 4, 1, {1}},      {12, 4, 1, {9}},         {12, 4, 1, {4}},    {12, 4, 1, {12, 0}},
        {4, 2, 1, {1, 4}},    {3, 2, 1, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nx << " x " << c.ny << " jrep " << c.jrep << ", lines "
                                        << testing::PrintToString(c.moved));
        RunConditions rc;
        auto g = std::make_unique<GridFields>();
        fill_polar({c.nx, c.ny, 20.0, 6.0, 1.0, 0.8}, rc, *g);
        rc.jrep = c.jrep;
        // Uneven spacing, so that no two cells share their metrics.
        for (int j = 0; j <= c.ny; ++j)
            for (int i = 0; i <= c.nx; ++i) {
                g->x(i, j) += 0.05 * std::sin(1.7 * i + 0.9 * j);
                g->y(i, j) += 0.04 * std::cos(2.3 * i - 1.1 * j);
            }
        // Holds the geometry from before the move; the entries that a partial pass leaves alone
        // must already be right for the moved grid.
        auto alone = metrics_of(rc, *g);
        // Starts as an inverted range, so the first moved line sets both ends.
        int lo = c.nx, hi = 0;
        // All lines are moved before any is recomputed, so each partial pass already sees its
        // neighbours in their final position, whatever the order of the list.
        for (const int i : c.moved) {
            for (int j = 0; j <= c.ny; ++j) {
                g->x(i, j) += 0.11 + 0.01 * j;
                g->y(i, j) -= 0.07 * (j + 1);
            }
            lo = std::min(lo, i);
            hi = std::max(hi, i);
        }
        // Copied before the single-line passes, so both variants start from the same old geometry.
        auto range = std::make_unique<Geometry>(*alone);
        for (const int i : c.moved) grid_metrics_lines(rc, *g, i, i, *alone);
        grid_metrics_lines(rc, *g, lo, hi, *range);
        const auto whole = metrics_of(rc, *g);
        // An empty string means that no stored value differs.
        EXPECT_EQ(test::geometry_difference(*alone, *whole), "");
        EXPECT_EQ(test::geometry_difference(*range, *whole), "");
    }

    // Local: node line 2 moved, columns from 6 on are not written.
    RunConditions rc;
    auto g = std::make_unique<GridFields>();
    fill_polar({12, 3, 20.0, 6.0, 1.0, 0.8}, rc, *g);
    auto geo = metrics_of(rc, *g);
    for (int j = 0; j <= 4; ++j) geo->sj(6, j) = geo->quad_coef[3](6, j) = geo->xi_x_node(6, j) = -7.0f;
    g->x(2, 1) += 0.1;
    grid_metrics_lines(rc, *g, 2, 2, *geo);
    for (int j = 0; j <= 3; ++j) {
        EXPECT_EQ(geo->sj(6, j), -7.0f) << j;
        EXPECT_EQ(geo->quad_coef[3](6, j), -7.0f) << j;
        EXPECT_EQ(geo->xi_x_node(6, j), -7.0f) << j;
    }
}

}  // namespace
}  // namespace alluvia
