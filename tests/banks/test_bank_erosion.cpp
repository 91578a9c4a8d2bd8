// Bank erosion and channel narrowing on small rectangular grids: which node lines
// move and by how much, the rate of the η coordinate against the node motion, and
// the same moves on the grid turned in the plane.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "banks/bank_erosion.hpp"
#include "banks/moved_grid.hpp"
#include "grid/grid_metrics.hpp"
#include "support.hpp"

namespace alluvia::test {

namespace {

constexpr real kTantc = real(0.6);

// A rectangular channel (nx × ny cells of dx × dy, banks along x) with its
// geometry, an empty bed change and a time step of 2 s.
struct Channel {
    SmallGrid s;
    std::unique_ptr<Geometry> geo = std::make_unique<Geometry>();
    std::unique_ptr<GridMotion> motion = std::make_unique<GridMotion>();
    GridField dz{};
    Channel(int nx, int ny, real dx, real dy) : s(make_rect_grid(nx, ny, dx, dy)) {
        s.rc.dt = 2.0f;
        grid_metrics(s.rc, *s.grid, *geo);
    }
    RunConditions& rc() { return s.rc; }
    GridFields& grid() { return *s.grid; }
    MovingGrid moving() { return {*s.grid, *geo, *motion}; }
    void erode() { bank_erosion(s.rc, 1.0f / kTantc, dz, moving()); }
};

// Turns every node by `angle` about the origin.
void rotate(GridFields& g, const RunConditions& rc, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    for (int j = 0; j <= rc.ny; ++j)
        for (int i = 0; i <= rc.nx; ++i) {
            const double x = g.x(i, j), y = g.y(i, j);
            g.x(i, j) = static_cast<real>(c * x - s * y);
            g.y(i, j) = static_cast<real>(s * x + c * y);
        }
}

}  // namespace

// Cells 3 and 4 of the right bank (row j = 0) and cell 1 of the left bank erode;
// cell 5 of the right bank deposits. Expected bank positions from −dz/tantc.
TEST(BankErosion, ErodingCellsPushTheirBankOutwardDepositingOnesNever) {
    Channel c(6, 4, 2.0f, 1.5f);
    const int ny = c.rc().ny;
    c.dz(3, 1) = -real(0.06);
    c.dz(4, 1) = -real(0.06);
    c.dz(5, 1) = real(0.2);
    c.dz(1, ny) = -real(0.03);
    c.dz(2, 2) = -0.5f;  // an interior cell: no bank moves
    c.erode();
    const real r = real(0.06) / kTantc;       // full retreat of the right bank at cells 3, 4
    const real l = real(0.03) / kTantc;       // of the left bank at cell 1
    const real right[7] = {0, 0, r / 2, r, r / 2, 0, 0};  // outward, node lines 0..6
    const real left[7] = {l, l / 2, 0, 0, 0, 0, 0};       // line 0 takes cell 1 whole
    for (int i = 0; i <= 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(c.grid().y(i, 0), -right[i], real(1e-6));
        EXPECT_NEAR(c.grid().y(i, ny), 6.0f + left[i], real(1e-6));
        for (int j = 0; j <= ny; ++j) {
            EXPECT_FLOAT_EQ(c.grid().x(i, j), 2.0f * i);  // sections stay across the channel
            // Interior nodes evenly between the banks.
            const real y0 = c.grid().y(i, 0), yn = c.grid().y(i, ny);
            EXPECT_NEAR(c.grid().y(i, j), y0 + (yn - y0) * j / ny, real(1e-6));
        }
    }
    // The geometry follows the moved nodes.
    EXPECT_NEAR(c.geo->dn(3, 1), (6.0f + r) / ny, real(1e-6));
    EXPECT_NEAR(c.geo->dn(0, ny), (6.0f + l) / ny, real(1e-6));
}

TEST(BankErosion, NoErodingBankCellLeavesGridGeometryAndRateAlone) {
    Channel c(6, 4, 2.0f, 1.5f);
    for (int i = 1; i <= 6; ++i) {
        c.dz(i, 1) = real(0.01) * i;  // deposition and no change only
        c.dz(i, 4) = 0.0f;
        c.dz(i, 2) = -real(0.1);
    }
    const auto before = std::make_unique<GridFields>(c.grid());
    c.motion->eta_t.fill(real(0.3));  // a rate left from an earlier step
    c.geo->sj(2, 2) = -7.0f;     // marks a geometry that is not recomputed
    c.erode();
    EXPECT_EQ(c.grid().x.v, before->x.v);
    EXPECT_EQ(c.grid().y.v, before->y.v);
    for (const real v : c.motion->eta_t.v) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(c.geo->sj(2, 2), -7.0f);
}

// eta_t against the rate at which the η coordinate of each old node position
// changes, (η_new − η_old)/dt with η = (y − y_bank0)/W: the two agree to the
// order of the relative width change, which is kept small here.
TEST(BankErosion, RateMatchesTheMotionOfTheNodes) {
    const struct {
        real dz_right, dz_left;
    } cases[] = {{-real(0.003), 0.0f}, {0.0f, -real(0.002)}, {-real(0.003), -real(0.001)}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.dz_right << " " << k.dz_left);
        Channel c(5, 5, 2.0f, 2.0f);
        const int ny = 5;
        for (int i = 1; i <= 5; ++i) {
            c.dz(i, 1) = k.dz_right;
            c.dz(i, ny) = k.dz_left;
        }
        const auto old = std::make_unique<GridFields>(c.grid());
        c.erode();
        const double dt = c.rc().dt;
        int moved = 0;
        for (int i = 0; i <= 5; ++i) {
            const double y0 = c.grid().y(i, 0), w1 = c.grid().y(i, ny) - y0;
            const double w0 = old->y(i, ny) - old->y(i, 0);
            for (int j = 0; j <= ny; ++j) {
                const double eta_new = (old->y(i, j) - y0) / w1, eta_old = double(j) / ny;
                const double rate = (eta_new - eta_old) / dt;
                const double got = c.motion->eta_t(i, j);
                EXPECT_NEAR(got, rate, std::fabs(rate) * 2.0 * std::fabs(w1 - w0) / w0 + 1e-9)
                    << i << " " << j;
                if (rate != 0.0) ++moved;
            }
        }
        EXPECT_GT(moved, 0);
    }
}

// The same widening channel turned by 90° and by 37°: the banks move by the same
// distances along the sections and eta_t is the same, to rounding. Unturned, the
// rate equals the width and shift measured along y.
TEST(BankErosion, TurnedChannelMovesItsBanksTheSameWay) {
    const auto widen = [](Channel& c) {
        for (int i = 1; i <= 6; ++i) {
            c.dz(i, 1) = -real(0.004) * i;
            c.dz(i, 4) = i % 2 == 0 ? -real(0.01) : 0.0f;
        }
    };
    Channel ref(6, 4, 2.0f, 1.5f);
    widen(ref);
    const auto y_before = std::make_unique<GridFields>(ref.grid());
    ref.erode();
    const RunConditions& rc = ref.rc();
    for (int i = 0; i <= 6; ++i) {
        // The rate from the 8-byte coordinates, rounded once to 4 bytes.
        const double y0 = y_before->y(i, 0), w0 = y_before->y(i, 4) - y0;
        const double y1 = ref.grid().y(i, 0), w1 = ref.grid().y(i, 4) - y1;
        const double dt = rc.dt;
        for (int j = 0; j <= 4; ++j) {
            const double along_y =
                (static_cast<double>(j) / 4.0 * (w1 - w0) / dt + (y1 - y0) / dt) /
                (-(w0 + w1) / 2.0);
            EXPECT_EQ(ref.motion->eta_t(i, j), static_cast<real>(along_y)) << i << " " << j;
        }
    }
    for (const double degrees : {90.0, 37.0}) {
        SCOPED_TRACE(degrees);
        const double a = degrees * std::numbers::pi / 180.0;
        Channel c(6, 4, 2.0f, 1.5f);
        rotate(c.grid(), c.rc(), a);
        grid_metrics(c.rc(), c.grid(), *c.geo);
        widen(c);
        c.erode();
        rotate(c.grid(), c.rc(), -a);
        // Width changes are differences of coordinates up to 12 m: their rounding,
        // over dt and the 6 m width, bounds the departures of the rate.
        const real tol = 4.0f * real(1.2e-7) * 12.0f / (c.rc().dt * 6.0f);
        real worst_rate = 0.0f;
        for (int j = 0; j <= 4; ++j)
            for (int i = 0; i <= 6; ++i) {
                EXPECT_NEAR(c.grid().x(i, j), ref.grid().x(i, j), real(1e-5)) << i << " " << j;
                EXPECT_NEAR(c.grid().y(i, j), ref.grid().y(i, j), real(1e-5)) << i << " " << j;
                worst_rate = std::fmax(worst_rate, std::fabs(ref.motion->eta_t(i, j)));
                EXPECT_NEAR(c.motion->eta_t(i, j), ref.motion->eta_t(i, j), tol)
                    << i << " " << j;
            }
        EXPECT_GT(worst_rate, 0.0f);
    }
}

TEST(BankErosion, FoldedCellEndsTheRun) {
    Channel c(6, 4, 1.0f, 1.0f);
    c.grid().x(3, 0) = real(3.9);  // a bank segment leaning downstream
    grid_metrics(c.rc(), c.grid(), *c.geo);
    c.dz(3, 1) = -3.0f;
    c.dz(4, 1) = -3.0f;
    const std::string m = fatal_message([&] { c.erode(); });
    EXPECT_EQ(m.rfind("err: bank erosion left grid cell (", 0), 0u) << m;
    EXPECT_NE(m.find("folded or flat (its Jacobian is not positive)"), std::string::npos) << m;
}

// The geometry after a bank move, recomputed on the moved lines and their
// neighbours only, is that of the whole moved grid bit for bit: banks eroding at
// the ends, inside, on both sides far apart, on a periodic channel; narrowing.
TEST(BankErosion, GeometryOfTheMovedLinesEqualsTheWholeGridRecomputed) {
    struct Case { const char* name; int jrep; std::vector<int> right, left; bool narrow; };
    const Case cases[] = {
        {"first cell", 0, {1}, {}, false},
        {"last cell", 0, {}, {16}, false},
        {"both sides, far apart and neighbours", 0, {3, 4, 12}, {8}, false},
        {"every cell", 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {}, false},
        {"periodic ends", 1, {1, 16}, {5}, false},
        {"narrowing", 0, {2, 9}, {15}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Channel c(16, 5, 2.0f, 1.5f);
        c.rc().jrep = k.jrep;
        // Uneven sections, so that no two cells share their metrics.
        for (int j = 1; j < 5; ++j)
            for (int i = 0; i <= 16; ++i) c.grid().y(i, j) += 0.1 * std::sin(1.3 * i + 0.7 * j);
        grid_metrics(c.rc(), c.grid(), *c.geo);
        if (k.narrow) {
            GridField h;
            h.fill(0.5f);
            c.s.bed->eta.fill(0.2f);
            for (const int i : k.right) h(i, 1) = 0.004f;
            for (const int i : k.left) h(i, 5) = 0.004f;
            channel_narrowing(c.rc(), 1, 0.01f, 1.0f, h, *c.s.bed, c.moving());
        } else {
            for (const int i : k.right) c.dz(i, 1) = -0.05f - 0.01f * i;
            for (const int i : k.left) c.dz(i, 5) = -0.04f;
            c.erode();
        }
        auto whole = std::make_unique<Geometry>();
        grid_metrics(c.rc(), c.grid(), *whole);
        EXPECT_EQ(geometry_difference(*c.geo, *whole), "");
    }
}

// Folded cells near two moved stretches: the run ends naming the same cell as the
// check of the whole grid (the first in row order).
TEST(BankErosion, FoldedCellNamedAsByTheWholeGridCheck) {
    Channel c(16, 4, 1.0f, 1.0f);
    c.grid().x(3, 4) = 3.9f;  // bank segments leaning downstream: the later in
    c.grid().x(12, 0) = 12.9f;  // i folds the earlier row
    grid_metrics(c.rc(), c.grid(), *c.geo);
    c.dz(3, 4) = c.dz(4, 4) = -3.0f;
    c.dz(12, 1) = c.dz(13, 1) = -3.0f;
    auto twin = std::make_unique<Channel>(16, 4, 1.0f, 1.0f);
    twin->grid() = c.grid();
    const std::string m = fatal_message([&] { c.erode(); });
    const std::string whole = fatal_message([&] { moved_grid_metrics(c.rc(), c.grid(), *twin->geo, "bank erosion"); });
    EXPECT_EQ(m.rfind("err: bank erosion left grid cell (13, 1) ", 0), 0u) << m;
    EXPECT_EQ(m, whole);
}

// Narrowing: a dried bank cell is lowered to hdry below the water and its bank
// moves inward by the width its volume fills up to the bank top.
TEST(ChannelNarrowing, DriedCellsMoveTheirBankInwardButNeverTheEndLines) {
    constexpr real kHdry = real(0.01), kBheight = 1.0f;
    const struct {
        const char* name;
        std::int32_t j_fill;
        real bed;       // bed of every cell, m; the initial bank bed is 0
        int dry_row;     // the one dry cell row of the right side, at cell 3
        int chosen_row;  // the cell lowered, 0 for none
    } cases[] = {
        {"bank cell", 1, real(0.2), 1, 1},
        {"bank cell only with j_fill 1", 1, real(0.2), 2, 0},
        {"first dry cell towards the centre", 2, real(0.2), 2, 2},
        {"bank above the bank top: capped at a cell width", 1, real(0.999), 1, 1},
        {"no bank height: bed lowered, bank stays", 1, 1.5f, 1, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Channel c(6, 6, 2.0f, 1.0f);
        Bed& bed = *c.s.bed;
        GridField h;
        h.fill(0.5f);
        bed.eta.fill(k.bed);
        h(3, k.dry_row) = real(0.004);
        c.motion->eta_t.fill(0.0f);
        channel_narrowing(c.rc(), k.j_fill, kHdry, kBheight, h, bed, c.moving());
        const real d = kHdry - real(0.004);
        for (int j = 1; j <= 6; ++j)
            EXPECT_FLOAT_EQ(bed.eta(3, j), j == k.chosen_row ? k.bed - d : k.bed) << j;
        const real height = kBheight - k.bed;
        real w = 0.0f;
        if (k.chosen_row != 0 && height > 0.0f) w = std::fmin(1.0f * d / height, 1.0f);
        for (int i = 0; i <= 6; ++i) {
            const real expect = i == 2 || i == 3 ? w / 2 : 0.0f;  // inward
            EXPECT_NEAR(c.grid().y(i, 0), expect, real(1e-6)) << i;
            EXPECT_FLOAT_EQ(c.grid().y(i, 6), 6.0f) << i;
            for (int j = 0; j <= 6; ++j)
                if (expect == 0.0f) {
                    EXPECT_EQ(c.motion->eta_t(i, j), 0.0f) << i << " " << j;
                }
        }
        if (w > 0.0f) {
            EXPECT_LT(c.motion->eta_t(2, 3), 0.0f);  // fixed points fall to lower η
        }
    }

    // Every cell dry: all inner lines move in, the end lines stay where they were.
    Channel c(6, 6, 2.0f, 1.0f);
    GridField h;
    h.fill(0.0f);
    c.s.bed->eta.fill(0.0f);
    const auto before = std::make_unique<GridFields>(c.grid());
    channel_narrowing(c.rc(), 1, kHdry, kBheight, h, *c.s.bed, c.moving());
    for (int j = 0; j <= 6; ++j)
        for (const int i : {0, 6}) {
            EXPECT_EQ(c.grid().x(i, j), before->x(i, j));
            EXPECT_EQ(c.grid().y(i, j), before->y(i, j));
        }
    for (int i = 1; i <= 5; ++i) {
        EXPECT_GT(c.grid().y(i, 0), 0.0f) << i;
        EXPECT_LT(c.grid().y(i, 6), 6.0f) << i;
    }
}

}  // namespace alluvia::test
