/*
 * Checks how a two-dimensional bed is reduced to one-dimensional channel quantities: section
 * widths, distances, bed statistics, a fitted slope and wall distances. Most tests build a small
 * grid, alter its nodes or cell codes, then call run(), which classifies the cells before
 * analysing the bed, and compare the Channel with values worked out by hand. The wall-distance
 * test classifies and calls wall_distances itself, and choose_slope is also tested on bare
 * numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "grid/cell_classes.hpp"
#include "grid/channel_analysis.hpp"
#include "support.hpp"

namespace alluvia {
namespace {

// Stays an aggregate, so Analysed a{grid} fills s while the default initialisers allocate the
// result objects.
struct Analysed {
    test::SmallGrid s;
    std::unique_ptr<Channel> ch = std::make_unique<Channel>();
    std::unique_ptr<GridField> yplus = std::make_unique<GridField>();
    // Nodes and cell codes must be edited before this call; later edits do not reach ch, eta or
    // eta0.
    void run() {
        classify_cells(s.rc, *s.grid);
        bed_analysis(s.rc, *s.grid, s.bed->zb, s.bed->eta, s.bed->eta0, *ch);
    }
    const GridField& eta() const { return s.bed->eta; }
    const GridField& eta0() const { return s.bed->eta0; }
};

TEST(ChannelAnalysis, StraightRectangularChannelGivesItsSlopeAndWidth) {
    // 10 × 4 cells of 2 m × 0.5 m, bed 1 − 0.001·x.
    Analysed a{test::make_rect_grid(10, 4, 2.0f, 0.5f, 0.001f, 1.0f)};
    a.run();
    const Channel& ch = *a.ch;
    EXPECT_NEAR(ch.slope_fit, 0.001f, 1e-6f);
    EXPECT_NEAR(ch.width, 2.0f, 1e-6f);
    for (int i = 0; i <= 10; ++i) {
        EXPECT_NEAR(ch.width_sec(i), 2.0f, 1e-6f) << i;
        EXPECT_NEAR(ch.s_node(i), 2.0f * static_cast<float>(i), 1e-5f) << i;
    }
    for (int i = 1; i <= 10; ++i) {
        // Cell i lies between nodes 2(i−1) and 2i, so cell 3 is centred at 5 m with bed 0.995.
        const float xc = 2.0f * static_cast<float>(i) - 1.0f;
        EXPECT_NEAR(ch.s_cell(i), xc, 1e-5f);
        EXPECT_NEAR(ch.zb_sec_mean(i), 1.0f - 0.001f * xc, 1e-6f);
        EXPECT_NEAR(ch.zb_sec_min(i), 1.0f - 0.001f * xc, 1e-6f);
        EXPECT_NEAR(ch.zb_sec_max(i), 1.0f - 0.001f * xc, 1e-6f);
        for (int j = 1; j <= 4; ++j) {
            EXPECT_NEAR(a.eta()(i, j), 1.0f - 0.001f * xc, 1e-6f);
            EXPECT_EQ(a.eta0()(i, j), a.eta()(i, j));
        }
    }
    EXPECT_EQ(choose_slope(0, ch.slope_fit, 0.005f), ch.slope_fit);
}

TEST(ChannelAnalysis, DistanceAlongTheChannelFollowsTheCentreRow) {
    // Sector with the radius growing across: the row jc = 2 has radius 12.
    const int nx = 6, ny = 4;
    Analysed a{test::make_rect_grid(nx, ny, 1.0f, 1.0f)};
    const double dth = 0.05;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            // The angle falls as i grows, which keeps ξ and η right-handed.
            a.s.grid->x(i, j) = static_cast<float>((10.0 + j) * std::cos(1.0 - dth * i));
            a.s.grid->y(i, j) = static_cast<float>((10.0 + j) * std::sin(1.0 - dth * i));
        }
    a.run();
    // Distance is summed over straight chords, not arcs. Six chords give 3.599625 and six arcs
    // 3.6, a gap wider than the 1e-4 tolerance.
    const double chord = 2.0 * 12.0 * std::sin(dth / 2.0);
    EXPECT_NEAR(a.ch->s_node(nx), nx * chord, 1e-4);
    EXPECT_NEAR(a.ch->s_cell(3), 2.5 * chord, 1e-4);
    EXPECT_NEAR(a.ch->width_sec(2), 4.0f, 1e-5f);
}

TEST(ChannelAnalysis, UnknownNodeBedsAreLeftOutOfTheCellBed) {
    // 3 × 1 cells; nodes of cell 3 all unknown, two corners of cell 2 unknown.
    Analysed a{test::make_rect_grid(3, 1, 1.0f, 1.0f)};
    GridField& zb = a.s.bed->zb;
    // Rows are i, columns j. Cell 2 has corners 3, 5, 999 and 1500: values from 999 up are
    // dropped, leaving a mean of 4. Cell 3 has no known corner and keeps 999.
    const float z[4][2] = {{1.0f, 2.0f}, {3.0f, 5.0f}, {999.0f, 1500.0f}, {999.0f, 999.5f}};
    for (int i = 0; i <= 3; ++i)
        for (int j = 0; j <= 1; ++j) zb(i, j) = z[i][j];
    a.run();
    EXPECT_FLOAT_EQ(a.eta()(1, 1), (1.0f + 2.0f + 3.0f + 5.0f) / 4.0f);
    EXPECT_FLOAT_EQ(a.eta()(2, 1), (3.0f + 5.0f) / 2.0f);
    EXPECT_EQ(a.eta()(3, 1), 999.0f);
    EXPECT_EQ(a.eta0()(2, 1), a.eta()(2, 1));
    EXPECT_EQ(a.eta0()(3, 1), 999.0f);
}

TEST(ChannelAnalysis, ObstacleRowAtTheBankIsNotWaterWidth) {
    // 4 × 3 cells of 1 m × 0.5 m; the row j = 3 is an obstacle and raised.
    Analysed a{test::make_rect_grid(4, 3, 1.0f, 0.5f)};
    for (int i = 1; i <= 4; ++i) a.s.grid->cell_code(i, 3) = 1;
    // If counted, row 3 would have a cell bed of (0 + 0 + 4 + 4)/4 = 2 and show up in the section
    // maximum and mean.
    for (int i = 0; i <= 4; ++i) a.s.bed->zb(i, 3) = 4.0f;
    a.run();
    for (int i = 0; i <= 4; ++i) EXPECT_FLOAT_EQ(a.ch->width_sec(i), 1.0f) << i;
    EXPECT_FLOAT_EQ(a.ch->width, 1.0f);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(a.ch->zb_sec_max(i), 0.0f);  // the raised obstacle cells do not count
        EXPECT_EQ(a.ch->zb_sec_mean(i), 0.0f);
    }
}

TEST(ChannelAnalysis, SectionOfObstaclesOnlyKeepsSentinelsAndFallsBackToBslope) {
    Analysed a{test::make_rect_grid(3, 2, 1.0f, 1.0f, 0.01f, 1.0f)};
    a.s.grid->cell_code(2, 1) = 1;
    a.s.grid->cell_code(2, 2) = 1;
    a.run();
    EXPECT_EQ(a.ch->zb_sec_max(2), -9999.0f);
    EXPECT_EQ(a.ch->zb_sec_min(2), 9999.0f);
    // A section without open cells has no mean, and that NaN spoils the fit. Hence
    // EXPECT_FALSE(fit > 0) below: it accepts NaN, where a "less or equal" check would fail.
    EXPECT_TRUE(std::isnan(a.ch->zb_sec_mean(2)));
    EXPECT_FALSE(a.ch->slope_fit > 0.0f);
    EXPECT_EQ(choose_slope(0, a.ch->slope_fit, 0.002f), 0.002f);
    EXPECT_FLOAT_EQ(a.ch->zb_sec_mean(1), 1.0f - 0.01f * 0.5f);  // neighbours unaffected
}

TEST(ChannelAnalysis, SingleSectionHasNoFittedSlope) {
    Analysed a{test::make_rect_grid(1, 2, 1.0f, 1.0f, 0.01f, 1.0f)};
    a.run();
    EXPECT_FALSE(a.ch->slope_fit > 0.0f);
    EXPECT_EQ(choose_slope(0, a.ch->slope_fit, 0.002f), 0.002f);
}

TEST(ChannelAnalysis, ChooseSlopeUsesBslopeUnlessTheFitIsPositive) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { int j_slope; float fitted, expected; };
    // A j_slope of 1 takes bslope even when the fit is usable; 0 and 2 take the fit if it is above
    // zero. Zero, negative and NaN fits fall back.
    for (const Case c : {Case{1, 0.003f, 0.002f}, Case{0, 0.003f, 0.003f},
                         Case{0, -0.001f, 0.002f}, Case{0, 0.0f, 0.002f},
                         Case{0, nan, 0.002f}, Case{1, nan, 0.002f}, Case{2, 0.004f, 0.004f}})
        EXPECT_EQ(choose_slope(c.j_slope, c.fitted, 0.002f), c.expected)
            << c.j_slope << ", " << c.fitted;
}

TEST(ChannelAnalysis, WallDistanceIsTheNearerBankAndZeroForObstacles) {
    struct Case { int ny; float dy; };
    for (const Case c : {Case{1, 0.8f}, Case{4, 0.5f}}) {
        Analysed a{test::make_rect_grid(3, c.ny, 1.0f, c.dy)};
        a.s.rc.us0 = 0.05f;
        a.s.grid->cell_code(2, 1) = 1;
        classify_cells(a.s.rc, *a.s.grid);
        wall_distances(a.s.rc, *a.s.grid, *a.ch, *a.yplus);
        for (int j = 1; j <= c.ny; ++j)
            for (int i = 1; i <= 3; ++i) {
                // With four rows of 0.5 m the nearer bank is 0.25, 0.75, 0.75 and 0.25 m away. The
                // obstacle gets 0, but its neighbours still measure to the banks, not to it.
                const float from_right = (static_cast<float>(j) - 0.5f) * c.dy;
                const float from_left = (static_cast<float>(c.ny - j) + 0.5f) * c.dy;
                const float d = (i == 2 && j == 1) ? 0.0f : std::fmin(from_right, from_left);
                EXPECT_NEAR(a.ch->wall_dist(i, j), d, 1e-6f) << c.ny << ": " << i << ", " << j;
                // The tolerance is the distance tolerance times us0/1e-6 = 5e4; a distance of 0.25
                // m gives 12500.
                EXPECT_NEAR((*a.yplus)(i, j), d * 0.05f / 1.0e-6f, 1e-6f * 5e4f);
            }
        if (c.ny == 1) {
            EXPECT_FLOAT_EQ(a.ch->wall_dist(1, 1), c.dy / 2.0f);
        }
    }
}

}  // namespace
}  // namespace alluvia
