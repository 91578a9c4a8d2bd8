/*
 * Runs the alluvia-case program in scratch directories and checks the condition file, grid file
 * and hydrograph it writes. run_case starts the program; small readers parse the files back on
 * their own, so the tests compare plain numbers with formulas worked out here. The geometry tests
 * rebuild lengths, angles and bed levels from the node coordinates, and jacobian_range sends a
 * grid through the solver's own loader and metrics. One test hands a generated case to the solver
 * itself, and the last covers help and rejected command lines. Runs share no files, and the tests
 * of generated cases check the exit code before they read the output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "common/framed_record.hpp"
#include "grid/cell_classes.hpp"
#include "grid/datum.hpp"
#include "grid/grid_file.hpp"
#include "grid/grid_metrics.hpp"
#include "support.hpp"

namespace alluvia {
namespace {

using test::ScratchDir;

// The program path is quoted but args is not, so the shell splits args into separate options.
// Standard error is merged into the output, so a test finds a message whichever stream it was
// written to.
test::RunResult run_case(const ScratchDir& dir, const std::string& args) {
    return test::run_in(dir.path, "'" + test::alluvia_case_bin() + "' " + args + " 2>&1");
}

// One line of the condition file. The value stays as text, quotes included, because the tests
// check how numbers and names are written as well as what they amount to.
struct Entry {
    std::string label, type, value;
};

// Splits each line at white space and keeps the file's order, which the label test relies on. A
// blank line would still add an entry with empty fields and so upset the count.
std::vector<Entry> read_conditions(const std::filesystem::path& file) {
    std::vector<Entry> entries;
    std::istringstream in(test::read_text(file));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream items(line);
        Entry e;
        items >> e.label >> e.type >> e.value;
        std::string rest;
        // The extraction has to fail here: a fourth item means that a value contains a space or
        // that something follows it.
        EXPECT_FALSE(items >> rest) << "extra item on line: " << line;
        entries.push_back(e);
    }
    return entries;
}

// Returns the first entry with the label. The function returns a value, so it cannot use the fatal
// ASSERT macros; a missing label is recorded as a failure and an empty string goes back to the
// caller.
std::string value_of(const std::vector<Entry>& entries, const std::string& label) {
    for (const auto& e : entries)
        if (e.label == label) return e.value;
    ADD_FAILURE() << "no " << label;
    return {};
}

// The grid file: header, coordinates X, Y, Z over (i, j, layer), optional codes.
struct GridFile {
    // im and jm count nodes, so the grid has (im-1)·(jm-1) cells; the tests expect iflag to be 1
    // with a code record and 0 without one.
    int im = 0, jm = 0, nz = 0, iflag = 0;
    // One flat array in file order: the coordinate varies slowest, then the layer, then j, and i
    // varies fastest.
    std::vector<double> coords;
    // One code per cell, not per node, again with i varying fastest.
    std::vector<std::int32_t> codes;
    bool has_codes = false;

    // Example with im = 21 and jm = 5, so n = 105: Z (array 2) of layer 2 at i = 3, j = 4 has the
    // index 2·210 + 105 + 3 + 84 = 612 of 630. There is no range check, so callers check the sizes
    // first.
    double at(int array, int i, int j, int layer) const {  // 0-based i, j; layer 1, 2
        const std::size_t n = static_cast<std::size_t>(im) * static_cast<std::size_t>(jm);
        return coords[static_cast<std::size_t>(array) * 2 * n + static_cast<std::size_t>(layer - 1) * n +
                      static_cast<std::size_t>(i + im * j)];
    }
    double x(int i, int j) const { return at(0, i, j, 1); }
    double y(int i, int j) const { return at(1, i, j, 1); }
    // Bed level: Z of layer 1. The water surface below is Z of layer 2, so their difference is the
    // depth.
    double zb(int i, int j) const { return at(2, i, j, 1); }
    double zs(int i, int j) const { return at(2, i, j, 2); }
};

// Reads the header, the coordinates and, if present, the codes. Failures are recorded without
// stopping, as the function returns a value; if the file cannot be opened the grid stays empty
// with im = 0, and the callers' size checks then fail too.
GridFile read_grid(const std::filesystem::path& file) {
    GridFile g;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (!f) return g;
    Payload p;
    EXPECT_EQ(read_record(f, p, 1 << 24), RecordStatus::ok);
    EXPECT_EQ(p.size(), 16u);
    // The size is tested again because the expectation above does not stop the function, and the
    // four reads need all 16 bytes.
    if (p.size() == 16) {
        g.im = get_i32(&p[0]);
        g.jm = get_i32(&p[4]);
        g.nz = get_i32(&p[8]);
        g.iflag = get_i32(&p[12]);
    }
    EXPECT_EQ(read_record(f, p, 1 << 24), RecordStatus::ok);
    // 48 bytes per node: 3 coordinates × 2 layers × 8 bytes. A grid of 21 by 5 nodes gives 5040
    // bytes, or 630 reals.
    EXPECT_EQ(p.size(), 48u * static_cast<std::size_t>(g.im * g.jm));
    // The bound k + 8 keeps the last read inside the payload even when its size is not a multiple
    // of 8.
    for (std::size_t k = 0; k + 8 <= p.size(); k += 8) g.coords.push_back(get_f64(&p[k]));
    // The code record is optional. A clean end of file here means a grid without blocks; any other
    // status than these two fails the test, so a damaged third record is not taken for a missing
    // one.
    const RecordStatus s = read_record(f, p, 1 << 24);
    if (s == RecordStatus::ok) {
        g.has_codes = true;
        // 4 bytes per cell: 20 by 4 cells give 320 bytes.
        EXPECT_EQ(p.size(), 4u * static_cast<std::size_t>((g.im - 1) * (g.jm - 1)));
        for (std::size_t k = 0; k + 4 <= p.size(); k += 4) g.codes.push_back(get_i32(&p[k]));
    } else {
        EXPECT_EQ(s, RecordStatus::end_of_file);
    }
    std::fclose(f);
    return g;
}

// One row per line, with as many numbers as can be read before the line ends or something else
// appears. The row length therefore shows the number of columns, and a blank line counts as an
// empty row.
std::vector<std::vector<double>> read_rows(const std::filesystem::path& file) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(test::read_text(file));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream items(line);
        std::vector<double> row;
        double v;
        while (items >> v) row.push_back(v);
        rows.push_back(row);
    }
    return rows;
}

// The entries are compared by position, so a label that moves fails just as a missing one does. A
// new condition has to be added to this table at the place where the program writes it.
TEST(AlluviaCase, ConditionFileHoldsEveryLabelWithItsTypeInLookupOrder) {
    const std::pair<const char*, const char*> expected[] = {
        {"j_wl", "integerList"}, {"h_down", "real"},       {"j_slope", "integerList"},
        {"bslope", "real"},      {"i_flow", "integerList"}, {"diam", "real"},
        {"j_drg", "integerList"}, {"sn_l", "real"},        {"sn_h", "real"},
        {"sn_f", "real"},        {"tantc", "real"},        {"tuk", "real"},
        {"dt", "real"},          {"ster", "real"},         {"jrep", "integerList"},
        {"j_snu", "integerList"}, {"j_cip", "integerList"}, {"j_qbqs", "integerList"},
        {"j_bank", "integerList"}, {"bheight", "real"},    {"j_smg", "integerList"},
        {"ti_smg", "real"},      {"mtime", "integer"},     {"mave", "integer"},
        {"veg_lamb_1", "real"},  {"veg_lamb_2", "real"},   {"veg_lamb_3", "real"},
        {"j_fill", "integerList"}, {"hdry", "real"},       {"ti_fill", "real"},
        {"lmax", "integer"},     {"alh", "real"},          {"rho", "real"},
        {"spec", "real"},        {"c_tree", "real"},       {"slambda", "real"},
        {"gridfile", "file"},    {"ruvo_outfile", "file"}, {"outfile", "file"},
        {"qhfile", "file"},
    };
    for (const char* kind : {"flume", "meander"}) {
        SCOPED_TRACE(kind);
        ScratchDir dir("case-cnd");
        // --force is needed because 0.25 s lies above the time-step limit of both default
        // channels, and the program would otherwise refuse it. The output folder is nested and not
        // created by the test, so the program has to make both levels.
        const auto r = run_case(dir, std::string(kind) + " --out sub/folder --dt 0.25 --lmax 7 --force");
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const auto entries = read_conditions(dir / "sub/folder/case.cnd");
        // This must stop the test: the loop below uses the index of an entry to look into
        // expected.
        ASSERT_EQ(entries.size(), std::size(expected));
        for (std::size_t k = 0; k < entries.size(); ++k) {
            EXPECT_EQ(entries[k].label, expected[k].first);
            EXPECT_EQ(entries[k].type, expected[k].second) << entries[k].label;
            const std::string& v = entries[k].value;
            if (entries[k].type == "file") {
                // More than two characters means that there is a name between the quotes.
                EXPECT_TRUE(v.size() > 2 && v.front() == '\'' && v.back() == '\'') << v;
            } else if (entries[k].type == "real") {
                std::size_t used = 0;
                // stod stops at the first character it cannot use, so comparing used with the
                // length catches trailing text such as a unit.
                std::stod(v, &used);
                EXPECT_EQ(used, v.size()) << entries[k].label << " " << v;
                // A real must look like one: 600.0 passes, while 600 would fail for want of a
                // point or an exponent.
                EXPECT_NE(v.find_first_of(".e"), std::string::npos) << entries[k].label << " " << v;
            } else {
                std::size_t used = 0;
                std::stoi(v, &used);
                EXPECT_EQ(used, v.size()) << entries[k].label << " " << v;
            }
        }
        EXPECT_EQ(value_of(entries, "dt"), "0.25");
        EXPECT_EQ(value_of(entries, "lmax"), "7");
        EXPECT_EQ(value_of(entries, "j_qbqs"), "0");
        EXPECT_EQ(value_of(entries, "j_bank"), "0");
        EXPECT_EQ(value_of(entries, "ti_smg"), "600.0");
        // The file names carry no folder although the case was written to sub/folder.
        EXPECT_EQ(value_of(entries, "gridfile"), "'grid.dat'");
        EXPECT_EQ(value_of(entries, "ruvo_outfile"), "'result.dat'");
        EXPECT_EQ(value_of(entries, "outfile"), "'flow.dat'");
        EXPECT_EQ(value_of(entries, "qhfile"), "'hydro.txt'");
    }
}

// 40 m by 8 m in 20 by 4 cells makes each cell 2 m square, with 21 by 5 nodes. The block ranges
// are 1-based cell numbers with both ends included, and the two block options also cover both
// spellings, with a space and with an equals sign.
TEST(AlluviaCase, FlumeGridIsRectangularWithCodedBlocks) {
    ScratchDir dir("case-flume");
    const auto r = run_case(dir, "flume --out . --length 40 --width 8 --nx 20 --ny 4 --slope 0.002 "
                                 "--obstacle 5:6:2:3 --fixed=10:12:1:4 --discharge 12 --duration 7200");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const GridFile g = read_grid(dir / "grid.dat");
    EXPECT_EQ(g.im, 21);
    EXPECT_EQ(g.jm, 5);
    EXPECT_EQ(g.nz, 2);
    EXPECT_EQ(g.iflag, 1);
    ASSERT_EQ(g.coords.size(), 6u * 21u * 5u);
    // The depth at one node serves as the reference; the loop then requires the same depth
    // everywhere, which makes the water surface parallel to the bed.
    const double depth = g.zs(0, 0) - g.zb(0, 0);
    EXPECT_GT(depth, 0.0);
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 21; ++i) {
            EXPECT_NEAR(g.x(i, j), 2.0 * i, 1e-12);
            EXPECT_NEAR(g.y(i, j), 2.0 * j, 1e-12);
            // The bed falls to zero at the outlet: 0.08 m at i = 0 and 0 at i = 20.
            EXPECT_NEAR(g.zb(i, j), 0.002 * (40.0 - 2.0 * i), 1e-12);
            EXPECT_NEAR(g.zs(i, j) - g.zb(i, j), depth, 1e-12);
            EXPECT_EQ(g.at(0, i, j, 2), g.x(i, j));  // layer 2 repeats the positions
            EXPECT_EQ(g.at(1, i, j, 2), g.y(i, j));
        }
    ASSERT_TRUE(g.has_codes);
    ASSERT_EQ(g.codes.size(), 80u);
    for (int j = 1; j <= 4; ++j)
        for (int i = 1; i <= 20; ++i) {
            // Obstacle cells carry 1 and fixed-bed cells 2. The fixed block spans the whole width,
            // j = 1 to 4, so testing i is enough. Cell (5, 2) is stored at index 4 + 20·1 = 24.
            const int expect = (i >= 5 && i <= 6 && j >= 2 && j <= 3) ? 1 : (i >= 10 && i <= 12) ? 2 : 0;
            EXPECT_EQ(g.codes[static_cast<std::size_t>((i - 1) + 20 * (j - 1))], expect) << i << "," << j;
        }

    const auto rows = read_rows(dir / "hydro.txt");
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0].size(), 2u);  // j_wl = 1: time, discharge
    ASSERT_EQ(rows[1].size(), 2u);
    // Exact comparison is possible because 0 and 7200/3600 = 2 have exact representations. Equal
    // discharges in both rows mean a steady inflow.
    EXPECT_EQ(rows[0][0], 0.0);
    EXPECT_EQ(rows[1][0], 2.0);  // hours
    EXPECT_EQ(rows[0][1], 12.0);
    EXPECT_EQ(rows[1][1], 12.0);
}

TEST(AlluviaCase, FlumeWithoutBlocksHasNoCodeRecordAndNormalDepth) {
    ScratchDir dir("case-plain");
    // The given downstream level must reach the condition file and the hydrograph but not the
    // initial surface, which is checked against the normal depth below.
    const auto r = run_case(dir, "flume --j-wl 2 --h-down 1.5 --diam 2");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const GridFile g = read_grid(dir / "grid.dat");
    EXPECT_EQ(g.im, 51);
    EXPECT_EQ(g.jm, 11);
    EXPECT_EQ(g.iflag, 0);
    EXPECT_FALSE(g.has_codes);
    // Initial surface: Manning normal depth of 20 m³/s in 10 m at slope 0.001 with the
    // grain roughness of 2 mm, n = 0.002^(1/6)/(8.9·√9.8).
    const double n = std::pow(0.002, 1.0 / 6.0) / (8.9 * std::sqrt(9.8));
    // Manning's formula for a wide channel, with the depth as hydraulic radius, solved for h: Q =
    // B·h^(5/3)·√S/n, hence the power 3/5. Here n ≈ 0.0127 and h ≈ 0.88 m.
    const double h = std::pow(20.0 * n / (10.0 * std::sqrt(0.001)), 0.6);
    EXPECT_NEAR(g.zs(3, 4) - g.zb(3, 4), h, 1e-9);
    // Puts h back into Manning's formula and expects the 20 m³/s again, which guards the expected
    // value itself against a slip in the inversion.
    EXPECT_NEAR(h * std::pow(h, 2.0 / 3.0) * std::sqrt(0.001) / n * 10.0, 20.0, 1e-9);
    const auto rows = read_rows(dir / "hydro.txt");
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 3u);  // j_wl = 2: time, discharge, downstream level
        EXPECT_EQ(row[2], 1.5);
    }
    // The default duration is 600 s. The file holds it in hours as 1/6, which has no exact decimal
    // form, hence the tolerance.
    EXPECT_NEAR(rows[1][0] * 3600.0, 600.0, 1e-9);
    const auto entries = read_conditions(dir / "case.cnd");
    EXPECT_EQ(value_of(entries, "j_wl"), "2");
    EXPECT_EQ(value_of(entries, "h_down"), "1.5");
    // The condition file keeps the grain size in millimetres, as given, and writes the integer 2
    // as a real.
    EXPECT_EQ(value_of(entries, "diam"), "2.0");
}

// The default step is 0.5 s halved until it fits the limit: 0.15 s gives 0.125 s and 0.038 s gives
// 0.03125 s. With 5 m cells the limit is about 0.76 s, so 0.5 s stays. Such fractions have short
// exact decimals, so the text can be compared.
TEST(AlluviaCase, DefaultTimeStepKeepsTheWaveCourantNumberBelowOneOnEveryGrid) {
    // Normal flow of 20 m³/s in 10 m with the grain roughness of 1 mm: h ≈ 0.82 m,
    // u ≈ 2.44 m/s, so u + √(g·h) ≈ 5.28 m/s.
    const struct {
        const char* args;
        const char* dt;
    } cases[] = {
        {"flume", "0.125"},                     // dn = 1 m: 0.8·1/5.28 = 0.15
        {"flume --nx 10 --ny 2", "0.5"},        // dn = 5 m, dx = 10 m: no limit below 0.5
        {"flume --ny 40", "0.03125"},           // dn = 0.25 m: 0.038
        {"flume --ny 40 --dt 0.2 --force", "0.2"},  // a given time step is kept
        {"meander", "0.125"},                   // ds = 4 m, dn = 1 m
        {"meander --nx 10 --ny 2", "0.5"},      // ds = 20 m, dn = 5 m
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ScratchDir dir("case-dt");
        const auto r = run_case(dir, c.args);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(value_of(read_conditions(dir / "case.cnd"), "dt"), c.dt);
    }
}

// The defaults are a wavelength of 100 m measured along the channel, a largest angle of 30° and a
// width of 10 m. The expected values come from the curve's direction θ(s) = θmax·cos(2πs/L).
TEST(AlluviaCase, MeanderFollowsTheSineGeneratedCurve) {
    ScratchDir dir("case-meander");
    const auto r = run_case(dir, "meander --out m");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const GridFile g = read_grid(dir / "m/grid.dat");
    ASSERT_EQ(g.im, 51);  // 2 wavelengths, 25 cells each
    ASSERT_EQ(g.jm, 11);
    EXPECT_EQ(g.iflag, 0);
    const int jc = 5;  // centreline row
    const double ds = 100.0 / 25.0;
    double max_angle = 0.0;
    for (int i = 1; i < g.im; ++i) {
        const double dx = g.x(i, jc) - g.x(i - 1, jc), dy = g.y(i, jc) - g.y(i - 1, jc);
        // A chord of an arc of length ds with radius ≥ 30 m is shorter by under 0.1 %.
        EXPECT_NEAR(std::hypot(dx, dy), ds, 0.003 * ds) << i;
        // The absolute value lets swings to either side of the valley axis count.
        max_angle = std::fmax(max_angle, std::fabs(std::atan2(dy, dx)) * 180.0 / std::numbers::pi);
    }
    // Chord directions sample θmax·cos at mid-interval: at most cos(π/25) below 30°.
    EXPECT_NEAR(max_angle, 30.0, 0.3);
    // Over one wavelength the curve advances L·J0(θmax) down the valley and returns to
    // its starting line.
    const double theta_max = std::numbers::pi / 6.0;
    // Node 25 is one wavelength along the channel, as 25·4 m = 100 m. J0(π/6) ≈ 0.9326, so the
    // curve gains about 93.26 m down the valley.
    EXPECT_NEAR(g.x(25, jc) - g.x(0, jc), 100.0 * std::cyl_bessel_j(0.0, theta_max), 1e-6);
    EXPECT_NEAR(g.y(25, jc) - g.y(0, jc), 0.0, 1e-6);
    EXPECT_NEAR(g.x(50, jc) - g.x(0, jc), 200.0 * std::cyl_bessel_j(0.0, theta_max), 1e-6);
    for (int i = 0; i < g.im; ++i) {
        // Cross-sections 10 m wide, straight, normal to the local direction θ(s).
        const double theta = theta_max * std::cos(2.0 * std::numbers::pi * i * ds / 100.0);
        // The vector across the channel from the bank j = 0 to the bank j = 10. The next checks
        // fix its length, its right angle to the flow direction (dot product 0) and its side
        // (positive to the left).
        const double wx = g.x(i, 10) - g.x(i, 0), wy = g.y(i, 10) - g.y(i, 0);
        EXPECT_NEAR(std::hypot(wx, wy), 10.0, 1e-9) << i;
        EXPECT_NEAR(wx * std::cos(theta) + wy * std::sin(theta), 0.0, 1e-9) << i;
        EXPECT_GT(-wx * std::sin(theta) + wy * std::cos(theta), 0.0) << "j grows to the left";
        EXPECT_NEAR(0.5 * (g.x(i, 0) + g.x(i, 10)), g.x(i, jc), 1e-9);
        // The bed falls with the distance along the channel, not down the valley: 0.2 m at the
        // inlet and 0 after 200 m.
        for (int j = 0; j < g.jm; ++j) EXPECT_NEAR(g.zb(i, j), 0.001 * (200.0 - i * ds), 1e-12);
    }
}

// The cell Jacobians ∂(ξ,η)/∂(x,y) of a grid file as the solver computes them:
// the smallest and the largest over the cells.
std::pair<float, float> jacobian_range(const std::filesystem::path& file) {
    const GridFileData gf = input_coordinates(file.string(), 0.01);
    auto rc = std::make_unique<RunConditions>();
    auto grid = std::make_unique<GridFields>();
    auto bed = std::make_unique<Bed>();
    auto geo = std::make_unique<Geometry>();
    // Loading comes first, since the spacings below are worked out from the cell counts in rc.
    load_grid_fields(gf, grid_datum(gf), *rc, *grid, bed->zb, bed->zb0);
    // With spacings of 1/nx and 1/ny, ξ and η each run from 0 to 1 over the grid. They must be set
    // before grid_metrics, which receives them through rc.
    rc->dxi = 1.0f / static_cast<float>(rc->nx);
    rc->deta = 1.0f / static_cast<float>(rc->ny);
    grid_metrics(*rc, *grid, *geo);
    // Starting from opposite infinities lets the first cell replace both bounds.
    float lo = INFINITY, hi = -INFINITY;
    for (int j = 1; j <= rc->ny; ++j)
        for (int i = 1; i <= rc->nx; ++i) {
            lo = std::fmin(lo, geo->sj(i, j));
            hi = std::fmax(hi, geo->sj(i, j));
        }
    return {lo, hi};
}

TEST(AlluviaCase, BendIsStraightArcStraight) {
    const struct {
        const char* args;
        // Lengths are in metres and the deflection in degrees, positive to the left. Where the
        // command line gives no slope or width, the row holds the program's default.
        double radius, width, deflection, inlet, outlet, slope;
        // Node counts, one more than the cells. In the first row 35.57 m / 0.2 m = 177.8 becomes
        // 178 cells, hence 179 nodes.
        int im, jm;
    } cases[] = {
        // The bend-flume experiment; default nx: cells 2·width/ny = 0.2 m long, 35.57 m.
        {"bend --radius 4 --width 1 --deflection 180 --inlet-length 11.5 --outlet-length 11.5 "
         "--slope 0.002 --discharge 0.03",
         4, 1, 180, 11.5, 11.5, 0.002, 179, 11},
        {"bend --radius 25 --deflection -60 --inlet-length 30 --outlet-length 80 --nx 40 --ny 4",
         25, 10, -60, 30, 80, 0.001, 41, 5},
        {"bend --radius 6 --width 2 --deflection 90 --inlet-length 0 --outlet-length 5 --nx 17 --ny 2",
         6, 2, 90, 0, 5, 0.001, 18, 3},
        {"bend --radius 3 --width 4 --deflection 45 --inlet-length 1 --outlet-length 2 --nx 5 --ny 8",
         3, 4, 45, 1, 2, 0.001, 6, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ScratchDir dir("case-bend");
        const auto r = run_case(dir, c.args);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const GridFile g = read_grid(dir / "grid.dat");
        ASSERT_EQ(g.im, c.im);
        ASSERT_EQ(g.jm, c.jm);
        // The row ny/2 is the centreline only for an even ny, which holds for each case above.
        const int nx = g.im - 1, ny = g.jm - 1, jc = ny / 2;
        const double turn = c.deflection > 0 ? 1.0 : -1.0;  // +1: to the left
        const double theta_end = c.deflection * std::numbers::pi / 180.0;
        const double arc = c.radius * std::fabs(theta_end);
        // The inlet runs from the origin along +x, so the arc starts at (inlet, 0) and its centre
        // lies one radius to the turning side: (30, -25) in the second case.
        const double cx = c.inlet, cy = turn * c.radius;  // centre of the arc
        const auto from_centre = [&](int i, int j) { return std::hypot(g.x(i, j) - cx, g.y(i, j) - cy); };
        // The straight reaches touch the circle only where they join the arc, so the nodes at the
        // joints count as arc nodes too.
        const auto on_arc = [&](int i) { return std::fabs(from_centre(i, jc) - c.radius) < 1e-9; };

        // Walk the centreline: a segment with both ends on the circle is an arc step
        // (its length R·angle), any other a straight chord.
        double piece_length[3] = {}, s = 0.0;
        // piece only moves forward, 0 to 1 to 2, as the walk goes downstream.
        int piece_cells[3] = {}, piece = 0;
        std::vector<double> s_at(g.im, 0.0);
        std::vector<int> piece_at(g.im, 0);  // piece of node i: 0 inlet, 1 arc, 2 outlet
        ASSERT_NEAR(g.x(0, jc), 0.0, 1e-12);
        ASSERT_NEAR(g.y(0, jc), 0.0, 1e-12);
        // Without an inlet the first node already lies on the circle, so the walk starts with an
        // arc step and piece 0 stays empty.
        if (c.inlet == 0) {
            EXPECT_TRUE(on_arc(0));
        }
        std::vector<double> step(g.im, 0.0);
        for (int i = 1; i <= nx; ++i) {
            const double ax = g.x(i - 1, jc) - cx, ay = g.y(i - 1, jc) - cy;
            const double bx = g.x(i, jc) - cx, by = g.y(i, jc) - cy;
            double len;
            if (on_arc(i - 1) && on_arc(i)) {
                // The cross and dot products of the two radius vectors give the signed angle
                // between them, positive to the left; times turn it must be positive in either
                // kind of bend.
                const double angle = std::atan2(ax * by - ay * bx, ax * bx + ay * by);
                EXPECT_GT(angle * turn, 0.0) << "turns the given way at " << i;
                len = c.radius * std::fabs(angle);
                piece = 1;
            } else {
                len = std::hypot(bx - ax, by - ay);
                // A straight chord before the arc leaves piece at 0; the first one after an arc
                // step starts the outlet.
                if (piece == 1) piece = 2;
            }
            piece_length[piece] += len;
            ++piece_cells[piece];
            s += len;
            s_at[i] = s;
            // Strictly this is the piece of the segment that ends at node i, so the node where the
            // inlet meets the arc is filed under the inlet.
            piece_at[i] = piece;
            step[i] = len;
        }
        // Centreline lengths, and every arc node at the radius.
        EXPECT_NEAR(piece_length[0], c.inlet, 1e-9);
        EXPECT_NEAR(piece_length[1], arc, 1e-9);
        EXPECT_NEAR(piece_length[2], c.outlet, 1e-9);
        // A piece has cells exactly when it has a length.
        EXPECT_EQ(piece_cells[0] > 0, c.inlet > 0);
        EXPECT_GT(piece_cells[1], 0);
        EXPECT_EQ(piece_cells[2] > 0, c.outlet > 0);
        EXPECT_EQ(piece_cells[0] + piece_cells[1] + piece_cells[2], nx);
        // Even spacing within each piece; across pieces as even as whole cell counts
        // allow: taking a cell from any piece would make it at least as coarse as the
        // coarsest piece is now.
        double coarsest = 0.0;
        // Second case: 30, 26.18 and 80 m share 40 cells as 9, 8 and 23, and the coarsest cell is
        // 80/23 = 3.48 m. One cell fewer would give 3.75, 3.74 and 3.64 m, none below 3.48 m, so
        // no exchange helps.
        for (int k = 0; k < 3; ++k)
            if (piece_cells[k] > 0) coarsest = std::fmax(coarsest, piece_length[k] / piece_cells[k]);
        // A piece with a single cell has none to give up, and skipping it also avoids a division
        // by zero.
        for (int k = 0; k < 3; ++k)
            if (piece_cells[k] > 1) {
                EXPECT_GE(piece_length[k] / (piece_cells[k] - 1), coarsest - 1e-12) << k;
            }
        for (int i = 1; i <= nx; ++i)
            EXPECT_NEAR(step[i], piece_length[piece_at[i]] / piece_cells[piece_at[i]], 1e-9) << i;
        EXPECT_NEAR(s, c.inlet + arc + c.outlet, 1e-9);

        // Outlet direction: the channel has turned by the deflection.
        const double ox = g.x(nx, jc) - g.x(nx - 1, jc), oy = g.y(nx, jc) - g.y(nx - 1, jc);
        const double olen = std::hypot(ox, oy);
        // Without an outlet the last segment is a chord of the arc, whose direction lags the final
        // one by half a step, so the check does not apply.
        if (c.outlet > 0) {
            EXPECT_NEAR(ox / olen, std::cos(theta_end), 1e-9);
            EXPECT_NEAR(oy / olen, std::sin(theta_end), 1e-9);
        }

        // Sections: straight, evenly divided, the given width, along the left normal
        // of the centreline (j grows to the left); bed flat across, falling with the
        // slope along the centreline to 0 at the outlet.
        for (int i = 0; i <= nx; ++i) {
            double nxv, nyv;  // left normal of the centreline at node i
            // Asked before piece_at, because a joint node can be filed under the inlet. The
            // reaches meet the arc at a tangent, so both formulas agree there.
            const bool arc_node = on_arc(i);
            if (arc_node) {
                // In a left bend the left normal points to the centre of the arc, in a right bend
                // away from it; the factor -turn covers both.
                nxv = -turn * (g.x(i, jc) - cx) / c.radius;
                nyv = -turn * (g.y(i, jc) - cy) / c.radius;
            } else if (piece_at[i] == 0) {
                nxv = 0.0, nyv = 1.0;
            } else {
                nxv = -std::sin(theta_end), nyv = std::cos(theta_end);
            }
            const double wx = g.x(i, ny) - g.x(i, 0), wy = g.y(i, ny) - g.y(i, 0);
            EXPECT_NEAR(std::hypot(wx, wy), c.width, 1e-9) << i;
            EXPECT_NEAR(wx, c.width * nxv, 1e-9) << i;
            EXPECT_NEAR(wy, c.width * nyv, 1e-9) << i;
            for (int j = 0; j <= ny; ++j) {
                EXPECT_NEAR(g.x(i, j), g.x(i, 0) + wx * j / ny, 1e-9) << i << "," << j;
                EXPECT_NEAR(g.y(i, j), g.y(i, 0) + wy * j / ny, 1e-9) << i << "," << j;
                // The bed level depends on the centreline distance alone and is the same at each
                // j, although the inner bank is shorter. In the first case the inlet lies
                // 0.002·35.57 ≈ 0.071 m above the outlet.
                EXPECT_NEAR(g.zb(i, j), c.slope * (s - s_at[i]), 1e-12) << i << "," << j;
                if (arc_node) {  // the banks at R ± width/2: the inner one on the turning side
                    // First case, a left bend with radius 4 m and width 1 m: j = 0 lies at 4.5 m
                    // and j = 10 at 3.5 m. In the right bend of 25 m, j = ny is the outer bank at
                    // 30 m.
                    EXPECT_NEAR(from_centre(i, j), c.radius + turn * c.width * (0.5 - double(j) / ny), 1e-9);
                }
            }
        }
        // Exactly zero, not merely close: no rounding left over from summing the lengths is
        // accepted.
        for (int j = 0; j <= ny; ++j) EXPECT_EQ(g.zb(nx, j), 0.0);

        // Right-handed like the flume and the meander: positive cell Jacobians.
        const auto [lo, hi] = jacobian_range(dir / "grid.dat");
        EXPECT_GT(lo, 0.0f);
        EXPECT_GE(hi, lo);

        // Default time step within the wave Courant limit of the finest node spacing
        // along and across, and the largest power-of-two fraction of 0.5 s within it.
        double finest = INFINITY;
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                if (i > 0) finest = std::fmin(finest, std::hypot(g.x(i, j) - g.x(i - 1, j), g.y(i, j) - g.y(i - 1, j)));
                if (j > 0) finest = std::fmin(finest, std::hypot(g.x(i, j) - g.x(i, j - 1), g.y(i, j) - g.y(i, j - 1)));
            }
        const double h = g.zs(0, 0) - g.zb(0, 0);
        const double q = read_rows(dir / "hydro.txt")[0][1];
        // Flow velocity plus the speed of a long wave, √(g·h). One node's depth will do for a
        // uniform initial flow.
        const double speed = q / (c.width * h) + std::sqrt(9.8 * h);
        const double dt = std::stod(value_of(read_conditions(dir / "case.cnd"), "dt"));
        EXPECT_LE(dt * speed / finest, 0.8);
        // At 0.5 s the step is at its upper bound, so doubling it proves nothing; below that,
        // twice the step must break the limit.
        if (dt < 0.5) {
            EXPECT_GT(2 * dt * speed / finest, 0.8);
        }
    }
}

// Adds a strongly curved meander and a tight right-hand bend to the default channels. If the
// smallest Jacobian is positive, so are the others.
TEST(AlluviaCase, EveryGeneratedGridIsRightHanded) {
    for (const char* args : {"flume", "meander", "meander --angle 90 --bends 1.5", "bend",
                             "bend --deflection -180 --radius 6"}) {
        SCOPED_TRACE(args);
        ScratchDir dir("case-hand");
        const auto r = run_case(dir, args);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_GT(jacobian_range(dir / "grid.dat").first, 0.0f);
    }
}

// Checks that the solver accepts what the generator writes, with a small grid and 20 s of flow to
// keep the run short.
TEST(AlluviaCase, SmallBendRunsThroughTheSolver) {
    ScratchDir dir("case-bend-run");
    const auto made = run_case(dir, "bend --radius 4 --width 1 --deflection 180 --inlet-length 2 "
                                    "--outlet-length 2 --nx 40 --ny 6 --discharge 0.03 --slope 0.002 "
                                    "--duration 20 --tuk 10 --j-snu 1 --j-qbqs 2 --out b");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    EXPECT_NE(made.output.find("bend case in b"), std::string::npos) << made.output;
    // The solver starts in the scratch directory, one level above the case. Its output is then
    // looked for in b, so the bare file names in case.cnd must be taken relative to that file's
    // folder.
    const auto r = test::run_in(dir.path, "'" + test::alluvia_bin() + "' b/case.cnd");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The end time and the discharge as the solver prints them, so a match shows that the run
    // reached 20 s. The match includes the column spacing and breaks if the print format changes.
    EXPECT_NE(r.output.find("20.000    0.0300"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir / "b/budget.d"));
    // file_size throws if the file is missing, which also fails the test.
    EXPECT_GT(std::filesystem::file_size(dir / "b/result.dat"), 0u);
}

TEST(AlluviaCase, HelpAndBadCommandLines) {
    {
        ScratchDir dir("case-help");
        const auto r = run_case(dir, "--help");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.output.find("usage: alluvia-case flume"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("--wavelength"), std::string::npos);
        EXPECT_NE(r.output.find("usage: alluvia-case flume"), std::string::npos);
        EXPECT_NE(r.output.find("alluvia-case bend"), std::string::npos);
        EXPECT_NE(r.output.find("--radius X (bend)"), std::string::npos);
        EXPECT_NE(r.output.find("--angle X (meander)"), std::string::npos);
        EXPECT_NE(r.output.find("default: 0.5"), std::string::npos);
        EXPECT_EQ(run_case(dir, "meander -h").exit_code, 0);
        EXPECT_EQ(run_case(dir, "bend --help").exit_code, 0);
    }
    // Each row needs just a fragment of the message. Some numbers behind the rows: 4001 bends of
    // 25 cells make 100025 cells; a radius of 5 m with a width of 10 m puts the inner bank on the
    // centre of the arc; a bend needs a cell for each of its three pieces, hence at least 3, but 2
    // when it is an arc alone.
    const struct {
        const char* args;
        const char* message;
    } bad[] = {
        {"", "missing channel kind"},
        {"river", "unknown channel kind"},
        {"flume --speed 3", "unknown option '--speed'"},
        {"flume --angle 20", "does not apply to flume"},
        {"meander --length 20", "does not apply to meander"},
        {"flume --dt", "needs a value"},
        {"flume --dt fast", "needs a number"},
        {"flume --nx 2.5", "needs an integer"},
        {"flume --nx 100001", "nx = 100001 cells along the channel; at most 100000"},
        {"meander --bends 4001", "nx = 100025"},
        {"flume --nx 100001 --ny 3", "use a smaller --nx)"},
        {"flume --slope 0", "--slope must be positive"},
        {"flume --j-wl 3", "--j-wl must lie in 0..2"},
        {"flume --j-wl 0 --h-down -1", "--h-down must lie above"},
        {"flume --obstacle 1:2:3", "needs i0:i1:j0:j1"},
        {"flume --nx 10 --obstacle 3:11:1:2", "must lie within cells 1..10"},
        {"flume --obstacle 3:4:1:10", "open"},
        {"meander --angle 130", "--angle must lie in 0..120"},
        {"meander --wavelength 10 --width 10", "folds over"},
        // Default flume: limit 0.8·1 m/5.27 m/s = 0.152 s.
        {"flume --dt 0.25", "above the time-step limit 0.152 s"},
        {"flume --dt 0.25", "--force keeps it"},
        {"flume --dt 0.2 --dx 3", "unknown option '--dx'"},
        {"flume --radius 3", "does not apply to flume"},
        {"bend --angle 30", "does not apply to bend"},
        {"meander --inlet-length 3", "does not apply to meander"},
        {"bend --radius 5", "folds over"},  // width 10
        {"bend --radius 0", "--radius must be positive"},
        {"bend --deflection 0", "--deflection must lie in -180..180"},
        {"bend --deflection -181", "--deflection must lie in -180..180"},
        {"bend --inlet-length -1", "--inlet-length must not be negative"},
        {"bend --outlet-length -0.5", "--outlet-length must not be negative"},
        {"bend --nx 2", "--nx must be at least 3"},
        {"bend --nx 1 --inlet-length 0 --outlet-length 0", "--nx must be at least 2"},
        {"bend --nx 100001", "nx = 100001"},
        {"bend --dt 0.2", "above the time-step limit"},
    };
    // A rejected command line must exit with 2 and leave neither file behind, so the checks have
    // to be finished before anything is written.
    for (const auto& b : bad) {
        SCOPED_TRACE(b.args);
        ScratchDir dir("case-bad");
        const auto r = run_case(dir, b.args);
        EXPECT_EQ(r.exit_code, 2) << r.output;
        EXPECT_NE(r.output.find(b.message), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(dir / "case.cnd"));
        EXPECT_FALSE(std::filesystem::exists(dir / "grid.dat"));
    }
}

}  // namespace
}  // namespace alluvia
