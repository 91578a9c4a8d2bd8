// Whole runs with moving banks: a meander whose banks erode and whose grid is
// regenerated, the same widening flume turned in the plane, and a grid that folds.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <regex>
#include <sstream>

#include "support.hpp"

namespace alluvia::test {

namespace {

void make_case(const ScratchDir& dir, const std::string& args) {
    const RunResult r = run_in(dir.path, "'" + alluvia_case_bin() + "' " + args + " --out .");
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

RunResult run_alluvia(const ScratchDir& dir) {
    return run_in(dir.path, "'" + alluvia_bin() + "' case.cnd < /dev/null");
}

struct Nodes {
    int im = 0, jm = 0;
    const std::vector<double>* x = nullptr;
    const std::vector<double>* y = nullptr;
    double X(int i, int j) const { return (*x)[static_cast<std::size_t>(i + im * j)]; }
    double Y(int i, int j) const { return (*y)[static_cast<std::size_t>(i + im * j)]; }
};
Nodes nodes(const ResultGrid& g, int im, int jm) { return {im, jm, &g.x, &g.y}; }

// Cross product x_ξ·y_η − x_η·y_ξ of cell (i, j) from its corners: positive for a
// cell that is neither folded nor flat.
double cell_cross(const Nodes& n, int i, int j) {
    const double x_xi = n.X(i, j) + n.X(i, j - 1) - n.X(i - 1, j) - n.X(i - 1, j - 1);
    const double x_et = n.X(i, j) + n.X(i - 1, j) - n.X(i, j - 1) - n.X(i - 1, j - 1);
    const double y_xi = n.Y(i, j) + n.Y(i, j - 1) - n.Y(i - 1, j) - n.Y(i - 1, j - 1);
    const double y_et = n.Y(i, j) + n.Y(i - 1, j) - n.Y(i, j - 1) - n.Y(i - 1, j - 1);
    return x_xi * y_et - x_et * y_xi;
}

double section_width(const Nodes& n, int i) {
    return std::hypot(n.X(i, n.jm - 1) - n.X(i, 0), n.Y(i, n.jm - 1) - n.Y(i, 0));
}

// Outward move of the bank nodes of row j = 0 (right) and j = ny (left) of node
// line i from `from` to `to`, along the section direction of `from`.
struct BankMoves {
    double right, left;
};
BankMoves bank_moves(const Nodes& from, const Nodes& to, int i) {
    const int jn = from.jm - 1;
    const double ex = from.X(i, jn) - from.X(i, 0), ey = from.Y(i, jn) - from.Y(i, 0);
    const double w = std::hypot(ex, ey);
    const auto along = [&](int j) {
        return ((to.X(i, j) - from.X(i, j)) * ex + (to.Y(i, j) - from.Y(i, j)) * ey) / w;
    };
    return {-along(0), along(jn)};
}

// Finite nodes and fields, and every cell with a positive Jacobian, at every output.
void expect_sound(const ParsedResult& res) {
    for (const ResultOutput& o : res.outputs) {
        SCOPED_TRACE(o.time);
        ASSERT_EQ(o.grid.x.size(), static_cast<std::size_t>(res.im * res.jm));
        const Nodes n = nodes(o.grid, res.im, res.jm);
        for (int j = 0; j < res.jm; ++j)
            for (int i = 0; i < res.im; ++i)
                ASSERT_TRUE(std::isfinite(n.X(i, j)) && std::isfinite(n.Y(i, j))) << i << " " << j;
        for (int j = 1; j < res.jm; ++j)
            for (int i = 1; i < res.im; ++i) ASSERT_GT(cell_cross(n, i, j), 0.0) << i << " " << j;
        for (const auto& [name, f] : o.fields)
            for (const double v : f) ASSERT_TRUE(std::isfinite(v)) << name;
    }
}

const char* const kMeander = "meander --j-qbqs 1 --j-bank 1 --duration 1200 --tuk 120";
// The secondary flow following the centreline's curvature at once, so that the
// outer banks erode where the centreline bends (with the physical adaptation
// length, here about a quarter wavelength, the erosion lags downstream).
const char* const kMeanderAtOnce = "meander --j-qbqs 1 --j-bank 1 --duration 1200 --tuk 120 --sec-adapt 0";

}  // namespace

TEST(MovingBanks, ErodingRegeneratedMeanderStaysSoundAndWidens) {
    ScratchDir dir("banks");
    make_case(dir, std::string(kMeander) + " --j-smg 1 --ti-smg 300");
    std::int32_t im = 0, jm = 0;
    const ResultGrid start = read_grid_nodes(dir / "grid.dat", im, jm);
    const RunResult r = run_alluvia(dir);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const ParsedResult res = parse_result(read_bytes(dir / "result.dat"));
    ASSERT_EQ(res.grid_mode, 1);
    ASSERT_EQ(res.outputs.size(), 10u);  // a grid group with each
    expect_sound(res);
    const Nodes n0 = nodes(start, im, jm), n1 = nodes(res.outputs.back().grid, im, jm);
    double widening = 0.0;
    for (int i = 0; i < im; ++i) {
        const double dw = section_width(n1, i) - section_width(n0, i);
        EXPECT_GT(dw, -1e-3) << i;
        widening += dw / im;
    }
    EXPECT_GT(widening, 0.1);
    // The volume budget closes with the moving grid and the retreating banks.
    std::istringstream budget(read_text(dir / "budget.d"));
    std::string line;
    int closing = 0;
    while (std::getline(budget, line)) {
        if (line.rfind(" closing error", 0) != 0) continue;
        ++closing;
        EXPECT_LT(std::fabs(std::stod(line.substr(15))), closing == 1 ? 1e-6 : 1e-3) << line;
    }
    EXPECT_EQ(closing, 2);
}

// Without regeneration the nodes move only across the channel: the bank on the
// outside of each bend (the left bank where the channel turns right) retreats,
// the inner bank stays.
TEST(MovingBanks, MeanderWidensWhereItsOuterBanksErode) {
    ScratchDir dir("banks");
    make_case(dir, kMeanderAtOnce);
    std::int32_t im = 0, jm = 0;
    const ResultGrid start = read_grid_nodes(dir / "grid.dat", im, jm);
    const RunResult r = run_alluvia(dir);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const ParsedResult res = parse_result(read_bytes(dir / "result.dat"));
    expect_sound(res);
    const Nodes n0 = nodes(start, im, jm), n1 = nodes(res.outputs.back().grid, im, jm);
    int bend_sections = 0;
    for (int i = 0; i < im; ++i) {
        // Curvature of the generated centreline θ = θmax·cos(2πs/L), s = 4 m·i, L = 100 m.
        const double curvature = -std::sin(2.0 * std::numbers::pi * 4.0 * i / 100.0);
        if (std::fabs(curvature) < 0.5) continue;
        ++bend_sections;
        const BankMoves m = bank_moves(n0, n1, i);
        const double outer = curvature < 0.0 ? m.left : m.right;
        const double inner = curvature < 0.0 ? m.right : m.left;
        EXPECT_GT(outer, 0.1) << i;
        EXPECT_NEAR(inner, 0.0, 1e-3) << i;
        EXPECT_NEAR(section_width(n1, i) - section_width(n0, i), outer, 1e-3) << i;
    }
    EXPECT_GT(bend_sections, 20);
}

// A flume widening near its outlet (drawdown to a low downstream level), its grid
// file turned by 90° and by 37° about the inlet: the banks retreat the same way.
// Turned by 90° the coordinates stay exact and the runs agree to rounding. At 37°
// the turned coordinates carry rounding of a few µm, which the flow computation
// amplifies (depths depart by up to 1e-4 m over the run on a fixed bed too) and
// the bedload threshold more: the retreat agrees within a tenth.
TEST(MovingBanks, TurnedFlumeWidensTheSameWay) {
    const std::string args = "flume --j-qbqs 1 --j-bank 1 --j-wl 0 --h-down 0.5 --nx 20 --ny 4 "
                             "--length 100 --duration 600 --tuk 120";
    ParsedResult ref;
    std::int32_t im = 0, jm = 0;
    ResultGrid ref_start;
    double retreat = 0.0;  // largest bank retreat of the unturned run, m
    for (const double degrees : {0.0, 90.0, 37.0}) {
        SCOPED_TRACE(degrees);
        ScratchDir dir("banks");
        make_case(dir, args);
        const double a = degrees * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
        edit_grid_nodes(dir / "grid.dat", [&](int, int, double& x, double& y, double&, double&) {
            const double xr = c * x - s * y, yr = s * x + c * y;
            x = xr;
            y = yr;
        });
        const RunResult r = run_alluvia(dir);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        ParsedResult res = parse_result(read_bytes(dir / "result.dat"));
        expect_sound(res);
        // Back into the flume's own frame.
        for (ResultOutput& o : res.outputs)
            for (std::size_t n = 0; n < o.grid.x.size(); ++n) {
                const double x = o.grid.x[n], y = o.grid.y[n];
                o.grid.x[n] = c * x + s * y;
                o.grid.y[n] = -s * x + c * y;
            }
        if (degrees == 0.0) {
            ref = res;
            ref_start = read_grid_nodes(dir / "grid.dat", im, jm);
            const Nodes n0 = nodes(ref_start, im, jm), n1 = nodes(ref.outputs.back().grid, im, jm);
            for (int i = 0; i < im; ++i) {
                const BankMoves m = bank_moves(n0, n1, i);
                EXPECT_GE(m.right, 0.0) << i;
                EXPECT_NEAR(m.left, m.right, 0.1 * m.right + 1e-6) << i;  // a symmetric flume
                retreat = std::fmax(retreat, m.right);
            }
            EXPECT_GT(retreat, 0.05);
            continue;
        }
        ASSERT_EQ(res.outputs.size(), ref.outputs.size());
        double worst = 0.0;
        for (std::size_t k = 0; k < res.outputs.size(); ++k) {
            const ResultGrid &g = res.outputs[k].grid, &h = ref.outputs[k].grid;
            ASSERT_EQ(g.x.size(), h.x.size());
            for (std::size_t n = 0; n < g.x.size(); ++n)
                worst = std::fmax(worst, std::hypot(g.x[n] - h.x[n], g.y[n] - h.y[n]));
        }
        EXPECT_LE(worst, degrees == 90.0 ? 1e-5 : 0.1 * retreat);
    }
}

// A repose angle so flat that the eroding outer banks run over their neighbours:
// the run stops on the first folded cell, after the outputs already written (the
// secondary flow at once, whose sharper outer-bank scour folds a cell soonest).
TEST(MovingBanks, FoldedCellEndsTheRunAndKeepsEarlierOutputs) {
    ScratchDir dir("banks");
    make_case(dir, "meander --j-qbqs 1 --j-bank 1 --duration 600 --tuk 30 --sec-adapt 0");
    set_condition_line(dir, "tantc", "tantc real 0.0005");
    const RunResult r = run_alluvia(dir);
    EXPECT_EQ(r.exit_code, 1);
    const std::regex message(
        " err: bank erosion left grid cell \\(\\d+, \\d+\\) \\(counted from 1: between nodes i = \\d+\\.\\.\\d+, "
        "j = \\d+\\.\\.\\d+\\) folded or flat \\(its Jacobian is "
        "not positive\\); the run cannot go on.\n  \\(at time \\d+\\.\\d{3} s\\)\n$");
    EXPECT_TRUE(std::regex_search(r.output, message)) << r.output;
    const ParsedResult res = parse_result(read_bytes(dir / "result.dat"));
    EXPECT_GE(res.outputs.size(), 1u);
    expect_sound(res);
}

}  // namespace alluvia::test
