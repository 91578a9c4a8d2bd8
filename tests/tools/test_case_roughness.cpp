// alluvia-case --manning: every generated cell takes the roughness asked for, so
// that a flume runs at the normal depth of that n.
#include <gtest/gtest.h>

#include <cmath>

#include "results/result_reader.hpp"
#include "support.hpp"

namespace alluvia::test {

TEST(CaseRoughness, ManningSetsTheNormalDepthOfAGeneratedFlume) {
    for (const double n : {0.015, 0.04}) {
        SCOPED_TRACE(n);
        ScratchDir dir("case-manning");
        char args[96];
        std::snprintf(args, sizeof args, "flume --manning %g --duration 600 --tuk 600", n);
        ASSERT_EQ(generate_case(dir.path, args).exit_code, 0);
        const auto run = run_in(dir.path, "'" + alluvia_bin() + "' case.cnd");
        ASSERT_EQ(run.exit_code, 0) << run.output;
        // Two-dimensional normal flow: q = h^(5/3)·√S/n with q = 20 m³/s over 10 m.
        const double normal = std::pow(2.0 * n / std::sqrt(0.001), 0.6);
        ResultReader r;
        open_result(r, (dir / "result.dat").string());
        std::vector<ResultStep> steps;
        ASSERT_EQ(read_all_outputs(r, steps), "");
        ASSERT_EQ(steps.size(), 1u);
        const ResultField* depth = find_field(steps.back(), "Water Depth");
        ASSERT_TRUE(depth);
        const double h = field_layer(r.header, *depth, 0, 1)[25 + 5 * r.header.im];
        EXPECT_NEAR(h / normal, 1.0, 0.02) << "depth " << h << " m, normal depth " << normal << " m";
    }
}

}  // namespace alluvia::test
