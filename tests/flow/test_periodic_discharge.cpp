// Whole runs of a periodic flume in uniform flow at Froude number 0.4: the
// recirculating reach must keep its discharge, on a flat bed started slightly off
// its normal depth and on a bed with 1 mm of random roughness.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <vector>

#include "support.hpp"

namespace alluvia::test {

namespace {

// Lab flume: 20 m × 1 m, 40 × 10 cells, 1 mm sand on its grain roughness, normal
// depth 0.1 m; slope and discharge of Manning's uniform flow at Froude number 0.4.
constexpr int kNx = 40;
constexpr double kDepth = 0.1, kWidth = 1.0, kFroude = 0.4, kGravity = 9.8;

struct UniformFlow {
    double slope, discharge;
};
UniformFlow froude_flow() {
    const double n = std::pow(0.001, 1.0 / 6.0) / (8.9 * std::sqrt(kGravity));
    const double u = kFroude * std::sqrt(kGravity * kDepth);
    const double s = std::pow(u * n / std::pow(kDepth, 2.0 / 3.0), 2.0);
    return {s, u * kDepth * kWidth};
}

struct FroudeCase {
    const char* name;
    double start_depth;  // initial depth over the normal depth; 0: the uniform flow itself
    double roughness;    // peak-to-peak height of the random bed bumps, m
};

class PeriodicDischarge : public ::testing::TestWithParam<FroudeCase> {};

TEST_P(PeriodicDischarge, StaysOnItsDischargeAtFroudeNumberPointFour) {
    const FroudeCase& c = GetParam();
    const UniformFlow flow = froude_flow();
    std::ostringstream args;
    args.precision(10);
    args << "flume --jrep 1 --j-snu 2 --length 20 --width " << kWidth << " --nx " << kNx
         << " --ny 10 --slope " << flow.slope << " --discharge " << flow.discharge
         << " --duration 300 --tuk 10";
    if (c.start_depth > 0.0)
        args << " --i-flow 0 --j-wl 0 --h-down " << c.start_depth * kDepth;
    ScratchDir dir("periodic");
    const RunResult made = generate_case(dir.path, args.str());
    ASSERT_EQ(made.exit_code, 0) << made.output;
    if (c.roughness > 0.0) {
        // Bumps that repeat with the period of nx − 3 cells, so that the bed is periodic.
        const int period = kNx - 3;
        std::mt19937 gen(18);
        std::vector<double> bump(static_cast<std::size_t>(period * 11));
        for (double& b : bump) b = (static_cast<double>(gen()) / 4294967296.0 - 0.5) * c.roughness;
        edit_grid_nodes(dir / "grid.dat", [&](int i, int j, double&, double&, double& zb, double& zs) {
            const double b = bump[static_cast<std::size_t>((i % period) * 11 + j)];
            zb += b;
            zs += b;
        });
    }
    const RunResult r = run_in(dir.path, "'" + alluvia_bin() + "' case.cnd < /dev/null 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const ParsedResult res = parse_result(read_bytes(dir / "result.dat"));
    ASSERT_EQ(res.outputs.size(), 30u);  // 10 to 300 s every 10 s: the run reached its end
    EXPECT_NEAR(res.outputs.back().time, 300.0, 1e-6);

    // Every independent section line (2..nx−2) at every output, and settled at the end.
    double worst = 0.0, last = 0.0;
    for (const ResultOutput& out : res.outputs) {
        const std::vector<double>& q = out.fields.at("Discharge");
        last = 0.0;
        for (int i = 2; i <= kNx - 2; ++i)
            last = std::max(last, std::fabs(q[static_cast<std::size_t>(i)] / flow.discharge - 1.0));
        worst = std::max(worst, last);
    }
    EXPECT_LT(worst, 0.005);
    EXPECT_LT(last, 0.0005);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeriodicDischarge,
    ::testing::Values(FroudeCase{"FlatBedStartedDeep", 1.003, 0.0},
                      FroudeCase{"RoughBed", 0.0, 0.001}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace alluvia::test
