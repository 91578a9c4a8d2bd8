// Grids at real elevations and in projected coordinates: a generated case moved
// by a horizontal and vertical offset runs like the original, and every file it
// writes carries the original's coordinates and elevations plus the offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "grid/datum.hpp"
#include "support.hpp"

namespace alluvia::test {

namespace {

struct Shift {
    double dx = 0.0, dy = 0.0, dz = 0.0;
};

void set_condition(const std::filesystem::path& cnd, const std::string& label,
                   const std::string& line) {
    std::istringstream in(read_text(cnd));
    std::string out, l;
    while (std::getline(in, l)) out += (l.rfind(label + " ", 0) == 0 ? line : l) + "\n";
    write_text(cnd, out);
}

// Downstream-level modes of the cases below.
enum class Downstream { normal_depth, fixed_level, level_column };

const double kLevel = 1.3;  // downstream level of the fixed and tabled modes, m above datum 0

// A short generated case, with the grid, "h_down" and the hydrograph levels moved
// by the shift. The unshifted case is the same with a zero shift.
void make_shifted_case(const ScratchDir& dir, const std::string& generator, Downstream mode,
                       const Shift& s) {
    const RunResult r = run_in(dir.path, "'" + alluvia_case_bin() + "' " + generator +
                                             " --duration 240 --tuk 60 --out .");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    shift_grid_file(dir / "grid.dat", s.dx, s.dy, s.dz);
    char level[64];
    std::snprintf(level, sizeof level, "%.10f", kLevel + s.dz);
    const auto cnd = dir / "case.cnd";
    switch (mode) {
        case Downstream::normal_depth:
            set_condition(cnd, "j_wl", "j_wl integerList 1");
            break;
        case Downstream::fixed_level:
            set_condition(cnd, "j_wl", "j_wl integerList 0");
            set_condition(cnd, "h_down", std::string("h_down real ") + level);
            break;
        case Downstream::level_column:
            set_condition(cnd, "j_wl", "j_wl integerList 2");
            write_text(dir / "hydro.txt", std::string("0 20 ") + level + "\n0.0667 20 " + level +
                                              "\n");
            break;
    }
}

double largest_magnitude(const std::vector<double>& v) {
    double m = 0.0;
    for (const double x : v) m = std::max(m, std::fabs(x));
    return m;
}

// Every value of `moved` equals `original` + offset within tol.
void expect_shifted(const std::vector<double>& original, const std::vector<double>& moved,
                    double offset, double tol, const std::string& what) {
    ASSERT_EQ(original.size(), moved.size()) << what;
    double worst = 0.0;
    for (std::size_t n = 0; n < original.size(); ++n)
        worst = std::max(worst, std::fabs(moved[n] - (original[n] + offset)));
    EXPECT_LE(worst, tol) << what << ": worst departure " << worst;
}

// The snapshot file's node blocks as doubles (4-byte reals on file).
struct Snapshot {
    std::vector<std::vector<double>> blocks;  // every node block in file order
};
Snapshot read_snapshot(const std::filesystem::path& file, int im, int jm) {
    const std::vector<std::uint8_t> b = read_bytes(file);
    const std::size_t nodes = static_cast<std::size_t>(im) * static_cast<std::size_t>(jm);
    const std::size_t header = 16 + 4 * static_cast<std::size_t>((im - 1) * (jm - 1));
    Snapshot s;
    auto block_at = [&](std::size_t at) {
        std::vector<double> v(nodes);
        for (std::size_t n = 0; n < nodes; ++n) {
            float f;
            std::memcpy(&f, &b[at + 4 * n], 4);
            v[n] = f;
        }
        s.blocks.push_back(v);
        return at + 4 * nodes;
    };
    std::size_t at = header;
    for (int k = 0; k < 3; ++k) at = block_at(at);  // grid: x, y, zb
    while (at < b.size()) {
        at += 12 + 4 * static_cast<std::size_t>(im);  // time, q_in, Q
        for (int k = 0; k < 4; ++k) at = block_at(at);  // ux, uy, h, zb
    }
    return s;
}

// Rows of a text report as numbers.
std::vector<std::vector<double>> numbers(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::vector<double> row;
        double v;
        while (l >> v) row.push_back(v);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

// One float step at the magnitude of v: the rounding of a 4-byte real there.
double float_step(double v) {
    const float f = static_cast<float>(std::fabs(v));
    return static_cast<double>(std::nextafter(f, 2.0f * f + 1.0f) - f);
}

struct Moved {
    const char* name;
    const char* generator;
    Downstream mode;
    Shift shift;
};

void PrintTo(const Moved& m, std::ostream* os) { *os << m.name; }

class RealCoordinates : public ::testing::TestWithParam<Moved> {};

const char* kMeander = "meander --bends 1";
const char* kFlume = "flume --length 100 --width 10 --nx 25 --ny 5";

}  // namespace

TEST_P(RealCoordinates, RunsLikeTheOriginalAndReportsAbsoluteValues) {
    const Moved& c = GetParam();
    ScratchDir base("datum-base"), moved("datum-moved");
    make_shifted_case(base, c.generator, c.mode, Shift{});
    make_shifted_case(moved, c.generator, c.mode, c.shift);
    const std::string run = "'" + alluvia_bin() + "' case.cnd < /dev/null";
    const RunResult a = run_in(base.path, run), b = run_in(moved.path, run);
    ASSERT_EQ(a.exit_code, 0) << a.output;
    ASSERT_EQ(b.exit_code, 0) << b.output;
    const Shift& s = c.shift;

    // Result file: flow fields agree, elevations and coordinates carry the shift.
    const ParsedResult ra = parse_result(read_bytes(base / "result.dat"));
    const ParsedResult rb = parse_result(read_bytes(moved / "result.dat"));
    ASSERT_EQ(ra.outputs.size(), 4u);
    ASSERT_EQ(rb.outputs.size(), ra.outputs.size());
    expect_shifted(ra.grid.x, rb.grid.x, s.dx, 1e-6 * (std::fabs(s.dx) + 1.0), "grid x");
    expect_shifted(ra.grid.y, rb.grid.y, s.dy, 1e-6 * (std::fabs(s.dy) + 1.0), "grid y");
    expect_shifted(ra.grid.zb, rb.grid.zb, s.dz, 1e-9 * (std::fabs(s.dz) + 1.0), "grid bed");
    for (std::size_t k = 0; k < ra.outputs.size(); ++k) {
        const ResultOutput &oa = ra.outputs[k], &ob = rb.outputs[k];
        EXPECT_EQ(oa.time, ob.time);
        const double depth = largest_magnitude(oa.fields.at("Water Depth"));
        for (const char* f : {"Velocity", "Water Depth", "Discharge", "Vorticity",
                              "Deviation of Bed Elevation"}) {
            const double scale = largest_magnitude(oa.fields.at(f));
            expect_shifted(oa.fields.at(f), ob.fields.at(f), 0.0, 1e-4 * scale + 1e-12, f);
        }
        expect_shifted(oa.vx, ob.vx, 0.0, 1e-4 * largest_magnitude(oa.vx) + 1e-12, "vx");
        expect_shifted(oa.vy, ob.vy, 0.0, 1e-4 * largest_magnitude(oa.vx) + 1e-12, "vy");
        // The bed in double carries its 4-byte solver value; the surface also the depth.
        expect_shifted(oa.fields.at("Bed Elevation"), ob.fields.at("Bed Elevation"), s.dz,
                       1e-6, "Bed Elevation");
        expect_shifted(oa.fields.at("Water Surface Elevation"),
                       ob.fields.at("Water Surface Elevation"), s.dz, 1e-4 * depth + 1e-6,
                       "Water Surface Elevation");
    }

    // Snapshot file: 4-byte absolute values, rounded once.
    const Snapshot sa = read_snapshot(base / "flow.dat", ra.im, ra.jm);
    const Snapshot sb = read_snapshot(moved / "flow.dat", ra.im, ra.jm);
    ASSERT_EQ(sa.blocks.size(), sb.blocks.size());
    const double off[3] = {s.dx, s.dy, s.dz};
    for (int k = 0; k < 3; ++k) {
        const double magnitude = largest_magnitude(sb.blocks[k]);
        expect_shifted(sa.blocks[k], sb.blocks[k], off[k],
                       float_step(magnitude) + 2.0 * float_step(largest_magnitude(sa.blocks[k])),
                       "snapshot grid block " + std::to_string(k));
    }
    for (std::size_t k = 3; k < sa.blocks.size(); k += 4) {
        const double depth = largest_magnitude(sa.blocks[k + 2]);
        expect_shifted(sa.blocks[k + 2], sb.blocks[k + 2], 0.0, 1e-4 * depth, "snapshot depth");
        expect_shifted(sa.blocks[k + 3], sb.blocks[k + 3], s.dz,
                       float_step(s.dz + 1.0) + 1e-6, "snapshot bed");
    }

    // Console: time and discharge equal, the downstream level moved by dz.
    const auto ca = numbers(a.output), cb = numbers(b.output);
    std::vector<std::vector<double>> la, lb;
    for (const auto& r : ca)
        if (r.size() == 3) la.push_back(r);
    for (const auto& r : cb)
        if (r.size() == 3) lb.push_back(r);
    ASSERT_EQ(la.size(), 4u);
    ASSERT_EQ(lb.size(), la.size());
    for (std::size_t k = 0; k < la.size(); ++k) {
        EXPECT_EQ(la[k][0], lb[k][0]);
        EXPECT_EQ(la[k][1], lb[k][1]);
        EXPECT_NEAR(lb[k][2], la[k][2] + s.dz, 2e-4) << "console line " << k;
    }

    // Reports: levels moved by dz within their print precision, the rest unchanged.
    const auto ta = numbers(read_text(base / "tqh.d")), tb = numbers(read_text(moved / "tqh.d"));
    ASSERT_EQ(ta.size(), tb.size());
    for (std::size_t k = 0; k < ta.size(); ++k) {
        EXPECT_EQ(ta[k][0], tb[k][0]);
        EXPECT_EQ(ta[k][1], tb[k][1]);
        for (int col : {2, 3})
            EXPECT_NEAR(tb[k][col], ta[k][col] + s.dz, 1e-6 * (std::fabs(tb[k][col]) + 1.0) + 1e-4)
                << "tqh.d row " << k;
    }
    const auto ia = numbers(read_text(base / "iniuh.d")), ib = numbers(read_text(moved / "iniuh.d"));
    ASSERT_EQ(ia.size(), ib.size());
    for (std::size_t k = 0; k < ia.size(); ++k) {
        EXPECT_NEAR(ib[k][0], ia[k][0], 1.0) << "iniuh.d row " << k;
        for (int col = 1; col <= 4; ++col)
            EXPECT_NEAR(ib[k][col], ia[k][col] + s.dz, 0.0101) << "iniuh.d row " << k;
    }
    const auto aa = numbers(read_text(base / "avhyd.d")), ab = numbers(read_text(moved / "avhyd.d"));
    EXPECT_EQ(aa.size(), ab.size());
    EXPECT_EQ(read_bytes(base / "metrics.d").size(), read_bytes(moved / "metrics.d").size());
}

INSTANTIATE_TEST_SUITE_P(
    MovedCases, RealCoordinates,
    ::testing::Values(
        Moved{"meander_up200", kMeander, Downstream::normal_depth, {0, 0, 200}},
        Moved{"meander_up500", kMeander, Downstream::normal_depth, {0, 0, 500.37}},
        Moved{"meander_projected", kMeander, Downstream::normal_depth, {500e3, 5000e3, 0}},
        Moved{"meander_projected_up500", kMeander, Downstream::normal_depth,
              {500123.4, 5000456.7, 500.37}},
        Moved{"meander_fixed_level", kMeander, Downstream::fixed_level, {500e3, 5000e3, 500}},
        Moved{"meander_level_column", kMeander, Downstream::level_column, {0, 0, 200}},
        Moved{"flume_up200", kFlume, Downstream::normal_depth, {0, 0, 200}},
        Moved{"flume_up500", kFlume, Downstream::normal_depth, {0, 0, 500.37}},
        Moved{"flume_projected", kFlume, Downstream::normal_depth, {500e3, 5000e3, 0}},
        Moved{"flume_fixed_level", kFlume, Downstream::fixed_level, {0, 0, 200}},
        Moved{"flume_level_column", kFlume, Downstream::level_column, {500e3, 5000e3, 500}}),
    [](const ::testing::TestParamInfo<Moved>& info) { return std::string(info.param.name); });

// The datum itself: node (0, 0) rounded to 100 m, the lowest known bed rounded
// down to a metre, no-data beds left out; a grid near the origin is not moved.
TEST(GridDatum, OriginAndLowestKnownBed) {
    GridFileData g;
    g.im = 2;
    g.jm = 2;
    g.x = {500123.4, 500125.0, 500123.4, 500125.0};
    g.y = {-5000456.7, -5000456.7, -5000450.0, -5000450.0};
    g.zb = {999.0, 312.6, 1500.0, 312.9};
    const Datum d = grid_datum(g);
    EXPECT_EQ(d.x0, 500100.0);
    EXPECT_EQ(d.y0, -5000500.0);
    EXPECT_EQ(d.z0, 312.0);
    EXPECT_EQ(d.z_in(313.0), 1.0f);
    EXPECT_EQ(d.z_out(0.5f), 312.5);
    g.zb = {999.0, 2000.0, 999.5, 1000.0};  // no known bed
    EXPECT_EQ(grid_datum(g).z0, 0.0);
    g.x = {2.5, 40.0, -2.5, 35.0};
    g.y = {-4.3, -4.3, 6.0, 6.0};
    g.zb = {0.2, 0.0, 0.2, 0.0};
    const Datum small = grid_datum(g);
    EXPECT_EQ(small.x0, 0.0);
    EXPECT_EQ(small.y0, 0.0);
    EXPECT_EQ(small.z0, 0.0);
}

}  // namespace alluvia::test
