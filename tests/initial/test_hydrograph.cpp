#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/fatal.hpp"
#include "grid/channel_analysis.hpp"
#include "grid/grid_metrics.hpp"
#include "initial/hydrograph.hpp"
#include "support.hpp"

namespace alluvia {
namespace {

using test::WorkIn;

using test::ScratchDir;

// The message of the FatalError thrown by f, or "" when none is thrown.
template <class F>
std::string fatal_message(F&& f) {
    try {
        f();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "";
}

// ---------------------------------------------------------------- reading

struct HydrographFile : ::testing::Test {
    ScratchDir dir{"hydrograph"};
    std::unique_ptr<Hydrograph> hyd = std::make_unique<Hydrograph>();
    std::string write(const std::string& text) {
        const std::string name = (dir / "qh.txt").string();
        test::write_text(name, text);
        return name;
    }
};

TEST_F(HydrographFile, HoursBecomeSecondsFromTheFirstRow) {
    read_hydrograph(write("0 10\n2 20\n"), 0, *hyd);
    EXPECT_EQ(hyd->nq, 1);
    EXPECT_EQ(hyd->hyd_t[0], 0.0f);
    EXPECT_EQ(hyd->hyd_t[1], 7200.0f);
    EXPECT_EQ(hyd->hyd_q[0], 10.0f);
    EXPECT_EQ(hyd->hyd_q[1], 20.0f);
    for (int k = 2; k < kHydrographRows; ++k) ASSERT_EQ(hyd->hyd_q[k], 0.0f) << k;

    // A table starting at hour 5 is shifted; commas separate items as blanks do.
    read_hydrograph(write("5, 10\n5.5,15\n7 ,20\n"), 1, *hyd);
    EXPECT_EQ(hyd->nq, 2);
    EXPECT_EQ(hyd->hyd_t[0], 0.0f);
    EXPECT_EQ(hyd->hyd_t[1], 1800.0f);
    EXPECT_EQ(hyd->hyd_t[2], 7200.0f);
    EXPECT_EQ(hyd->hyd_q[2], 20.0f);
}

TEST_F(HydrographFile, LayoutFollowsJwl) {
    // j_wl ≥ 2: the third value is the downstream level.
    read_hydrograph(write("0 10 3.5\n1 20 3.75\n"), 2, *hyd);
    EXPECT_EQ(hyd->hyd_hdown[0], 3.5f);
    EXPECT_EQ(hyd->hyd_hdown[1], 3.75f);
    // Fewer levels: blank lines are skipped, values past the layout are ignored.
    for (int j_wl : {-1, 0, 1}) {
        read_hydrograph(write("\n0 10 99\n   \n1 20 77 55\n\n"), j_wl, *hyd);
        EXPECT_EQ(hyd->nq, 1) << j_wl;
        EXPECT_EQ(hyd->hyd_q[1], 20.0f) << j_wl;
        EXPECT_EQ(hyd->hyd_hdown[0], 0.0f) << j_wl;
        EXPECT_EQ(hyd->hyd_hdown[1], 0.0f) << j_wl;
    }
}

TEST_F(HydrographFile, FullTableOf501RowsFits) {
    std::string text;
    for (int k = 0; k < kHydrographRows; ++k) text += std::to_string(k) + " 1\n";
    read_hydrograph(write(text), 0, *hyd);
    EXPECT_EQ(hyd->nq, 500);
    EXPECT_EQ(hyd->hyd_t[500], 500.0f * 3600.0f);
}

TEST_F(HydrographFile, RefusesWhatTheTableCannotHold) {
    std::string too_long;
    for (int k = 0; k <= kHydrographRows; ++k) too_long += std::to_string(k) + " 1\n";
    struct Case {
        std::string text;
        int j_wl;
        std::vector<std::string> parts;  // expected pieces of the message
    } cases[] = {
        {"", 0, {"no rows"}},
        {"\n  \n", 0, {"no rows"}},
        {too_long, 0, {"line 502", "more than 501 rows"}},
        {"0 10\n1 abc\n", 0, {"line 2", "unreadable value abc"}},
        {"0 10\n1 2.0.0\n", 0, {"line 2", "unreadable value 2.0.0"}},
        {"0 10\n1\n20\n", 0, {"line 2", "found 1"}},  // values are not paired across lines
        {"0 10\n1 20\n", 2, {"line 1", "3 values"}},
        {"0 10 2\n1 20\n", 3, {"line 2", "3 values"}},
        {"0 10\n0 20\n", 0, {"line 2", "time does not increase"}},
        {"0 10\n\n2 20\n1.5 30\n", 0, {"line 4", "time does not increase"}},
    };
    for (const Case& c : cases) {
        const std::string name = write(c.text);
        const std::string msg = fatal_message([&] { read_hydrograph(name, c.j_wl, *hyd); });
        ASSERT_FALSE(msg.empty()) << c.text;
        EXPECT_NE(msg.find(name), std::string::npos) << msg;
        for (const std::string& p : c.parts) EXPECT_NE(msg.find(p), std::string::npos) << msg;
    }
    const std::string missing = (dir / "absent.txt").string();
    const std::string msg = fatal_message([&] { read_hydrograph(missing, 0, *hyd); });
    EXPECT_NE(msg.find(missing), std::string::npos) << msg;
}

// ---------------------------------------------------------------- interpolation

TEST(InterpolateHydrograph, EndsRowsAndSegments) {
    auto hyd = std::make_unique<Hydrograph>();
    hyd->nq = 2;
    hyd->hyd_t = {0.0f, 3600.0f, 7200.0f};
    // 3 + (1e-8 − 3)·1 rounds to 0: only the later segment returns row 1 exactly.
    hyd->hyd_q = {3.0f, 1.0e-8f, 1.0e7f};
    const auto& q = hyd->hyd_q;
    EXPECT_EQ(interpolate_hydrograph(*hyd, q, -5.0), 3.0f);
    EXPECT_EQ(interpolate_hydrograph(*hyd, q, 0.0), 3.0f);
    EXPECT_EQ(interpolate_hydrograph(*hyd, q, 3600.0), 1.0e-8f);
    EXPECT_EQ(interpolate_hydrograph(*hyd, q, 7200.5), 1.0e7f);
    EXPECT_FLOAT_EQ(interpolate_hydrograph(*hyd, q, 1800.0), 1.5f);
    // The fraction comes from the 8-byte time: 1e-4 s past row 1 is not lost.
    EXPECT_NEAR(interpolate_hydrograph(*hyd, q, 3600.0001), 1.0e7 * 1.0e-4 / 3600.0, 1.0e-5);
    // A single row is used for every time.
    hyd->nq = 0;
    EXPECT_EQ(interpolate_hydrograph(*hyd, q, 10.0), 3.0f);
}

// ---------------------------------------------------------------- boundary levels

// A straight rectangular channel, 60 m long and 10 m wide, bed falling 0.001.
struct Channel10m : ::testing::Test {
    static constexpr int kNx = 6, kNy = 4;
    static constexpr float kSlope = 0.001f, kN = 0.03f;
    test::SmallGrid sg = test::make_rect_grid(kNx, kNy, 10.0f, 2.5f, kSlope, 10.0f, kN);
    std::unique_ptr<Geometry> geo = std::make_unique<Geometry>();
    std::unique_ptr<Channel> ch = std::make_unique<Channel>();
    std::unique_ptr<Hydrograph> hyd = std::make_unique<Hydrograph>();
    ScratchDir dir{"levels"};
    real slope = kSlope;

    void SetUp() override { analyse(); }
    void analyse() {
        grid_metrics(sg.rc, *sg.grid, *geo);
        bed_analysis(sg.rc, *sg.grid, sg.bed->zb, sg.bed->eta, sg.bed->eta0, *ch);
    }
    void table(std::vector<float> q) {
        hyd->nq = static_cast<int>(q.size()) - 1;
        for (std::size_t k = 0; k < q.size(); ++k) {
            hyd->hyd_t[k] = 3600.0f * static_cast<float>(k);
            hyd->hyd_q[k] = q[k];
        }
    }
    void run() {
        WorkIn in(dir.path);
        boundary_levels(*hyd, slope, sg.rc, *sg.grid, *geo, *ch, sg.bed->eta);
    }
    std::string run_fatal() {
        return fatal_message([&] { run(); });
    }
    float bed_up() const { return ch->zb_sec_min(1); }
    float bed_down() const { return ch->zb_sec_min(kNx); }
    // Manning normal depth of the 10 m wide flat section (bed friction only).
    static double normal_depth(double q) { return std::pow(q * 0.03 / (10.0 * std::sqrt(0.001)), 0.6); }
};

TEST_F(Channel10m, UpstreamLevelIsTheNormalDepthAboveTheBed) {
    sg.rc.j_wl = 0;
    sg.rc.h_down = bed_down() + 0.5f;
    table({20.0f, 40.0f, 0.0f});
    run();
    // |Q_c − Q| < q_tol = 0.04 with dQ/dh = (5/3)·Q/h: the depth within about 2e-3 m.
    EXPECT_NEAR(hyd->hyd_hup[0] - bed_up(), normal_depth(20.0), 2.0e-3);
    EXPECT_NEAR(hyd->hyd_hup[1] - bed_up(), normal_depth(40.0), 1.5e-3);
    for (int k = 0; k <= 2; ++k) EXPECT_EQ(hyd->hyd_hdown[k], sg.rc.h_down) << k;
    // No discharge: the search ends just above the bed; the downstream level governs.
    EXPECT_EQ(hyd->hyd_hup[2], sg.rc.h_down);
    EXPECT_EQ(slope, kSlope);
}

TEST_F(Channel10m, DownstreamNormalLevelWhenJwlIs1) {
    sg.rc.j_wl = 1;
    sg.rc.h_down = -999.0f;
    table({20.0f, 0.0f});
    run();
    EXPECT_NEAR(hyd->hyd_hdown[0] - bed_down(), normal_depth(20.0), 2.0e-3);
    EXPECT_NEAR(hyd->hyd_hup[0] - bed_up(), normal_depth(20.0), 2.0e-3);
    // Zero discharge: a level just above the bed, accepted by the bed check.
    EXPECT_GT(hyd->hyd_hdown[1], bed_down());
    EXPECT_LT(hyd->hyd_hdown[1], bed_down() + 0.05f);
}

TEST_F(Channel10m, HighDownstreamLevelRaisesTheUpstreamLevelAndIsWrittenToTqh) {
    sg.rc.j_wl = 0;
    sg.rc.h_down = 12.5f;  // above the upstream normal levels 11.46 and 12.22
    table({20.0f, 40.0f});
    run();
    EXPECT_EQ(hyd->hyd_hup[0], 12.5f);
    EXPECT_EQ(hyd->hyd_hup[1], 12.5f);
    EXPECT_EQ(test::read_text(dir / "tqh.d"), " 0 20 12.5 12.5\n 3600 40 12.5 12.5\n");
}

TEST_F(Channel10m, ReadDownstreamLevelsStayForJwl2) {
    sg.rc.j_wl = 2;
    sg.rc.h_down = -999.0f;
    table({20.0f, 20.0f});
    hyd->hyd_hdown[0] = 12.0f;
    hyd->hyd_hdown[1] = 10.5f;
    run();
    EXPECT_EQ(hyd->hyd_hdown[0], 12.0f);
    EXPECT_EQ(hyd->hyd_hdown[1], 10.5f);
    EXPECT_EQ(hyd->hyd_hup[0], 12.0f);
    EXPECT_NEAR(hyd->hyd_hup[1] - bed_up(), normal_depth(20.0), 2.0e-3);

    // A later row at the bed ends the run without writing tqh.d.
    hyd->hyd_hdown[1] = bed_down();
    std::filesystem::remove(dir / "tqh.d");
    EXPECT_EQ(run_fatal(), "Given Downstream Water Surface is below Bed");
    EXPECT_FALSE(std::filesystem::exists(dir / "tqh.d"));
}

TEST_F(Channel10m, DownstreamLevelBelowBedEndsTheRun) {
    sg.rc.j_wl = 0;
    table({20.0f});
    for (float below : {0.0f, 0.3f}) {
        sg.rc.h_down = bed_down() - below;
        EXPECT_EQ(run_fatal(), "Given Downstream Water Surface is below Bed");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "tqh.d"));
}

TEST_F(Channel10m, MissingSlopeIsEstimatedFromTheDownstreamDepth) {
    sg.rc.sn_g = 0.02f;
    table({20.0f, 30.0f});
    struct Case {
        int j_wl;
        float h_down;
        double depth;  // d of the estimate
    } cases[] = {{0, bed_down() + 2.0f, 2.0}, {1, -999.0f, 1.0}};
    for (const Case& c : cases) {
        sg.rc.j_wl = c.j_wl;
        sg.rc.h_down = c.h_down;
        slope = 0.0f;
        run();
        // Manning with the grain roughness over the 10 m inflow width at depth d.
        const double expected = std::pow(30.0 * 0.02 / (10.0 * std::pow(c.depth, 5.0 / 3.0)), 2.0);
        EXPECT_NEAR(slope, expected, 1.0e-5 * expected) << c.j_wl;
    }
    // Obstacle corners at the inflow: segment 1 (both ends) drops out, segment 2 counts half.
    sg.grid->obst_node(0, 0) = 1;
    sg.grid->obst_node(0, 1) = 1;
    sg.grid->any_obstacle = true;
    sg.rc.j_wl = 1;
    sg.rc.h_down = -999.0f;
    slope = 0.0f;
    run();
    const double b_in = 10.0 - 2.5 - 1.25;
    EXPECT_NEAR(slope, std::pow(30.0 * 0.02 / b_in, 2.0), 1.0e-5 * slope);
}

TEST_F(Channel10m, SlopeThatIsNotANumberIsKeptAndTheSearchEndsInOrder) {
    sg.rc.j_wl = 1;
    sg.rc.h_down = -999.0f;
    sg.rc.sn_g = 0.02f;
    table({20.0f});
    slope = std::numeric_limits<float>::quiet_NaN();
    const std::string msg = run_fatal();
    EXPECT_TRUE(std::isnan(slope));
    EXPECT_NE(msg.find("upstream"), std::string::npos) << msg;
}

TEST_F(Channel10m, LevelSearchFailuresNameTheEndAndTheDischarge) {
    table({20.0f});
    sg.rc.j_wl = 1;
    sg.rc.h_down = -999.0f;
    const float h_ref = static_cast<float>(normal_depth(20.0));
    struct Case {
        int column;
        float mean_shift;  // zb_sec_mean − zb_sec_min − 10·h_ref: the bracket top above the bed
        const char* end;
        const char* what;
    } cases[] = {{1, -1.0f, "upstream", "empty"},
                 {1, 0.02f, "upstream", "cannot convey"},
                 {kNx, -1.0f, "downstream", "empty"},
                 {kNx, 0.02f, "downstream", "cannot convey"}};
    for (const Case& c : cases) {
        analyse();
        ch->zb_sec_mean(c.column) = ch->zb_sec_min(c.column) + c.mean_shift - 10.0f * h_ref;
        const std::string msg = run_fatal();
        EXPECT_NE(msg.find(c.end), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.what), std::string::npos) << msg;
        EXPECT_NE(msg.find("discharge = 20"), std::string::npos) << msg;
    }
    // A negative discharge cannot be conveyed by any level.
    analyse();
    table({20.0f, -5.0f});
    const std::string msg = run_fatal();
    EXPECT_NE(msg.find("discharge = -5"), std::string::npos) << msg;
}

TEST_F(Channel10m, AllZeroTableStandsAtTheBed) {
    sg.rc.j_wl = 1;
    sg.rc.h_down = -999.0f;
    table({0.0f, 0.0f});
    // Zero tolerance: nothing to convey, no search; the bed level fails the bed check.
    EXPECT_EQ(run_fatal(), "Given Downstream Water Surface is below Bed");
    sg.rc.j_wl = 0;
    sg.rc.h_down = bed_down() + 1.0f;
    run();
    EXPECT_EQ(hyd->hyd_hup[0], sg.rc.h_down);
}

}  // namespace
}  // namespace alluvia
