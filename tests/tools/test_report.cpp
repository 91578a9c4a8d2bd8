// alluvia-report: the page of a movable-bed run holds its conditions with their
// documented meanings, budget.d and its pictures, each a PNG that decodes; headless
// Chromium renders it with the pictures.
#include <gtest/gtest.h>

#include <cairo.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support.hpp"

namespace alluvia {
namespace {

using test::run_in, test::RunResult, test::ScratchDir;
// The report program is looked for in the folder that holds alluvia-plot.
const std::string kBin = std::filesystem::path(ALLUVIA_PLOT_BIN).parent_path().string();
// Must stay below kBin: globals of one source file are initialised in the order of their
// definitions.
const std::string kReport = kBin + "/alluvia-report";

// Collects six bits per character in v and writes a byte once eight are waiting. For "TWFu", T =
// 19 and W = 22 make 12 bits, 1238; shifted right by 4 that is 77, "M", and four bits wait for the
// next character. The whole gives "Man".
std::string unbase64(const std::string& in) {
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (const char c : in) {
        const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // strchr also finds the terminating zero of k, so a zero character in the input would
        // count as value 64 without this test.
        const char* p = c ? std::strchr(k, c) : nullptr;
        if (!p) continue;  // '=' padding
        // Bytes already written are not cleared from v. They shift out at the top, which is well
        // defined for unsigned, and the 0xff mask below hides the rest.
        v = (v << 6) | static_cast<unsigned>(p - k);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xff);
        }
    }
    return out;
}

struct Picture {
    int width = 0, height = 0;
};
// The PNG pictures embedded in the page as data URIs, decoded by Cairo.
std::vector<Picture> embedded(const std::string& html, const std::filesystem::path& scratch) {
    // Only pictures that decode are added, so a broken one shows up as a missing entry when the
    // caller checks the count. The scratch file is overwritten for each picture.
    std::vector<Picture> pics;
    const std::string tag = "src=\"data:image/png;base64,";
    for (std::size_t at = html.find(tag); at != std::string::npos; at = html.find(tag, at + 1)) {
        const std::size_t from = at + tag.size(), to = html.find('"', from);
        test::write_text(scratch, unbase64(html.substr(from, to - from)));
        cairo_surface_t* s = cairo_image_surface_create_from_png(scratch.c_str());
        if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS)
            pics.push_back({cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)});
        cairo_surface_destroy(s);
    }
    return pics;
}

// Share of pixels with a clearly coloured (not grey) value: the maps' colours.
double coloured_share(const std::filesystem::path& png) {
    // An unreadable screenshot counts as having no colour, which fails the caller's minimum.
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return 0;
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    std::size_t n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = d + y * stride + 4 * x;
            // The spread between the largest and smallest channel does not depend on their order
            // in memory. A grey such as (158, 158, 158) has a spread of 0, while (40, 90, 200) has
            // 160 and is counted.
            const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
            n += hi - lo > 60 ? 1 : 0;
        }
    cairo_surface_destroy(s);
    return static_cast<double>(n) / (static_cast<double>(w) * h);
}

TEST(Report, PageHoldsConditionsBudgetAndPicturesAndRendersInChromium) {
    ScratchDir dir("report");
    const RunResult made = run_in(dir.path, "'" + test::alluvia_case_bin() +
                                                "' meander --j-qbqs 1 --duration 1200 --tuk 120 --out run && '" +
                                                test::alluvia_bin() + "' -q run/case.cnd");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const RunResult r = run_in(dir.path, "'" + kReport + "' run/result.dat --node 19,0 --node 19,10 --time 600 "
                                         "--time 1200 --width 800 -o page.html 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // 2 times × 3 maps, the profile, 2 sections (middle line, line of most bed change), 2 nodes.
    EXPECT_EQ(r.output.rfind("page.html: 11 pictures, ", 0), 0u) << r.output;
    const std::string html = test::read_text(dir / "page.html");
    EXPECT_NE(html.find("<code>j_qbqs</code></td><td>1</td>"), std::string::npos);
    EXPECT_NE(html.find("<b>1:</b> bedload (Ashida–Michiue"), std::string::npos);
    EXPECT_NE(html.find("<code>tuk</code></td><td>120.0</td><td>s</td><td>output interval"), std::string::npos);
    // Compares only the first 40 characters of the budget report, as they stand in the file.
    EXPECT_NE(html.find(test::read_text(dir / "run/budget.d").substr(0, 40)), std::string::npos);
    // The case was made without --nx or --ny, so this figure and the normal depth below rest on
    // the defaults of alluvia-case for a meander.
    EXPECT_NE(html.find("51 × 11 nodes"), std::string::npos);
    EXPECT_NE(html.find("<pre> check of run/case.cnd: inputs read and checked, set-up done"), std::string::npos);
    EXPECT_NE(html.find(" uniform flow at 20 m3/s in the reference section: normal depth 0.8196 m"), std::string::npos);
    EXPECT_NE(html.find("bed and water surface at node i = 19, j = 10"), std::string::npos);
    EXPECT_EQ(html.find("src=\"http"), std::string::npos) << "the page needs nothing from outside";
    const auto pics = embedded(html, dir / "pic.png");
    // The same number as in the console line, this time counted from pictures that were found in
    // the page and decoded.
    ASSERT_EQ(pics.size(), 11u);
    for (const Picture& p : pics) EXPECT_EQ(p.width, 800);

    // A time outside the run is refused.
    const RunResult far = run_in(dir.path, "'" + kReport + "' run/result.dat --time 5000 2>&1");
    EXPECT_EQ(far.exit_code, 1);
    EXPECT_NE(far.output.find("--time 5000 s lies outside the run: its outputs are at 120 .. 1200 s"),
              std::string::npos) << far.output;

    // The skip leaves the test here, so checks that need no browser have to stand above it.
    if (std::system("command -v chromium > /dev/null 2>&1") != 0) GTEST_SKIP() << "no chromium";
    // The profile is kept in the scratch folder, away from the user's own. Chromium does not start
    // as root with its sandbox on, hence the extra option for user 0. The window is 6000 pixels
    // high because the screenshot covers the window, not the whole page.
    const RunResult shot = run_in(dir.path, std::string("chromium --headless --disable-gpu --no-first-run "
                                                        "--disable-background-networking --disable-component-update "
                                                        "--disable-sync --user-data-dir=profile ") +
                                                (geteuid() == 0 ? "--no-sandbox " : "") +
                                                "--window-size=1000,6000 --screenshot=shot.png page.html "
                                                "> chromium.log 2>&1");
    // Chromium's output was redirected, so the reason for a failure is in the log, not in
    // shot.output.
    ASSERT_EQ(shot.exit_code, 0) << test::read_text(dir / "chromium.log");
    // The maps and the water of the profiles colour a good part of the page; a page
    // whose pictures failed would be black text on white.
    EXPECT_GT(coloured_share(dir / "shot.png"), 0.05);
}

}  // namespace
}  // namespace alluvia
