/*
 * Builds the node grid of a river channel from two bank lines or from surveyed cross-sections, and
 * checks that its cells are sound. From banks, a centreline is resampled, bank nodes are placed
 * against it, the solver's regeneration smooths the grid, and the bank nodes are then moved back
 * onto the surveyed lines; beds come afterwards from elsewhere or from bed_from_sections. From
 * sections, plan and bed are interpolated together. Throughout, i runs downstream and j from the
 * right bank (0) to the left (ny). Problems in the input stop the work through fatal with a
 * message naming the input.
 */
#include "grid/channel_grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "common/fatal.hpp"
#include "common/run_conditions.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"
#include "banks/moved_grid.hpp"
#include "banks/grid_regeneration.hpp"

namespace alluvia::grid_tool {

namespace {

double dist(Xy a, Xy b) { return std::hypot(a.x - b.x, a.y - b.y); }
// Positive when b points to the left of a, zero when they are parallel. The side tests and
// orientation checks below all rest on this sign.
double cross(Xy a, Xy b) { return a.x * b.y - a.y * b.x; }
Xy sub(Xy a, Xy b) { return {a.x - b.x, a.y - b.y}; }
// f = 0 gives a exactly, but f = 1 can miss b by rounding, so callers that need the end point
// itself assign it directly.
Xy lerp(Xy a, Xy b, double f) { return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f}; }

std::string position(Xy p) {
    char text[80];
    std::snprintf(text, sizeof text, "x = %.3f, y = %.3f", p.x, p.y);
    return text;
}

// Where segments a–b and c–d meet (both closed), if they do.
bool segments_meet(Xy a, Xy b, Xy c, Xy d, Xy& at) {
    const Xy r = sub(b, a), s = sub(d, c);
    const double den = cross(r, s);
    // This also covers a segment of zero length, and it keeps the divisions below from dividing by
    // zero.
    if (den == 0.0) return false;  // parallel: the lines of a channel never run on each other
    // Solves a + t r = c + u s. For (0,0)–(2,0) and (1,-1)–(1,1), den is 4 and both t and u are 2
    // / 4 = 0.5, so they meet at (1, 0). Values of exactly 0 or 1 count, so touching ends meet.
    const double t = cross(sub(c, a), s) / den, u = cross(sub(c, a), r) / den;
    if (t < 0.0 || t > 1.0 || u < 0.0 || u > 1.0) return false;
    at = lerp(a, b, t);
    return true;
}

// Tries every pair of segments, so the cost grows with the product of the point counts. The point
// reported is the first found going along p; it is left unset when the result is false.
bool lines_meet(const std::vector<Xy>& p, const std::vector<Xy>& q, Xy& at) {
    for (std::size_t a = 0; a + 1 < p.size(); ++a)
        for (std::size_t b = 0; b + 1 < q.size(); ++b)
            if (segments_meet(p[a], p[a + 1], q[b], q[b + 1], at)) return true;
    return false;
}

// Starts at 0, never decreases, and ends with the total length. Repeated points give equal
// neighbours, which the users of this list must allow for.
std::vector<double> arc_lengths(const std::vector<Xy>& p) {
    std::vector<double> s(p.size(), 0.0);
    for (std::size_t k = 1; k < p.size(); ++k) s[k] = s[k - 1] + dist(p[k], p[k - 1]);
    return s;
}

// The point at arc length t along the polyline (s its arc lengths).
Xy along(const std::vector<Xy>& p, const std::vector<double>& s, double t) {
    // Needs at least two points. The search stops at the last segment, and the clamp then holds
    // any t beyond the line at its ends; a segment of zero length yields its first point instead
    // of a division by zero.
    std::size_t k = 1;
    while (k + 1 < p.size() && s[k] < t) ++k;
    const double h = s[k] - s[k - 1];
    return lerp(p[k - 1], p[k], h > 0.0 ? std::clamp((t - s[k - 1]) / h, 0.0, 1.0) : 0.0);
}

// n+1 points at equal arc-length spacing along the polyline, on it.
std::vector<Xy> resample_linear(const std::vector<Xy>& p, int n) {
    const auto s = arc_lengths(p);
    std::vector<Xy> out(static_cast<std::size_t>(n + 1));
    for (int q = 0; q <= n; ++q) out[q] = along(p, s, s.back() * q / n);
    // The ends are copied so that rounding in the arc lengths cannot shift them off the surveyed
    // points.
    out[0] = p.front();
    out[n] = p.back();
    return out;
}

// Nearest point of the polyline, and its arc length.
Xy nearest_on(const std::vector<Xy>& p, Xy q, double* arc = nullptr) {
    // Starting from the first point gives a valid answer for a line of one point as well.
    Xy best = p.front();
    double best_d = dist(q, best), s = 0.0, best_s = 0.0;
    for (std::size_t k = 0; k + 1 < p.size(); ++k) {
        const Xy e = sub(p[k + 1], p[k]);
        const double len2 = e.x * e.x + e.y * e.y;
        // The foot of the perpendicular as a fraction of the segment, clamped so that a point
        // beyond an end maps to that end.
        const double f = len2 > 0 ? std::clamp(((q.x - p[k].x) * e.x + (q.y - p[k].y) * e.y) / len2, 0.0, 1.0) : 0.0;
        const Xy c = lerp(p[k], p[k + 1], f);
        // Strictly smaller, so between equally near places the one first along the line is kept.
        if (const double d = dist(q, c); d < best_d) {
            best_d = d;
            best = c;
            best_s = s + f * std::sqrt(len2);
        }
        s += std::sqrt(len2);
    }
    if (arc) *arc = best_s;
    return best;
}

void reverse_if(bool yes, std::vector<Xy>& p) {
    if (yes) std::reverse(p.begin(), p.end());
}

std::string name(const survey::Line& l, const char* role) {
    return std::string(role) + " " + l.input + " (" + l.feature + ")";
}

// Interior nodes of node line i evenly between its bank nodes, in 8-byte reals.
void spread(ChannelGrid& g, int i) {
    const Xy a{g.x[g.at(i, 0)], g.y[g.at(i, 0)]}, b{g.x[g.at(i, g.ny)], g.y[g.at(i, g.ny)]};
    // Only interior nodes are written. Both bank nodes of the line must already be in place, since
    // they are the end points of the interpolation.
    for (int j = 1; j < g.ny; ++j) {
        const Xy p = lerp(a, b, static_cast<double>(j) / g.ny);
        g.x[g.at(i, j)] = p.x;
        g.y[g.at(i, j)] = p.y;
    }
}

ChannelGrid empty_grid(int nx, int ny) {
    ChannelGrid g;
    g.nx = nx;
    g.ny = ny;
    // Widened before multiplying so that a large grid does not overflow int.
    const std::size_t n = static_cast<std::size_t>(nx + 1) * static_cast<std::size_t>(ny + 1);
    g.x.assign(n, 0.0);
    g.y.assign(n, 0.0);
    g.zb.assign(n, 0.0);
    return g;
}

// --- Sections ---------------------------------------------------------------

Xy section_mid(const survey::Section& s) {
    // The middle of the two end points, not of the surveyed points, so dense points on one side do
    // not pull it over.
    return {(s.pts.front().x + s.pts.back().x) / 2, (s.pts.front().y + s.pts.back().y) / 2};
}
std::vector<Xy> section_xy(const survey::Section& s) {
    std::vector<Xy> p;
    for (const auto& q : s.pts) p.push_back({q.x, q.y});
    return p;
}

// Checked sections, each running from the right bank to the left one.
std::vector<survey::Section> ordered_sections(std::vector<survey::Section> s, const std::string& input) {
    const std::size_t n = s.size();
    if (n < 2)
        fatal("err: " + input + " holds " + std::to_string(n) +
              " cross-section(s); a grid needs at least 2");
    for (const auto& sec : s)
        if (sec.pts.size() < 2 || dist(section_xy(sec).front(), section_xy(sec).back()) == 0.0)
            fatal("err: " + input + ", section " + sec.id + " (row " + std::to_string(sec.first_row) +
                  "): a section needs two distinct end points");
    // The steps from each section's middle to the next give the direction of the channel, so a
    // zero step cannot be used.
    std::vector<Xy> d(n - 1);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        d[k] = sub(section_mid(s[k + 1]), section_mid(s[k]));
        if (std::hypot(d[k].x, d[k].y) == 0.0)
            fatal("err: " + input + ": sections " + s[k].id + " and " + s[k + 1].id + " have the same middle");
    }
    // A dot product of zero or less means a turn of 90 degrees or more between successive steps,
    // which is taken as a wrong order and not as a bend.
    for (std::size_t k = 1; k + 1 < n; ++k)
        if (d[k - 1].x * d[k].x + d[k - 1].y * d[k].y <= 0.0)
            fatal("err: " + input + ": sections out of order: from section " + s[k - 1].id + " to " + s[k].id +
                  " to " + s[k + 1].id + " the channel turns back; the sections must follow one another "
                  "down the channel");
    for (std::size_t k = 0; k < n; ++k) {
        // The end sections use their single step; the others use the sum of the steps on both
        // sides, a direction between the two.
        const Xy t = k == 0 ? d[0] : k + 1 == n ? d[n - 2] : Xy{d[k - 1].x + d[k].x, d[k - 1].y + d[k].y};
        const Xy e = sub(section_xy(s[k]).back(), section_xy(s[k]).front());
        // With the channel along (1, 0), a section from y = 0 to y = 10 gives a positive product
        // and already starts at the right bank. Surveyed the other way it gives a negative one and
        // is reversed, beds included.
        if (cross(t, e) < 0.0) std::reverse(s[k].pts.begin(), s[k].pts.end());  // from the right bank
    }
    // Neighbouring sections that cross would fold the cells between them. Only neighbours are
    // compared here.
    for (std::size_t k = 0; k + 1 < n; ++k) {
        Xy at;
        if (lines_meet(section_xy(s[k]), section_xy(s[k + 1]), at))
            fatal("err: " + input + ": sections " + s[k].id + " and " + s[k + 1].id + " cross at " +
                  position(at));
    }
    return s;
}

// Position and bed at the fraction r of a section's length, from the right bank.
struct Station {
    Xy p;
    double z;
};
Station at_fraction(const survey::Section& s, double r) {
    // Measures along the surveyed line in plan, then uses the same fraction for position and bed.
    // Points at 0, 4 and 10 m with beds 5, 2 and 5 give, for r = 0.7, a distance of 7 m, halfway
    // along the second segment, and a bed of 3.5.
    const auto xy = section_xy(s);
    const auto len = arc_lengths(xy);
    const double t = len.back() * r;
    std::size_t k = 1;
    while (k + 1 < xy.size() && len[k] < t) ++k;
    const double h = len[k] - len[k - 1];
    const double f = h > 0.0 ? std::clamp((t - len[k - 1]) / h, 0.0, 1.0) : 0.0;
    return {lerp(xy[k - 1], xy[k], f), s.pts[k - 1].z + (s.pts[k].z - s.pts[k - 1].z) * f};
}

}  // namespace

// Keeps the storage order, so values sampled at these points can be assigned to zb directly.
std::vector<Xy> ChannelGrid::nodes() const {
    std::vector<Xy> p(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) p[k] = {x[k], y[k]};
    return p;
}

// Averages the four corners of each cell, with i fastest. The array of cell codes depends on this
// order.
std::vector<Xy> ChannelGrid::cell_centres() const {
    std::vector<Xy> c;
    c.reserve(static_cast<std::size_t>(nx) * ny);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            c.push_back({(x[at(i, j)] + x[at(i + 1, j)] + x[at(i + 1, j + 1)] + x[at(i, j + 1)]) / 4,
                         (y[at(i, j)] + y[at(i + 1, j)] + y[at(i + 1, j + 1)] + y[at(i, j + 1)]) / 4});
    return c;
}

ChannelGrid grid_from_banks(const survey::Line& left_in, const survey::Line& right_in,
                            const survey::Line* centre_in, int nx, int ny, int smooth) {
    // Working copies, because the right bank may have to be reversed. The left bank keeps its
    // direction, which defines downstream.
    survey::Line left = left_in, right = right_in;
    const Xy l0 = left.pts.front(), l1 = left.pts.back();
    // Compares the gaps between like ends with the gaps between opposite ends; the smaller sum
    // shows whether the banks run the same way.
    if (dist(l0, right.pts.front()) + dist(l1, right.pts.back()) >
        dist(l0, right.pts.back()) + dist(l1, right.pts.front())) {
        survey::warn(name(right, "the right bank") + " runs the other way from the left bank; it is "
                     "taken reversed (the left bank's direction is downstream)");
        reverse_if(true, right.pts);
    }
    Xy at;
    if (lines_meet(left.pts, right.pts, at))
        fatal("err: the banks cross: " + name(left, "the left bank") + " meets " +
              name(right, "the right bank") + " at " + position(at));

    // The solver's regeneration works in 4-byte reals: coordinates relative to an
    // origin near the channel keep millimetres there.
    const Xy origin{std::round(l0.x / 100.0) * 100.0, std::round(l0.y / 100.0) * 100.0};
    // A 4-byte real near 4,500,000 has steps of 0.5 m, but below 8192 they are under 0.5 mm.
    // Everything passed to the solver's routines goes through this, and origin is added back to
    // what comes out.
    const auto local = [&](Xy p) { return Point{p.x - origin.x, p.y - origin.y}; };

    std::vector<Xy> centre;
    if (centre_in) {
        centre = centre_in->pts;
        // A given centreline may run either way; it is turned when its last point lies nearer to
        // the upstream middle of the banks than its first.
        const Xy m0 = lerp(l0, right.pts.front(), 0.5);
        reverse_if(dist(centre.back(), m0) < dist(centre.front(), m0), centre);
    } else {
        // At least 200 intervals, or four per cell: 200 for nx = 20, 400 for nx = 100. The
        // mid-line joins the middles of points at equal fractions of the two bank lengths.
        const int k = std::max(200, 4 * nx);
        const auto a = resample_linear(left.pts, k), b = resample_linear(right.pts, k);
        for (int q = 0; q <= k; ++q) centre.push_back(lerp(a[q], b[q], 0.5));
    }
    const std::size_t count = static_cast<std::size_t>(nx + 1);
    // The solver's spline resampling takes at most a grid's nodes.
    std::vector<double> cx, cy, rx(count), ry(count);
    // Brings the line down to nx + 1 points, the size the spline resampling can take, whatever the
    // number of points in the input.
    for (const Xy& p : resample_linear(centre, nx)) {
        cx.push_back(local(p).x);
        cy.push_back(local(p).y);
    }
    resample_polyline(cx, cy, rx, ry);
    std::vector<Point> c(count);
    for (std::size_t k = 0; k < count; ++k) c[k] = {rx[k], ry[k]};

    // The left bank lies to the left of the centreline, looking downstream.
    const int mid = nx / 2;
    // The tangent at the middle node comes from its two neighbours, with the indices held inside
    // the line.
    const Point ta = c[std::max(mid - 1, 0)], tb = c[std::min(mid + 1, nx)];
    const Xy tangent{tb.x - ta.x, tb.y - ta.y};
    const Xy cm{c[mid].x + origin.x, c[mid].y + origin.y};
    // The vector to the nearest left bank point must turn left of the tangent, that to the right
    // bank right. cm has been moved back to survey coordinates because the bank lines are in
    // those. The test is made at the middle of the channel only.
    if (cross(tangent, sub(nearest_on(left.pts, cm), cm)) <= 0.0 ||
        cross(tangent, sub(nearest_on(right.pts, cm), cm)) >= 0.0)
        fatal("err: " + name(left, "the left bank") + " does not lie to the left of the channel looking "
              "downstream (from the first point of the left bank towards its last), or " +
              name(right, "the right bank") + " not to the right; swap --left and --right");

    auto grid = std::make_unique<GridFields>();
    for (const int row : {0, ny}) {
        const survey::Line& bank = row == 0 ? right : left;
        std::vector<Point> line(count), nodes(count);
        const auto pts = resample_linear(bank.pts, nx);
        for (std::size_t k = 0; k < count; ++k) line[k] = local(pts[k]);
        place_bank_nodes(c, line, line, nodes);
        // Attaches the bank's name to an error raised while untangling, which main prints below
        // the message.
        with_context(name(bank, row == 0 ? "right bank" : "left bank"),
                     [&] { untangle_sections(c, nodes, row); });
        for (int i = 0; i <= nx; ++i) {
            grid->x(i, row) = nodes[i].x;
            grid->y(i, row) = nodes[i].y;
        }
    }
    RunConditions rc{};
    rc.nx = nx;
    rc.ny = ny;
    rc.dxi = 1.0f / static_cast<float>(nx);
    rc.deta = 1.0f / static_cast<float>(ny);
    // Interior nodes are spread between the banks, so this has to wait until both bank rows are
    // filled.
    for (int i = 0; i <= nx; ++i) spread_section(rc, i, *grid);
    // With --smooth 0 the straight spread above is the final plan, apart from the return to the
    // bank lines.
    if (smooth > 0) {
        auto geo = std::make_unique<Geometry>();
        with_context("the grid between " + left.input + " and " + right.input,
                     [&] { grid_regeneration(rc, smooth, 1, *grid, *geo); });
    }

    // Bank nodes back onto the bank lines, exactly; interior nodes between them.
    ChannelGrid g = empty_grid(nx, ny);
    for (int i = 0; i <= nx; ++i) {
        for (const int row : {0, ny}) {
            const Xy p{grid->x(i, row) + origin.x, grid->y(i, row) + origin.y};
            // Regeneration and 4-byte rounding may leave a bank node slightly off its line; the
            // nearest point on the original line replaces it.
            const Xy on = nearest_on(row == 0 ? right.pts : left.pts, p);
            g.x[g.at(i, row)] = on.x;
            g.y[g.at(i, row)] = on.y;
        }
        // Interior nodes are recomputed from the corrected banks in 8-byte reals, so each node
        // line ends up straight and evenly divided. The beds stay 0 for the caller to fill.
        spread(g, i);
    }
    return g;
}

ChannelGrid grid_from_sections(const std::vector<survey::Section>& given, const std::string& input, int nx,
                               int ny) {
    // From here on, sections run from the right bank and follow one another downstream, so equal
    // fractions of neighbouring sections can be joined.
    const auto s = ordered_sections(given, input);
    const int n = static_cast<int>(s.size());
    if (nx < n - 1)
        fatal("err: " + input + " holds " + std::to_string(n) + " sections: --nx must be at least " +
              std::to_string(n - 1) + ", one cell between each two");
    // Cells between sections: one each, every further one to the interval whose
    // cells are longest.
    std::vector<double> gap(n - 1);
    std::vector<int> cells(n - 1, 1);
    for (int k = 0; k + 1 < n; ++k) gap[k] = dist(section_mid(s[k]), section_mid(s[k + 1]));
    // With gaps of 30 and 10 m and nx = 4, the counts go from 1, 1 to 2, 1 and then 3, 1, which
    // gives cells of 10 m throughout. On a tie the upstream interval gets the cell. The counts add
    // up to nx.
    for (int used = n - 1; used < nx; ++used) {
        int widest = 0;
        for (int k = 1; k + 1 < n; ++k)
            if (gap[k] / cells[k] > gap[widest] / cells[widest]) widest = k;
        ++cells[widest];
    }
    ChannelGrid g = empty_grid(nx, ny);
    int i0 = 0;
    for (int k = 0; k + 1 < n; ++k) {
        // Both ends are included, so a node line on an inner section is written twice, as the end
        // of one interval and the start of the next, with the same values.
        for (int m = 0; m <= cells[k]; ++m) {
            const double f = static_cast<double>(m) / cells[k];
            for (int j = 0; j <= ny; ++j) {
                const double r = static_cast<double>(j) / ny;
                const Station a = at_fraction(s[k], r), b = at_fraction(s[k + 1], r);
                // At the downstream end the section's own point is taken without interpolation, so
                // the node lies exactly on the survey; the bed below is treated alike.
                const Xy p = m == cells[k] ? b.p : lerp(a.p, b.p, f);
                const std::size_t q = g.at(i0 + m, j);
                g.x[q] = p.x;
                g.y[q] = p.y;
                g.zb[q] = m == cells[k] ? b.z : a.z + (b.z - a.z) * f;
            }
        }
        // The next interval starts on the node line where this one ended.
        i0 += cells[k];
    }
    return g;
}

void bed_from_sections(const std::vector<survey::Section>& given, const std::string& input, ChannelGrid& g) {
    const auto s = ordered_sections(given, input);
    // The centre of each node line, and its distance along the channel.
    std::vector<Xy> line;
    for (int i = 0; i <= g.nx; ++i)
        line.push_back(lerp({g.x[g.at(i, 0)], g.y[g.at(i, 0)]}, {g.x[g.at(i, g.ny)], g.y[g.at(i, g.ny)]}, 0.5));
    const auto along_grid = arc_lengths(line);
    std::vector<double> station(s.size());
    for (std::size_t k = 0; k < s.size(); ++k) {
        // Places each section on the grid's own channel line, so that sections and node lines are
        // measured by the same distance.
        nearest_on(line, section_mid(s[k]), &station[k]);
        // Strictly increasing stations are needed below, where the distance between two of them is
        // a divisor.
        if (k > 0 && !(station[k] > station[k - 1]))
            fatal("err: " + input + ": sections out of order along the grid's channel: section " + s[k].id +
                  " does not lie downstream of section " + s[k - 1].id);
    }
    if (along_grid.front() < station.front() || along_grid.back() > station.back())
        survey::warn("the channel reaches beyond the first or last section of " + input +
                     "; the beds there are those of the end sections");
    for (int i = 0; i <= g.nx; ++i) {
        const double t = along_grid[i];
        // Finds the pair of sections around the node line, stopping at the last pair so that k + 1
        // stays a valid index.
        std::size_t k = 0;
        while (k + 2 < s.size() && station[k + 1] < t) ++k;
        // Clamping holds the end section's bed beyond the survey. With stations 0 and 100 m, a
        // node line at 25 m gets 0.25; beds of 10 and 9 m there give 9.75 m.
        const double f = std::clamp((t - station[k]) / (station[k + 1] - station[k]), 0.0, 1.0);
        for (int j = 0; j <= g.ny; ++j) {
            const double r = static_cast<double>(j) / g.ny;
            const double za = at_fraction(s[k], r).z, zb = at_fraction(s[k + 1], r).z;
            g.zb[g.at(i, j)] = za + (zb - za) * f;
        }
    }
}

// Stops at the first bad cell, going along the channel row by row from the right bank. Coordinates
// alone matter; the beds are not examined.
void check_cells(const ChannelGrid& g, const std::string& inputs) {
    for (int j = 0; j < g.ny; ++j)
        for (int i = 0; i < g.nx; ++i) {
            // Corners run counter-clockwise for a sound cell: right bank side upstream, then
            // downstream, then back along the left side.
            const std::size_t c[4] = {g.at(i, j), g.at(i + 1, j), g.at(i + 1, j + 1), g.at(i, j + 1)};
            // Shoelace area about the first corner (small differences of large coordinates).
            double twice = 0.0;
            // Sums the two triangles that share the first corner, each as twice its area.
            for (int k = 1; k < 3; ++k) {
                const Xy a{g.x[c[k]] - g.x[c[0]], g.y[c[k]] - g.y[c[0]]};
                const Xy b{g.x[c[k + 1]] - g.x[c[0]], g.y[c[k + 1]] - g.y[c[0]]};
                twice += cross(a, b);
            }
            // Each half of the cell must keep its orientation, or the cell is folded.
            const Xy d1{g.x[c[2]] - g.x[c[0]], g.y[c[2]] - g.y[c[0]]};
            const Xy e1{g.x[c[1]] - g.x[c[0]], g.y[c[1]] - g.y[c[0]]}, e3{g.x[c[3]] - g.x[c[0]], g.y[c[3]] - g.y[c[0]]};
            const Xy d2{g.x[c[3]] - g.x[c[1]], g.y[c[3]] - g.y[c[1]]};
            // Seen from the second corner, these edges and d2 split the cell along its other
            // diagonal; e1, e3 and d1 do the same from the first.
            const Xy f2{g.x[c[2]] - g.x[c[1]], g.y[c[2]] - g.y[c[1]]}, f0{g.x[c[0]] - g.x[c[1]], g.y[c[0]] - g.y[c[1]]};
            // Area alone is not enough. Corners (0,0), (2,0), (0.5,0.5), (0,2) give twice = 2 and
            // pass the first diagonal, but the half beyond the second gives -2, so the dented cell
            // is refused. The negated test also catches NaN coordinates.
            if (!(twice > 0.0) || cross(e1, d1) <= 0.0 || cross(d1, e3) <= 0.0 || cross(f2, d2) <= 0.0 ||
                cross(d2, f0) <= 0.0)
                fatal("err: cell (" + std::to_string(i + 1) + ", " + std::to_string(j + 1) + ") of the grid from " +
                      inputs + " is folded or has no area (near " +
                      position({g.x[c[0]], g.y[c[0]]}) + "); use other --nx, --ny or smoother lines");
        }
}

}  // namespace alluvia::grid_tool
