/*
 * Checks the steps that carry face velocities to cell centres: the copy of a face field, the
 * averaging of faces to cells, and the conversion of contravariant cell components to Cartesian
 * ones. Each test fills whole fields with values that have a closed form, calls the function, and
 * compares point by point. The copy tests also scan the surrounding ring of indices, so a write
 * outside the face range fails as surely as a missed one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "flow/flow_state.hpp"
#include "grid/grid_metrics.hpp"
#include "support.hpp"

namespace alluvia {
namespace {

// Unequal counts, so that a loop with nx and ny swapped covers the wrong range and fails.
constexpr int kNx = 4, kNy = 3;

// Metrics of a rectangular grid of nx × ny cells of size dx × dy rotated
// anticlockwise by theta: ξ = x'/(nx·dx), η = y'/(ny·dy) with (x', y') the
// coordinates in the rotated frame.
void set_rotated_metrics(Geometry& geo, int nx, int ny, float dx, float dy, float theta) {
    const float lx = static_cast<float>(nx) * dx, ly = static_cast<float>(ny) * dy;
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            geo.xi_x(i, j) = std::cos(theta) / lx;
            geo.xi_y(i, j) = std::sin(theta) / lx;
            geo.et_x(i, j) = -std::sin(theta) / ly;
            geo.et_y(i, j) = std::cos(theta) / ly;
            // Works out to 1/(lx·ly) for any theta, since cos² + sin² = 1: with 4 × 3 cells of 10
            // × 2 it is 1/240, the inverse of the whole grid's area rather than one cell's.
            geo.sj(i, j) = geo.xi_x(i, j) * geo.et_y(i, j) - geo.xi_y(i, j) * geo.et_x(i, j);
        }
}

TEST(FaceCopies, UFacesCopyLines0ToNxAndRows1ToNyOnly) {
    RunConditions rc = test::make_rect_grid(kNx, kNy, 1.0f, 1.0f).rc;
    auto src = std::make_unique<GridField>();
    auto dst = std::make_unique<GridField>();
    // Encodes both indices, so a transposed copy shows: (3, 2) holds 302 but (2, 3) holds 203. No
    // source value is negative, which keeps the -1 marker distinct.
    for (int j = 0; j < src->nj; ++j)
        for (int i = 0; i < src->ni; ++i) (*src)(i, j) = static_cast<float>(100 * i + j);
    dst->fill(-1.0f);
    copy_faces(rc, FaceAxis::xi, *src, *dst);
    for (int j = 0; j <= kNy + 1; ++j)
        for (int i = 0; i <= kNx + 1; ++i) {
            // 5 × 3 = 15 of the 30 scanned points must be copied; the rest must still hold the
            // marker.
            const bool face = i <= kNx && j >= 1 && j <= kNy;
            EXPECT_EQ((*dst)(i, j), face ? (*src)(i, j) : -1.0f) << i << "," << j;
        }
}

TEST(FaceCopies, VFacesLeaveBankFacesAndLineZeroUntouched) {
    RunConditions rc = test::make_rect_grid(kNx, kNy, 1.0f, 1.0f).rc;
    auto src = std::make_unique<GridField>();
    auto dst = std::make_unique<GridField>();
    src->fill(7.0f);
    dst->fill(-1.0f);
    copy_faces(rc, FaceAxis::eta, *src, *dst);
    for (int j = 0; j <= kNy + 1; ++j)
        for (int i = 0; i <= kNx + 1; ++i) {
            // Rows 0 and ny are the bank faces, which leaves rows 1 and 2 for ny = 3.
            const bool copied = i >= 1 && i <= kNx && j >= 1 && j <= kNy - 1;
            EXPECT_EQ((*dst)(i, j), copied ? 7.0f : -1.0f) << i << "," << j;
        }
}

TEST(CellVelocity, DryCellsGetZeroEvenWhenTheirFacesCarryVelocity) {
    RunConditions rc = test::make_rect_grid(kNx, kNy, 10.0f, 2.0f).rc;
    rc.hmin = 0.01f;
    auto geo = std::make_unique<Geometry>();
    set_rotated_metrics(*geo, kNx, kNy, 10.0f, 2.0f, 0.5f);
    auto u = std::make_unique<GridField>(), v = std::make_unique<GridField>();
    auto h = std::make_unique<GridField>();
    auto uc = std::make_unique<GridField>(), vc = std::make_unique<GridField>();
    auto ux = std::make_unique<GridField>(), uy = std::make_unique<GridField>();
    // Faces linear in the index: the cell value is the value at the half index.
    for (int j = 0; j <= kNy; ++j)
        for (int i = 0; i <= kNx; ++i) {
            (*u)(i, j) = 0.25f * static_cast<float>(i) + 1.0f;
            (*v)(i, j) = -0.5f * static_cast<float>(j) + 0.125f * static_cast<float>(i);
        }
    h->fill(1.0f);
    (*h)(2, 2) = 0.0f;      // dry
    (*h)(3, 1) = rc.hmin;   // at the threshold: dry
    (*h)(1, 3) = 0.0101f;   // just above: wet
    face_to_cell_velocity(rc, *u, *v, *uc, *vc, *h);
    // Takes no depth, so dry cells come out zero only because the preceding call put zeros in uc
    // and vc; the order matters.
    cell_cartesian_velocity(rc, *geo, *uc, *vc, *ux, *uy);
    for (int j = 1; j <= kNy; ++j)
        for (int i = 1; i <= kNx; ++i) {
            const bool dry = (i == 2 && j == 2) || (i == 3 && j == 1);
            const float fi = static_cast<float>(i), fj = static_cast<float>(j);
            // Mean of faces i-1 and i: for i = 1, (1.0 + 1.25)/2 = 1.125 = 0.25·0.5 + 1.
            const float eu = dry ? 0.0f : 0.25f * (fi - 0.5f) + 1.0f;
            // Faces j-1 and j share i, so the 0.125·i term passes through whole: cell (1, 3) gives
            // (-0.875 - 1.375)/2 = -1.125.
            const float ev = dry ? 0.0f : -0.5f * (fj - 0.5f) + 0.125f * fi;
            EXPECT_FLOAT_EQ((*uc)(i, j), eu) << i << "," << j;
            EXPECT_FLOAT_EQ((*vc)(i, j), ev) << i << "," << j;
            if (dry) {
                EXPECT_EQ((*ux)(i, j), 0.0f);
                EXPECT_EQ((*uy)(i, j), 0.0f);
            } else {
                EXPECT_NE((*ux)(i, j), 0.0f);
            }
        }
}

TEST(CellVelocity, CartesianVelocityOnRotatedGridMatchesRotatedFrameVelocity) {
    const float dx = 10.0f, dy = 2.0f;
    RunConditions rc = test::make_rect_grid(kNx, kNy, dx, dy).rc;
    // Kept in double for the expected values; only the metrics get the float version.
    const double theta = 0.5235987755982988;  // 30°
    auto geo = std::make_unique<Geometry>();
    set_rotated_metrics(*geo, kNx, kNy, dx, dy, static_cast<float>(theta));
    auto uc = std::make_unique<GridField>(), vc = std::make_unique<GridField>();
    auto ux = std::make_unique<GridField>(), uy = std::make_unique<GridField>();
    // Velocity (s along the channel, n across) in the rotated frame, in m/s;
    // contravariant components are s/(nx·dx) and n/(ny·dy).
    auto s_of = [](int i, int j) { return 0.1 * i + 0.5 - 0.05 * j; };
    // Changes sign over the grid, from -0.03 at (1, 1) to 0.13 at (4, 3), so both directions of
    // cross flow are covered.
    auto n_of = [](int i, int j) { return 0.05 * j - 0.1 + 0.02 * i; };
    for (int j = 1; j <= kNy; ++j)
        for (int i = 1; i <= kNx; ++i) {
            (*uc)(i, j) = static_cast<float>(s_of(i, j) / (kNx * dx));
            (*vc)(i, j) = static_cast<float>(n_of(i, j) / (kNy * dy));
        }
    cell_cartesian_velocity(rc, *geo, *uc, *vc, *ux, *uy);
    for (int j = 1; j <= kNy; ++j)
        for (int i = 1; i <= kNx; ++i) {
            const double s = s_of(i, j), n = n_of(i, j);
            // At (1, 1), s = 0.55 and n = -0.03, giving ux ≈ 0.476 + 0.015 = 0.491 m/s.
            EXPECT_NEAR((*ux)(i, j), std::cos(theta) * s - std::sin(theta) * n, 1e-5);
            EXPECT_NEAR((*uy)(i, j), std::sin(theta) * s + std::cos(theta) * n, 1e-5);
        }
}

}  // namespace
}  // namespace alluvia
