/*
 * Checks how grid-file data becomes per-cell properties of the flow grid. load_grid_fields copies
 * node coordinates, bed levels and cell codes into the fields and sets the cell counts,
 * classify_cells turns the codes into obstacle and fixed-bed marks, and assign_roughness derives
 * cell and face coefficients from them. Most tests enter halfway, writing codes straight into a
 * small rectangular grid, while the last three start from synthetic file data. Cells count from 1
 * and nodes from 0, so cell (i, j) has the corner nodes i−1..i and j−1..j.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/fatal.hpp"
#include "grid/cell_classes.hpp"
#include "support.hpp"

namespace alluvia {
namespace {

// Four different values, so a comparison shows which coefficient was picked.
constexpr real kSnG = real(0.011), kSnL = real(0.03), kSnH = real(0.07), kSnF = real(0.05);

void set_roughness(RunConditions& rc, int j_drg) {
    rc.sn_g = kSnG;
    rc.sn_l = kSnL;
    rc.sn_h = kSnH;
    rc.sn_f = kSnF;
    rc.j_drg = j_drg;
}

// Grid-file data of im × jm nodes: x = i − 1, y = 0.5·(j − 1), zb = 0.1·k (k the flat index).
GridFileData file_grid(int im, int jm, bool with_codes) {
    GridFileData f;
    f.im = im;
    f.jm = jm;
    f.iflag = with_codes ? 1 : 0;
    for (int j = 1; j <= jm; ++j)
        for (int i = 1; i <= im; ++i) {
            f.x.push_back(i - 1.0);
            f.y.push_back(0.5 * (j - 1));
            // The size before the push is the flat index k of this node, with i running fastest.
            f.zb.push_back(0.1 * static_cast<double>(f.zb.size()));
            f.zs.push_back(5.0);
        }
    // There is one cell fewer than nodes in each direction, so a single row or column of nodes
    // gives no cells at all.
    f.cell_code.assign(static_cast<std::size_t>((im - 1) * (jm - 1)), 0);
    if (with_codes)
        for (std::size_t k = 0; k < f.cell_code.size(); ++k)
            f.cell_code[k] = static_cast<std::int32_t>(k % 14);
    return f;
}

TEST(CellClasses, CodeTableSetsObstacleFixedBedAndRoughness) {
    struct Row { int code, obst, fixbed; real n_drg; };
    // Codes outside 0..13 (here −1, 14 and 99) must behave like code 0. Code 1 alone is an
    // obstacle, and it counts as fixed bed too.
    const std::vector<Row> table = {
        {-1, 0, 0, kSnG}, {0, 0, 0, kSnG},  {1, 1, 1, kSnF},  {2, 0, 1, kSnF},
        {3, 0, 0, kSnL},  {4, 0, 1, kSnH},  {5, 0, 1, kSnH},  {6, 0, 1, kSnH},
        {7, 0, 1, kSnH},  {8, 0, 0, kSnG},  {9, 0, 0, kSnG},  {10, 0, 0, kSnG},
        {11, 0, 1, kSnL}, {12, 0, 1, kSnL}, {13, 0, 1, kSnL}, {14, 0, 0, kSnG},
        {99, 0, 0, kSnG},
    };
    const int nx = static_cast<int>(table.size());
    // −3 is included because any non-zero j_drg, not just a positive one, must switch on the
    // roughness by code; with 0 every cell gets sn_g.
    for (int j_drg : {0, 1, -3}) {
        auto s = test::make_rect_grid(nx, 1, 1.0f, 1.0f);
        set_roughness(s.rc, j_drg);
        GridFields& g = *s.grid;
        for (int i = 1; i <= nx; ++i) g.cell_code(i, 1) = table[static_cast<std::size_t>(i - 1)].code;
        classify_cells(s.rc, g);
        assign_roughness(s.rc, g);
        for (int i = 1; i <= nx; ++i) {
            const Row& r = table[static_cast<std::size_t>(i - 1)];
            EXPECT_EQ(g.obst(i, 1), r.obst) << "code " << r.code;
            EXPECT_EQ(g.fixbed(i, 1), r.fixbed) << "code " << r.code;
            EXPECT_EQ(g.manning(i, 1), j_drg != 0 ? r.n_drg : kSnG)
                << "code " << r.code << " j_drg " << j_drg;
        }
    }
}

TEST(CellClasses, ObstacleCornersAreMarkedAndOldMarksCleared) {
    auto s = test::make_rect_grid(4, 3, 1.0f, 1.0f);
    GridFields& g = *s.grid;
    g.cell_code(1, 3) = 1;  // marks nodes (0..1, 2..3); cleared below
    classify_cells(s.rc, g);
    // Fatal on failure, since the clearing check below proves nothing unless this mark was set
    // first.
    ASSERT_EQ(g.obst_node(0, 3), 1);
    EXPECT_TRUE(g.any_obstacle);
    g.cell_code(1, 3) = 0;
    g.cell_code(2, 1) = 2;
    classify_cells(s.rc, g);
    EXPECT_FALSE(g.any_obstacle);  // a fixed bed is no obstacle
    g.cell_code(3, 2) = 1;  // obstacle
    g.cell_code(2, 1) = 2;  // fixed bed but no obstacle: corners not marked
    classify_cells(s.rc, g);
    for (int j = 0; j <= 3; ++j)
        for (int i = 0; i <= 4; ++i) {
            // Cell (3, 2) touches nodes 2..3 by 1..2. The loop covers all nodes, so a mark left
            // over from cell (1, 3) would fail here too.
            const bool corner = (i == 2 || i == 3) && (j == 1 || j == 2);
            EXPECT_EQ(g.obst_node(i, j), corner ? 1 : 0) << i << ", " << j;
        }
    EXPECT_EQ(g.obst(3, 2), 1);
    EXPECT_TRUE(g.any_obstacle);
    EXPECT_EQ(g.fixbed(2, 1), 1);
    EXPECT_EQ(g.obst(2, 1), 0);
}

TEST(CellClasses, FaceRoughnessIsTheMeanInsideAndTheCellValueAtTheEdges) {
    // 3 × 2 cells with codes giving four distinct coefficients.
    auto s = test::make_rect_grid(3, 2, 1.0f, 1.0f);
    set_roughness(s.rc, 1);
    GridFields& g = *s.grid;
    const int codes[3][2] = {{0, 3}, {4, 1}, {12, 9}};  // [i−1][j−1]
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 2; ++j) g.cell_code(i, j) = codes[i - 1][j - 1];
    // Runs without classify_cells: the coefficients must follow from the cell codes alone.
    assign_roughness(s.rc, g);
    const real n[4][3] = {// n[i][j], i = 0..3, j = 0..2; row and column 0 stay sn_g
                           {kSnG, kSnG, kSnG},
                           {kSnG, kSnG, kSnL},
                           {kSnG, kSnH, kSnF},
                           {kSnG, kSnL, kSnG}};
    for (int i = 0; i <= 3; ++i)
        for (int j = 0; j <= 2; ++j) EXPECT_EQ(g.manning(i, j), n[i][j]) << i << ", " << j;
    for (int j = 1; j <= 2; ++j) {
        // An edge face has one real neighbour and takes its value unchanged. Averaging with the
        // sn_g kept in column 0 would show at j = 2, giving 0.0205 instead of 0.03.
        EXPECT_EQ(g.manning_u(0, j), n[1][j]);
        // For j = 1 this is (0.011 + 0.07) / 2 = 0.0405; the tolerance allows for rounding in the
        // mean.
        EXPECT_FLOAT_EQ(g.manning_u(1, j), (n[1][j] + n[2][j]) / 2.0f);
        EXPECT_FLOAT_EQ(g.manning_u(2, j), (n[2][j] + n[3][j]) / 2.0f);
        EXPECT_EQ(g.manning_u(3, j), n[3][j]);
    }
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(g.manning_v(i, 0), n[i][1]);
        EXPECT_FLOAT_EQ(g.manning_v(i, 1), (n[i][1] + n[i][2]) / 2.0f);
        EXPECT_EQ(g.manning_v(i, 2), n[i][2]);
    }
}

TEST(CellClasses, LoadCopiesNodesAndCellsFromTheFileLayout) {
    const GridFileData f = file_grid(4, 3, true);
    RunConditions rc;
    auto g = std::make_unique<GridFields>();
    auto bed = std::make_unique<Bed>();
    load_grid_fields(f, Datum{}, rc, *g, bed->zb, bed->zb0);
    EXPECT_EQ(rc.nx, 3);
    EXPECT_EQ(rc.ny, 2);
    for (int j = 0; j <= 2; ++j)
        for (int i = 0; i <= 3; ++i) {
            // Nodes have a row stride of 4, the cells below one of 3. Node (2, 1) is k = 6, with
            // bed level 0.6.
            const std::size_t k = static_cast<std::size_t>(i + 4 * j);
            EXPECT_EQ(g->x(i, j), static_cast<real>(i));
            EXPECT_EQ(g->y(i, j), 0.5f * static_cast<real>(j));
            // Multiplied in double and then narrowed, as the file data is, so that exact equality
            // holds.
            EXPECT_EQ(bed->zb(i, j), static_cast<real>(0.1 * static_cast<double>(k)));
            EXPECT_EQ(bed->zb0(i, j), bed->zb(i, j));
        }
    for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(g->cell_code(i, j), ((i - 1) + 3 * (j - 1)) % 14) << i << ", " << j;
}

TEST(CellClasses, GridWithoutCellCodesIsPlainGrainRoughnessEverywhere) {
    for (int j_drg : {0, 1}) {
        GridFileData f = file_grid(4, 3, false);
        RunConditions rc;
        set_roughness(rc, j_drg);
        auto g = std::make_unique<GridFields>();
        auto bed = std::make_unique<Bed>();
        // Code 7 would show up as a fixed bed, and as sn_h when j_drg is 1.
        g->cell_code.fill(7);  // stale codes of an earlier grid must not survive
        load_grid_fields(f, Datum{}, rc, *g, bed->zb, bed->zb0);
        classify_cells(rc, *g);
        assign_roughness(rc, *g);
        for (int j = 1; j <= rc.ny; ++j)
            for (int i = 1; i <= rc.nx; ++i) {
                EXPECT_EQ(g->obst(i, j), 0);
                EXPECT_EQ(g->fixbed(i, j), 0);
                EXPECT_EQ(g->manning(i, j), kSnG);
                EXPECT_EQ(g->manning_u(i, j), kSnG);
                EXPECT_EQ(g->manning_v(i, j), kSnG);
            }
        for (int j = 0; j <= rc.ny; ++j)
            for (int i = 0; i <= rc.nx; ++i) EXPECT_EQ(g->obst_node(i, j), 0);
    }
}

TEST(CellClasses, GridOutsideTheFieldsIsRefusedBeforeAnythingIsStored) {
    struct Size { int im, jm; bool ok; };
    // The limits are tested from both sides: 301 × 51 nodes still fit, one more in either
    // direction does not, and each direction needs at least two nodes.
    for (const Size sz : {Size{302, 2, false}, Size{2, 52, false}, Size{1, 5, false},
                          Size{5, 1, false}, Size{301, 51, true}, Size{2, 2, true}}) {
        const GridFileData f = file_grid(sz.im, sz.jm, true);
        RunConditions rc;
        // −7 here and 42 in x below are values no load would produce, so finding them after the
        // throw shows that the check came before the first write.
        rc.nx = -7;
        auto g = std::make_unique<GridFields>();
        auto bed = std::make_unique<Bed>();
        g->x.fill(42.0f);
        if (sz.ok) {
            EXPECT_NO_THROW(load_grid_fields(f, Datum{}, rc, *g, bed->zb, bed->zb0)) << sz.im << " x " << sz.jm;
            EXPECT_EQ(rc.nx, sz.im - 1);
            // The last node is the one that would be lost if the largest grid were cut short.
            EXPECT_EQ(g->x(sz.im - 1, sz.jm - 1), static_cast<real>(sz.im - 1));
        } else {
            EXPECT_THROW(load_grid_fields(f, Datum{}, rc, *g, bed->zb, bed->zb0), FatalError) << sz.im << " x " << sz.jm;
            EXPECT_EQ(rc.nx, -7);
            EXPECT_EQ(g->x(0, 0), 42.0f);
        }
    }
}

}  // namespace
}  // namespace alluvia
