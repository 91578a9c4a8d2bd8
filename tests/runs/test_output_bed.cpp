// Every output shows the bed of its time, and its bed change is the node mean of
// the cell bed change: a bed that has not moved shows a change of exactly 0 at
// every node, the end node lines included, and the first output is no different
// from any later one.
#include <gtest/gtest.h>

#include <cmath>

#include "support.hpp"

namespace alluvia::test {

namespace {

ParsedResult run_case(const ScratchDir& dir, const std::string& args) {
    const RunResult g = generate_case(dir.path, args);
    EXPECT_EQ(g.exit_code, 0) << g.output;
    const RunResult r = run_in(dir.path, "'" + alluvia_bin() + "' case.cnd < /dev/null");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return parse_result(read_bytes(dir / "result.dat"));
}

}  // namespace

// A sloping fixed bed, whose end node lines are not the mean of their cells' beds:
// no change at any node, and the same bed at every output.
TEST(OutputBed, FixedBedShowsNoChangeAtAnyNode) {
    ScratchDir dir("outbed");
    const ParsedResult res = run_case(dir, "meander --bends 1 --slope 0.004 --duration 120 --tuk 60");
    ASSERT_EQ(res.outputs.size(), 2u);
    for (const ResultOutput& o : res.outputs) {
        const std::vector<double>& dev = o.fields.at("Deviation of Bed Elevation");
        ASSERT_EQ(dev.size(), std::size_t(res.im) * res.jm);
        for (std::size_t n = 0; n < dev.size(); ++n) EXPECT_EQ(dev[n], 0.0) << n;
        EXPECT_EQ(o.fields.at("Bed Elevation"), res.outputs[0].fields.at("Bed Elevation"));
    }
}

// A moving bed: the run's only output shows the bed it has grown, and is the same
// output, byte for byte, as the second output of a run that wrote one before it.
TEST(OutputBed, SingleOutputOfAMovingBedShowsItsBedChange) {
    ScratchDir one("outbed"), two("outbed");
    const std::string args = "meander --bends 1 --j-qbqs 1 --duration 240 --tuk ";
    const ParsedResult single = run_case(one, args + "240");
    const ParsedResult twice = run_case(two, args + "120");
    std::int32_t im = 0, jm = 0;
    const ResultGrid grid = read_grid_nodes(one / "grid.dat", im, jm);
    ASSERT_EQ(single.outputs.size(), 1u);
    ASSERT_EQ(twice.outputs.size(), 2u);
    const ResultOutput& o = single.outputs[0];
    const std::vector<double>& dev = o.fields.at("Deviation of Bed Elevation");
    const std::vector<double>& bed = o.fields.at("Bed Elevation");
    double largest = 0.0;
    for (std::size_t n = 0; n < dev.size(); ++n) {
        largest = std::fmax(largest, std::fabs(dev[n]));
        // Inside the end node lines the grid's node bed is the mean of its cells'.
        if (n % single.im != 0 && n % single.im != std::size_t(single.im) - 1)
            EXPECT_NEAR(bed[n] - grid.zb[n], dev[n], 1e-5) << n;
    }
    EXPECT_GT(largest, 1e-3);
    EXPECT_EQ(o.time, twice.outputs[1].time);
    for (const auto& [label, values] : o.fields) EXPECT_EQ(values, twice.outputs[1].fields.at(label)) << label;
    EXPECT_EQ(o.vx, twice.outputs[1].vx);
    EXPECT_EQ(o.vy, twice.outputs[1].vy);
}

}  // namespace alluvia::test
