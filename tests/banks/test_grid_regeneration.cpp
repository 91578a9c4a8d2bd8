// Grid regeneration and its pieces: the clamped cubic spline, equal-arc
// resampling, normal hits on bank segments, untangling of crossing sections, and
// whole regenerations of straight and turned channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <cmath>
#include <cstdint>
#include <string>
#include <memory>
#include <numbers>
#include <vector>

#include "banks/grid_regeneration.hpp"
#include "support.hpp"

// Allocations made by this test program, counted to show that a regeneration
// with its work sized at set-up makes none.
namespace {
std::atomic<long> g_allocations{0};
}  // namespace
void* operator new(std::size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace alluvia::test {

// A cubic with zero slope at both ends of [0, L] is reproduced between any knots.
TEST(SplineInterpolate, ReproducesACubicWithZeroEndSlopes) {
    const double len = 7.0;
    const auto f = [&](double s) {
        const double u = s / len;
        return 1.5 - 4.0 * (3.0 * u * u - 2.0 * u * u * u);
    };
    const std::vector<double> knots = {0.0f, 0.4f, 1.5f, 1.9f, 3.2f, 4.0f, 5.6f, 6.1f, 7.0f};
    std::vector<double> values;
    for (const float s : knots) values.push_back(static_cast<float>(f(s)));
    std::vector<double> at, got(60);
    for (int q = 0; q < 60; ++q) at.push_back(static_cast<float>(len * q / 59.0));
    spline_interpolate(knots, values, at, got);
    for (int q = 0; q < 60; ++q) EXPECT_NEAR(got[q], f(at[q]), 2e-5) << at[q];
}

TEST(SplineInterpolate, PassesThroughItsKnots) {
    const std::vector<double> s = {0.0f, 1.0f, 2.5f, 3.0f}, f = {2.0f, -1.0f, 4.0f, 0.5f};
    std::vector<double> g(4);
    spline_interpolate(s, f, s, g);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(g[k], f[k], 1e-6f) << k;
}

// The interval search goes on from the previous position's: positions in any
// order give the values each gives alone, bit for bit.
TEST(SplineInterpolate, PositionsInAnyOrderGiveTheirOwnValues) {
    const std::vector<double> s = {0.0, 0.7, 1.1, 2.6, 3.0, 4.4}, f = {1.0, -0.5, 2.0, 0.2, 3.5, 1.0};
    const std::vector<double> at = {-0.2, 0.0, 0.7, 0.7, 2.0, 1.0, 4.4, 5.0, 3.0, 0.3, 2.6, 2.6};
    std::vector<double> got(at.size());
    spline_interpolate(s, f, at, got);
    for (std::size_t q = 0; q < at.size(); ++q) {
        std::vector<double> one(1);
        spline_interpolate(s, f, std::vector<double>{at[q]}, one);
        EXPECT_EQ(got[q], one[0]) << at[q];
    }
}

// Points already at equal spacing along a straight line and along an arc
// (equal chords) come back where they were.
TEST(ResamplePolyline, EquallySpacedPointsComeBack) {
    for (const bool arc : {false, true}) {
        SCOPED_TRACE(arc ? "arc" : "line");
        std::vector<double> x, y;
        for (int k = 0; k <= 12; ++k) {
            if (arc) {
                const double t = 0.15 * k;
                x.push_back(static_cast<float>(20.0 * std::cos(t)));
                y.push_back(static_cast<float>(20.0 * std::sin(t)));
            } else {
                x.push_back(3.0f + 2.5f * k * 0.8f);
                y.push_back(-1.0f + 2.5f * k * 0.6f);
            }
        }
        std::vector<double> xr(13), yr(13);
        resample_polyline(x, y, xr, yr);
        for (int k = 0; k <= 12; ++k) {
            EXPECT_NEAR(xr[k], x[k], 2e-5f) << k;
            EXPECT_NEAR(yr[k], y[k], 2e-5f) << k;
        }
    }
}

TEST(NormalHit, AcceptsByItsRuleAndNeverAParallelSegment) {
    // Centreline along x at the origin: the normal is the y axis.
    const Point before{-1, 0}, node{0, 0}, after{1, 0};
    const struct {
        float ax, bx;  // segment from (ax, -5) to (bx, -5): u = −ax/(bx − ax)
        bool closed, open_start, open_end, open_end_closed;
    } cases[] = {
        {-1.0f, 1.0f, true, true, true, true},      // u = 0.5
        {0.0f, 2.0f, true, true, false, true},      // u = 0
        {-2.0f, 0.0f, true, true, true, true},      // u = 1
        {1.0f, 3.0f, false, true, false, false},    // u = −0.5
        {-3.0f, -1.0f, false, false, true, true},   // u = 1.5
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ax);
        const Point a{c.ax, -5.0f}, b{c.bx, -5.0f};
        const bool expect[4] = {c.closed, c.open_start, c.open_end, c.open_end_closed};
        const HitRule rules[4] = {HitRule::closed, HitRule::open_start, HitRule::open_end,
                                  HitRule::open_end_closed};
        for (int r = 0; r < 4; ++r) {
            const Hit h = normal_hit(before, node, after, a, b, rules[r]);
            EXPECT_EQ(h.counts, expect[r]) << r;
            EXPECT_NEAR(h.at.x, 0.0f, 1e-6f);
            EXPECT_NEAR(h.at.y, -5.0f, 1e-6f);
        }
    }
    // A segment along the normal, and a segment of two coincident points.
    EXPECT_FALSE(normal_hit(before, node, after, {0.5f, -1}, {0.5f, -6}, HitRule::open_end).counts);
    EXPECT_FALSE(normal_hit(before, node, after, {0, -5}, {0, -5}, HitRule::open_start).counts);
}

// Along a straight centreline the normals meet a straight bank below each node;
// a bank lying along the normals is met nowhere, and its nodes stay where they were.
TEST(PlaceBankNodes, NodesNoSegmentMeetsKeepTheirPlace) {
    std::vector<Point> centre, bank, along, previous, out(7);
    for (int k = 0; k <= 6; ++k) {
        centre.push_back({2.0f * k, 0.0f});
        bank.push_back({2.0f * k + 0.3f, -4.0f - 0.1f * k});
        along.push_back({5.0f, -1.0f - k});
        previous.push_back({100.0f + k, 7.0f});
    }
    place_bank_nodes(centre, bank, previous, out);
    for (int k = 0; k <= 6; ++k) {
        EXPECT_NEAR(out[k].x, 2.0f * k, 1e-5f) << k;
        EXPECT_NEAR(out[k].y, -4.0f - 0.1f * (2.0f * k - 0.3f) / 2.0f, 1e-5f) << k;
    }
    place_bank_nodes(centre, along, previous, out);
    for (int k = 0; k <= 6; ++k) {
        EXPECT_EQ(out[k].x, previous[k].x) << k;
        EXPECT_EQ(out[k].y, previous[k].y) << k;
    }
}

// Sections centre[k]–bank[k] across a straight centreline whose bank nodes are out
// of order cross; they are swapped until the bank nodes run in order again.
TEST(UntangleSections, CrossingSectionsAreSwappedApart) {
    const std::vector<std::vector<double>> orders = {
        {0, 1, 3, 2, 4, 5, 6}, {0, 3, 2, 1, 4, 5, 6}, {6, 5, 4, 3, 2, 1, 0}};
    for (const auto& order : orders) {
        std::vector<Point> centre, bank;
        for (int k = 0; k <= 6; ++k) {
            centre.push_back({2.0f * k, 0.0f});
            bank.push_back({2.0f * order[k], -5.0f});
        }
        untangle_sections(centre, bank, 0);
        for (int k = 0; k <= 6; ++k) EXPECT_EQ(bank[k].x, 2.0f * k) << k;
    }
}

// Two sections whose bank nodes lie on opposite sides of the centreline cross
// whichever way round they are: the bounded untangling gives up with a message.
TEST(UntangleSections, SectionsThatKeepCrossingEndTheRun) {
    const std::vector<Point> centre = {{0, 0}, {1, 0}, {3, 0}};
    std::vector<Point> bank = {{2, -1}, {1.5f, 1}, {3, -5}};
    const std::string m = fatal_message([&] { untangle_sections(centre, bank, 7); });
    EXPECT_EQ(m,
              "err: grid regeneration cannot untangle the cross-sections at bank row j = 7: "
              "they still cross after 4 passes.");
}

namespace {

// Every pair checked in every pass, as long as any pair swaps: what the untangling
// must do, however it finds the pairs. The message of its end after more than
// nx² passes or nx(nx+1) swaps, "" when untangled.
std::string untangle_checking_every_pair(const std::vector<Point>& c, std::vector<Point>& n) {
    const int nx = static_cast<int>(c.size()) - 1;
    const long passes = static_cast<long>(nx) * nx, most_swaps = passes + nx;
    const std::string head =
        "err: grid regeneration cannot untangle the cross-sections at bank row j = 3: "
        "they still cross after ";
    long swaps = 0;
    for (long pass = 0; pass <= passes; ++pass) {
        bool swapped = false;
        for (int k = 0; k < nx; ++k) {
            const double ax = n[k].x - c[k].x, ay = n[k].y - c[k].y;
            const double lb = std::hypot(n[k + 1].x - c[k + 1].x, n[k + 1].y - c[k + 1].y);
            const double bx = (n[k + 1].x - c[k + 1].x) / lb, by = (n[k + 1].y - c[k + 1].y) / lb;
            const double cross = ax * by - ay * bx;
            if (!(std::fabs(cross) / std::hypot(ax, ay) >= 1.0e-5)) continue;
            const double p = ((c[k + 1].x - c[k].x) * by - (c[k + 1].y - c[k].y) * bx) / cross;
            if (p >= 0.0 && p <= 1.0) {
                std::swap(n[k], n[k + 1]);
                swapped = true;
                if (++swaps > most_swaps) return head + std::to_string(most_swaps) + " swaps.";
            }
        }
        if (!swapped) return "";
    }
    return head + std::to_string(passes) + " passes.";
}

}  // namespace

// Bank nodes shuffled along curved centrelines, near neighbours and far, and a
// pair that crosses whichever way round inside a long line: the same nodes in the
// same places as checking every pair in every pass, or the same end of the run.
TEST(UntangleSections, SameNodesAsCheckingEveryPairEachPass) {
    struct Case { const char* name; int nx; int reach; bool stuck; };
    for (const Case k : {Case{"neighbours", 40, 1, false}, Case{"far", 40, 12, false},
                         Case{"many far", 300, 60, false}, Case{"reversed", 25, 25, false},
                         Case{"stuck pair", 12, 0, true}}) {
        SCOPED_TRACE(k.name);
        std::vector<Point> centre, bank;
        std::uint32_t seed = 12345;
        const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
        for (int i = 0; i <= k.nx; ++i) {
            const double t = 0.01 * i;
            centre.push_back({40.0 * std::sin(t), 40.0 - 40.0 * std::cos(t)});
            bank.push_back({(40.0 + 5.0) * std::sin(t), 40.0 - (40.0 + 5.0) * std::cos(t)});
        }
        if (k.name == std::string("reversed")) {
            std::reverse(bank.begin(), bank.end());
        } else {
            for (int m = 0; m < k.nx / 4 && k.reach > 0; ++m) {
                const int a = static_cast<int>(next() % static_cast<std::uint32_t>(k.nx + 1));
                const int b = std::min(k.nx, a + 1 + static_cast<int>(next() % static_cast<std::uint32_t>(k.reach)));
                std::swap(bank[a], bank[b]);
            }
        }
        if (k.stuck) {  // sections 5 and 6 cross whichever way round
            for (int i = 0; i <= k.nx; ++i) {
                centre[i] = {1.0 * i, 0.0};
                bank[i] = {1.0 * i, -5.0};
            }
            bank[5] = {7.0, -1.0};
            bank[6] = {6.5, 1.0};
        }
        std::vector<Point> expected = bank;
        const std::string end = untangle_checking_every_pair(centre, expected);
        EXPECT_EQ(end.empty(), !k.stuck) << end;
        EXPECT_EQ(fatal_message([&] { untangle_sections(centre, bank, 3); }), end);
        if (end.empty())
            for (int i = 0; i <= k.nx; ++i) {
                EXPECT_EQ(bank[i].x, expected[i].x) << i;
                EXPECT_EQ(bank[i].y, expected[i].y) << i;
            }
    }
}

// A pair that keeps crossing in a channel of 3,000 sections: the bound on the
// swaps ends the run within a second, a pass checking only the pairs whose nodes
// moved.
TEST(UntangleSections, SectionsThatKeepCrossingInALongChannelEndTheRunSoon) {
    const int nx = 3000;
    std::vector<Point> centre, bank;
    for (int i = 0; i <= nx; ++i) {
        centre.push_back({1.0 * i, 0.0});
        bank.push_back({1.0 * i, -5.0});
    }
    bank[1500] = {1502.0, -1.0};  // sections 1500 and 1501 cross whichever way round
    bank[1501] = {1501.5, 1.0};
    const std::string m = fatal_message([&] { untangle_sections(centre, bank, 0); });
    EXPECT_EQ(m, "err: grid regeneration cannot untangle the cross-sections at bank row j = 0: "
                 "they still cross after 9003000 swaps.");
}

namespace {

struct Regenerated {
    SmallGrid s;
    std::unique_ptr<Geometry> geo = std::make_unique<Geometry>();
};

// A straight channel of 20 × 6 cells of 3 m × 1.5 m turned by `degrees`.
Regenerated straight_channel(double degrees) {
    Regenerated r{make_rect_grid(20, 6, 3.0f, 1.5f)};
    const double a = degrees * std::numbers::pi / 180.0;
    for (int j = 0; j <= 6; ++j)
        for (int i = 0; i <= 20; ++i) {
            const double x = r.s.grid->x(i, j), y = r.s.grid->y(i, j);
            r.s.grid->x(i, j) = static_cast<float>(std::cos(a) * x - std::sin(a) * y + 50.0);
            r.s.grid->y(i, j) = static_cast<float>(std::sin(a) * x + std::cos(a) * y - 20.0);
        }
    return r;
}

}  // namespace

TEST(GridRegeneration, StraightEvenlySpacedChannelIsReproduced) {
    for (const double degrees : {0.0, 37.0}) {
        for (const auto& [mtime, mave] : {std::pair{1, 1}, std::pair{3, 4}}) {
            SCOPED_TRACE(testing::Message() << degrees << " " << mtime << " " << mave);
            Regenerated r = straight_channel(degrees);
            const auto before = std::make_unique<GridFields>(*r.s.grid);
            grid_regeneration(r.s.rc, mtime, mave, *r.s.grid, *r.geo);
            for (int j = 0; j <= 6; ++j)
                for (int i = 0; i <= 20; ++i) {
                    EXPECT_NEAR(r.s.grid->x(i, j), before->x(i, j), 2e-4f) << i << " " << j;
                    EXPECT_NEAR(r.s.grid->y(i, j), before->y(i, j), 2e-4f) << i << " " << j;
                }
            EXPECT_NEAR(r.geo->dn(10, 3), 1.5f, 1e-4f);  // geometry recomputed
            EXPECT_NEAR(r.geo->ds(10, 3), 3.0f, 1e-4f);
        }
    }
}

TEST(GridRegeneration, NoRepetitionLeavesTheGridAlone) {
    Regenerated r = straight_channel(0.0);
    r.s.grid->y(5, 0) -= 0.7f;  // an uneven bank: a regeneration moves its nodes
    const auto before = std::make_unique<GridFields>(*r.s.grid);
    grid_regeneration(r.s.rc, 0, 3, *r.s.grid, *r.geo);
    EXPECT_EQ(r.s.grid->x.v, before->x.v);
    EXPECT_EQ(r.s.grid->y.v, before->y.v);
    grid_regeneration(r.s.rc, 1, 3, *r.s.grid, *r.geo);
    EXPECT_NE(r.s.grid->x.v, before->x.v);
}

// An annular channel (sections along the radii, nodes evenly spaced in angle) is
// kept: both banks are evenly spaced and the centreline normals are radii. Each
// bank node moves inward by at most the sagitta of its bank segment, about
// (arc spacing)²/(8·radius), the straight segments standing for the bank between
// nodes. The end sections take the direction of their one centreline segment,
// turned by half the angle step: their bank nodes move by up to half-width·step/2,
// and the relaxation passes half of that to their neighbours.
TEST(GridRegeneration, AnnularChannelKeepsItsSections) {
    Regenerated r{make_rect_grid(24, 4, 1.0f, 1.0f)};
    const double inner = 20.0, width = 8.0, step = 0.05;  // radii m, angle per cell rad
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 24; ++i) {
            const double radius = inner + width - width * j / 4.0, t = step * i;
            r.s.grid->x(i, j) = static_cast<float>(radius * std::sin(t));
            r.s.grid->y(i, j) = static_cast<float>(-radius * std::cos(t));
        }
    const auto before = std::make_unique<GridFields>(*r.s.grid);
    grid_regeneration(r.s.rc, 1, 1, *r.s.grid, *r.geo);
    const double outer = inner + width;
    const double sagitta = (outer * step) * (outer * step) / (8.0 * outer);
    const double end_turn = width / 2.0 * step / 2.0;
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 24; ++i) {
            const double dx = r.s.grid->x(i, j) - before->x(i, j);
            const double dy = r.s.grid->y(i, j) - before->y(i, j);
            const double bound = i == 0 || i == 24   ? 1.05 * end_turn
                                 : i == 1 || i == 23 ? 0.55 * end_turn + 1.5 * sagitta
                                                     : 1.5 * sagitta;
            EXPECT_LE(std::hypot(dx, dy), bound) << i << " " << j;
        }
}

// A regeneration with its work sized with the grid allocates nothing, and moves
// the nodes as the form that makes its own work.
TEST(GridRegeneration, WithItsWorkAllocatesNothing) {
    Regenerated a = straight_channel(23.0), b = straight_channel(23.0);
    for (Regenerated* r : {&a, &b})
        for (int i = 3; i <= 17; i += 7) r->s.grid->y(i, 0) -= 0.6f;  // uneven banks
    const auto motion = std::make_unique<GridMotion>();
    const long before = g_allocations.load();
    grid_regeneration(a.s.rc, 2, 3, *a.s.grid, *a.geo, motion->regen);
    EXPECT_EQ(g_allocations.load() - before, 0);
    grid_regeneration(b.s.rc, 2, 3, *b.s.grid, *b.geo);
    EXPECT_GT(g_allocations.load() - before, 0);
    EXPECT_EQ(a.s.grid->x.v, b.s.grid->x.v);
    EXPECT_EQ(a.s.grid->y.v, b.s.grid->y.v);
    EXPECT_EQ(geometry_difference(*a.geo, *b.geo), "");
}

}  // namespace alluvia::test
