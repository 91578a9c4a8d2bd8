#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "results/node_fields.hpp"
#include "support.hpp"

namespace alluvia {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Node and segment metrics of a rectangular grid of nx × ny cells of size dx × dy,
// rotated by `angle` (radians) about the origin. Tangents: x_ξ = Lx·(cos, sin),
// x_η = Ly·(−sin, cos) with Lx = nx·dx, Ly = ny·dy; the inverse metrics are taken
// from the numerical inverse of that 2 × 2 matrix.
std::unique_ptr<Geometry> rect_geometry(int nx, int ny, float dx, float dy, double angle = 0.0) {
    auto geo = std::make_unique<Geometry>();
    const double lx = nx * static_cast<double>(dx), ly = ny * static_cast<double>(dy);
    const double c = std::cos(angle), s = std::sin(angle);
    const double a = lx * c, b = -ly * s;  // x_ξ, x_η
    const double d = lx * s, e = ly * c;   // y_ξ, y_η
    const double det = a * e - b * d;
    const double xi_x = e / det, xi_y = -b / det, et_x = -d / det, et_y = a / det;
    for (int j = 0; j <= ny + 1; ++j)
        for (int i = 0; i <= nx + 1; ++i) {
            geo->xi_x_node(i, j) = static_cast<float>(xi_x);
            geo->xi_y_node(i, j) = static_cast<float>(xi_y);
            geo->et_x_node(i, j) = static_cast<float>(et_x);
            geo->et_y_node(i, j) = static_cast<float>(et_y);
            geo->sj_node(i, j) = static_cast<float>(xi_x * et_y - xi_y * et_x);
            geo->rxi(i, j) = static_cast<float>(1.0 / lx);  // dξ/ds with dξ = 1/nx, ds = dx
            geo->rxi_u(i, j) = static_cast<float>(1.0 / lx);
            geo->ret(i, j) = static_cast<float>(1.0 / ly);
            geo->ret_v(i, j) = static_cast<float>(1.0 / ly);
        }
    return geo;
}

TEST(CellsToNodes, OneCellGridGivesEveryNodeTheCellValue) {
    const RunConditions rc = test::grid_conditions(1, 1);
    auto a = std::make_unique<GridField>(), b = std::make_unique<GridField>();
    a->fill(kNaN);  // ghosts must not be read
    b->fill(kNaN);
    (*a)(1, 1) = 3.25f;
    (*b)(1, 1) = -0.5f;
    auto na = std::make_unique<GridField>(), nb = std::make_unique<GridField>();
    cells_to_nodes(rc, *a, *na, *b, *nb);
    for (int j = 0; j <= 1; ++j)
        for (int i = 0; i <= 1; ++i) {
            EXPECT_EQ((*na)(i, j), 3.25f) << i << "," << j;
            EXPECT_EQ((*nb)(i, j), -0.5f) << i << "," << j;
        }
}

TEST(CellsToNodes, SidesAndCornersAverageOnlyTheCellsInside) {
    // A field linear in the cell index: the mean of the adjacent inside cells equals
    // the field at the mean of their centres, which is the node position clamped to
    // the range of cell centres 1..nx, 1..ny.
    const int nx = 3, ny = 2;
    const RunConditions rc = test::grid_conditions(nx, ny);
    auto a = std::make_unique<GridField>(), b = std::make_unique<GridField>();
    a->fill(kNaN);
    b->fill(kNaN);
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            (*a)(i, j) = 10.0f * static_cast<float>(i) + static_cast<float>(j);
            (*b)(i, j) = -2.0f * (*a)(i, j);
        }
    auto na = std::make_unique<GridField>(), nb = std::make_unique<GridField>();
    cells_to_nodes(rc, *a, *na, *b, *nb);
    const auto clamp = [](double v, double hi) { return std::fmin(std::fmax(v, 1.0), hi); };
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            const double expect = 10.0 * clamp(i + 0.5, nx) + clamp(j + 0.5, ny);
            EXPECT_EQ((*na)(i, j), static_cast<float>(expect)) << i << "," << j;
            EXPECT_EQ((*nb)(i, j), static_cast<float>(-2.0 * expect)) << i << "," << j;
        }
    // Spot values written out: corner, side line, bank line, interior.
    EXPECT_EQ((*na)(0, 0), 11.0f);
    EXPECT_EQ((*na)(0, 1), 11.5f);
    EXPECT_EQ((*na)(2, 2), 27.0f);
    EXPECT_EQ((*na)(1, 1), 16.5f);
    EXPECT_EQ((*na)(3, 2), 32.0f);
}

// Face velocities of a steady field given by its Cartesian components at the face
// centres of a rectangular grid (no rotation): uxi = u/Lx, veta = v/Ly.
struct FaceFlow {
    std::unique_ptr<GridField> uxi = std::make_unique<GridField>();
    std::unique_ptr<GridField> veta = std::make_unique<GridField>();
};

template <class U, class V>
FaceFlow face_flow(int nx, int ny, float dx, float dy, U u_of, V v_of) {
    FaceFlow f;
    const double lx = nx * static_cast<double>(dx), ly = ny * static_cast<double>(dy);
    for (int j = 1; j <= ny; ++j)  // u-face (i, j): x = i·dx, y = (j − ½)·dy
        for (int i = 0; i <= nx; ++i)
            (*f.uxi)(i, j) = static_cast<float>(u_of(i * dx, (j - 0.5) * dy) / lx);
    for (int j = 0; j <= ny; ++j)  // v-face (i, j): x = (i − ½)·dx, y = j·dy, ghosts included
        for (int i = 0; i <= nx + 1; ++i)
            (*f.veta)(i, j) = static_cast<float>(v_of((i - 0.5) * dx, j * dy) / ly);
    return f;
}

struct VorticityCase {
    const char* name;
    double (*u)(double, double);
    double (*v)(double, double);
    double vorticity;  // ∂v/∂x − ∂u/∂y
};

// The output's node bed is the node mean of the cell beds, its bed change the node
// mean of the cell bed change: with the one cell (2, 1) raised, the change is
// exactly 0 at every node it does not touch and a quarter or half of the rise at
// those it touches (inside, bank row), and the depth is the node mean of the depths.
TEST(NodeBedAndChange, UnmovedNodesShowNoChangeAndTheMovedCellsShare) {
    const int nx = 3, ny = 2;
    const RunConditions rc = test::grid_conditions(nx, ny);
    auto eta = std::make_unique<GridField>(), eta0 = std::make_unique<GridField>();
    auto h = std::make_unique<GridField>();
    for (auto* f : {eta.get(), eta0.get(), h.get()}) f->fill(kNaN);
    // Beds in 64ths and a rise of a 16th: every sum and mean below is exact.
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            (*eta0)(i, j) = 0.015625f * static_cast<float>(i * i + 3 * j);
            (*eta)(i, j) = (*eta0)(i, j);
            (*h)(i, j) = 0.5f + 0.125f * static_cast<float>(i);
        }
    const float rise = 0.0625f;
    (*eta)(2, 1) += rise;
    auto change = std::make_unique<GridField>(), zb = std::make_unique<GridField>();
    auto dz = std::make_unique<GridField>(), hn = std::make_unique<GridField>();
    node_bed_and_change(rc, *eta, *eta0, *h, *change, *zb, *dz, *hn);
    auto mean_eta = std::make_unique<GridField>(), mean_h = std::make_unique<GridField>();
    cells_to_nodes(rc, *eta, *mean_eta, *h, *mean_h);
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            const bool touches = (i == 1 || i == 2) && j <= 1;
            const float share = !touches ? 0.0f : (j == 0 ? rise / 2 : rise / 4);
            EXPECT_EQ((*dz)(i, j), share) << i << "," << j;
            EXPECT_EQ((*zb)(i, j), (*mean_eta)(i, j)) << i << "," << j;
            EXPECT_EQ((*hn)(i, j), (*mean_h)(i, j)) << i << "," << j;
        }
}

TEST(NodeVorticity, LinearFlowsOnARectangularGrid) {
    const VorticityCase cases[] = {
        {"uniform", [](double, double) { return 1.5; }, [](double, double) { return 0.0; }, 0.0},
        {"shear u = 0.3 y", [](double, double y) { return 0.3 * y; },
         [](double, double) { return 0.0; }, -0.3},
        {"rotation 0.2 rad/s", [](double, double y) { return -0.2 * (y - 3.0); },
         [](double x, double) { return 0.2 * (x - 5.0); }, 0.4},
    };
    const int nx = 6, ny = 4;
    const float dx = 2.0f, dy = 1.5f;
    const RunConditions rc = test::grid_conditions(nx, ny);
    auto geo = rect_geometry(nx, ny, dx, dy);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaceFlow f = face_flow(nx, ny, dx, dy, c.u, c.v);
        auto vort = std::make_unique<GridField>();
        vort->fill(kNaN);
        auto work = std::make_unique<FlowWork>();
        node_vorticity(rc, *geo, *f.uxi, *f.veta, *vort, *work);
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i)
                EXPECT_NEAR((*vort)(i, j), c.vorticity, 1e-5) << i << "," << j;
    }
}

TEST(NodeVorticity, BankRowsAndEndColumnsRepeatTheirNeighbours) {
    // u = y² has a shear growing across the channel, v = x² a turning growing along.
    const int nx = 8, ny = 4;
    const float dx = 1.0f, dy = 1.0f;
    auto geo = rect_geometry(nx, ny, dx, dy);
    FaceFlow f = face_flow(nx, ny, dx, dy, [](double, double y) { return y * y; },
                           [](double x, double) { return 0.1 * x * x; });
    for (int jrep : {0, 1}) {
        SCOPED_TRACE(jrep);
        const RunConditions rc = test::grid_conditions(nx, ny, jrep);
        auto vort = std::make_unique<GridField>();
        auto work = std::make_unique<FlowWork>();
        node_vorticity(rc, *geo, *f.uxi, *f.veta, *vort, *work);
        // Interior node (i, j): ∂v/∂x at x = i·dx, ∂u/∂y at y = j·dy (centred differences
        // of quadratics are exact). Periodic mode overwrites columns 1 and nx−1.
        const int i_lo = jrep == 1 ? 2 : 1, i_hi = jrep == 1 ? nx - 2 : nx - 1;
        for (int j = 1; j <= ny - 1; ++j)
            for (int i = i_lo; i <= i_hi; ++i)
                EXPECT_NEAR((*vort)(i, j), 0.2 * i - 2.0 * j, 1e-4) << i << "," << j;
        // Bank rows take the shear of the first interior row.
        for (int i = i_lo; i <= i_hi; ++i) {
            EXPECT_NEAR((*vort)(i, 0), 0.2 * i - 2.0, 1e-4) << i;
            EXPECT_NEAR((*vort)(i, ny), 0.2 * i - 2.0 * (ny - 1), 1e-4) << i;
        }
        for (int j = 0; j <= ny; ++j) {
            if (jrep == 1) {
                EXPECT_EQ((*vort)(0, j), (*vort)(nx - 3, j));
                EXPECT_EQ((*vort)(1, j), (*vort)(nx - 2, j));
                EXPECT_EQ((*vort)(nx - 1, j), (*vort)(2, j));
                EXPECT_EQ((*vort)(nx, j), (*vort)(3, j));
            } else {
                EXPECT_EQ((*vort)(0, j), (*vort)(1, j));
                EXPECT_EQ((*vort)(nx, j), (*vort)(nx - 1, j));
                EXPECT_NEAR((*vort)(nx - 1, j), 0.2 * (nx - 1) - 2.0 * std::clamp(j, 1, ny - 1), 1e-4);
            }
        }
    }
}

TEST(NodeVorticity, OneCellGridIsIrrotationalAndReadsNoStaleScratch) {
    const RunConditions rc = test::grid_conditions(1, 1);
    auto geo = rect_geometry(1, 1, 1.0f, 1.0f);
    auto uxi = std::make_unique<GridField>(), veta = std::make_unique<GridField>();
    uxi->fill(1.0f);
    auto vort = std::make_unique<GridField>();
    vort->fill(kNaN);
    auto work = std::make_unique<FlowWork>();
    work->w1.fill(kNaN);
    work->w2.fill(kNaN);
    node_vorticity(rc, *geo, *uxi, *veta, *vort, *work);
    for (int j = 0; j <= 1; ++j)
        for (int i = 0; i <= 1; ++i) EXPECT_EQ((*vort)(i, j), 0.0f) << i << "," << j;
}

TEST(VelocityToNodes, RotatedGridGivesTheRotatedVelocity) {
    // Contravariant components (Un, Vn) at a node give the Cartesian velocity
    // Un·x_ξ + Vn·x_η; on a grid rotated by α these tangents are Lx·(cos α, sin α)
    // and Ly·(−sin α, cos α).
    const int nx = 3, ny = 2;
    const float dx = 2.0f, dy = 1.0f;
    const double alpha = 0.6;
    const double lx = nx * dx, ly = ny * dy;
    const RunConditions rc = test::grid_conditions(nx, ny);
    auto geo = rect_geometry(nx, ny, dx, dy, alpha);
    auto uxi = std::make_unique<GridField>(), veta = std::make_unique<GridField>();
    uxi->fill(kNaN);
    veta->fill(kNaN);
    for (int j = 1; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) (*uxi)(i, j) = 0.1f * static_cast<float>(i + 1) + 0.05f * static_cast<float>(j);
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx + 1; ++i) (*veta)(i, j) = 0.02f * static_cast<float>(i) - 0.03f * static_cast<float>(j);
    auto ux = std::make_unique<GridField>(), uy = std::make_unique<GridField>();
    velocity_to_nodes(rc, *geo, *uxi, *veta, *ux, *uy);
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            double un, vn;
            if (j == 0) {
                un = (*uxi)(i, 1), vn = 0.0;
            } else if (j == ny) {
                un = (*uxi)(i, ny), vn = 0.0;
            } else {
                un = 0.5 * ((*uxi)(i, j) + (*uxi)(i, j + 1));
                vn = 0.5 * ((*veta)(i, j) + (*veta)(i + 1, j));  // ghost faces at i = 0, nx+1
            }
            const double ex = un * lx * std::cos(alpha) - vn * ly * std::sin(alpha);
            const double ey = un * lx * std::sin(alpha) + vn * ly * std::cos(alpha);
            EXPECT_NEAR((*ux)(i, j), ex, 1e-5) << i << "," << j;
            EXPECT_NEAR((*uy)(i, j), ey, 1e-5) << i << "," << j;
        }
}

TEST(VelocityToNodes, OneCellGridTakesTheFaceVelocityOfItsLine) {
    const RunConditions rc = test::grid_conditions(1, 1);
    auto geo = rect_geometry(1, 1, 4.0f, 2.0f);
    auto uxi = std::make_unique<GridField>(), veta = std::make_unique<GridField>();
    veta->fill(kNaN);  // bank rows carry no cross-stream velocity
    (*uxi)(0, 1) = 0.25f;
    (*uxi)(1, 1) = 0.5f;
    auto ux = std::make_unique<GridField>(), uy = std::make_unique<GridField>();
    velocity_to_nodes(rc, *geo, *uxi, *veta, *ux, *uy);
    for (int j = 0; j <= 1; ++j) {
        EXPECT_FLOAT_EQ((*ux)(0, j), 1.0f);  // 0.25/s · 4 m
        EXPECT_FLOAT_EQ((*ux)(1, j), 2.0f);
        EXPECT_EQ((*uy)(0, j), 0.0f);
        EXPECT_EQ((*uy)(1, j), 0.0f);
    }
}

}  // namespace
}  // namespace alluvia
