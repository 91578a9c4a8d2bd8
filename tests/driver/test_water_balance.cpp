// The water balance of "budget.d" can fail: the iteration's residual is measured in
// the cells from the continuity equation with the step's own fluxes, so a storage
// change that the boundary fluxes and the booked terms do not explain shows in the
// closing error (it was that change itself, and the closing error 0, before).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "driver/volume_budget.hpp"
#include "support.hpp"

namespace alluvia::test {
namespace {

double budget_line(const std::string& text, const std::string& label) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(" " + label, 0) == 0 && line.size() > 49 && line[1 + label.size()] == ' ')
            return std::stod(line.substr(49));
    ADD_FAILURE() << label << " missing in\n" << text;
    return 0.0;
}

// A step that lost half a cubic metre which neither its (zero) fluxes nor its cell
// residual account for, as a continuity defect of the iteration would.
TEST(WaterBalance, UnexplainedStorageChangeShowsInTheClosingError) {
    ScratchDir dir("balance");
    const RunConditions rc = grid_conditions(6, 3);
    const auto flow = std::make_unique<FlowState>();
    VolumeBudget b;
    b.water_start = 100.0;
    FlowStepVolumes v;
    v.converged = true;
    v.stored = 100.0;
    v.iterated = 99.5;
    v.floored = 99.5;
    v.continuity_residual = 0.125;  // measured in the cells
    book_flow_step(rc, *flow, v, b);
    b.water_end = 99.5;
    write_budget(b, rc, (dir / "budget.d").string());
    const std::string text = read_text(dir / "budget.d");
    EXPECT_EQ(budget_line(text, "left by the relaxed water-surface iteration"), 0.125);
    EXPECT_EQ(budget_line(text, "change in storage"), -0.5);
    EXPECT_EQ(budget_line(text, "closing error"), -0.625);
}

// Real runs close to the rounding of their sums: obstacles, a periodic channel, a
// meander with k-epsilon and suspended load over a moving bed.
TEST(WaterBalance, RunsCloseWithTheResidualMeasuredInTheCells) {
    for (const char* args :
         {"flume --nx 20 --ny 6 --obstacle 8:10:2:4 --duration 600 --tuk 300",
          "flume --nx 20 --ny 4 --jrep 1 --duration 600 --tuk 300",
          "meander --bends 1 --nx 30 --ny 8 --duration 600 --tuk 300 --j-qbqs 2 --j-snu 2"}) {
        SCOPED_TRACE(args);
        ScratchDir dir("balance-run");
        ASSERT_EQ(generate_case(dir.path, args).exit_code, 0);
        ASSERT_EQ(run_in(dir.path, "'" + alluvia_bin() + "' -q case.cnd").exit_code, 0);
        const std::string text = read_text(dir / "budget.d");
        const double in = budget_line(text, "inflow");
        EXPECT_GT(in, 1.0e4);
        EXPECT_LT(std::fabs(budget_line(text, "closing error")), 1e-9 * in) << text;
        EXPECT_NE(budget_line(text, "left by the relaxed water-surface iteration"), 0.0) << text;
    }
}

}  // namespace
}  // namespace alluvia::test
