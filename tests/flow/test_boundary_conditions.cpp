/*
 * Unit tests for the boundary operations on a small rectangular grid. Each test builds a Case,
 * overwrites the bed, levels or face velocities it needs with values that give away a wrong source
 * cell or a missed write, calls the operation directly and compares the fields by index. Cells run
 * 1..nx by 1..ny, with ghost columns 0 and nx+1 and ghost rows 0 and ny+1. Several expectations
 * depend on order inside one operation, such as end-column copies before ghost rows or obstacle
 * zeroing, so reordering those steps can fail a test although each step is still right.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "flow/boundary_conditions.hpp"
#include "flow/flow_state.hpp"
#include "grid/grid_metrics.hpp"
#include "support.hpp"

namespace alluvia {
namespace {

// A rectangular nx × ny grid of dx × dy cells with the few geometry fields the
// boundary operations read set by hand, and a zeroed flow state and cell bed.
struct Case {
    RunConditions rc;
    std::unique_ptr<GridFields> grid;
    // The large members sit behind unique_ptr, so a Case can be moved but not copied; tests that
    // need the earlier state copy the single field or the whole FlowState themselves.
    std::unique_ptr<Geometry> geo = std::make_unique<Geometry>();
    std::unique_ptr<FlowState> flow = std::make_unique<FlowState>();
    std::unique_ptr<GridField> eta = std::make_unique<GridField>();  // cell bed
};

// The metric terms follow from the cell size: rxi_u = dxi/dx, ret_v = deta/dy, and sj is their
// product. They are filled uniformly over the whole storage, so ghost positions hold valid metrics
// too. With jrep left at 0 the channel is not periodic.
Case make_case(int nx, int ny, float dx = 10.0f, float dy = 2.0f, int jrep = 0) {
    test::SmallGrid g = test::make_rect_grid(nx, ny, dx, dy, 0.0f, 0.0f, 0.03f, jrep);
    Case c;
    c.rc = g.rc;
    // The depth tests below are worked out from hmin = 0.01: a depth of 0.005 or 0.004 falls under
    // it, and a depth equal to it still counts as dry.
    c.rc.hmin = 0.01f;
    c.rc.hmin2 = 0.02f;
    c.grid = std::move(g.grid);
    Geometry& geo = *c.geo;
    geo.dn.fill(dy);
    geo.ds.fill(dx);
    geo.rxi_u.fill(c.rc.dxi / dx);
    geo.ret_v.fill(c.rc.deta / dy);
    geo.sj.fill(c.rc.dxi / dx * (c.rc.deta / dy));
    return c;
}

// Marks cell (i, j) as an obstacle together with its four corner nodes.
void add_obstacle(GridFields& g, int i, int j) {
    // Cell (i, j) lies between nodes i-1..i and j-1..j. Cell code and node marks must be set
    // together: depth and cell operations are tested against blocked cells, the face operations
    // against faces whose two end nodes are both marked.
    g.obst(i, j) = 1;
    g.any_obstacle = true;
    g.obst_node(i - 1, j - 1) = g.obst_node(i, j - 1) = 1;
    g.obst_node(i - 1, j) = g.obst_node(i, j) = 1;
}

// A distinct value per storage position.
void fill_indexed(GridField& f, float base = 0.0f) {
    // The loop covers the full ni by nj storage, ghosts included. The value is 100*i + j plus the
    // base, so (3, 2) holds 302; values stay distinct while j is below 100, and whole numbers of
    // this size are exact in float, which allows comparison with EXPECT_EQ.
    for (int j = 0; j < f.nj; ++j)
        for (int i = 0; i < f.ni; ++i) f(i, j) = base + static_cast<float>(100 * i + j);
}

// ---------------------------------------------------------------- inflow

TEST(DistributeInflow, NonPositiveDischargeChangesNothing) {
    // Zero and a negative discharge both have to return early. The inflow section is seeded with
    // non-zero values first, because on a zeroed state an operation that cleared the section would
    // pass unnoticed.
    for (float q_in : {0.0f, -1.5f}) {
        Case c = make_case(4, 3);
        FlowState& f = *c.flow;
        for (int j = 1; j <= 3; ++j) {
            f.uxi(0, j) = f.uxi_new(0, j) = 0.3f;
            f.qface_u(0, j) = 0.7f;
            f.flux_u(0, j) = 0.9f;
        }
        f.Q(0) = 2.1f;
        auto before = std::make_unique<FlowState>(f);
        distribute_inflow(1.0f, q_in, 0.001f, c.rc, *c.grid, *c.geo, *c.eta, f);
        EXPECT_TRUE(test::same_flow_state(*before, f)) << "q_in = " << q_in;
    }
}

// Depths are 1.0, 1.5 and 0.7, so the weights d^(5/3)/n are about 33.3, 98.3 and 13.8 with sum
// 145.4, and the discharge 2.5 splits into about 0.573, 1.690 and 0.237. The rows are equally
// wide, so width cancels out of the shares and this test does not show how unequal widths would
// count.
TEST(DistributeInflow, UniformFlowShareProportionalToDepthPowerFiveThirdsOverManning) {
    Case c = make_case(4, 3);
    FlowState& f = *c.flow;
    GridField& eta = *c.eta;
    const float hs_up = 1.0f, q_in = 2.5f;
    const float bed[4] = {0, 0.0f, -0.5f, 0.3f};    // eta(1, j)
    const float n[4] = {0, 0.03f, 0.02f, 0.04f};     // manning(1, j)
    for (int j = 1; j <= 3; ++j) {
        eta(1, j) = bed[j];
        // A bed of 5 lies above the level 1, so reading column 0 instead of column 1 would turn
        // the section dry and fail the shares below.
        eta(0, j) = 5.0f;  // the ghost column must not be used
        c.grid->manning(1, j) = n[j];
        c.grid->manning(0, j) = 1.0f;
    }
    distribute_inflow(hs_up, q_in, 0.0016f, c.rc, *c.grid, *c.geo, eta, f);

    // The expected shares are recomputed in double, independently of the float code under test;
    // hence the relative tolerances of 1e-5 instead of exact equality.
    double w[4] = {}, sum_w = 0.0;
    for (int j = 1; j <= 3; ++j) {
        const double d = hs_up - bed[j];
        w[j] = std::pow(d, 5.0 / 3.0) / n[j];
        sum_w += w[j];
    }
    double total = 0.0;
    const double dy = 2.0, rxi_u = c.rc.dxi / 10.0, sj = c.geo->sj(1, 1);
    for (int j = 1; j <= 3; ++j) {
        const double d = hs_up - bed[j];
        const double q = q_in * w[j] / sum_w;
        EXPECT_NEAR(f.qface_u(0, j), q, 1e-5 * q_in) << j;
        // Normal velocity q/(dn·d), as contravariant component.
        const double u = q / (dy * d) * rxi_u;
        EXPECT_NEAR(f.uxi(0, j), u, 1e-5 * u) << j;
        // The old and new time levels must hold the identical value, so the inflow velocity does
        // not change between them within a step.
        EXPECT_EQ(f.uxi_new(0, j), f.uxi(0, j));
        // With sj = rxi_u * deta/dy the expression d*u/sj reduces to q/deta, so the flux carries
        // the face discharge per unit of the computational coordinate, whatever the depth.
        EXPECT_NEAR(f.flux_u(0, j), d * u / sj, 1e-5 * d * u / sj) << j;
        total += f.qface_u(0, j);
    }
    EXPECT_NEAR(total, q_in, 1e-5);
    // Q(0) is expected to be the sum of the distributed face discharges, which also has to agree
    // with the requested q_in.
    EXPECT_FLOAT_EQ(f.Q(0), static_cast<float>(total));
}

TEST(DistributeInflow, ClosedInflowCellGetsNothingAndTheOthersCarryAll) {
    struct Row { const char* what; bool obstacle; float bed; };
    // The two rows close the same cell for different reasons: the first by its obstacle code at a
    // full depth of 1, the second by a depth of 1 - 1.2 = -0.2, which must not reach the 5/3
    // power.
    const Row rows[] = {{"obstacle", true, 0.0f}, {"dry: bed above hs_up", false, 1.2f}};
    for (const Row& r : rows) {
        Case c = make_case(4, 3);
        FlowState& f = *c.flow;
        GridField& eta = *c.eta;
        if (r.obstacle) add_obstacle(*c.grid, 1, 2);
        eta(1, 2) = r.bed;
        // The closed face starts with a velocity of 0.4, so the zeros expected below must have
        // been written and are not left over from the zeroed state.
        f.uxi(0, 2) = f.uxi_new(0, 2) = 0.4f;
        const float q_in = 3.0f;
        distribute_inflow(1.0f, q_in, 0.001f, c.rc, *c.grid, *c.geo, eta, f);
        EXPECT_EQ(f.uxi(0, 2), 0.0f) << r.what;
        EXPECT_EQ(f.uxi_new(0, 2), 0.0f) << r.what;
        EXPECT_EQ(f.qface_u(0, 2), 0.0f) << r.what;
        EXPECT_EQ(f.flux_u(0, 2), 0.0f) << r.what;
        // Equal depth and roughness in rows 1 and 3: half each.
        EXPECT_FLOAT_EQ(f.qface_u(0, 1), 0.5f * q_in) << r.what;
        EXPECT_FLOAT_EQ(f.qface_u(0, 3), 0.5f * q_in) << r.what;
        EXPECT_GT(f.uxi(0, 1), 0.0f);
        EXPECT_FLOAT_EQ(f.Q(0), q_in) << r.what;
    }
}

// With no open wet cell the weights sum to zero and there is nothing to divide by. Unlike a
// non-positive discharge, which leaves the section as it was, this case has to clear the old
// values, Q(0) included.
TEST(DistributeInflow, NoOpenWetInflowCellLeavesTheSectionAtZero) {
    struct Row { const char* what; bool obstacle_in_wet_row; };
    const Row rows[] = {{"all dry", false}, {"only wet cell is an obstacle", true}};
    for (const Row& r : rows) {
        Case c = make_case(4, 3);
        FlowState& f = *c.flow;
        GridField& eta = *c.eta;
        for (int j = 1; j <= 3; ++j) {
            eta(1, j) = 2.0f;  // above hs_up
            f.uxi(0, j) = f.uxi_new(0, j) = 0.7f;
            f.qface_u(0, j) = f.flux_u(0, j) = 0.7f;
        }
        f.Q(0) = 0.7f;
        if (r.obstacle_in_wet_row) {
            // Bed 0 gives this cell a depth of 1, so only the obstacle code keeps it from taking
            // the whole discharge.
            eta(1, 2) = 0.0f;
            add_obstacle(*c.grid, 1, 2);
        }
        distribute_inflow(1.0f, 2.0f, 0.001f, c.rc, *c.grid, *c.geo, eta, f);
        for (int j = 1; j <= 3; ++j) {
            EXPECT_EQ(f.uxi(0, j), 0.0f) << r.what << " j=" << j;
            EXPECT_EQ(f.uxi_new(0, j), 0.0f) << r.what;
            EXPECT_EQ(f.qface_u(0, j), 0.0f) << r.what;
            EXPECT_EQ(f.flux_u(0, j), 0.0f) << r.what;
        }
        EXPECT_EQ(f.Q(0), 0.0f) << r.what;
    }
}

// ---------------------------------------------------------------- downstream level

TEST(DownstreamLevel, ImposesLevelOnLastColumnAndClampsBelowBedToZeroDepth) {
    Case c = make_case(4, 4);
    FlowState& f = *c.flow;
    GridField& eta = *c.eta;
    const float hs_down = 1.0f;
    // Rows: bed well below, bed above the level, bed within hmin below the level,
    // obstacle cell.
    const float bed[5] = {0, 0.25f, 1.5f, 0.995f, 0.0f};
    add_obstacle(*c.grid, 4, 4);
    // The value -3 marks cells that were not written; the obstacle cell and column 3 must still
    // hold it after the call.
    f.hs.fill(-3.0f);
    f.hs_old.fill(-3.0f);
    f.h.fill(-3.0f);
    for (int j = 1; j <= 4; ++j) eta(4, j) = bed[j];
    set_downstream_level(hs_down, c.rc, *c.grid, eta, f);
    EXPECT_FLOAT_EQ(f.h(4, 1), 0.75f);
    EXPECT_EQ(f.hs(4, 1), hs_down);
    EXPECT_EQ(f.hs_old(4, 1), hs_down);
    // Row 2 has its bed above the level. Row 3 would have a depth of 1 - 0.995 = 0.005, less than
    // hmin. Both get depth 0 and a surface on their own bed, so hs = h + eta holds, and in row 2
    // the stored level of 1.5 is higher than the imposed one.
    for (int j : {2, 3}) {
        EXPECT_EQ(f.h(4, j), 0.0f) << j;
        EXPECT_EQ(f.hs(4, j), bed[j]) << j;
        EXPECT_EQ(f.hs_old(4, j), bed[j]) << j;
    }
    EXPECT_EQ(f.h(4, 4), -3.0f);
    EXPECT_EQ(f.hs(4, 4), -3.0f);
    EXPECT_EQ(f.hs_old(4, 4), -3.0f);
    EXPECT_EQ(f.hs(3, 1), -3.0f);  // other columns untouched
}

// ---------------------------------------------------------------- depth ghosts

TEST(BoundDepth, FreeOutflowCopiesLastComputedLevelOverLocalBed) {
    for (int jrep : {0, 2}) {  // every value other than 1 is inflow/outflow
        Case c = make_case(4, 3, 10.0f, 2.0f, jrep);
        FlowState& f = *c.flow;
        GridField& eta = *c.eta;
        // The bed differs in each column, so a depth taken over column 3's bed instead of the
        // local one is seen: in row 1 the level 13.1 over eta(4, 1) = -599 gives about 612.1, over
        // eta(3, 1) = -699 about 712.1.
        fill_indexed(eta, -1000.0f);
        for (int j = 0; j <= 4; ++j)
            for (int i = 0; i <= 5; ++i) {
                f.hs(i, j) = 10.0f + static_cast<float>(i) + 0.1f * static_cast<float>(j);
                f.h(i, j) = 0.5f;
            }
        bound_depth(c.rc, *c.grid, f.hs, f.h, eta);
        for (int j = 1; j <= 3; ++j)
            for (int i : {4, 5}) {
                EXPECT_EQ(f.hs(i, j), f.hs(3, j)) << jrep << ": " << i << "," << j;
                EXPECT_EQ(f.h(i, j), f.hs(3, j) - eta(i, j));
            }
        EXPECT_EQ(f.h(0, 2), 0.5f);  // no periodic copy
        // Ghost row above the last bank row, i = 0..nx+1; row 0 and h untouched.
        for (int i = 0; i <= 5; ++i) {
            // For columns 4 and 5 this also fixes the order: hs(4, 3) starts at 14.3 and becomes
            // 13.3 by the outflow copy, and the ghost row has to show 13.3, so it is filled after
            // the end columns.
            EXPECT_EQ(f.hs(i, 4), f.hs(i, 3)) << i;
            EXPECT_EQ(f.hs(i, 0), 10.0f + static_cast<float>(i));
            EXPECT_EQ(f.h(i, 4), 0.5f);
        }
    }
}

// The period is nx - 3 = 5 columns: 2..6 are independent, while 0, 1 and 7..9 are images of them.
// Depth is what repeats; the bed falls 0.5 per column, so the level at an image differs from its
// source by 2.5 and has to be rebuilt from the local bed.
TEST(BoundDepth, PeriodicCopiesDepthAndSurfaceFollowsLocalBed) {
    const int nx = 8, ny = 2;
    Case c = make_case(nx, ny, 10.0f, 2.0f, 1);
    FlowState& f = *c.flow;
    GridField& eta = *c.eta;
    fill_indexed(f.h);
    for (int j = 0; j <= ny + 1; ++j)
        for (int i = 0; i <= nx + 1; ++i) {
            eta(i, j) = -0.5f * static_cast<float>(i) + 0.01f * static_cast<float>(j);
            f.hs(i, j) = -77.0f;
        }
    auto h0 = std::make_unique<GridField>(f.h);
    bound_depth(c.rc, *c.grid, f.hs, f.h, eta);
    const std::pair<int, int> copies[] = {{0, 5}, {1, 6}, {7, 2}, {8, 3}, {9, 4}};
    for (int j = 1; j <= ny; ++j) {
        for (auto [dst, src] : copies) {
            EXPECT_EQ(f.h(dst, j), (*h0)(src, j)) << dst << "," << j;
            EXPECT_EQ(f.hs(dst, j), f.h(dst, j) + eta(dst, j)) << dst << "," << j;
            EXPECT_NE(f.hs(dst, j), (*h0)(src, j) + eta(src, j));
        }
        for (int i = 2; i <= 6; ++i) {
            EXPECT_EQ(f.h(i, j), (*h0)(i, j));
            EXPECT_EQ(f.hs(i, j), -77.0f);  // independent columns keep their level
        }
    }
    for (int i = 0; i <= nx + 1; ++i) EXPECT_EQ(f.hs(i, ny + 1), f.hs(i, ny));
}

// Level and bed with a distinct value per cell, no flow-dependent meaning.
void fill_levels(FlowState& f, GridField& eta, int nx, int ny) {
    // Levels step by 1 along i and 0.1 along j, so the value tells which neighbour it came from:
    // hs(3, 2) is 5.2 and hs(2, 3) is 4.3.
    for (int j = 0; j <= ny + 1; ++j)
        for (int i = 0; i <= nx + 1; ++i) {
            eta(i, j) = 0.01f * static_cast<float>(i + 10 * j);
            f.hs(i, j) = 2.0f + static_cast<float>(i) + 0.1f * static_cast<float>(j);
            f.h(i, j) = f.hs(i, j) - eta(i, j);
        }
}

TEST(BoundDepth, ObstacleLevelDependsOnSweepOrder) {
    // Sweep: i outer, j inner, ascending. The last neighbour to visit an
    // obstacle decides its level; if the obstacle itself is visited last its
    // depth is 0.
    struct Row {
        const char* what;
        int nx;
        int oi, oj;          // obstacle cell
        int si, sj;          // neighbour whose level it ends with
        int other_i, other_j;// another neighbour, with a different level
        bool ends_dry;
    };
    // Traced for the interior obstacle (2, 2): cells (1, 2) and (2, 1) write their levels, its own
    // visit sets the depth to 0, then (2, 3) writes 4.3 and (3, 2) writes 5.2 last, leaving a
    // depth of 5.2 - 0.22 = 4.98. The corner (3, 3) is visited after both neighbours, so it keeps
    // the level of (3, 2) but ends with depth 0.
    const Row rows[] = {
        {"corner after both neighbours", 3, 3, 3, 3, 2, 2, 3, true},
        {"corner before both neighbours", 3, 1, 1, 2, 1, 1, 2, false},
        {"interior: i+1 neighbour visits last", 4, 2, 2, 3, 2, 2, 3, false},
    };
    for (const Row& r : rows) {
        Case c = make_case(r.nx, 3);
        FlowState& f = *c.flow;
        GridField& eta = *c.eta;
        fill_levels(f, eta, r.nx, 3);
        f.hs(r.oi, r.oj) = -9.0f;
        add_obstacle(*c.grid, r.oi, r.oj);
        bound_depth(c.rc, *c.grid, f.hs, f.h, eta);
        // Neighbours keep their level (column nx after the outflow copy).
        const float hs_src = f.hs(r.si, r.sj);
        // If both candidate neighbours had the same level, the test could not tell which one wrote
        // last, so this is checked before the result is.
        ASSERT_NE(hs_src, f.hs(r.other_i, r.other_j)) << r.what;
        EXPECT_EQ(f.hs(r.oi, r.oj), hs_src) << r.what;
        EXPECT_EQ(f.h(r.oi, r.oj), r.ends_dry ? 0.0f : hs_src - eta(r.oi, r.oj)) << r.what;
    }
}

TEST(BoundDepth, OnlyTheFirstMatchingObstacleRuleApplies) {
    // One row: cell 3 lies between obstacles 2 and 4 and mirrors into 4 only,
    // so obstacle 2 keeps the level given by cell 1 and ends dry.
    Case c = make_case(4, 1);
    FlowState& f = *c.flow;
    GridField& eta = *c.eta;
    fill_levels(f, eta, 4, 1);
    add_obstacle(*c.grid, 2, 1);
    add_obstacle(*c.grid, 4, 1);
    const float hs1 = f.hs(1, 1), hs3 = f.hs(3, 1);
    // Visits run 1, 2, 3, 4: cell 1 gives obstacle 2 the level 3.1, cell 2 dries itself, cell 3
    // writes 5.1 into 4, cell 4 dries itself. Were cell 3 to write into both sides, obstacle 2
    // would end at 5.1 with a positive depth.
    bound_depth(c.rc, *c.grid, f.hs, f.h, eta);
    EXPECT_EQ(f.hs(2, 1), hs1);
    EXPECT_EQ(f.h(2, 1), 0.0f);
    EXPECT_EQ(f.hs(4, 1), hs3);
    EXPECT_EQ(f.h(4, 1), 0.0f);
    EXPECT_EQ(f.hs(1, 1), hs1);
    EXPECT_EQ(f.hs(3, 1), hs3);
}

// ---------------------------------------------------------------- face ends

TEST(BoundU, OutflowFaceTakesOnlyNonNegativeUpstreamVelocity) {
    // The last face takes the velocity of the face before it, cut off at zero, so water may leave
    // through the outflow end but not enter: 0.5 stays 0.5 and -0.3 becomes 0. The filler 9 shows
    // that the upstream faces are not touched when jrep is 0.
    Case c = make_case(4, 3);
    auto u = std::make_unique<GridField>();
    u->fill(9.0f);
    const float up[4] = {0, 0.5f, 0.0f, -0.3f};
    const float expect[4] = {0, 0.5f, 0.0f, 0.0f};
    for (int j = 1; j <= 3; ++j) (*u)(3, j) = up[j];
    bound_u(c.rc, *c.grid, *u);
    for (int j = 1; j <= 3; ++j) EXPECT_EQ((*u)(4, j), expect[j]) << j;
    EXPECT_EQ((*u)(0, 1), 9.0f);
    EXPECT_EQ((*u)(1, 1), 9.0f);
}

// The transverse velocity has no such cut-off, so -0.4 is copied as it is. Only j = 1..ny-1 is
// copied; faces 0 and ny lie on the banks and keep their value even though column 3 holds
// something else there.
TEST(BoundV, OutflowColumnCopiesWhateverTheSignButNotTheBanks) {
    Case c = make_case(4, 3);
    auto v = std::make_unique<GridField>();
    v->fill(9.0f);
    (*v)(3, 1) = -0.4f;
    (*v)(3, 2) = 0.2f;
    (*v)(3, 0) = (*v)(3, 3) = 1.0f;
    bound_v(c.rc, *c.grid, *v);
    EXPECT_EQ((*v)(4, 1), -0.4f);
    EXPECT_EQ((*v)(4, 2), 0.2f);
    EXPECT_EQ((*v)(4, 0), 9.0f);
    EXPECT_EQ((*v)(4, 3), 9.0f);
    EXPECT_EQ((*v)(0, 1), 9.0f);
}

// The same period of 5 for nx = 8 as in the depth test, but without the ghost column 9, which the
// face operations leave alone.
const std::pair<int, int> kFaceCopies8[] = {{0, 5}, {1, 6}, {7, 2}, {8, 3}};

// The face operations treat 2 and -1 as periodic, whereas bound_depth and bound_cell_pair do so
// for 1 only. The two readings of jrep are pinned separately, so a shared helper for the check
// would change one of them.
TEST(BoundFaces, EveryNonZeroJrepIsPeriodic) {
    const int nx = 8, ny = 3;
    for (int jrep : {1, 2, -1}) {
        Case c = make_case(nx, ny, 10.0f, 2.0f, jrep);
        auto u = std::make_unique<GridField>(), v = std::make_unique<GridField>();
        fill_indexed(*u);
        fill_indexed(*v, 0.5f);
        auto u0 = std::make_unique<GridField>(*u), v0 = std::make_unique<GridField>(*v);
        bound_u(c.rc, *c.grid, *u);
        bound_v(c.rc, *c.grid, *v);
        for (auto [dst, src] : kFaceCopies8) {
            for (int j = 1; j <= ny; ++j)
                EXPECT_EQ((*u)(dst, j), (*u0)(src, j)) << jrep << ": u " << dst << "," << j;
            for (int j = 1; j <= ny - 1; ++j)
                EXPECT_EQ((*v)(dst, j), (*v0)(src, j)) << jrep << ": v " << dst << "," << j;
            for (int j : {0, ny}) EXPECT_EQ((*v)(dst, j), (*v0)(dst, j)) << "bank " << j;
            EXPECT_EQ((*u)(dst, 0), (*u0)(dst, 0));
        }
        EXPECT_EQ((*u)(nx + 1, 1), (*u0)(nx + 1, 1));
        for (int j = 0; j <= ny; ++j)
            for (int i = 2; i <= 6; ++i) {
                EXPECT_EQ((*u)(i, j), (*u0)(i, j));
                EXPECT_EQ((*v)(i, j), (*v0)(i, j));
            }
    }
}

// Face u(i, j) spans nodes (i, j-1) to (i, j), and v(i, j) spans (i-1, j) to (i, j); a face is
// blocked when both its nodes are marked. Obstacle (2, 2) thus blocks u(1, 2), u(2, 2), v(2, 1)
// and v(2, 2), while faces that touch only one marked node stay open.
TEST(BoundFaces, FacesBetweenTwoObstacleNodesAreZeroed) {
    Case c = make_case(4, 3);
    add_obstacle(*c.grid, 2, 2);  // corner nodes (1..2, 1..2)
    auto u = std::make_unique<GridField>(), v = std::make_unique<GridField>();
    u->fill(1.0f);
    v->fill(1.0f);
    bound_u(c.rc, *c.grid, *u);
    bound_v(c.rc, *c.grid, *v);
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 5; ++i) {
            const bool u_zero = (i == 1 || i == 2) && j == 2;  // the obstacle's ξ sides
            const bool v_zero = i == 2 && (j == 1 || j == 2);  // its η sides
            EXPECT_EQ((*u)(i, j), u_zero ? 0.0f : 1.0f) << "u " << i << "," << j;
            EXPECT_EQ((*v)(i, j), v_zero ? 0.0f : 1.0f) << "v " << i << "," << j;
        }
}

// The same blocking rule decides here: gux and guy follow the u faces, gvx and gvy the v faces. A
// velocity set to zero with a derivative left at 1 would still carry a gradient through the
// obstacle's side.
TEST(BoundFaces, BlockedFacesLoseTheirDerivativesToo) {
    Case c = make_case(4, 3);
    add_obstacle(*c.grid, 2, 2);
    FlowState& f = *c.flow;
    for (GridField* g : {&f.gux, &f.guy, &f.gvx, &f.gvy}) g->fill(1.0f);
    f.uxi_new.fill(1.0f);
    clear_blocked_gradients(c.rc, *c.grid, f);
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 5; ++i) {
            const bool u_zero = (i == 1 || i == 2) && j == 2;
            const bool v_zero = i == 2 && (j == 1 || j == 2);
            EXPECT_EQ(f.gux(i, j), u_zero ? 0.0f : 1.0f) << i << "," << j;
            EXPECT_EQ(f.guy(i, j), u_zero ? 0.0f : 1.0f) << i << "," << j;
            EXPECT_EQ(f.gvx(i, j), v_zero ? 0.0f : 1.0f) << i << "," << j;
            EXPECT_EQ(f.gvy(i, j), v_zero ? 0.0f : 1.0f) << i << "," << j;
            EXPECT_EQ(f.uxi_new(i, j), 1.0f);  // velocities are bound_u's business
        }
}

// The Case has jrep 0 and the copy still happens, so the caller has to decide whether the channel
// is periodic. Rows 0 and ny+1 and column 9 must come back unchanged.
TEST(WrapPeriodic, CopiesFourColumnsOnRows1ToNy) {
    const int nx = 8, ny = 3;
    Case c = make_case(nx, ny);  // jrep is not looked at
    auto a = std::make_unique<GridField>();
    fill_indexed(*a);
    auto a0 = std::make_unique<GridField>(*a);
    wrap_periodic(c.rc, *a);
    for (int j = 0; j <= ny + 1; ++j)
        for (int i = 0; i <= nx + 1; ++i) {
            float expect = (*a0)(i, j);
            if (j >= 1 && j <= ny)
                for (auto [dst, src] : kFaceCopies8)
                    if (i == dst) expect = (*a0)(src, j);
            EXPECT_EQ((*a)(i, j), expect) << i << "," << j;
        }
}

// The order is pinned by column 9: a(9, 2) has to hold 403, the value a(4, 2) had before it was
// zeroed as an obstacle. Zeroing first would copy a 0 there. The bank rows are cleared over all
// columns, ghosts included.
TEST(BoundCellPair, PeriodicCopiesIncludeGhostColumnThenBanksAndObstaclesZero) {
    const int nx = 8, ny = 3;
    Case c = make_case(nx, ny, 10.0f, 2.0f, 1);
    add_obstacle(*c.grid, 4, 2);
    auto a = std::make_unique<GridField>(), b = std::make_unique<GridField>();
    fill_indexed(*a, 1.0f);
    fill_indexed(*b, 0.25f);
    auto a0 = std::make_unique<GridField>(*a), b0 = std::make_unique<GridField>(*b);
    bound_cell_pair(c.rc, *c.grid, *a, *b);
    const std::pair<int, int> copies[] = {{0, 5}, {1, 6}, {7, 2}, {8, 3}, {9, 4}};
    for (int j = 1; j <= ny; ++j)
        for (auto [dst, src] : copies) {
            // Column 9 copies column 4, whose row 2 is the obstacle: copied before zeroing.
            EXPECT_EQ((*a)(dst, j), (*a0)(src, j)) << dst << "," << j;
            EXPECT_EQ((*b)(dst, j), (*b0)(src, j)) << dst << "," << j;
        }
    for (int i = 0; i <= nx + 1; ++i)
        for (int j : {0, ny + 1}) {
            EXPECT_EQ((*a)(i, j), 0.0f);
            EXPECT_EQ((*b)(i, j), 0.0f);
        }
    EXPECT_EQ((*a)(4, 2), 0.0f);
    EXPECT_EQ((*b)(4, 2), 0.0f);
    EXPECT_EQ((*a)(3, 2), (*a0)(3, 2));
}

// Here jrep = 2 is not periodic, in contrast to the face operations. The bank rows are cleared in
// this mode as well, corner positions included.
TEST(BoundCellPair, WithoutPeriodicModeEndColumnsStay) {
    for (int jrep : {0, 2}) {
        const int nx = 8, ny = 3;
        Case c = make_case(nx, ny, 10.0f, 2.0f, jrep);
        auto a = std::make_unique<GridField>(), b = std::make_unique<GridField>();
        fill_indexed(*a, 1.0f);
        fill_indexed(*b, 1.0f);
        auto a0 = std::make_unique<GridField>(*a);
        bound_cell_pair(c.rc, *c.grid, *a, *b);
        for (int j = 1; j <= ny; ++j)
            for (int i = 0; i <= nx + 1; ++i) EXPECT_EQ((*a)(i, j), (*a0)(i, j)) << jrep;
        EXPECT_EQ((*a)(0, 0), 0.0f);
        EXPECT_EQ((*b)(nx + 1, ny + 1), 0.0f);
    }
}

// ---------------------------------------------------------------- dry cells

TEST(FixDryCells, DryCellGetsDepthHminAndOnlyInflowingFaces) {
    // A cell loses water through its faces when uxi_new(i, j) or veta_new(i, j) is positive, or
    // uxi_new(i-1, j) or veta_new(i, j-1) is negative. Those are the signs a dry cell has to stop,
    // while inflow passes unchanged so that the cell can become wet again.
    Case c = make_case(4, 3);
    FlowState& f = *c.flow;
    GridField& eta = *c.eta;
    const float hmin = c.rc.hmin;
    f.h.fill(1.0f);
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 5; ++i) {
            eta(i, j) = 0.1f * static_cast<float>(i);
            f.hs(i, j) = eta(i, j) + f.h(i, j);
        }
    f.uxi_new.fill(0.05f);
    f.veta_new.fill(-0.05f);
    // (2, 2): dry, every face flows out of it.
    f.h(2, 2) = 0.0f;
    f.uxi_new(2, 2) = 0.5f;
    f.uxi_new(1, 2) = -0.5f;
    f.veta_new(2, 2) = 0.3f;
    f.veta_new(2, 1) = -0.3f;
    // (4, 1): dry, every face flows into it, so nothing changes on its faces.
    f.h(4, 1) = 0.004f;
    f.uxi_new(4, 1) = -0.2f;
    f.uxi_new(3, 1) = 0.2f;
    f.veta_new(4, 1) = -0.1f;
    f.veta_new(4, 0) = 0.1f;
    // (1, 3): exactly hmin counts as dry.
    f.h(1, 3) = hmin;
    // (3, 3): dry obstacle, left alone.
    add_obstacle(*c.grid, 3, 3);
    // Depth 0 would make this cell dry, but as an obstacle it must be neither raised to hmin nor
    // included in the count of 3.
    f.h(3, 3) = 0.0f;
    f.hs(3, 3) = -5.0f;
    auto before = std::make_unique<FlowState>(f);

    EXPECT_EQ(fix_dry_cells(c.rc, *c.grid, eta, f), 3);

    for (auto [i, j] : {std::pair{2, 2}, std::pair{4, 1}, std::pair{1, 3}}) {
        EXPECT_EQ(f.h(i, j), hmin) << i << "," << j;
        EXPECT_EQ(f.hs(i, j), eta(i, j) + hmin) << i << "," << j;
        EXPECT_LE(f.uxi_new(i, j), 0.0f);
        EXPECT_GE(f.uxi_new(i - 1, j), 0.0f);
        EXPECT_LE(f.veta_new(i, j), 0.0f);
        EXPECT_GE(f.veta_new(i, j - 1), 0.0f);
    }
    EXPECT_EQ(f.uxi_new(2, 2), 0.0f);
    EXPECT_EQ(f.uxi_new(1, 2), 0.0f);
    EXPECT_EQ(f.veta_new(2, 2), 0.0f);
    EXPECT_EQ(f.veta_new(2, 1), 0.0f);
    EXPECT_EQ(f.uxi_new(4, 1), -0.2f);
    EXPECT_EQ(f.uxi_new(3, 1), 0.2f);
    EXPECT_EQ(f.veta_new(4, 1), -0.1f);
    EXPECT_EQ(f.veta_new(4, 0), 0.1f);
    EXPECT_EQ(f.h(3, 3), 0.0f);
    EXPECT_EQ(f.hs(3, 3), -5.0f);
    EXPECT_EQ(f.h(2, 1), 1.0f);
    // This face joins two cells that are not dry, so no limit applies to it.
    EXPECT_EQ(f.uxi_new(3, 2), before->uxi_new(3, 2));

    // The count starts from zero on every call; cells at hmin are still dry.
    EXPECT_EQ(fix_dry_cells(c.rc, *c.grid, eta, f), 3);

    // Two dry neighbours: their common face takes the limit of either, and so stops.
    f.h(1, 1) = f.h(2, 1) = 0.0f;
    // Two new dry cells join the three still at hmin, giving 5. The velocity -0.7 on the common
    // face is inflow for (1, 1) but outflow for (2, 1), so the second cell's limit brings it to 0.
    f.uxi_new(1, 1) = -0.7f;
    f.uxi_new(2, 1) = 0.4f;
    EXPECT_EQ(fix_dry_cells(c.rc, *c.grid, eta, f), 5);
    EXPECT_EQ(f.uxi_new(1, 1), 0.0f);
    EXPECT_EQ(f.uxi_new(2, 1), 0.0f);  // (2, 1) loses water to (3, 1): stopped
    EXPECT_GE(f.uxi_new(0, 1), 0.0f);
}

}  // namespace
}  // namespace alluvia
