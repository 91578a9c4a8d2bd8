// alluvia-plot: the PNG pictures read back with Cairo: their size, that they show
// something, the colour-bar range against the field, and plan views that fill the
// same frame whatever the channel's orientation.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include "results/result_file.hpp"
#include "results/result_reader.hpp"
#include "support.hpp"

namespace alluvia {
namespace {

using test::run_in;
using test::RunResult;
using test::ScratchDir;

// Path of the tested program, taken from a macro. The commands below wrap it in single quotes, so
// a blank in the path does not split it in the shell.
const std::string kPlot = ALLUVIA_PLOT_BIN;

// Stays all zero when the file cannot be read, so the callers' checks on size, colours and painted
// share fail as well.
struct Png {
    int width = 0, height = 0;
    std::size_t colours = 0;   // distinct pixel colours
    double painted = 0;        // fraction of pixels that are not white
};

// Reports an unreadable file with EXPECT rather than ASSERT, because ASSERT can only be used in a
// function that returns void. The caller then gets the zeroed Png.
Png read_png(const std::filesystem::path& file) {
    Png p;
    cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
    EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS) << file;
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return p;
    p.width = cairo_image_surface_get_width(s);
    p.height = cairo_image_surface_get_height(s);
    // Cairo may pad its rows, so a row starts at y * stride, not at y * 4 * width.
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    std::set<std::uint32_t> seen;
    std::size_t painted = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            std::uint32_t px;
            std::memcpy(&px, data + y * stride + 4 * x, 4);
            // Cairo keeps a pixel as a native-endian 32-bit word with red, green and blue in the
            // low 24 bits. The mask drops the top byte, which is alpha or unused, so white is
            // 0xffffff in either format.
            px &= 0xffffff;
            seen.insert(px);
            if (px != 0xffffff) ++painted;
        }
    cairo_surface_destroy(s);
    p.colours = seen.size();
    p.painted = static_cast<double>(painted) / (static_cast<double>(p.width) * p.height);
    return p;
}

// "FILE: W x H px, WHAT[, colour bar LO .. HI UNIT]" lines of alluvia-plot.
struct Reported {
    std::string file, what;
    int width = 0, height = 0;
    // NaN marks a line without a colour bar. It equals nothing, so an EXPECT_EQ on a range that
    // was not reported fails instead of passing on a default.
    double lo = NAN, hi = NAN;
};
// Keeps the lines that have both a ": " and a "W x H px" size and skips the rest, so other console
// output does not disturb the count. The order of the lines is kept, and the tests index the
// result by it.
std::vector<Reported> parse_report(const std::string& out) {
    std::vector<Reported> r;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        Reported p;
        const auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        p.file = line.substr(0, colon);
        if (std::sscanf(line.c_str() + colon + 2, "%d x %d px", &p.width, &p.height) != 2) continue;
        const auto bar = line.find(", colour bar ");
        // 13 is the length of ", colour bar ". From ", colour bar 0.2 .. 1.5 m" the scan starts at
        // "0.2" and yields lo = 0.2 and hi = 1.5.
        if (bar != std::string::npos) std::sscanf(line.c_str() + bar + 13, "%lf .. %lf", &p.lo, &p.hi);
        // Runs to the end of the line, colour bar included, which is why the tests compare only
        // the beginning of what.
        p.what = line.substr(line.find("px, ") + 4);
        r.push_back(p);
    }
    return r;
}

// Expects a layer with at least one value, since both limits start from v[0]. A NaN further on is
// passed over because its comparisons are false, but a NaN in v[0] would stay in both results.
void min_max(const ResultHeader& h, const ResultField& f, double& lo, double& hi) {
    const double* v = field_layer(h, f, 0, 1);
    lo = hi = v[0];
    for (std::size_t k = 0; k < layer_size(h); ++k) lo = std::min(lo, v[k]), hi = std::max(hi, v[k]);
}

TEST(Plot, PicturesHaveTheirSizeShowTheRunAndTheColourBarSpansTheField) {
    ScratchDir dir("plot-run");
    // Makes the case in the scratch folder and runs the solver on it. Outputs every 60 s up to 240
    // s give the times that the checks below rely on.
    const RunResult made = run_in(dir.path, "'" + test::alluvia_case_bin() +
                                                "' meander --bends 2 --nx 40 --ny 8 --duration 240 "
                                                "--tuk 60 --out . && '" + test::alluvia_bin() +
                                                "' case.cnd");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    ResultReader r;
    open_result(r, (dir / "result.dat").string());
    std::vector<ResultStep> steps;
    ASSERT_EQ(read_all_outputs(r, steps), "");
    const ResultHeader& h = r.header;

    const RunResult out = run_in(dir.path, "'" + kPlot + "' all result.dat -o pics 2>&1");
    ASSERT_EQ(out.exit_code, 0) << out.output;
    const auto rep = parse_report(out.output);
    // Fatal, because rep[0] to rep[3] are read below.
    ASSERT_EQ(rep.size(), 4u) << out.output;
    for (const Reported& p : rep) {
        const Png png = read_png(dir / p.file);
        EXPECT_EQ(png.width, 1600) << p.file;
        // The height is not a fixed number: the file has to agree with the height the program
        // printed. The width is 1600 as no --width is given.
        EXPECT_EQ(png.height, p.height) << p.file;
        EXPECT_GT(png.height, 300) << p.file;
        EXPECT_GT(png.painted, 0.15) << p.file;
        EXPECT_GT(png.colours, 30u) << p.file;
    }
    EXPECT_EQ(rep[0].file, "pics/map-depth.png");
    EXPECT_EQ(rep[0].what.rfind("Water Depth at t = 240 s", 0), 0u) << rep[0].what;
    double lo, hi;
    min_max(h, *find_field(steps.back(), "Water Depth"), lo, hi);
    // The limits come back from printed decimal text, so both sides are rounded to float before
    // the exact comparison; digits beyond that precision may differ.
    EXPECT_EQ(static_cast<float>(rep[0].lo), static_cast<float>(lo));
    EXPECT_EQ(static_cast<float>(rep[0].hi), static_cast<float>(hi));
    // Bed change: centred on zero, reaching the largest change either way.
    EXPECT_EQ(rep[1].file, "pics/bed-change.png");
    min_max(h, *find_field(steps.back(), "Deviation of Bed Elevation"), lo, hi);
    // With changes from -0.03 to 0.02 m the larger magnitude is 0.03, so the bar has to run from
    // -0.03 to 0.03.
    EXPECT_EQ(static_cast<float>(rep[1].hi), static_cast<float>(std::max(-lo, hi)));
    EXPECT_EQ(rep[1].lo, -rep[1].hi);
    EXPECT_EQ(rep[2].file, "pics/profile.png");
    EXPECT_EQ(rep[3].file, "pics/section-20.png");

    // One map at an earlier time and another width; the speed field.
    const RunResult one = run_in(dir.path, "'" + kPlot +
                                               "' map result.dat --field Velocity --time 70 --width 800 -o v.png");
    ASSERT_EQ(one.exit_code, 0) << one.output;
    const auto r1 = parse_report(one.output);
    ASSERT_EQ(r1.size(), 1u);
    EXPECT_EQ(r1[0].what.rfind("Velocity at t = 60 s", 0), 0u) << r1[0].what;
    // No output exists at the requested 70 s. The picture shows the one at 60 s, which is the
    // first, hence steps[0].
    min_max(h, *find_field(steps[0], "Velocity"), lo, hi);
    EXPECT_EQ(static_cast<float>(r1[0].lo), static_cast<float>(lo));
    EXPECT_EQ(static_cast<float>(r1[0].hi), static_cast<float>(hi));
    EXPECT_EQ(read_png(dir / "v.png").width, 800);
}

// A straight channel 200 m × 20 m written at several orientations: every plan
// view has the same frame and the channel covers the same share of it.
TEST(Plot, PlanViewFillsTheSameFrameWhateverTheOrientation) {
    ScratchDir dir("plot-turn");
    const int im = 41, jm = 6;
    std::vector<int> heights;
    std::vector<double> painted;
    for (const double degrees : {0.0, 37.0, 90.0, 180.0, 250.0}) {
        const double a = degrees * M_PI / 180.0;
        std::vector<double> x(im * jm), y(im * jm), zb(im * jm), zs(im * jm), f(im * jm);
        for (int j = 0; j < jm; ++j)
            for (int i = 0; i < im; ++i) {
                const double s = 5.0 * i, n = 4.0 * j;
                // Index i runs fastest: the last node, i = 40 and j = 5, has k = 245 of the 246
                // values.
                const std::size_t k = i + j * im;
                // Turns the channel by a about its first node, which stays at (1000, 2000). At 90
                // degrees the far end of row 0, s = 200 and n = 0, lands at (1000, 2200).
                x[k] = 1000.0 + s * std::cos(a) - n * std::sin(a);
                y[k] = 2000.0 + s * std::sin(a) + n * std::cos(a);
                zb[k] = 0.2 - 0.001 * s;
                zs[k] = zb[k] + 1.0;
                // Depends on the node indices only, so the same values are drawn at every angle
                // and a difference between the pictures comes from the view. They run from 0.5 to
                // 1.15.
                f[k] = 0.5 + 0.01 * i + 0.05 * j;
            }
        const std::string name = "turn" + std::to_string(static_cast<int>(degrees)) + ".dat";
        ResultFile rf;
        open_output(rf, (dir / name).string(), 0);
        output_cond2d(rf, im, jm, 0, 1, {"Water Depth"}, {1});
        // The grid is written once, before the output's time.
        output_grid2d(rf, im, jm, x.data(), y.data(), zb.data(), zs.data(), 0, nullptr);
        output_time(rf, 60.0);
        output_scl2d(rf, "Water Depth", im, jm, f.data());
        // The file is closed before another process reads it.
        close_output(rf);
        const RunResult out = run_in(dir.path, "'" + kPlot + "' map " + name + " -o " + name + ".png");
        ASSERT_EQ(out.exit_code, 0) << out.output;
        const Png png = read_png(dir / (name + ".png"));
        heights.push_back(png.height);
        painted.push_back(png.painted);
    }
    // The unturned channel is the reference. One pixel of height is allowed for rounding, and one
    // hundredth of the picture's area for the painted share.
    for (std::size_t k = 1; k < heights.size(); ++k) {
        EXPECT_NEAR(heights[k], heights[0], 1) << k;
        EXPECT_NEAR(painted[k], painted[0], 0.01) << k;
    }
}

// args goes into the shell command as it stands, so an entry can quote an argument holding a
// blank. message needs to be only a part of the output.
struct BadArgs {
    const char* args;
    const char* message;
};
class PlotRefuses : public ::testing::TestWithParam<BadArgs> {};

TEST_P(PlotRefuses, WithAMessageAndStatus1) {
    // A function-local static is built once per process, when the first case reaches it, so cases
    // in one process share a single solver run. dir is a member and therefore exists before the
    // constructor body uses it.
    static const struct Made {
        ScratchDir dir{"plot-bad"};
        Made() {
            run_in(dir.path, "'" + test::alluvia_case_bin() + "' flume --nx 10 --ny 2 --duration 120 "
                             "--tuk 60 --out . && '" + test::alluvia_bin() + "' case.cnd");
        }
    } made;
    const RunResult r = run_in(made.dir.path, "'" + kPlot + "' " + GetParam().args + " 2>&1");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find(GetParam().message), std::string::npos) << r.output;
}

// The limits in these messages come from the flume above: --nx 10 and --ny 2 give i = 0..10 and j
// = 0..2, and 120 s with an output every 60 s gives 60 .. 120 s. Change both together. In the last
// entry result.dat is a file, so nothing can be written beneath it.
INSTANTIATE_TEST_SUITE_P(
    Table, PlotRefuses,
    ::testing::Values(
        BadArgs{"", "A subcommand is required"},
        BadArgs{"chart result.dat", "unknown picture \"chart\": map, bedchange, profile, section, all, animate"},
        BadArgs{"map", "result is required"},
        BadArgs{"map nothing.dat", "cannot open the result file nothing.dat"},
        BadArgs{"map result.dat --field Depth", "no field \"Depth\" in the output at t = 120 s; it has \"Velocity Vector\", \"Velocity\""},
        BadArgs{"map result.dat --field 'Velocity Vector'", "is a vector"},
        BadArgs{"map result.dat --width 100", "--width must lie in 400..6000 px, not 100"},
        BadArgs{"map result.dat --time -3", "--time must not be negative"},
        BadArgs{"map result.dat --time 200", "--time 200 s lies outside the run: its outputs are at 60 .. 120 s"},
        BadArgs{"section result.dat --line 2 --time 1e9", "--time 1e+09 s lies outside the run"},
        BadArgs{"map result.dat --vmin 1", "--vmin and --vmax go together"},
        BadArgs{"bedchange result.dat --vmin 1 --vmax 1", "--vmin must be below --vmax, both finite, not 1 and 1"},
        BadArgs{"animate result.dat", "--out is required"},
        BadArgs{"animate result.dat -o a.avi", "a.avi: the animation must be a .mp4 or a .gif file"},
        BadArgs{"animate result.dat -o a.mp4 --fps 0", "--fps must lie in 1..60, not 0"},
        BadArgs{"section result.dat", "--line is required"},
        BadArgs{"section result.dat --line 11", "node line i = 11 is outside 0..10"},
        BadArgs{"profile result.dat --row 3", "node row j = 3 is outside 0..2"},
        BadArgs{"map result.dat -o result.dat/x.png", "cannot write result.dat/x.png"}));

}  // namespace
}  // namespace alluvia
