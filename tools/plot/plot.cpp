/*
 * Draws the results of a run as Cairo images: plan-view colour maps with optional velocity arrows,
 * long profiles, cross-sections and time series. Maps go through map_canvas, which picks the
 * colour range, turns the grid with plan_view and paints a Canvas; draw_map and render_map differ
 * only in where that canvas ends up. The line plots gather Series and share draw_elevations, which
 * also hands over the picture. Values that are not finite are expected: they show as grey or as
 * gaps and are counted in Drawn.
 */
#include "plot/plot.hpp"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "common/fatal.hpp"
#include "view/result_view.hpp"

namespace alluvia::plot {

namespace {

struct Rgb {
    double r, g, b;
};

// Perceptually even sequential colours (dark blue to yellow).
constexpr std::array<Rgb, 5> kSequential = {{{0.267, 0.005, 0.329},
                                             {0.229, 0.322, 0.546},
                                             {0.128, 0.567, 0.551},
                                             {0.369, 0.789, 0.383},
                                             {0.993, 0.906, 0.144}}};
// Blue (erosion, below zero) through white (no change) to red (deposition).
constexpr std::array<Rgb, 5> kDiverging = {{{0.020, 0.188, 0.380},
                                            {0.263, 0.576, 0.765},
                                            {0.969, 0.969, 0.969},
                                            {0.839, 0.376, 0.302},
                                            {0.404, 0.000, 0.122}}};

// Nodes without a finite value (a diverged run writes them on purpose).
constexpr Rgb kNoData = {0.62, 0.62, 0.62};

// Five colours make four intervals: t = 0.6 becomes 2.4, interval 2 with f = 0.4. At t = 1 the
// product is 4, and min keeps k at 3 with f = 1, so map[k + 1] stays inside the array. Values
// beyond the range take the end colours.
Rgb colour_at(const std::array<Rgb, 5>& map, double t) {
    if (!std::isfinite(t)) return kNoData;
    t = std::clamp(t, 0.0, 1.0) * 4.0;
    const int k = std::min(3, static_cast<int>(t));
    const double f = t - k;
    return {map[k].r + f * (map[k + 1].r - map[k].r), map[k].g + f * (map[k + 1].g - map[k].g),
            map[k].b + f * (map[k + 1].b - map[k].b)};
}

// A round step (1, 2 or 5 × 10^k) that splits `span` into about `parts` pieces.
double nice_step(double span, double parts) {
    // The raw step is rounded up, so there are no more pieces than asked for: 950 in 8 parts is
    // 118.75, p is 100 and the step 200. Above 5p it falls through to 10p. span must be positive
    // for the logarithm; callers check or widen their range first.
    const double raw = span / parts;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0})
        if (m * p >= raw) return m * p;
    return 10.0 * p;
}

std::string fmt(double v, const char* spec = "%.4g") {
    char buf[64];
    std::snprintf(buf, sizeof buf, spec, std::fabs(v) < 1e-300 ? 0.0 : v);
    return buf;
}

std::string time_text(double t) { return "t = " + fmt(t, "%.6g") + " s"; }

// A Cairo image being drawn, with sizes scaled to its width (1600 px: 1).
struct Canvas {
    // Both are owned here, and copying is deleted because two owners would release them twice. The
    // context draws on the surface, so it is created after it and destroyed before it.
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    double s = 1.0;
    Canvas(int w, int h) {
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cr = cairo_create(surface);
        s = w / 1600.0;
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    }
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Text anchored at (x, y): ax 0 left, 0.5 centre, 1 right; y is the baseline.
    void text(const std::string& t, double x, double y, double size, double ax = 0.0,
              bool bold = false, double angle = 0.0) {
        // save and restore keep the shift, rotation, font and colour from reaching later drawing.
        // Translating before rotating makes the anchor the pivot.
        cairo_save(cr);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, size * s);
        cairo_text_extents_t e;
        cairo_text_extents(cr, t.c_str(), &e);
        cairo_translate(cr, x, y);
        cairo_rotate(cr, angle);
        cairo_move_to(cr, -ax * e.x_advance, 0);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        cairo_show_text(cr, t.c_str());
        cairo_restore(cr);
    }
    // Advance width of a text, px.
    double text_width(const std::string& t, double size) {
        cairo_save(cr);
        cairo_set_font_size(cr, size * s);
        cairo_text_extents_t e;
        cairo_text_extents(cr, t.c_str(), &e);
        cairo_restore(cr);
        return e.x_advance;
    }
    void line(double x0, double y0, double x1, double y1, double width, Rgb c = {0.1, 0.1, 0.1}) {
        // Colour and width stay set on the context, so code that strokes directly has to set its
        // own. The dash pattern is left alone, which the legend of draw_elevations relies on.
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        cairo_set_line_width(cr, width * s);
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
        cairo_stroke(cr);
    }
    void copy_to(Frame& f) {
        // Pending drawing must be flushed before the pixels are read directly. The stride is
        // stored with them because rows may be padded and png_bytes needs it to find them.
        cairo_surface_flush(surface);
        f.width = cairo_image_surface_get_width(surface);
        f.height = cairo_image_surface_get_height(surface);
        f.stride = cairo_image_surface_get_stride(surface);
        const unsigned char* d = cairo_image_surface_get_data(surface);
        f.data.assign(d, d + static_cast<std::size_t>(f.stride) * static_cast<std::size_t>(f.height));
    }
    // Into the picture's frame when it has one, else into its file.
    void finish(const Picture& pic) {
        if (pic.frame) copy_to(*pic.frame);
        else save(pic.file);
    }
    void save(const std::string& file) {
        cairo_surface_flush(surface);
        const cairo_status_t st = cairo_surface_write_to_png(surface, file.c_str());
        if (st != CAIRO_STATUS_SUCCESS)
            fatal("err: cannot write " + file + ": " + cairo_status_to_string(st));
    }
};

const ResultField& need_field(const ResultStep& s, const std::string& label) {
    const ResultField* f = find_field(s, label);
    if (!f) {
        std::string have;
        for (const ResultField& g : s.fields) have += (have.empty() ? "\"" : ", \"") + g.label + "\"";
        fatal("err: no field \"" + label + "\" in the output at " + time_text(s.time) +
              "; it has " + have);
    }
    return *f;
}

// Plan-view placement: the grid turned so that its principal axis runs along the
// picture and downstream (increasing i) points right; equal scale on both axes.
struct PlanView {
    double cx = 0, cy = 0;    // centre of the nodes
    double ex = 1, ey = 0;    // unit vector of the picture's horizontal, in world axes
    double umin = 0, umax = 0, vmin = 0, vmax = 0;
    // plan_view leaves k, x0 and y0 at their defaults; map_canvas sets them from its layout, and
    // px gives picture positions only after that.
    double k = 1;             // px per metre
    double x0 = 0, y0 = 0;    // picture position of (umin, vmax)

    void px(double x, double y, double& X, double& Y) const {
        // u runs along the axis and v to its left. Y is measured down from vmax because picture
        // rows grow downwards.
        const double u = (x - cx) * ex + (y - cy) * ey;
        const double v = -(x - cx) * ey + (y - cy) * ex;
        X = x0 + (u - umin) * k;
        Y = y0 + (vmax - v) * k;
    }
};

bool finite_at(const ResultGrid& g, std::size_t k) { return std::isfinite(g.x[k]) && std::isfinite(g.y[k]); }

PlanView plan_view(const ResultHeader& h, const ResultGrid& g) {
    const std::size_t n = layer_size(h);
    PlanView p;
    std::size_t used = 0;
    for (std::size_t k = 0; k < n; ++k)
        if (finite_at(g, k)) p.cx += g.x[k], p.cy += g.y[k], ++used;
    if (used == 0) fatal("err: no node of the grid has a finite position");
    p.cx /= used;
    p.cy /= used;
    double sxx = 0, syy = 0, sxy = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (!finite_at(g, k)) continue;
        const double dx = g.x[k] - p.cx, dy = g.y[k] - p.cy;
        sxx += dx * dx, syy += dy * dy, sxy += dx * dy;
    }
    // Direction of greatest spread, from the second moments about the centre. Nodes along a 45
    // degree line have sxx = syy = sxy, so atan2(2 sxy, 0) is 90 degrees and theta 45.
    const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy);
    p.ex = std::cos(theta);
    p.ey = std::sin(theta);
    double down = 0;  // downstream displacement along the axis, over every row
    // The principal axis has no sense of its own, so the summed end-to-end displacement of the
    // rows decides which way it points.
    for (int j = 0; j < h.jm; ++j) {
        const std::size_t a = view::node(h, 0, j), b = view::node(h, h.im - 1, j);
        if (finite_at(g, a) && finite_at(g, b)) down += (g.x[b] - g.x[a]) * p.ex + (g.y[b] - g.y[a]) * p.ey;
    }
    if (down < 0) p.ex = -p.ex, p.ey = -p.ey;  // a half turn, not a mirror image
    // The extents are taken only now, since the half turn changes the signs of u and v.
    p.umin = p.vmin = std::numeric_limits<double>::max();
    p.umax = p.vmax = -std::numeric_limits<double>::max();
    for (std::size_t k = 0; k < n; ++k) {
        if (!finite_at(g, k)) continue;
        const double dx = g.x[k] - p.cx, dy = g.y[k] - p.cy;
        const double u = dx * p.ex + dy * p.ey, v = -dx * p.ey + dy * p.ex;
        p.umin = std::min(p.umin, u), p.umax = std::max(p.umax, u);
        p.vmin = std::min(p.vmin, v), p.vmax = std::max(p.vmax, v);
    }
    return p;
}

bool min_max(const double* v, std::size_t n, double& lo, double& hi) {
    // The range starts inverted and stays so when no value is finite; the result is then false
    // with both ends 0, which can still be used as numbers.
    lo = std::numeric_limits<double>::max();
    hi = -lo;
    for (std::size_t k = 0; k < n; ++k)
        if (std::isfinite(v[k])) lo = std::min(lo, v[k]), hi = std::max(hi, v[k]);
    if (lo <= hi) return true;
    lo = hi = 0;
    return false;
}

// Horizontal colour bar with its end values, round ticks between and a caption.
void colour_bar(Canvas& c, const std::array<Rgb, 5>& map, double lo, double hi, double shown_lo,
                double shown_hi, double x, double y, double w, const std::string& caption, bool no_data) {
    // lo and hi place the ticks, shown_lo and shown_hi are the numbers written at the ends; they
    // differ when map_canvas has widened a uniform field.
    const double bh = 30 * c.s;
    cairo_pattern_t* grad = cairo_pattern_create_linear(x, 0, x + w, 0);
    // Cairo blends linearly between stops as colour_at does, and 64 is a multiple of 4, so the
    // map's own colours fall exactly on stops: k = 16 is t = 0.25, the second colour.
    for (int k = 0; k <= 64; ++k) {
        const Rgb col = colour_at(map, k / 64.0);
        cairo_pattern_add_color_stop_rgb(grad, k / 64.0, col.r, col.g, col.b);
    }
    cairo_rectangle(c.cr, x, y, w, bh);
    cairo_set_source(c.cr, grad);
    // The preserved rectangle is the path for the outline stroked below. The context holds its own
    // reference to the gradient, so this one can be released at once.
    cairo_fill_preserve(c.cr);
    cairo_pattern_destroy(grad);
    cairo_set_source_rgb(c.cr, 0.1, 0.1, 0.1);
    cairo_set_line_width(c.cr, 1.5 * c.s);
    cairo_stroke(c.cr);
    const double ty = y + bh + 30 * c.s;
    c.line(x, y + bh, x, y + bh + 8 * c.s, 2);
    c.line(x + w, y + bh, x + w, y + bh + 8 * c.s, 2);
    c.text(fmt(shown_lo), x, ty, 22, 0.5, true);
    c.text(fmt(shown_hi), x + w, ty, 22, 0.5, true);
    if (hi > lo) {
        const double step = nice_step(hi - lo, 6);
        // Starts at the first multiple of step not below lo. Repeated adding gathers rounding
        // error, so a tick within a millionth of a step of zero is written as 0.
        for (double t = std::ceil(lo / step) * step; t < hi; t += step) {
            const double f = (t - lo) / (hi - lo);
            if (f < 0.08 || f > 0.92) continue;  // the end values are labelled
            c.line(x + f * w, y + bh, x + f * w, y + bh + 8 * c.s, 1.5);
            c.text(fmt(std::fabs(t) < step * 1e-6 ? 0.0 : t), x + f * w, ty, 20, 0.5);
        }
    }
    c.text(caption, x + w / 2, ty + 36 * c.s, 24, 0.5);
    if (no_data) {  // a swatch right of the bar
        const double sx = x + w + 40 * c.s;
        cairo_rectangle(c.cr, sx, y, bh, bh);
        cairo_set_source_rgb(c.cr, kNoData.r, kNoData.g, kNoData.b);
        cairo_fill_preserve(c.cr);
        cairo_set_source_rgb(c.cr, 0.1, 0.1, 0.1);
        cairo_set_line_width(c.cr, 1.5 * c.s);
        cairo_stroke(c.cr);
        c.text("no data", sx + bh + 10 * c.s, y + bh - 7 * c.s, 20);
    }
}

// Scale bar of a round length, bottom left of the map.
void scale_bar(Canvas& c, const PlanView& p, double x, double y, double max_w) {
    // Rounds down, unlike nice_step: if 370 m fit, len starts at 100, 500 is too long and 200 is
    // taken. 5 is tried before 2 because the first that fits ends the loop.
    const double most = max_w / p.k;
    double len = std::pow(10.0, std::floor(std::log10(most)));
    for (const double m : {5.0, 2.0})
        if (len * m <= most) {
            len *= m;
            break;
        }
    const double w = len * p.k;
    cairo_rectangle(c.cr, x, y - 10 * c.s, w, 10 * c.s);
    cairo_set_source_rgb(c.cr, 0.1, 0.1, 0.1);
    cairo_fill(c.cr);
    c.text("0", x, y + 26 * c.s, 20, 0.5);
    c.text(fmt(len, "%g") + " m", x + w, y + 26 * c.s, 20, 0.5);
}

void arrow(Canvas& c, double x, double y, double dx, double dy, double width) {
    // All lengths are in px, and the colour is whatever the caller has set. Skipping arrows under
    // one px also keeps the division by len away from zero.
    const double len = std::hypot(dx, dy);
    if (len < 1.0) return;
    const double ux = dx / len, uy = dy / len, head = std::min(len * 0.4, 12 * c.s);
    cairo_set_line_width(c.cr, width * c.s);
    cairo_set_line_cap(c.cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(c.cr, x, y);
    cairo_line_to(c.cr, x + dx, y + dy);
    // Each barb ends head back along the shaft and half of head to one side, about 27 degrees off
    // it.
    cairo_move_to(c.cr, x + dx - head * (ux - 0.5 * uy), y + dy - head * (uy + 0.5 * ux));
    cairo_line_to(c.cr, x + dx, y + dy);
    cairo_line_to(c.cr, x + dx - head * (ux + 0.5 * uy), y + dy - head * (uy - 0.5 * ux));
    cairo_stroke(c.cr);
}

std::string heading(const Picture& pic, const std::string& what) {
    return pic.title.empty() ? what : pic.title + ": " + what;
}

}  // namespace

bool finite_range(const ResultHeader& h, const ResultField& f, double& lo, double& hi) {
    return min_max(view::values(h, f), layer_size(h), lo, hi);
}

namespace {

std::unique_ptr<Canvas> map_canvas(const ResultHeader& h, const ResultStep& s, const std::string& label,
                                   bool arrows, bool diverging, const Picture& pic, Drawn& d) {
    const ResultField& f = need_field(s, label);
    if (f.components != 1)
        fatal("err: \"" + label + "\" is a vector; map one of its scalar fields (\"Velocity\" for the speed)");
    const ResultGrid& g = step_grid(h, s);
    const std::size_t n = layer_size(h);
    const double* v = view::values(h, f);
    const std::string unit = view::display_unit(view::field_info(label).unit);

    d.unit = unit;
    d.what = label + " at " + time_text(s.time);
    min_max(v, n, d.bar_min, d.bar_max);
    for (std::size_t k = 0; k < n; ++k) d.no_data += std::isfinite(v[k]) ? 0 : 1;
    if (diverging) {
        // Equal reach on both sides puts zero at t = 0.5, the middle colour: values from -0.3 to
        // 1.2 give a bar from -1.2 to 1.2.
        const double a = std::max(std::fabs(d.bar_min), std::fabs(d.bar_max));
        d.bar_min = -a;
        d.bar_max = a;
    }
    // Given limits count only as a pair and come last, so they replace the symmetric range too:
    // with -1 and 3, zero sits at t = 0.25.
    if (pic.vmin && pic.vmax) d.bar_min = *pic.vmin, d.bar_max = *pic.vmax;
    double lo = d.bar_min, hi = d.bar_max;
    if (!(hi > lo)) {  // a uniform field: one colour, the middle of the bar
        // Widening keeps hi - lo from being zero in the division for the colours. A value of 2
        // gets 1.9 to 2.1 and so t = 0.5; the 1e-3 serves a field of zeros, where 5 % of the value
        // is nothing.
        const double pad = std::max(std::fabs(lo) * 0.05, 1e-3);
        lo -= pad, hi += pad;
    }

    // Layout, in px of a 1600 px wide picture scaled to the width asked for.
    const int W = pic.width;
    const double s1 = W / 1600.0;
    PlanView p = plan_view(h, g);
    const double margin = 60 * s1, top = 90 * s1, below = 230 * s1;
    const double map_w = W - 2 * margin;
    const double span_u = std::max(p.umax - p.umin, 1e-9), span_v = std::max(p.vmax - p.vmin, 1e-9);
    // With W = 1600 and a grid of 5000 by 500 m, map_w is 1480 and the height of 148 px is raised
    // to 160. k is the smaller of 0.296 and 0.32, so the grid fills the width and is centred in
    // height: y0 = 96. H is 90 + 160 + 230 = 480.
    double map_h = std::clamp(map_w * span_v / span_u, 160 * s1, 1.25 * W);
    p.k = std::min(map_w / span_u, map_h / span_v);
    map_h = std::max(span_v * p.k, 160 * s1);
    p.x0 = margin + (map_w - span_u * p.k) / 2;
    p.y0 = top + (map_h - span_v * p.k) / 2;
    const int H = static_cast<int>(std::lround(top + map_h + below));
    auto canvas = std::make_unique<Canvas>(W, H);
    Canvas& c = *canvas;
    d.width = W;
    d.height = H;

    c.text(heading(pic, label + " [" + unit + "]  at " + time_text(s.time)), W / 2.0, 55 * s1, 30, 0.5, true);

    // Cells as mesh patches: colours blend smoothly between the four nodes.
    const auto& cmap = diverging ? kDiverging : kSequential;
    cairo_pattern_t* mesh = cairo_pattern_create_mesh();
    for (int j = 0; j + 1 < h.jm; ++j)
        for (int i = 0; i + 1 < h.im; ++i) {
            // The corners go round the cell, not row by row, so that the patch edges do not cross.
            // The colours are set by the same index further down.
            const std::size_t corner[4] = {view::node(h, i, j), view::node(h, i + 1, j),
                                           view::node(h, i + 1, j + 1), view::node(h, i, j + 1)};
            bool placed = true, valued = true;
            for (const std::size_t k : corner) {
                placed = placed && finite_at(g, k);
                valued = valued && std::isfinite(v[k]);
            }
            if (!placed) continue;
            cairo_mesh_pattern_begin_patch(mesh);
            for (int k = 0; k < 4; ++k) {
                double X, Y;
                p.px(g.x[corner[k]], g.y[corner[k]], X, Y);
                if (k == 0) cairo_mesh_pattern_move_to(mesh, X, Y);
                else cairo_mesh_pattern_line_to(mesh, X, Y);
            }
            for (int k = 0; k < 4; ++k) {
                // A cell with a node of no value is all no-data, not a blend towards it.
                const Rgb col = valued ? colour_at(cmap, (v[corner[k]] - lo) / (hi - lo)) : kNoData;
                cairo_mesh_pattern_set_corner_color_rgb(mesh, static_cast<unsigned>(k), col.r, col.g, col.b);
            }
            cairo_mesh_pattern_end_patch(mesh);
        }
    cairo_set_source(c.cr, mesh);
    // The mesh is transparent outside its patches, so painting the whole picture leaves the
    // background and the heading as they are.
    cairo_paint(c.cr);
    cairo_pattern_destroy(mesh);

    // Banks: the outline of the grid.
    cairo_set_source_rgb(c.cr, 0.15, 0.15, 0.15);
    cairo_set_line_width(c.cr, 2 * s1);
    for (const int j : {0, h.jm - 1}) {
        // A missing node resets drawing, so the outline breaks there and resumes with a move
        // instead of a line across the gap.
        bool drawing = false;
        for (int i = 0; i < h.im; ++i) {
            const std::size_t k = view::node(h, i, j);
            if (!finite_at(g, k)) {
                drawing = false;
                continue;
            }
            double X, Y;
            p.px(g.x[k], g.y[k], X, Y);
            if (!drawing) cairo_move_to(c.cr, X, Y);
            else cairo_line_to(c.cr, X, Y);
            drawing = true;
        }
        cairo_stroke(c.cr);
    }

    const double row_y = top + map_h + 55 * s1;
    scale_bar(c, p, margin, row_y, map_w * 0.25);

    const ResultField* vel = find_field(s, "Velocity Vector");
    if (arrows && vel && vel->components >= 2) {
        const double* ux = view::values(h, *vel, 0);
        const double* uy = view::values(h, *vel, 1);
        // Arrows of finite velocities at finite positions only.
        const auto shown = [&](std::size_t k) {
            return finite_at(g, k) && std::isfinite(ux[k]) && std::isfinite(uy[k]);
        };
        double vmax = 0;
        for (std::size_t k = 0; k < n; ++k)
            if (shown(k)) vmax = std::max(vmax, std::hypot(ux[k], uy[k]));
        // Node strides giving about one arrow per `spacing` px in each direction.
        const double spacing = 48 * s1;
        double di = 0, dj = 0;
        int ni = 0, nj = 0;
        const auto gap = [&](std::size_t a, std::size_t b, double& sum, int& count) {
            if (!finite_at(g, a) || !finite_at(g, b)) return;
            sum += std::hypot(g.x[b] - g.x[a], g.y[b] - g.y[a]);
            ++count;
        };
        for (int j = 0; j < h.jm; ++j)
            for (int i = 0; i + 1 < h.im; ++i) gap(view::node(h, i, j), view::node(h, i + 1, j), di, ni);
        for (int i = 0; i < h.im; ++i)
            for (int j = 0; j + 1 < h.jm; ++j) gap(view::node(h, i, j), view::node(h, i, j + 1), dj, nj);
        // Mean node distances become px, then strides: 3 m at 2 px per metre is 6 px, and a
        // spacing of 48 gives every eighth node. The max calls prevent a division by zero and a
        // stride of zero, which would never end the loops.
        di = di / std::max(ni, 1) * p.k;
        dj = dj / std::max(nj, 1) * p.k;
        const int si = std::max(1, static_cast<int>(std::lround(spacing / std::max(di, 1e-9))));
        const int sj = std::max(1, static_cast<int>(std::lround(spacing / std::max(dj, 1e-9))));
        if (vmax > 0) {
            // nice_step rounds up, so the reference speed is halved when it passes 1.5 times the
            // fastest: 1.2 gives 2 and then 1, while 1.8 keeps 2.
            const double ref = nice_step(vmax, 1.0) / (nice_step(vmax, 1.0) > vmax * 1.5 ? 2 : 1);
            const double per = 0.9 * spacing / vmax;  // px per m/s
            cairo_set_source_rgb(c.cr, 0.05, 0.05, 0.05);
            // Shares the rows left over by the stride between both banks: with jm = 21 and sj = 8,
            // 20 % 8 is 4 and half of that 2, so rows 2, 10 and 18 carry arrows.
            const int j0 = ((h.jm - 1) % sj) / 2;
            for (int j = j0; j < h.jm; j += sj)
                for (int i = si / 2; i < h.im; i += si) {
                    const std::size_t k = view::node(h, i, j);
                    if (!shown(k)) continue;
                    double X, Y, X1, Y1;
                    p.px(g.x[k], g.y[k], X, Y);
                    // Sending the tip through px as well gives the velocity the same turn and the
                    // same flip of Y as the grid.
                    p.px(g.x[k] + ux[k], g.y[k] + uy[k], X1, Y1);
                    // (X1 − X, Y1 − Y) is 1 s of flow in px at scale k: rescale to `per`.
                    arrow(c, X, Y, (X1 - X) / p.k * per, (Y1 - Y) / p.k * per, 2.2);
                }
            const double lx = W - margin - ref * per;
            cairo_set_source_rgb(c.cr, 0.05, 0.05, 0.05);
            arrow(c, lx, row_y - 5 * s1, ref * per, 0, 2.2);
            c.text(fmt(ref, "%g") + " m/s", lx - 12 * s1, row_y + 3 * s1, 20, 1.0);
        }
    }

    colour_bar(c, cmap, lo, hi, d.bar_min, d.bar_max, W * 0.2, row_y + 40 * s1, W * 0.6,
               label + " [" + unit + "]" + (diverging ? ": below zero erosion, above zero deposition" : ""),
               d.no_data > 0);
    return canvas;
}

}  // namespace

Drawn draw_map(const ResultHeader& h, const ResultStep& s, const std::string& label, bool arrows,
               bool diverging, const Picture& pic) {
    Drawn d;
    map_canvas(h, s, label, arrows, diverging, pic, d)->finish(pic);
    return d;
}

Drawn render_map(const ResultHeader& h, const ResultStep& s, const std::string& label, bool arrows,
                 bool diverging, const Picture& pic, Frame& frame) {
    Drawn d;
    map_canvas(h, s, label, arrows, diverging, pic, d)->copy_to(frame);
    return d;
}

namespace {

struct Series {
    std::vector<double> x, y;
};

// Names written under the two ends of the horizontal axis ("" for none).
struct EndNames {
    std::string first, last;
};

// Bed (brown, earth below), water (blue, between bed and surface), and the
// initial bed dashed when the bed has changed. Points without a finite value
// break the lines. The legend runs in a row above the frame, clear of the data.
Drawn draw_elevations(const Series& bed, const Series& surface, const Series* initial,
                      const std::string& xlabel, const std::string& what, const EndNames& ends,
                      const Picture& pic) {
    // The length of bed.x counts for all series, so the others must be at least as long. Water,
    // ground and lines are drawn in that order because later paint covers earlier.
    const int W = pic.width;
    const int H = static_cast<int>(std::lround(W * 0.5));
    Canvas c(W, H);
    const double s1 = c.s;
    const double left = 150 * s1, right = 50 * s1, top = 130 * s1, bottom = 110 * s1;
    const double pw = W - left - right, ph = H - top - bottom;
    const std::size_t n = bed.x.size();
    const auto ok = [](const Series& sr, std::size_t k) { return std::isfinite(sr.x[k]) && std::isfinite(sr.y[k]); };

    double xlo = std::numeric_limits<double>::max(), xhi = -xlo, ylo = xlo, yhi = -xlo;
    std::size_t no_data = 0;
    for (const Series* sr : {&bed, &surface, initial})
        if (sr)
            for (std::size_t k = 0; k < n; ++k) {
                if (!ok(*sr, k)) {
                    // Counted per series: a node without a position adds two, or three when there
                    // is an initial bed.
                    ++no_data;
                    continue;
                }
                xlo = std::min(xlo, sr->x[k]), xhi = std::max(xhi, sr->x[k]);
                ylo = std::min(ylo, sr->y[k]), yhi = std::max(yhi, sr->y[k]);
            }
    // With no finite point the limits are still inverted; they become 0 and then 0 to 1, so X and
    // Y do not divide by zero and an empty frame is drawn. A flat line gets a range of 1 in the
    // same way.
    if (xlo > xhi) xlo = xhi = 0;
    if (ylo > yhi) ylo = yhi = 0;
    if (!(xhi > xlo)) xhi = xlo + 1;
    if (!(yhi > ylo)) yhi = ylo + 1;
    // Elevations from 10 to 12 m give an axis from 9.84 to 12.16. The pad is taken off again at
    // the end, so Drawn reports 10 to 12.
    const double pad = 0.08 * (yhi - ylo);
    ylo -= pad, yhi += pad;
    const auto X = [&](double x) { return left + (x - xlo) / (xhi - xlo) * pw; };
    const auto Y = [&](double y) { return top + (yhi - y) / (yhi - ylo) * ph; };

    c.text(heading(pic, what), W / 2.0, 50 * s1, 30, 0.5, true);

    // Water between bed and surface where it is deeper than the bed.
    cairo_set_source_rgb(c.cr, 0.62, 0.80, 0.95);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        if (!ok(bed, k) || !ok(bed, k + 1) || !ok(surface, k) || !ok(surface, k + 1)) continue;
        // Only a segment dry at both ends is skipped. At a single dry end the upper edge is held
        // to the bed, so the water tapers off: a level bed at 1 with surfaces 0.8 and 1.5 gives an
        // edge from 1 to 1.5.
        if (surface.y[k] <= bed.y[k] && surface.y[k + 1] <= bed.y[k + 1]) continue;
        cairo_move_to(c.cr, X(bed.x[k]), Y(std::max(surface.y[k], bed.y[k])));
        cairo_line_to(c.cr, X(bed.x[k + 1]), Y(std::max(surface.y[k + 1], bed.y[k + 1])));
        cairo_line_to(c.cr, X(bed.x[k + 1]), Y(bed.y[k + 1]));
        cairo_line_to(c.cr, X(bed.x[k]), Y(bed.y[k]));
        cairo_close_path(c.cr);
        cairo_fill(c.cr);
    }
    // Ground below the bed, one piece per run of finite points.
    cairo_set_source_rgb(c.cr, 0.87, 0.80, 0.68);
    for (std::size_t k = 0; k < n;) {
        if (!ok(bed, k)) {
            ++k;
            continue;
        }
        const std::size_t first = k;
        // The run starts and ends on ylo, the bottom of the frame, which closes the shape below
        // the bed. Its first point is known to be finite, so the inner loop advances at least once
        // and k - 1 is a valid index.
        cairo_move_to(c.cr, X(bed.x[k]), Y(ylo));
        for (; k < n && ok(bed, k); ++k) cairo_line_to(c.cr, X(bed.x[k]), Y(bed.y[k]));
        cairo_line_to(c.cr, X(bed.x[k - 1]), Y(ylo));
        cairo_close_path(c.cr);
        cairo_fill(c.cr);
        if (k == first) ++k;
    }

    const auto polyline = [&](const Series& sr, Rgb col, double width, bool dashed) {
        cairo_set_source_rgb(c.cr, col.r, col.g, col.b);
        cairo_set_line_width(c.cr, width * s1);
        const double dash[2] = {12 * s1, 8 * s1};
        // A count of 0 means a solid line. The pattern is cleared after the stroke because it
        // would otherwise stay for the axes drawn next.
        cairo_set_dash(c.cr, dash, dashed ? 2 : 0, 0);
        bool drawing = false;
        for (std::size_t k = 0; k < n; ++k) {
            if (!ok(sr, k)) {
                drawing = false;
                continue;
            }
            (drawing ? cairo_line_to : cairo_move_to)(c.cr, X(sr.x[k]), Y(sr.y[k]));
            drawing = true;
        }
        cairo_stroke(c.cr);
        cairo_set_dash(c.cr, dash, 0, 0);
    };
    if (initial) polyline(*initial, {0.35, 0.35, 0.35}, 2.5, true);
    polyline(bed, {0.45, 0.30, 0.15}, 3.5, false);
    polyline(surface, {0.05, 0.35, 0.75}, 3.5, false);

    // Axes, ticks and labels.
    cairo_set_source_rgb(c.cr, 0.1, 0.1, 0.1);
    cairo_set_line_width(c.cr, 2 * s1);
    cairo_rectangle(c.cr, left, top, pw, ph);
    cairo_stroke(c.cr);
    const double xs = nice_step(xhi - xlo, 8), ys = nice_step(yhi - ylo, 6);
    for (double t = std::ceil(xlo / xs) * xs; t <= xhi + 1e-9 * xs; t += xs) {
        c.line(X(t), top + ph, X(t), top + ph + 10 * s1, 2);
        c.text(fmt(std::fabs(t) < xs * 1e-6 ? 0.0 : t, "%g"), X(t), top + ph + 38 * s1, 22, 0.5);
    }
    for (double t = std::ceil(ylo / ys) * ys; t <= yhi + 1e-9 * ys; t += ys) {
        c.line(left - 10 * s1, Y(t), left, Y(t), 2);
        c.text(fmt(std::fabs(t) < ys * 1e-6 ? 0.0 : t, "%g"), left - 16 * s1, Y(t) + 8 * s1, 22, 1.0);
    }
    c.text(xlabel, left + pw / 2, H - 25 * s1, 24, 0.5);
    c.text("elevation [m]", 40 * s1, top + ph / 2, 24, 0.5, false, -M_PI / 2);
    if (!ends.first.empty()) c.text(ends.first, left, H - 25 * s1, 22, 0.0, true);
    if (!ends.last.empty()) c.text(ends.last, left + pw, H - 25 * s1, 22, 1.0, true);

    // Legend: one row between the heading and the frame.
    struct Entry {
        const char* name;
        Rgb col;
        bool dashed;
    };
    std::vector<Entry> entries = {{"water surface", {0.05, 0.35, 0.75}, false}, {"bed", {0.45, 0.30, 0.15}, false}};
    if (initial) entries.push_back({"initial bed", {0.35, 0.35, 0.35}, true});
    const double ly = top - 22 * s1, gap = 50 * s1, mark = 75 * s1;
    double total = 0;
    // Each entry adds a gap, the last one too, so one gap is taken off when the row is centred.
    for (const Entry& e : entries) total += mark + c.text_width(e.name, 22) + gap;
    double lx = left + pw / 2 - (total - gap) / 2;
    for (const Entry& e : entries) {
        const double dash[2] = {12 * s1, 8 * s1};
        cairo_set_dash(c.cr, dash, e.dashed ? 2 : 0, 0);
        c.line(lx, ly - 8 * s1, lx + 60 * s1, ly - 8 * s1, 3.5, e.col);
        cairo_set_dash(c.cr, dash, 0, 0);
        c.text(e.name, lx + mark, ly, 22);
        lx += mark + c.text_width(e.name, 22) + gap;
    }

    c.finish(pic);
    Drawn d;
    d.width = W;
    d.height = H;
    d.what = what;
    d.unit = "m";
    d.bar_min = ylo + pad;
    d.bar_max = yhi - pad;
    d.no_data = no_data;
    return d;
}

// Bed, surface and (when the bed moved) initial bed along a node line.
Drawn draw_line(const ResultHeader& h, const ResultStep& s, bool along_i, int fixed,
                const std::string& xlabel, const std::string& what, const EndNames& ends,
                const Picture& pic) {
    // along_i decides what fixed means: the row j of a long profile or the line i of a
    // cross-section. Bed and surface are required, the deviation is optional.
    const ResultGrid& g = step_grid(h, s);
    const double* bed = view::values(h, need_field(s, "Bed Elevation"));
    const double* ws = view::values(h, need_field(s, "Water Surface Elevation"));
    const ResultField* dev = find_field(s, "Deviation of Bed Elevation");
    Series b, w, init;
    bool moved = false;
    const int count = along_i ? h.im : h.jm;
    double dist = 0;
    std::size_t prev = 0;
    bool placed = false;  // a node with a finite position seen before
    for (int k = 0; k < count; ++k) {
        const std::size_t at = along_i ? view::node(h, k, fixed) : view::node(h, fixed, k);
        // Distance along the line over the nodes of finite position; the others have none.
        double x = NAN;
        if (finite_at(g, at)) {
            // prev stays at the last placed node, so a gap is crossed in a straight line: nodes at
            // 0 m and 20 m with a missing one between get 0, NaN and 20. The NaN makes
            // draw_elevations break its lines there.
            if (placed) dist += std::hypot(g.x[at] - g.x[prev], g.y[at] - g.y[prev]);
            prev = at;
            placed = true;
            x = dist;
        }
        b.x.push_back(x), b.y.push_back(bed[at]);
        w.x.push_back(x), w.y.push_back(ws[at]);
        if (dev) {
            const double d = view::values(h, *dev)[at];
            // Subtracting the deviation gives the bed before the change: a bed of 3.2 with a
            // deviation of -0.3 started at 3.5. If no deviation differs from zero, this series is
            // not drawn.
            init.x.push_back(x), init.y.push_back(bed[at] - d);
            moved = moved || (d != 0.0 && std::isfinite(d));
        }
    }
    return draw_elevations(b, w, moved ? &init : nullptr, xlabel, what, ends, pic);
}

// Signed turn of the node row j at line i, radians per metre (positive: to the
// left looking downstream), from the heading change over a few nodes either side.
double row_curvature(const ResultHeader& h, const ResultGrid& g, int i, int j, int reach) {
    const int a = std::max(0, i - reach), m = i, b = std::min(h.im - 1, i + reach);
    // At the first and last node line one leg has no length, so the curvature is 0 and bank_names
    // adds no inner or outer there.
    if (a == m || m == b) return 0.0;
    const std::size_t pa = view::node(h, a, j), pm = view::node(h, m, j), pb = view::node(h, b, j);
    if (!finite_at(g, pa) || !finite_at(g, pm) || !finite_at(g, pb)) return 0.0;
    const double x1 = g.x[pm] - g.x[pa], y1 = g.y[pm] - g.y[pa];
    const double x2 = g.x[pb] - g.x[pm], y2 = g.y[pb] - g.y[pm];
    // Cross and dot product of the two legs give the signed turn. Divided by the mean leg length
    // it is a curvature: 0.1 rad with legs of 10 m is 0.01 per metre, a radius of 100 m.
    const double turn = std::atan2(x1 * y2 - y1 * x2, x1 * x2 + y1 * y2);
    const double len = 0.5 * (std::hypot(x1, y1) + std::hypot(x2, y2));
    return len > 0 ? turn / len : 0.0;
}

// Which bank lies at j = 0 and which at j = ny of node line i, looking downstream;
// inner and outer where the centre row curves there by more than one turn per
// 25 channel widths of radius.
EndNames bank_names(const ResultHeader& h, const ResultGrid& g, int i) {
    const int jc = (h.jm - 1) / 2;
    // The flow direction is taken across both neighbours, or from one side at the ends. With a
    // single node line or a missing position the names stay empty and the axis goes without them.
    const int a = std::max(0, i - 1), b = std::min(h.im - 1, i + 1);
    const std::size_t d0 = view::node(h, a, jc), d1 = view::node(h, b, jc);
    const std::size_t n0 = view::node(h, i, 0), n1 = view::node(h, i, h.jm - 1);
    if (a == b || !finite_at(g, d0) || !finite_at(g, d1) || !finite_at(g, n0) || !finite_at(g, n1)) return {};
    const double dx = g.x[d1] - g.x[d0], dy = g.y[d1] - g.y[d0];
    const double ax = g.x[n1] - g.x[n0], ay = g.y[n1] - g.y[n0];
    // j grows to the left when (downstream × across) points up.
    const bool j_left = dx * ay - dy * ax > 0;
    const double width = std::hypot(ax, ay);
    // Reach: about one channel width of nodes along the row, at least one node.
    double step = std::hypot(dx, dy) / (b - a);
    const int reach = std::clamp(static_cast<int>(std::lround(width / std::max(step, 1e-12))), 1, 10);
    const double curv = row_curvature(h, g, i, jc, reach);
    std::string low = j_left ? "right bank" : "left bank", high = j_left ? "left bank" : "right bank";
    // Curvature is one over the radius, so this asks for a radius under 25 widths: 1000 m for a
    // channel 40 m wide.
    if (std::fabs(curv) * width * 25 > 1) {
        // Turning left: the centre of the bend, so the inner bank, is on the left.
        const bool left_inner = curv > 0;
        const bool low_is_left = !j_left;
        // Equality means that the bank at j = 0 is the inner one. In a left bend with j = 0 on the
        // right, low_is_left is false and left_inner true, so j = 0 is outer and the far bank
        // inner.
        low += low_is_left == left_inner ? " (inner)" : " (outer)";
        high += low_is_left == left_inner ? " (outer)" : " (inner)";
    }
    return {"j = 0: " + low, high + ": j = " + std::to_string(h.jm - 1)};
}

}  // namespace

Drawn draw_profile(const ResultHeader& h, const ResultStep& s, int j, const Picture& pic) {
    if (j < 0 || j >= h.jm)
        fatal("err: node row j = " + std::to_string(j) + " is outside 0.." + std::to_string(h.jm - 1));
    return draw_line(h, s, true, j, "distance downstream along node row j = " + std::to_string(j) + " [m]",
                     "long profile at " + time_text(s.time), {"upstream", "downstream"}, pic);
}

Drawn draw_section(const ResultHeader& h, const ResultStep& s, int i, const Picture& pic) {
    if (i < 0 || i >= h.im)
        fatal("err: node line i = " + std::to_string(i) + " is outside 0.." + std::to_string(h.im - 1));
    const EndNames banks = bank_names(h, step_grid(h, s), i);
    Drawn d = draw_line(h, s, false, i, "distance across node line i = " + std::to_string(i) + " from j = 0 [m]",
                        "cross-section i = " + std::to_string(i) + " at " + time_text(s.time), banks, pic);
    // Added after drawing, so the bank names reach the returned description but not the heading.
    if (!banks.first.empty()) d.what += ", " + banks.first + ", " + banks.last;
    return d;
}

Drawn draw_node_series(const std::vector<double>& times, const std::vector<double>& bed,
                       const std::vector<double>& surface, const std::string& what, const Picture& pic) {
    if (times.empty()) fatal("err: no output to draw " + what + " from");
    // Time takes the place of distance. bed and surface need a value for each time, as
    // draw_elevations takes its count from the times.
    return draw_elevations(Series{times, bed}, Series{times, surface}, nullptr, "time [s]", what, {}, pic);
}

int line_of_most_bed_change(const ResultHeader& h, const ResultStep& s) {
    const ResultField* dz = find_field(s, "Deviation of Bed Elevation");
    // -1 stands for a missing field as well as for no change large enough, so it must be tested
    // before use as a line index.
    if (!dz) return -1;
    double depth = 0;
    std::size_t wet = 0;
    if (const ResultField* hf = find_field(s, "Water Depth"))
        for (std::size_t k = 0; k < layer_size(h); ++k)
            if (const double v = view::values(h, *hf)[k]; std::isfinite(v) && v > 0) depth += v, ++wet;
    int most = -1;
    // A change must exceed 1 % of the mean depth over wet nodes, 0.02 m for a mean of 2 m. Without
    // wet nodes any change above zero counts.
    double big = wet > 0 ? 0.01 * depth / static_cast<double>(wet) : 0.0;
    for (int i = 0; i < h.im; ++i)
        for (int j = 0; j < h.jm; ++j) {
            const double v = std::fabs(view::values(h, *dz)[view::node(h, i, j)]);
            // big rises to each new maximum, and the strict comparison keeps the lowest i on a
            // tie.
            if (std::isfinite(v) && v > big) big = v, most = i;
        }
    return most;
}

std::string png_bytes(const Frame& f) {
    // The surface wraps the frame's bytes without copying or owning them, so f.data must hold
    // stride times height bytes as copy_to stored them. The const_cast only meets the parameter
    // type; encoding reads the pixels.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(f.data.data()), CAIRO_FORMAT_RGB24, f.width, f.height, f.stride);
    std::string out;
    // Cairo takes a plain function pointer, so the lambda captures nothing and gets out through
    // closure.
    const auto write = [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    };
    const cairo_status_t st = cairo_surface_write_to_png_stream(surface, write, &out);
    cairo_surface_destroy(surface);
    if (st != CAIRO_STATUS_SUCCESS) fatal(std::string("err: cannot encode a picture: ") + cairo_status_to_string(st));
    return out;
}

}  // namespace alluvia::plot
