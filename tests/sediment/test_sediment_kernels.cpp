// The row kernels that run against the scalar point formulas the other tests
// check: on a tiny grid whose cells hold a table of cases, every cell of a kernel
// takes the scalar function's value to the bit, or the value of its cut-off.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "common/wet_dry.hpp"
#include "sediment/sediment_state.hpp"
#include "sediment/suspended_load.hpp"
#include "support.hpp"
#include "turbulence/turbulence_closure.hpp"
#include "turbulence/turbulence_state.hpp"

namespace alluvia {
namespace {

// One cell of the table: Shields number, speed, depth, friction velocity.
struct Cell {
    float taus, vt, h, ustar;
};

constexpr float kH0 = 0.5f;
constexpr float kHmin = kH0 / 100.0f;

// Every cut-off side by side: Shields numbers at and around the thresholds of the
// rate, speeds at the slowest flow, depths below, at and above the dry floor.
std::vector<Cell> table() {
    // The loops give 10 × 4 × 4 = 160 cells with depth varying fastest, and four special cells
    // follow, 164 in all.
    std::vector<Cell> cells;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float taus : {0.0f, 1e-8f, 1e-7f, 2e-7f, 0.005f, 0.04f, 0.0715f, 0.2f, 1.0f, 3.0f})
        for (const float vt : {0.0f, 0.999e-8f, 1e-8f, 0.6f})
            for (const float h : {0.5f * kHmin, kHmin, 2.0f * kHmin, kH0})
                cells.push_back({taus, vt, h, std::sqrt(taus * 1.65f * 9.8f * 0.0002f)});
    cells.push_back({0.3f, 0.5f, kH0, 0.0f});
    cells.push_back({0.3f, 0.5f, kH0, -0.01f});
    cells.push_back({0.3f, 0.5f, kH0, 1e-6f});  // β above 20
    // A NaN must come through the kernels as it does through the scalar functions, not be turned
    // into a cut-off's 0.
    cells.push_back({nan, 0.5f, kH0, nan});
    return cells;
}

// The table laid out row by row on a grid ten cells wide. 164 cells need (164 + 9)/10 = 17 rows,
// the last one partly filled; the tests visit just the cells that hold a table entry.
struct TinyGrid {
    static constexpr int nx = 10;
    RunConditions rc;
    std::unique_ptr<Turbulence> turb = std::make_unique<Turbulence>();
    std::unique_ptr<Sediment> sed = std::make_unique<Sediment>();
    std::unique_ptr<GridField> h = std::make_unique<GridField>();
    std::vector<Cell> cells = table();

    TinyGrid() {
        const int ny = static_cast<int>((cells.size() + nx - 1) / nx);
        rc = test::grid_conditions(nx, ny);
        rc.hmin = kHmin;
        rc.hmin2 = 2.0f * kHmin;
        for (std::size_t k = 0; k < cells.size(); ++k) {
            const auto [i, j] = at(k);
            turb->taus(i, j) = cells[k].taus;
            turb->vt(i, j) = cells[k].vt;
            turb->ustar(i, j) = cells[k].ustar;
            (*h)(i, j) = cells[k].h;
            // The concentration differs from cell to cell, so a value taken from a neighbour shows
            // up.
            sed->conc.f(i, j) = 0.001f * static_cast<float>(k + 1);
        }
    }
    // Indices start at 1, since the interior cells do: k 0 is (1, 1) and k 23 is (4, 3).
    static std::pair<int, int> at(std::size_t k) {
        return {static_cast<int>(k % nx) + 1, static_cast<int>(k / nx) + 1};
    }
};

TEST(PickupKernel, TakesTheItakuraKishiValueOfEveryWetFlowingCell) {
    TinyGrid g;
    const float sgd = std::sqrt(1.65f * 9.8f * 0.0002f), wf = 0.002f;
    // With −1 beforehand, a cell the kernel fails to write cannot pass for one it set to 0.
    g.sed->qsu.fill(-1.0f);
    pickup_rate(g.rc, *g.h, *g.turb, wf, sgd, *g.sed);
    const WetDry wd(g.rc);
    int picked = 0;
    for (std::size_t k = 0; k < g.cells.size(); ++k) {
        const Cell& c = g.cells[k];
        const auto [i, j] = TinyGrid::at(k);
        const bool still = std::fabs(c.vt) < kSlowestFlow || wd.is_below_floor(c.h);
        const float expected = still ? 0.0f : itakura_kishi_pickup(c.taus, sgd, wf);
        const float got = g.sed->qsu(i, j);
        // NaN never equals itself, so it needs its own check.
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(got)) << k;
        else
            EXPECT_EQ(got, expected) << "cell " << k << " taus " << c.taus << " vt " << c.vt
                                     << " h " << c.h;
        picked += expected > 0.0f;
    }
    // Without this the test could pass on zeros alone. A NaN does not count as picked, as NaN > 0
    // is false.
    EXPECT_GT(picked, 10);  // the table reaches the entraining range
}

TEST(NearBedKernel, TakesTheProfileRatioOfEveryWetCellWithShear) {
    TinyGrid g;
    const float wf = 0.002f;
    g.sed->conc_b.fill(-1.0f);
    near_bed_concentration(g.rc, g.sed->conc.f, g.sed->conc_b, *g.h, wf, g.turb->ustar);
    const WetDry wd(g.rc);
    for (std::size_t k = 0; k < g.cells.size(); ++k) {
        const Cell& c = g.cells[k];
        const auto [i, j] = TinyGrid::at(k);
        // The depth test here is is_dry, not the is_below_floor of the pickup test. A NaN friction
        // velocity is not ≤ 0, so it goes on to the ratio, while zero and negative ones give 0.
        const bool none = wd.is_dry(c.h) || c.ustar <= 0.0f;
        const float conc = g.sed->conc.f(i, j);
        const float expected = none ? 0.0f : near_bed_ratio(suspension_beta(wf, c.ustar)) * conc;
        const float got = g.sed->conc_b(i, j);
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(got)) << k;
        else
            EXPECT_EQ(got, expected) << "cell " << k << " h " << c.h << " u* " << c.ustar;
    }
}

TEST(ZeroEquationKernel, TakesTheScalarViscosityOfEveryWetCell) {
    TinyGrid g;
    test::SmallGrid sg = test::make_rect_grid(g.rc.nx, g.rc.ny, 1.0f, 1.0f);
    g.rc.nu = 1e-6f;
    for (std::size_t k = 0; k < g.cells.size(); ++k) {
        const auto [i, j] = TinyGrid::at(k);
        // The Reynolds numbers run 0, 1000, 2000, 3000, 4000 and repeat. Depths repeat every 4
        // cells, and 4 and 5 share no factor, so each depth meets each Reynolds number. The NaN
        // cell, k 163, gets 3000 and so takes the turbulent formula.
        g.turb->re_c(i, j) = 1000.0f * static_cast<float>(k % 5);  // below and above 2000
    }
    auto cell = std::make_unique<GridField>(), node = std::make_unique<GridField>();
    cell->fill(-1.0f);
    eddy_viscosity_zero_eq(g.rc, *sg.grid, *g.h, *g.turb, *cell, *node);
    const WetDry wd(g.rc);
    for (std::size_t k = 0; k < g.cells.size(); ++k) {
        const Cell& c = g.cells[k];
        const auto [i, j] = TinyGrid::at(k);
        // Cells under the floor give 0, not the molecular viscosity that wet laminar cells take.
        const float expected =
            wd.is_below_floor(c.h)
                ? 0.0f
                : zero_equation_viscosity(c.ustar, c.h, g.turb->re_c(i, j), g.rc.nu);
        const float got = (*cell)(i, j);
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(got)) << k;
        else
            EXPECT_EQ(got, expected) << "cell " << k;
    }
}

}  // namespace
}  // namespace alluvia
