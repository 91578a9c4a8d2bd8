// Channel as a whole: cell bed, cross-section statistics, fitted bed slope, mean
// width and the distance of every cell to the nearer bank.
#include "grid/channel_analysis.hpp"

#include <cmath>
#include <limits>

namespace alluvia {

namespace {

constexpr real kNoBed = 999.0f;  // node bed at or above this value is unknown

real distance(double x0, double y0, double x1, double y1) {
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    return static_cast<real>(std::sqrt(dx * dx + dy * dy));
}

}  // namespace

void bed_analysis(const RunConditions& rc, const GridFields& grid, const GridField& zb,
                  GridField& eta, GridField& eta0, Channel& ch) {
    const int nx = rc.nx, ny = rc.ny, jc = rc.jc;

    // Cell bed: mean of the known corner beds.
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            const real corners[4] = {zb(i - 1, j - 1), zb(i, j - 1), zb(i - 1, j), zb(i, j)};
            real sum = 0.0f;
            int count = 0;
            for (real z : corners)
                if (z < kNoBed) {
                    sum += z;
                    ++count;
                }
            const real cell = count > 0 ? sum / static_cast<real>(count) : kNoBed;
            eta(i, j) = cell;
            eta0(i, j) = cell;
        }

    // Section statistics over the water cells; a section of obstacles only keeps
    // the sentinels and an undefined (NaN) mean.
    for (int i = 1; i <= nx; ++i) {
        real sum = 0.0f, zmin = 9999.0f, zmax = -9999.0f;
        int count = 0;
        for (int j = 1; j <= ny; ++j) {
            if (grid.obst(i, j) == 1) continue;
            const real e = eta(i, j);
            sum += e;
            if (e < zmin) zmin = e;
            if (e > zmax) zmax = e;
            ++count;
        }
        ch.zb_sec_mean(i) =
            count > 0 ? sum / static_cast<real>(count) : std::numeric_limits<real>::quiet_NaN();
        ch.zb_sec_min(i) = zmin;
        ch.zb_sec_max(i) = zmax;
    }

    // Distance along the centre row.
    ch.s_node(0) = 0.0f;
    for (int i = 1; i <= nx; ++i)
        ch.s_node(i) = ch.s_node(i - 1) +
                       distance(grid.x(i - 1, jc), grid.y(i - 1, jc), grid.x(i, jc), grid.y(i, jc));
    for (int i = 1; i <= nx; ++i) ch.s_cell(i) = (ch.s_node(i - 1) + ch.s_node(i)) / 2.0f;

    // Least-squares bed slope, positive when the bed falls downstream.
    real ss = 0.0f, sss = 0.0f, sz = 0.0f, ssz = 0.0f;
    for (int i = 1; i <= nx; ++i) {
        const real s = ch.s_cell(i), z = ch.zb_sec_mean(i);
        ss += s;
        sss += s * s;
        sz += z;
        ssz += s * z;
    }
    const real n = static_cast<real>(nx);
    ch.slope_fit = -(n * ssz - sz * ss) / (n * sss - ss * ss);

    // Width of every node line: segments not bounded by two obstacle corners.
    real wsum = 0.0f;
    for (int i = 0; i <= nx; ++i) {
        real w = 0.0f;
        for (int j = 1; j <= ny; ++j)
            if (grid.obst_node(i, j) * grid.obst_node(i, j - 1) == 0)
                w += distance(grid.x(i, j - 1), grid.y(i, j - 1), grid.x(i, j), grid.y(i, j));
        ch.width_sec(i) = w;
        wsum += w;
    }
    ch.width = wsum / static_cast<real>(nx + 1);
}

void wall_distances(const RunConditions& rc, const GridFields& grid, Channel& ch,
                    GridField& yplus) {
    const int nx = rc.nx, ny = rc.ny;
    const DoubleField& x = grid.x;
    const DoubleField& y = grid.y;
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            real d = 0.0f;
            if (grid.obst(i, j) != 1) {
                const double cx = (x(i - 1, j - 1) + x(i, j - 1) + x(i - 1, j) + x(i, j)) / 4.0;
                const double cy = (y(i - 1, j - 1) + y(i, j - 1) + y(i - 1, j) + y(i, j)) / 4.0;
                const real d0 =
                    distance(cx, cy, (x(i - 1, 0) + x(i, 0)) / 2.0, (y(i - 1, 0) + y(i, 0)) / 2.0);
                const real d1 = distance(cx, cy, (x(i - 1, ny) + x(i, ny)) / 2.0,
                                          (y(i - 1, ny) + y(i, ny)) / 2.0);
                d = d0 < d1 ? d0 : d1;
            }
            ch.wall_dist(i, j) = d;
            yplus(i, j) = d * rc.us0 / rc.nu;
        }
}

real choose_slope(int j_slope, real fitted, real bslope) {
    if (j_slope == 1 || !(fitted > 0.0f)) return bslope;
    return fitted;
}

}  // namespace alluvia
