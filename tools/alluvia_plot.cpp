// alluvia-plot: PNG pictures of a result file.
//
//   alluvia-plot map       RESULT [--field LABEL] [--time T]   plan view of a field
//   alluvia-plot bedchange RESULT [--time T]                   bed change, colours centred on 0
//   alluvia-plot profile   RESULT [--row J] [--time T]         bed and water surface downstream
//   alluvia-plot section   RESULT --line I [--time T]          bed and water surface across
//   alluvia-plot all       RESULT [--time T]                   the four above
//   alluvia-plot animate   RESULT [--field LABEL] --out F      one frame per output, MP4 or GIF
//
// Each picture written is reported on a line of its own. Exit status: 0 success,
// 1 bad command line, unreadable file, or a cut or damaged one (the pictures are
// then drawn from the last complete output before the damage).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/fatal.hpp"
#include "plot/plot.hpp"
#include "plot/video.hpp"
#include "view/command_line.hpp"
#include "view/result_view.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps its font caches until the process ends; under LeakSanitizer
// they are not reported as leaks of this program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace fs = std::filesystem;
using namespace alluvia;

namespace {

constexpr const char* kTool = "alluvia-plot";

void report(const plot::Picture& pic, const plot::Drawn& d, bool bar) {
    std::printf("%s: %d x %d px, %s", pic.file.c_str(), d.width, d.height, d.what.c_str());
    if (bar) std::printf(", colour bar %.9g .. %.9g %s", d.bar_min, d.bar_max, d.unit.c_str());
    if (d.no_data > 0) std::printf(", %zu value%s not finite (no data)", d.no_data, d.no_data == 1 ? "" : "s");
    std::printf("\n");
}

// Exit status of a finished command: 1, with the reader's message, when the file
// was cut or damaged before its end (what was drawn came from the outputs before).
int finish(const ResultReader& r, const char* done) {
    if (r.error.empty()) return 0;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: err: %s\n%s: %s the last complete output before it\n", kTool, r.error.c_str(), kTool,
                 done);
    return 1;
}

bool diverging_field(const std::string& label) { return label == "Deviation of Bed Elevation"; }

// One frame per output of `field` into an MP4 or GIF, all in one colour range: the
// one given, or else the field's range over every output (centred on zero for the
// bed change).
int animate(const std::string& result, const std::string& field, plot::Picture pic, int fps, bool arrows) {
    const bool diverging = diverging_field(field);
    if (!pic.vmin) {
        ResultReader r;
        view::open_2d(r, result);
        ResultStep step;
        double lo = 0, hi = 0;
        bool any = false;
        while (next_output(r, step)) {
            const ResultField* f = find_field(step, field);
            double a, b;
            if (f && plot::finite_range(r.header, *f, a, b)) {
                lo = any ? std::min(lo, a) : a;
                hi = any ? std::max(hi, b) : b;
                any = true;
            }
        }
        if (diverging) hi = std::max(std::fabs(lo), std::fabs(hi)), lo = -hi;
        if (!(hi > lo)) {
            const double pad = std::max(std::fabs(lo) * 0.05, 1e-3);
            lo -= pad, hi += pad;
        }
        pic.vmin = lo, pic.vmax = hi;
    }
    ResultReader r;
    view::open_2d(r, result);
    ResultStep step;
    plot::Video video;
    plot::Frame frame;
    std::size_t frames = 0;
    plot::Drawn last;
    while (next_output(r, step)) {
        last = plot::render_map(r.header, step, field, arrows, diverging, pic, frame);
        if (frames == 0) plot::open_video(video, pic.file, frame.width, frame.height, fps);
        plot::add_frame(video, frame);
        ++frames;
    }
    if (frames == 0) {
        if (!r.error.empty()) fatal("err: " + r.error);
        fatal("err: " + result + " holds no output");
    }
    plot::close_video(video);
    std::printf("%s: %d x %d px, %zu frames at %d a second, %s, colour bar %.9g .. %.9g %s\n", pic.file.c_str(),
                last.width, last.height, frames, fps, field.c_str(), *pic.vmin, *pic.vmax, last.unit.c_str());
    return finish(r, "animated up to");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Draws PNG pictures of an Alluvia result file with Cairo. Node indices are the\n"
                 "solver's: i = 0..nx along the channel, j = 0..ny across it. Plan views turn the\n"
                 "channel's main axis to the horizontal with downstream to the right.",
                 kTool};
    app.require_subcommand(1);
    std::string result, out, field = "Water Depth", title;
    double time = -1.0, vmin = NAN, vmax = NAN;
    int width = 1600, row = -1, line = -1, fps = 4;
    bool no_arrows = false;
    const auto range = [&](CLI::App* sc) {
        sc->add_option("--vmin", vmin, "lower end of the colour range (with --vmax; default: the field's)");
        sc->add_option("--vmax", vmax, "upper end of the colour range (with --vmin)");
    };

    const auto common = [&](CLI::App* sc, const char* default_name) {
        sc->add_option("result", result, "result file")->required();
        sc->add_option("--time", time, "output nearest to this time, s (default: the last output)");
        sc->add_option("-o,--out", out, std::string("PNG file (default: ") + default_name +
                                            " beside the result file)");
        sc->add_option("--width", width, "picture width, px (400..6000)")->capture_default_str();
        sc->add_option("--title", title, "case name shown in the heading");
    };
    auto* map = app.add_subcommand("map", "plan view of a field with colour bar, scale and velocity arrows");
    common(map, "map-FIELD.png");
    map->add_option("--field", field, "field label as in the result file")->capture_default_str();
    map->add_flag("--no-arrows", no_arrows, "leave out the velocity arrows");
    range(map);
    auto* bed = app.add_subcommand("bedchange", "plan view of \"Deviation of Bed Elevation\", colours centred on zero");
    common(bed, "bed-change.png");
    bed->add_flag("--no-arrows", no_arrows, "leave out the velocity arrows");
    range(bed);
    auto* prof = app.add_subcommand("profile", "long profile of bed and water surface");
    common(prof, "profile.png");
    prof->add_option("--row", row, "node row j (default: the centre row ny/2)");
    auto* sec = app.add_subcommand("section", "cross-section of bed and water surface");
    common(sec, "section-I.png");
    sec->add_option("--line", line, "node line i")->required();
    auto* all = app.add_subcommand("all", "depth map, bed-change map, long profile and the cross-section\n"
                                          "of most bed change (the middle node line on a fixed bed), into one folder");
    all->add_option("result", result, "result file")->required();
    all->add_option("--time", time, "output nearest to this time, s (default: the last output)");
    all->add_option("-o,--out", out, "folder for the pictures (default: the result file's)");
    all->add_option("--width", width, "picture width, px (400..6000)")->capture_default_str();
    all->add_option("--title", title, "case name shown in the headings");
    range(all);
    auto* anim = app.add_subcommand("animate", "one frame per output of a field's plan view, in one colour range,\n"
                                               "into an MP4 (H.264) or an animated GIF");
    anim->add_option("result", result, "result file")->required();
    anim->add_option("--field", field, "field label as in the result file")->capture_default_str();
    anim->add_option("-o,--out", out, "animation file, .mp4 or .gif")->required();
    anim->add_option("--fps", fps, "frames a second (1..60)")->capture_default_str();
    anim->add_option("--width", width, "picture width, px (400..6000)")->capture_default_str();
    anim->add_option("--title", title, "case name shown in the heading");
    anim->add_flag("--no-arrows", no_arrows, "leave out the velocity arrows");
    range(anim);

    if (const auto stop = view::parse_command_line(app, argc, argv, kTool, "picture")) return *stop;

    try {
        if (width < 400 || width > 6000) fatal("err: --width must lie in 400..6000 px, not " + std::to_string(width));
        if (time < 0 && time != -1.0) fatal("err: --time must not be negative");
        if (std::isnan(vmin) != std::isnan(vmax)) fatal("err: --vmin and --vmax go together");
        if (!std::isnan(vmin) && !(vmin < vmax && std::isfinite(vmin) && std::isfinite(vmax)))
            fatal("err: --vmin must be below --vmax, both finite, not " + view::number(vmin) + " and " +
                  view::number(vmax));
        if (*anim) {
            if (fps < 1 || fps > 60) fatal("err: --fps must lie in 1..60, not " + std::to_string(fps));
            plot::Picture p;
            p.width = width;
            p.title = title;
            p.file = out;
            if (!std::isnan(vmin)) p.vmin = vmin, p.vmax = vmax;
            return animate(result, field, p, fps, !no_arrows);
        }
        ResultReader r;
        view::open_2d(r, result);
        ResultStep step;
        if (!view::output_near(r, time, step)) {
            if (!r.error.empty()) fatal("err: " + r.error);
            fatal("err: " + result + " holds no output");
        }
        const ResultHeader& h = r.header;
        const auto picture = [&](const std::string& name) {
            plot::Picture p;
            p.width = width;
            p.title = title;
            p.file = !out.empty() && !*all ? out : (fs::path(*all && !out.empty() ? out : view::folder_of(result)) / name).string();
            if (!std::isnan(vmin)) p.vmin = vmin, p.vmax = vmax;
            return p;
        };
        if (*all && !out.empty()) {
            std::error_code ec;
            fs::create_directories(out, ec);
            if (ec) fatal("err: cannot create the folder " + out + ": " + ec.message());
        }
        const auto do_map = [&](const std::string& label, bool diverging, const std::string& name, bool arrows) {
            const plot::Picture p = picture(name);
            report(p, plot::draw_map(h, step, label, arrows, diverging, p), true);
        };
        if (*map) do_map(field, false, "map-" + view::field_info(field).short_name + ".png", !no_arrows);
        if (*bed) do_map("Deviation of Bed Elevation", true, "bed-change.png", !no_arrows);
        if (*all) {
            do_map("Water Depth", false, "map-depth.png", true);
            do_map("Deviation of Bed Elevation", true, "bed-change.png", true);
        }
        if (*prof || *all) {
            const plot::Picture p = picture("profile.png");
            report(p, plot::draw_profile(h, step, row < 0 ? (h.jm - 1) / 2 : row, p), false);
        }
        if (*sec) {
            const plot::Picture p = picture("section-" + std::to_string(line) + ".png");
            report(p, plot::draw_section(h, step, line, p), false);
        }
        if (*all) {  // the section of most bed change; the middle line on a fixed bed
            const int most = plot::line_of_most_bed_change(h, step);
            const int line_all = most >= 0 ? most : (h.im - 1) / 2;
            const plot::Picture p = picture("section-" + std::to_string(line_all) + ".png");
            report(p, plot::draw_section(h, step, line_all, p), false);
        }
        return finish(r, "drawn from");
    } catch (const FatalError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", kTool, e.what());
        return 1;
    }
}
