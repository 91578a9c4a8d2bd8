/*
 * Rebuilds the cross-sections of the grid from its two bank rows. Each repetition resamples the
 * centre line and both bank lines at equal arc lengths with a cubic spline, then puts the new bank
 * nodes where the centre line's normals meet the resampled banks. Sections that cross are
 * untangled by swapping bank nodes, the spacing along each bank is evened out, and the interior
 * nodes are spread between the banks. The next repetition starts from the nodes just written, and
 * the geometry is recomputed once at the end. Scratch lines come from the caller, or from short
 * forms that allocate their own.
 */
#include "banks/grid_regeneration.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "banks/moved_grid.hpp"
#include "common/fatal.hpp"

namespace alluvia {

namespace {

constexpr double kParallel = 1.0e-5;  // |sin| below which two directions count as parallel

double length(double x, double y) { return std::sqrt(x * x + y * y); }

// u is the position along a bank segment, 0 at its start and 1 at its end. The open rules drop one
// bound, so that a hit on the extension past that end counts. A NaN fails every comparison and is
// refused.
bool accepted(double u, HitRule rule) {
    switch (rule) {
    case HitRule::closed: return u >= 0.0 && u <= 1.0;
    case HitRule::open_start: return u <= 1.0;
    case HitRule::open_end: return u > 0.0;
    case HitRule::open_end_closed: return u >= 0.0;
    }
    return false;
}

// New bank node of centreline node k on the bank polyline p (i = 0..nx); false
// when no segment is hit. Interior nodes try the nearest segments first, behind
// and ahead alternately, first within the segments, then on their extensions.
bool bank_node(int k, int nx, std::span<const Point> c, std::span<const Point> p, Point& out) {
    // out is written only on an accepted hit, so after a failed search it still holds what it held
    // before.
    const auto hit = [&](Point before, Point after, int s, HitRule rule) {
        const Hit h = normal_hit(before, c[k], after, p[s], p[s + 1], rule);
        if (h.counts) out = h.at;
        return h.counts;
    };
    // The first node has no neighbour behind it, so its direction is that of the first centre
    // segment. Without a lower bound on u, the bank's first segment also catches a normal that
    // passes before the bank begins.
    if (k == 0) {
        for (int s = 0; s <= nx - 1; ++s)
            if (hit(c[0], c[1], s, HitRule::open_start)) return true;
        return false;
    }
    // Mirror image of the first node: the search runs backwards from the last segment, and a hit
    // beyond the end of the bank is accepted.
    if (k == nx) {
        for (int s = nx - 1; s >= 0; --s)
            if (hit(c[nx - 1], c[nx], s, HitRule::open_end_closed)) return true;
        return false;
    }
    const HitRule passes[2][2] = {{HitRule::closed, HitRule::closed},
                                  {HitRule::open_start, HitRule::open_end}};
    for (const auto& rule : passes)
        for (int m = 1; m <= nx; ++m) {
            // Segment k − m lies behind the node and k + m − 1 ahead of it: for k = 3 the order is
            // 2, 3, 1, 4, 0, 5. On a winding bank this prefers a hit near the node's own index to
            // one on a distant bend.
            if (k - m >= 0 && hit(c[k - 1], c[k + 1], k - m, rule[0])) return true;
            if (k + m - 1 < nx && hit(c[k - 1], c[k + 1], k + m - 1, rule[1])) return true;
        }
    return false;
}

// Evens out the spacing of the bank nodes; the end nodes stay. len and moved:
// work of nx + 1 values.
void relax(int nx, std::int32_t mave, std::span<Point> n, std::span<double> len,
           std::span<Point> moved) {
    for (std::int32_t pass = 0; pass < mave; ++pass) {
        for (int k = 1; k <= nx; ++k) len[k] = length(n[k].x - n[k - 1].x, n[k].y - n[k - 1].y);
        moved[0] = n[0];
        moved[nx] = n[nx];
        // The new positions go to moved, so each node is computed from the positions before the
        // pass and the result does not depend on the direction of the loop.
        for (int k = 1; k <= nx - 1; ++k) {
            const double lm = (len[k] + len[k + 1]) / 2.0;
            if (!(lm > 0.0)) {
                moved[k] = n[k];  // coincident with both neighbours
            } else if (len[k] <= lm) {
                // Moves the node along the longer of its two segments until both measure lm along
                // the old line. With lengths 1 and 3, lm = 2 and f = 1/3, one unit towards the
                // next node. The divisor is the longer length, hence at least lm and above zero.
                const double f = 1.0 - lm / len[k + 1];
                moved[k] = {n[k].x + (n[k + 1].x - n[k].x) * f, n[k].y + (n[k + 1].y - n[k].y) * f};
            } else {
                const double f = lm / len[k];
                moved[k] = {n[k - 1].x + (n[k].x - n[k - 1].x) * f,
                            n[k - 1].y + (n[k].y - n[k - 1].y) * f};
            }
        }
        for (int k = 0; k <= nx; ++k) n[k] = moved[k];
    }
}

// The first n + 1 values of a work line.
std::span<double> first(Line1<double>& a, int n) {
    return {a.v.data(), static_cast<std::size_t>(n + 1)};
}
std::span<Point> first(Line1<Point>& a, int n) {
    return {a.v.data(), static_cast<std::size_t>(n + 1)};
}

// Work lines of `count` values each, owned by the caller of the forms without work.
template <std::size_t N, class T>
std::array<Line1<T>, N> own_lines(std::size_t count) {
    std::array<Line1<T>, N> a;
    for (Line1<T>& l : a) l = Line1<T>(static_cast<int>(count));
    return a;
}

}  // namespace

void spline_interpolate(std::span<const double> s, std::span<const double> f,
                        std::span<const double> t, std::span<double> g, SplineWork work) {
    // The knots s must increase strictly, since the interval lengths are divisors below. g must
    // not overlap f, which is still read while g is being filled.
    const int n = static_cast<int>(s.size()) - 1;
    const std::size_t count = s.size() + 1;
    assert(n >= 1 && f.size() == s.size() && g.size() == t.size());
    for (int k = 0; k < 8; ++k) {
        assert(work[k].v.size() >= count);
        std::fill_n(work[k].v.begin(), count, 0.0);  // the unset ends read as 0
    }
    double* h = work[0].v.data();
    double* mu = work[1].v.data();
    double* lambda = work[2].v.data();
    double* d = work[3].v.data();
    double* b = work[4].v.data();
    double* p = work[5].v.data();
    double* a = work[6].v.data();
    double* slope = work[7].v.data();
    for (int k = 1; k <= n; ++k) h[k] = s[k] - s[k - 1];
    // Each interior knot gives one equation for a continuous second derivative: mu·slope[k−1] +
    // 2·slope[k] + lambda·slope[k+1] = d. The nearer neighbour weighs more; equal intervals give
    // mu = lambda = 0.5.
    for (int k = 1; k <= n - 1; ++k) {
        mu[k] = h[k + 1] / (h[k] + h[k + 1]);
        lambda[k] = 1.0 - mu[k];
        d[k] = 3.0 * (mu[k] * (f[k] - f[k - 1]) / h[k] + lambda[k] * (f[k + 1] - f[k]) / h[k + 1]);
    }
    // Slopes with zero end values: forward elimination, back substitution.
    b[0] = 2.0;
    // Row n uses mu, lambda and d that were only cleared, which makes slope[n] zero; p[0] and a[0]
    // do the same for slope[0]. As mu and lambda lie between 0 and 1, p stays above −1 and the
    // pivot b above 1.
    for (int k = 1; k <= n; ++k) {
        b[k] = 2.0 + mu[k] * p[k - 1];
        p[k] = -lambda[k] / b[k];
        a[k] = (d[k] - mu[k] * a[k - 1]) / b[k];
    }
    slope[n] = a[n];
    for (int k = n - 1; k >= 0; --k) slope[k] = p[k] * slope[k + 1] + a[k];

    // Interval of each position: the first knot at or beyond it. A position not
    // below the one before cannot lie in an earlier interval than that one's, so
    // the search goes on from there.
    int from = 1;
    for (std::size_t q = 0; q < t.size(); ++q) {
        const double tq = t[q];
        if (!(q > 0 && tq >= t[q - 1])) from = 1;
        // A position beyond the last knot (the end of a polyline, after rounding)
        // belongs to the last interval.
        int j = n;
        for (int k = from; k <= n; ++k)
            if (tq <= s[k]) {
                j = k;
                break;
            }
        from = j;
        // Cubic Hermite form, with aa the distance to the right knot and bb to the left one.
        // Halfway, it gives the mean of the two values plus hj·(slope[j−1] − slope[j])/8.
        const double hj = h[j], aa = s[j] - tq, bb = tq - s[j - 1];
        const double h2 = hj * hj, h3 = h2 * hj;
        g[q] = f[j - 1] * (hj + 2.0 * bb) * aa * aa / h3 + f[j] * (hj + 2.0 * aa) * bb * bb / h3 +
               slope[j - 1] * aa * aa * bb / h2 - slope[j] * aa * bb * bb / h2;
    }
}

void spline_interpolate(std::span<const double> s, std::span<const double> f,
                        std::span<const double> t, std::span<double> g) {
    // Ten lines because SplineWork has that size; only the first eight are used here.
    auto work = own_lines<10, double>(s.size() + 1);
    spline_interpolate(s, f, t, g, work);
}

void resample_polyline(std::span<const double> x, std::span<const double> y, std::span<double> xr,
                       std::span<double> yr, SplineWork work) {
    const int n = static_cast<int>(x.size()) - 1, m = static_cast<int>(xr.size()) - 1;
    assert(n >= 1 && m >= 1 && y.size() == x.size() && yr.size() == xr.size());
    const std::span<double> s = first(work[8], n), t = first(work[9], m);
    s[0] = 0.0;
    for (int k = 1; k <= n; ++k) s[k] = s[k - 1] + length(x[k] - x[k - 1], y[k] - y[k - 1]);
    // The number of output points is independent of the input: a length of 10 with m = 4 gives 0,
    // 2.5, 5, 7.5 and 10.
    for (int q = 0; q < m; ++q) t[q] = s[n] * static_cast<double>(q) / static_cast<double>(m);
    t[m] = s[n];  // the last point ends the polyline exactly
    spline_interpolate(s, x, t, xr, work);
    spline_interpolate(s, y, t, yr, work);
}

void resample_polyline(std::span<const double> x, std::span<const double> y, std::span<double> xr,
                       std::span<double> yr) {
    // Sized for the longer of the two lines, as the knots and the new positions share this work.
    auto work = own_lines<10, double>(std::max(x.size(), xr.size()) + 1);
    resample_polyline(x, y, xr, yr, work);
}

Hit normal_hit(Point before, Point node, Point after, Point a, Point b, HitRule rule) {
    // The direction at the node is that of the chord between its neighbours; the normal points to
    // its left.
    double tx = after.x - before.x, ty = after.y - before.y;
    const double lt = length(tx, ty);
    tx /= lt;
    ty /= lt;
    const double nx = -ty, ny = tx;
    const double lab = length(b.x - a.x, b.y - a.y);
    const double ex = (b.x - a.x) / lab, ey = (b.y - a.y) / lab;
    const double cross = nx * ey - ny * ex;
    // cross is the sine of the angle between normal and segment. Written as a negated comparison
    // so that the NaN from coincident neighbours or a segment of zero length also ends here.
    if (!(std::fabs(cross) >= kParallel)) return {};
    // d is the signed distance along the normal, u the fraction along a–b. For a node (1, 0) with
    // neighbours (0, 0) and (2, 0), and a segment from (0, 2) to (4, 2), cross = −1, d = 2 and u =
    // 0.25, so the hit is (1, 2).
    const double d = ((a.x - node.x) * ey - (a.y - node.y) * ex) / cross;
    const double u = ((node.x - a.x) * tx + (node.y - a.y) * ty) / (lab * -cross);
    return {accepted(u, rule), {node.x + d * nx, node.y + d * ny}};
}

void place_bank_nodes(std::span<const Point> centre, std::span<const Point> line,
                      std::span<const Point> previous, std::span<Point> out) {
    const int nx = static_cast<int>(centre.size()) - 1;
    assert(nx >= 1 && line.size() == centre.size() && previous.size() == centre.size() &&
           out.size() == centre.size());
    // A node whose normal meets no segment keeps its position from before this repetition. out
    // must be separate from line, which is searched again for each node.
    for (int k = 0; k <= nx; ++k)
        if (!bank_node(k, nx, centre, line, out[k])) out[k] = previous[k];
}

void untangle_sections(std::span<const Point> c, std::span<Point> n, int row,
                       std::span<Line1<std::int32_t>, 2> pairs) {
    const int nx = static_cast<int>(c.size()) - 1;
    assert(nx >= 1 && n.size() == c.size() && pairs[0].size() >= nx && pairs[1].size() >= nx);
    // Swapping is not certain to end, so passes and swaps are both bounded; for nx = 4 the limits
    // are 16 and 20. The cast comes before the product so that it is formed in long.
    const long limit = static_cast<long>(nx) * nx;
    const long swap_limit = static_cast<long>(nx) * (nx + 1);
    // Whether sections k and k+1 cross: section k meets the line of section k+1 at
    // C(k) + p·(N(k) − C(k)), 0 ≤ p ≤ 1.
    const auto cross = [&](int k) {
        const double ax = n[k].x - c[k].x, ay = n[k].y - c[k].y;
        double bx = n[k + 1].x - c[k + 1].x, by = n[k + 1].y - c[k + 1].y;
        const double lb = length(bx, by);
        bx /= lb;
        by /= lb;
        const double cr = ax * by - ay * bx;
        // b has unit length, so this is the sine of the angle between the sections. Parallel
        // sections, and a section of zero length through its NaN, count as not crossing.
        if (!(std::fabs(cr) / length(ax, ay) >= kParallel)) return false;
        const double p = ((c[k + 1].x - c[k].x) * by - (c[k + 1].y - c[k].y) * bx) / cr;
        return p >= 0.0 && p <= 1.0;
    };
    // Pairs k (sections k, k+1) to check in this pass and the next, increasing.
    std::int32_t* now = pairs[0].v.data();
    std::int32_t* next = pairs[1].v.data();
    int count = nx;
    for (int k = 0; k < nx; ++k) now[k] = k;
    long swaps = 0;
    for (long pass = 0; pass <= limit; ++pass) {
        int listed = 0;
        // Pairs arrive in nearly increasing order, and one already listed is dropped. The list is
        // therefore strictly increasing and never exceeds nx entries, the size asserted above.
        const auto later = [&](int k) {
            if (k >= 0 && (listed == 0 || next[listed - 1] < k)) next[listed++] = k;
        };
        int q = 0, forced = -1;
        for (;;) {
            int k;
            // The forced pair is checked at once, listed or not, and the list then skips past it
            // so that it is not checked twice.
            if (forced >= 0) {
                k = forced;  // node k moved in the swap just made
                forced = -1;
                while (q < count && now[q] <= k) ++q;
            } else if (q < count) {
                k = now[q++];
            } else {
                break;
            }
            if (!cross(k)) continue;
            // Only the bank nodes change places; the centre nodes stay. The first and last bank
            // nodes can be swapped too.
            std::swap(n[k], n[k + 1]);
            if (++swaps > swap_limit)
                fatal("err: grid regeneration cannot untangle the cross-sections at bank row j = " +
                      std::to_string(row) + ": they still cross after " +
                      std::to_string(swap_limit) + " swaps.");
            // The swap alters pairs k − 1, k and k + 1. The first two wait for the next pass, the
            // last is checked now: a swap at 3 lists 2 and 3 and forces 4; if 4 crosses as well, 3
            // is already listed and only 4 is added.
            later(k - 1);
            later(k);
            if (k + 1 < nx) forced = k + 1;
        }
        if (listed == 0) return;
        std::swap(now, next);
        count = listed;
    }
    fatal("err: grid regeneration cannot untangle the cross-sections at bank row j = " +
          std::to_string(row) + ": they still cross after " + std::to_string(limit) +
          " passes.");
}

void untangle_sections(std::span<const Point> c, std::span<Point> n, int row) {
    auto pairs = own_lines<2, std::int32_t>(c.size());
    untangle_sections(c, n, row, pairs);
}

void grid_regeneration(const RunConditions& rc, std::int32_t mtime, std::int32_t mave,
                       GridFields& grid, Geometry& geo, RegenerationWork& work) {
    // Without a repetition the nodes stay put, so the geometry is left alone as well.
    if (mtime < 1) return;
    const int nx = rc.nx, ny = rc.ny;
    const int rows[2] = {0, ny};
    const SplineWork spline(work.line.data(), 10);
    const std::span<double> x0 = first(work.line[10], nx), y0 = first(work.line[11], nx),
                            x1 = first(work.line[12], nx), y1 = first(work.line[13], nx),
                            len = first(work.line[14], nx);
    const std::span<Point> centre = first(work.nodes[0], nx), previous = first(work.nodes[3], nx),
                           line = first(work.nodes[4], nx), relaxed = first(work.nodes[5], nx);
    const std::span<Point> bank[2] = {first(work.nodes[1], nx), first(work.nodes[2], nx)};
    for (std::int32_t rep = 0; rep < mtime; ++rep) {
        for (int i = 0; i <= nx; ++i) {
            x0[i] = (grid.x(i, 0) + grid.x(i, ny)) / 2.0;
            y0[i] = (grid.y(i, 0) + grid.y(i, ny)) / 2.0;
        }
        resample_polyline(x0, y0, x1, y1, spline);
        // Copied out because the loop over the banks reuses x0 to y1.
        for (int i = 0; i <= nx; ++i) centre[i] = {x1[i], y1[i]};

        for (int k = 0; k < 2; ++k) {
            const int jb = rows[k];
            for (int i = 0; i <= nx; ++i) {
                previous[i] = {grid.x(i, jb), grid.y(i, jb)};
                x0[i] = previous[i].x;
                y0[i] = previous[i].y;
            }
            resample_polyline(x0, y0, x1, y1, spline);
            for (int i = 0; i <= nx; ++i) line[i] = {x1[i], y1[i]};
            place_bank_nodes(centre, line, previous, bank[k]);
            // Untangling comes before relaxing: relax measures the distance between consecutive
            // nodes, which means little until their order along the bank is settled.
            untangle_sections(centre, bank[k], jb, work.pairs);
            relax(nx, mave, bank[k], len, relaxed);
        }
        for (int i = 0; i <= nx; ++i) {
            // Both bank nodes of a section must be in the grid before spread_section places the
            // interior nodes between them.
            for (int k = 0; k < 2; ++k) {
                grid.x(i, rows[k]) = bank[k][i].x;
                grid.y(i, rows[k]) = bank[k][i].y;
            }
            spread_section(rc, i, grid);
        }
    }
    moved_grid_metrics(rc, grid, geo, "grid regeneration");
}

void grid_regeneration(const RunConditions& rc, std::int32_t mtime, std::int32_t mave,
                       GridFields& grid, Geometry& geo) {
    const std::size_t count = static_cast<std::size_t>(rc.nx) + 2;
    RegenerationWork work{own_lines<15, double>(count), own_lines<6, Point>(count),
                          own_lines<2, std::int32_t>(count)};
    grid_regeneration(rc, mtime, mave, grid, geo, work);
}

}  // namespace alluvia
