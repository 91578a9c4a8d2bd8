/*
 * Checks how a plan grid of nodes is turned into a layered 3D grid, with equal layers or with
 * layers growing by a constant ratio from a given first thickness. A small fixture supplies the
 * plan arrays, one helper checks that positions and cell codes repeat on the layers, and the tests
 * then compare heights with values worked out by hand. The last test pins the messages for refused
 * input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/fatal.hpp"
#include "grid/layered_coordinates.hpp"
#include "support.hpp"

namespace alluvia {
namespace {

using test::fatal_message;

// A 3 × 2 node grid (two cells) with a chosen bed and surface at node 0 and
// 1 m of water elsewhere.
struct Column {
    // Nodes run along x first, so node 3 lies at (0, 3), across from node 0.
    std::vector<double> x = {0, 1, 2, 0, 1, 2}, y = {0, 0, 0, 3, 3, 3};
    std::vector<double> zb = std::vector<double>(6, 4.0), zs = std::vector<double>(6, 5.0);
    // Two different codes, so that swapped or unset cells show up.
    std::vector<std::int32_t> cells = {7, -3};
    Column(double zb0, double zs0) {
        zb[0] = zb0;
        zs[0] = zs0;
    }
};

// k counts from 1 at the bed, and each level holds 6 nodes in a row: node 3 at k = 2 is Z[9].
double z_at(const LayeredGrid& g, int node, int k) { return g.Z[(k - 1) * 6 + node]; }

// Cells lie between node levels, so km levels carry km − 1 layers of codes.
void expect_repeated_positions(const LayeredGrid& g, const Column& c, int km) {
    ASSERT_EQ(g.X.size(), 6u * km);
    ASSERT_EQ(g.Y.size(), 6u * km);
    ASSERT_EQ(g.Z.size(), 6u * km);
    ASSERT_EQ(g.C.size(), 2u * (km - 1));
    for (int k = 0; k < km; ++k) {
        for (int n = 0; n < 6; ++n) {
            EXPECT_EQ(g.X[k * 6 + n], c.x[n]);
            EXPECT_EQ(g.Y[k * 6 + n], c.y[n]);
        }
        if (k + 1 < km) {
            EXPECT_EQ(g.C[k * 2], 7);
            EXPECT_EQ(g.C[k * 2 + 1], -3);
        }
    }
    for (int n = 0; n < 6; ++n) EXPECT_EQ(z_at(g, n, 1), c.zb[n]);
}

TEST(UniformLayers, DivideTheColumnEqually) {
    const Column c(1.0, 2.0);
    const LayeredGrid g = coords_2d_to_3d_uniform(3, 2, 3, c.x, c.y, c.zb, c.zs, c.cells, 0.01);
    expect_repeated_positions(g, c, 3);
    EXPECT_EQ(z_at(g, 0, 1), 1.0);
    EXPECT_EQ(z_at(g, 0, 2), 1.5);
    EXPECT_EQ(z_at(g, 0, 3), 2.0);
    // Node 3 keeps its own column, from 4 to 5 m, whatever node 0 holds.
    EXPECT_EQ(z_at(g, 3, 2), 4.5);
}

TEST(UniformLayers, DryNodeGetsTheMinimumDepth) {
    const Column c(1.0, 1.0);
    const LayeredGrid g = coords_2d_to_3d_uniform(3, 2, 2, c.x, c.y, c.zb, c.zs, c.cells, 0.01);
    expect_repeated_positions(g, c, 2);
    EXPECT_EQ(z_at(g, 0, 1), 1.0);
    EXPECT_DOUBLE_EQ(z_at(g, 0, 2), 1.01);
    EXPECT_EQ(z_at(g, 1, 2), 5.0);
}

TEST(GradedLayers, TwoLayersOverThreeMetres) {
    // The ratio solves z0·(1 + r) = H: with z0 = 1 and H = 3, r = 2.
    EXPECT_NEAR(divide_layers(3.0, 2, 1.0), 2.0, 1e-6);
    const Column c(1.0, 4.0);
    const LayeredGrid g = coords_2d_to_3d_graded(3, 2, 2, 1.0, c.x, c.y, c.zb, c.zs, c.cells, 1.0);
    expect_repeated_positions(g, c, 2);
    EXPECT_EQ(z_at(g, 0, 1), 1.0);
    EXPECT_NEAR(z_at(g, 0, 2), 3.0, 1e-6);  // zb + H − z0
}

TEST(GradedLayers, FiveLayersGrowGeometrically) {
    const double r = divide_layers(10.0, 5, 0.5);
    // 1 + r + r² + r³ + r⁴ = 20
    EXPECT_NEAR(1 + r + r * r + r * r * r + r * r * r * r, 20.0, 1e-4);
    EXPECT_NEAR(r, 1.73, 0.01);
    const Column c(2.0, 12.0);
    const LayeredGrid g = coords_2d_to_3d_graded(3, 2, 5, 0.5, c.x, c.y, c.zb, c.zs, c.cells, 0.5);
    expect_repeated_positions(g, c, 5);
    // The first thickness z0 is left out of the heights: the steps are z0·r, z0·r² and so on, here
    // 0.87, then 0.87 + 1.50 = 2.37, ending at H − z0 = 9.5.
    const double above[] = {0.0, 0.87, 2.37, 4.98, 9.5};
    for (int k = 1; k <= 5; ++k) EXPECT_NEAR(z_at(g, 0, k) - 2.0, above[k - 1], 0.01) << k;
    EXPECT_NEAR(z_at(g, 0, 5), 2.0 + 10.0 - 0.5, 1e-4);
    for (int k = 2; k <= 5; ++k) EXPECT_GT(z_at(g, 0, k), z_at(g, 0, k - 1));
}

TEST(GradedLayers, ThinColumnUsesAMillimetre) {
    // H = 0 is replaced by 0.001 (not by hmin): top at zb + 0.001 − z0.
    const Column c(1.0, 1.0);
    const LayeredGrid g = coords_2d_to_3d_graded(3, 2, 3, 0.0002, c.x, c.y, c.zb, c.zs, c.cells, 0.5);
    EXPECT_NEAR(z_at(g, 0, 3), 1.0 + 0.001 - 0.0002, 1e-8);
}

// Four equal layers of 0.5 m would fill 2 m, but the column has 1 m, so the ratio must fall below
// 1.
TEST(GradedLayers, ShrinkingRatioWhenTheFirstLayerIsThick) {
    // 0.5·(1 + r + r² + r³) = 1: r³ + r² + r − 1 = 0, root ≈ 0.543689.
    const double r = divide_layers(1.0, 4, 0.5);
    EXPECT_NEAR(r, 0.543689, 1e-5);
}

TEST(LayeredCoordinates, Refusals) {
    const Column c(1.0, 2.0);
    const std::string nz = "err: nz must be greater than 1";
    EXPECT_EQ(fatal_message([&] { coords_2d_to_3d_uniform(3, 2, 1, c.x, c.y, c.zb, c.zs, c.cells, 0.01); }), nz);
    // km is checked before z0.
    EXPECT_EQ(fatal_message([&] { coords_2d_to_3d_graded(3, 2, 1, 5.0, c.x, c.y, c.zb, c.zs, c.cells, 0.01); }), nz);
    EXPECT_EQ(fatal_message([&] { coords_2d_to_3d_graded(3, 2, 3, 0.02, c.x, c.y, c.zb, c.zs, c.cells, 0.01); }),
              "z0 should be less than hmin.");
    // z0 equal to hmin is accepted and leaves the message empty.
    EXPECT_EQ(fatal_message([&] { coords_2d_to_3d_graded(3, 2, 3, 0.01, c.x, c.y, c.zb, c.zs, c.cells, 0.01); }),
              "");
    EXPECT_EQ(fatal_message([] { divide_layers(std::numeric_limits<double>::quiet_NaN(), 3, 0.1); }),
              "err: divide setting is nonconformity. raito divide.");
    // 4 × 2 asks for 8 nodes while the arrays hold 6.
    EXPECT_EQ(fatal_message([&] { coords_2d_to_3d_uniform(4, 2, 2, c.x, c.y, c.zb, c.zs, c.cells, 0.01); }),
              "err: layered coordinates: the fields do not match im x jm nodes");
}

}  // namespace
}  // namespace alluvia
