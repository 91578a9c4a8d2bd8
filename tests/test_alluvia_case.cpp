/*
 * Runs the alluvia-case program in scratch folders and checks its exit status, its messages and
 * the files it leaves. run_case starts the program; read_conditions, read_grid and read_rows then
 * parse case.cnd, grid.dat and hydro.txt, and the tests compare the content with values worked out
 * here from the channel geometry and Manning's formula. The readers record a malformed file as a
 * non-fatal failure and still return what they got, so a returned value is no proof that the file
 * was well formed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "common/framed_record.hpp"
#include "support.hpp"

namespace alluvia {
namespace {

using test::ScratchDir;

// args stays unquoted so that the shell splits it into separate options, while the program path is
// quoted to survive blanks. Error output is merged into the captured text, where the tests look
// for messages.
test::RunResult run_case(const ScratchDir& dir, const std::string& args) {
    return test::run_in(dir.path, "'" + test::alluvia_case_bin() + "' " + args + " 2>&1");
}

// All three items stay text, so that tests can check how a number is spelled and whether a file
// name keeps its quotes.
struct Entry {
    std::string label, type, value;
};

// Splits each line at white space into label, type and value. A blank line yields an entry of
// empty strings, which the comparison of labels then reports.
std::vector<Entry> read_conditions(const std::filesystem::path& file) {
    std::vector<Entry> entries;
    std::istringstream in(test::read_text(file));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream items(line);
        Entry e;
        items >> e.label >> e.type >> e.value;
        std::string rest;
        // The read of a fourth item has to fail; a value with a blank in it would trip this too.
        EXPECT_FALSE(items >> rest) << "extra item on line: " << line;
        entries.push_back(e);
    }
    return entries;
}

// The first match wins. A missing label fails the test but returns an empty string, so the
// remaining checks still run.
std::string value_of(const std::vector<Entry>& entries, const std::string& label) {
    for (const auto& e : entries)
        if (e.label == label) return e.value;
    ADD_FAILURE() << "no " << label;
    return {};
}

// The grid file: header, coordinates X, Y, Z over (i, j, layer), optional codes.
struct GridFile {
    int im = 0, jm = 0, nz = 0, iflag = 0;
    std::vector<double> coords;
    std::vector<std::int32_t> codes;
    // Set when a third record is found, independently of iflag, so that tests can check the one
    // against the other.
    bool has_codes = false;

    // array 0, 1, 2 selects X, Y, Z; each holds two layers of im·jm nodes with i running fastest.
    // For im = 21 and jm = 5, at(2, 3, 2, 2) reads element 420 + 105 + 45 = 570. There is no range
    // check, so coords must hold 6·im·jm values.
    double at(int array, int i, int j, int layer) const {  // 0-based i, j; layer 1, 2
        const std::size_t n = static_cast<std::size_t>(im) * static_cast<std::size_t>(jm);
        return coords[static_cast<std::size_t>(array) * 2 * n + static_cast<std::size_t>(layer - 1) * n +
                      static_cast<std::size_t>(i + im * j)];
    }
    double x(int i, int j) const { return at(0, i, j, 1); }
    double y(int i, int j) const { return at(1, i, j, 1); }
    // Only Z differs between the layers: layer 1 holds the bed, layer 2 the water surface.
    double zb(int i, int j) const { return at(2, i, j, 1); }
    double zs(int i, int j) const { return at(2, i, j, 2); }
};

// Expects a header record, a coordinate record and possibly a code record. The checks are
// non-fatal, so the file is closed on every path that opened it; one that cannot be opened gives
// an empty GridFile.
GridFile read_grid(const std::filesystem::path& file) {
    GridFile g;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (!f) return g;
    Payload p;
    EXPECT_EQ(read_record(f, p, 1 << 24), RecordStatus::ok);
    EXPECT_EQ(p.size(), 16u);
    // A header of another size would put the reads below out of range; the sizes then stay 0.
    if (p.size() == 16) {
        g.im = get_i32(&p[0]);
        g.jm = get_i32(&p[4]);
        g.nz = get_i32(&p[8]);
        g.iflag = get_i32(&p[12]);
    }
    EXPECT_EQ(read_record(f, p, 1 << 24), RecordStatus::ok);
    // 3 arrays × 2 layers × 8 bytes = 48 bytes per node, so 21 × 5 nodes take 5040 bytes.
    EXPECT_EQ(p.size(), 48u * static_cast<std::size_t>(g.im * g.jm));
    // The bound k + 8 leaves out an incomplete value at the end of a damaged record.
    for (std::size_t k = 0; k + 8 <= p.size(); k += 8) g.coords.push_back(get_f64(&p[k]));
    // The code record is optional: the file may end here, but any status other than ok or
    // end_of_file is a failure.
    const RecordStatus s = read_record(f, p, 1 << 24);
    if (s == RecordStatus::ok) {
        g.has_codes = true;
        // Codes belong to cells, not nodes: 21 × 5 nodes enclose 20 × 4 = 80 cells, 320 bytes.
        EXPECT_EQ(p.size(), 4u * static_cast<std::size_t>((g.im - 1) * (g.jm - 1)));
        for (std::size_t k = 0; k + 4 <= p.size(); k += 4) g.codes.push_back(get_i32(&p[k]));
    } else {
        EXPECT_EQ(s, RecordStatus::end_of_file);
    }
    std::fclose(f);
    return g;
}

// Gives one row per line, ending at the first item that is not a number. Callers check the row
// length, which shows a missing or unreadable column.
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

// Entries are compared by position, so the order of this table is itself under test, and both
// channel kinds must write the same labels.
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
        // A step of 0.25 s exceeds the default flume's limit of about 0.152 s, so without --force
        // the program would refuse the case.
        const auto r = run_case(dir, std::string(kind) + " --out sub/folder --dt 0.25 --lmax 7 --force");
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const auto entries = read_conditions(dir / "sub/folder/case.cnd");
        // Fatal, because the loop indexes expected with the position of the entry.
        ASSERT_EQ(entries.size(), std::size(expected));
        for (std::size_t k = 0; k < entries.size(); ++k) {
            EXPECT_EQ(entries[k].label, expected[k].first);
            EXPECT_EQ(entries[k].type, expected[k].second) << entries[k].label;
            const std::string& v = entries[k].value;
            if (entries[k].type == "file") {
                // More than two characters means that the name between the quotes is not empty.
                EXPECT_TRUE(v.size() > 2 && v.front() == '\'' && v.back() == '\'') << v;
            } else if (entries[k].type == "real") {
                std::size_t used = 0;
                std::stod(v, &used);
                EXPECT_EQ(used, v.size()) << entries[k].label << " " << v;
                // A real must show a point or an exponent: 2.0 passes, a bare 2 does not, although
                // stod accepts both.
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
        EXPECT_EQ(value_of(entries, "gridfile"), "'grid.dat'");
        EXPECT_EQ(value_of(entries, "ruvo_outfile"), "'result.dat'");
        EXPECT_EQ(value_of(entries, "outfile"), "'flow.dat'");
        EXPECT_EQ(value_of(entries, "qhfile"), "'hydro.txt'");
    }
}

TEST(AlluviaCase, FlumeGridIsRectangularWithCodedBlocks) {
    ScratchDir dir("case-flume");
    // Cells measure 40/20 = 2 m by 8/4 = 2 m. Blocks are given as i0:i1:j0:j1, and the two options
    // also cover both ways of passing a value, after a blank and after an equals sign.
    const auto r = run_case(dir, "flume --out . --length 40 --width 8 --nx 20 --ny 4 --slope 0.002 "
                                 "--obstacle 5:6:2:3 --fixed=10:12:1:4 --discharge 12 --duration 7200");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const GridFile g = read_grid(dir / "grid.dat");
    EXPECT_EQ(g.im, 21);
    EXPECT_EQ(g.jm, 5);
    EXPECT_EQ(g.nz, 2);
    EXPECT_EQ(g.iflag, 1);
    ASSERT_EQ(g.coords.size(), 6u * 21u * 5u);
    // Taken at one node and then required at every other, since the surface must run parallel to
    // the bed.
    const double depth = g.zs(0, 0) - g.zb(0, 0);
    EXPECT_GT(depth, 0.0);
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 21; ++i) {
            EXPECT_NEAR(g.x(i, j), 2.0 * i, 1e-12);
            EXPECT_NEAR(g.y(i, j), 2.0 * j, 1e-12);
            // The bed falls from 0.08 m at i = 0 to zero at the downstream end.
            EXPECT_NEAR(g.zb(i, j), 0.002 * (40.0 - 2.0 * i), 1e-12);
            EXPECT_NEAR(g.zs(i, j) - g.zb(i, j), depth, 1e-12);
            EXPECT_EQ(g.at(0, i, j, 2), g.x(i, j));  // layer 2 repeats the positions
            EXPECT_EQ(g.at(1, i, j, 2), g.y(i, j));
        }
    ASSERT_TRUE(g.has_codes);
    ASSERT_EQ(g.codes.size(), 80u);
    for (int j = 1; j <= 4; ++j)
        for (int i = 1; i <= 20; ++i) {
            // Cell numbers start at 1 and both block ends are included: code 1 marks the obstacle,
            // 2 the fixed block, 0 the rest. Cell (5, 2) is element 4 + 20·1 = 24.
            const int expect = (i >= 5 && i <= 6 && j >= 2 && j <= 3) ? 1 : (i >= 10 && i <= 12) ? 2 : 0;
            EXPECT_EQ(g.codes[static_cast<std::size_t>((i - 1) + 20 * (j - 1))], expect) << i << "," << j;
        }

    const auto rows = read_rows(dir / "hydro.txt");
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0].size(), 2u);  // j_wl = 1: time, discharge
    ASSERT_EQ(rows[1].size(), 2u);
    EXPECT_EQ(rows[0][0], 0.0);
    EXPECT_EQ(rows[1][0], 2.0);  // hours
    EXPECT_EQ(rows[0][1], 12.0);
    EXPECT_EQ(rows[1][1], 12.0);
}

// Leaves the grid options out, so the defaults of 50 × 10 cells are checked as well.
TEST(AlluviaCase, FlumeWithoutBlocksHasNoCodeRecordAndNormalDepth) {
    ScratchDir dir("case-plain");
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
    // Solves Q = b·h^(5/3)·√S/n for h, with the depth standing in for the hydraulic radius as in a
    // wide channel; the exponent 3/5 inverts 5/3. Here n ≈ 0.0127 and h ≈ 0.88 m.
    const double h = std::pow(20.0 * n / (10.0 * std::sqrt(0.001)), 0.6);
    EXPECT_NEAR(g.zs(3, 4) - g.zb(3, 4), h, 1e-9);
    // Puts h back into Manning's formula to check the inversion above; no program output is
    // involved.
    EXPECT_NEAR(h * std::pow(h, 2.0 / 3.0) * std::sqrt(0.001) / n * 10.0, 20.0, 1e-9);
    const auto rows = read_rows(dir / "hydro.txt");
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 3u);  // j_wl = 2: time, discharge, downstream level
        EXPECT_EQ(row[2], 1.5);
    }
    // Times are in hours, and 600 s is 1/6 h, which has no exact decimal form, hence the
    // tolerance.
    EXPECT_NEAR(rows[1][0] * 3600.0, 600.0, 1e-9);
    const auto entries = read_conditions(dir / "case.cnd");
    EXPECT_EQ(value_of(entries, "j_wl"), "2");
    EXPECT_EQ(value_of(entries, "h_down"), "1.5");
    // Given as 2 but written as 2.0, because diam is a real.
    EXPECT_EQ(value_of(entries, "diam"), "2.0");
}

TEST(AlluviaCase, DefaultTimeStepKeepsTheWaveCourantNumberBelowOneOnEveryGrid) {
    // Normal flow of 20 m³/s in 10 m with the grain roughness of 1 mm: h ≈ 0.82 m,
    // u ≈ 2.44 m/s, so u + √(g·h) ≈ 5.28 m/s.
    const struct {
        const char* args;
        // Compared as text. The expected defaults are 0.5 halved until it fits the limit: 0.15
        // gives 0.125, and 0.038 gives 0.03125.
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
        // The absolute value counts swings to either side of the valley axis.
        max_angle = std::fmax(max_angle, std::fabs(std::atan2(dy, dx)) * 180.0 / std::numbers::pi);
    }
    // Chord directions sample θmax·cos at mid-interval: at most cos(π/25) below 30°.
    EXPECT_NEAR(max_angle, 30.0, 0.3);
    // Over one wavelength the curve advances L·J0(θmax) down the valley and returns to
    // its starting line.
    const double theta_max = std::numbers::pi / 6.0;
    // J0(π/6) ≈ 0.9326, so 100 m along the curve advance about 93.26 m down the valley.
    EXPECT_NEAR(g.x(25, jc) - g.x(0, jc), 100.0 * std::cyl_bessel_j(0.0, theta_max), 1e-6);
    EXPECT_NEAR(g.y(25, jc) - g.y(0, jc), 0.0, 1e-6);
    EXPECT_NEAR(g.x(50, jc) - g.x(0, jc), 200.0 * std::cyl_bessel_j(0.0, theta_max), 1e-6);
    for (int i = 0; i < g.im; ++i) {
        // Cross-sections 10 m wide, straight, normal to the local direction θ(s).
        const double theta = theta_max * std::cos(2.0 * std::numbers::pi * i * ds / 100.0);
        // The vector across the channel, from the bank j = 0 to the bank j = 10.
        const double wx = g.x(i, 10) - g.x(i, 0), wy = g.y(i, 10) - g.y(i, 0);
        EXPECT_NEAR(std::hypot(wx, wy), 10.0, 1e-9) << i;
        // A zero dot product with the flow direction (cos θ, sin θ) means that the section is
        // normal to it; the next check settles which side it points to.
        EXPECT_NEAR(wx * std::cos(theta) + wy * std::sin(theta), 0.0, 1e-9) << i;
        EXPECT_GT(-wx * std::sin(theta) + wy * std::cos(theta), 0.0) << "j grows to the left";
        EXPECT_NEAR(0.5 * (g.x(i, 0) + g.x(i, 10)), g.x(i, jc), 1e-9);
        // The bed falls with the distance i·ds along the centreline, not with x, and is level
        // across each section: 0.2 m at the inlet, zero at the outlet.
        for (int j = 0; j < g.jm; ++j) EXPECT_NEAR(g.zb(i, j), 0.001 * (200.0 - i * ds), 1e-12);
    }
}

TEST(AlluviaCase, HelpAndBadCommandLines) {
    {
        ScratchDir dir("case-help");
        const auto r = run_case(dir, "--help");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.output.find("usage: alluvia-case flume"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("--wavelength"), std::string::npos);
        EXPECT_NE(r.output.find("default: 0.5"), std::string::npos);
        EXPECT_EQ(run_case(dir, "meander -h").exit_code, 0);
    }
    const struct {
        const char* args;
        // A fragment looked for anywhere in the output. Size messages count nodes, one more than
        // cells: --nx 301 gives im = 302, and 13 bends of 25 cells give im = 326.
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
        {"flume --nx 301", "im = 302"},
        {"meander --bends 13", "im = 326"},
        {"flume --ny 51", "jm = 52"},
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
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.args);
        ScratchDir dir("case-bad");
        const auto r = run_case(dir, b.args);
        EXPECT_EQ(r.exit_code, 2) << r.output;
        EXPECT_NE(r.output.find(b.message), std::string::npos) << r.output;
        // A refused command line must leave neither file behind. Without --out they would land in
        // the scratch folder itself.
        EXPECT_FALSE(std::filesystem::exists(dir / "case.cnd"));
        EXPECT_FALSE(std::filesystem::exists(dir / "grid.dat"));
    }
}

}  // namespace
}  // namespace alluvia
