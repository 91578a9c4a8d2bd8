#include "banks/bank_erosion.hpp"

#include <array>
#include <cmath>

#include "banks/moved_grid.hpp"
#include "common/grid_index.hpp"

namespace alluvia {

namespace {

// Per bank side (0: row j = 0, 1: row j = ny), over the cell index i = 0..nx+1:
// whether cell i changed the bank, and its lateral displacement, m, outward positive.
// Held by GridMotion (nothing allocated in the time loop), cleared by each call.
struct BankSides {
    std::array<Line1<std::int32_t>, 2>& flag;
    std::array<LineField, 2>& disp;
    explicit BankSides(GridMotion& m) : flag(m.bank_flag), disp(m.bank_disp) {
        for (int k = 0; k < 2; ++k) {
            flag[k].fill(0);
            disp[k].fill(0.0f);
        }
    }
};

// Ghost entries 0 and nx+1 copy their neighbours; in periodic mode the periodic
// copies of a cell field.
template <class T>
void bank_ghosts(const RunConditions& rc, Line1<T>& e) {
    const int nx = rc.nx;
    if (rc.jrep == 1) {
        copy_periodic_entries(e, nx, true);
    } else {
        e[0] = e[1];
        e[nx + 1] = e[nx];
    }
}

void all_ghosts(const RunConditions& rc, BankSides& s) {
    for (int k = 0; k < 2; ++k) {
        bank_ghosts(rc, s.flag[k]);
        bank_ghosts(rc, s.disp[k]);
    }
}

bool line_touched(const BankSides& s, int i) {
    return s.flag[0][i] == 1 || s.flag[0][i + 1] == 1 || s.flag[1][i] == 1 ||
           s.flag[1][i + 1] == 1;
}

// Moves node line i: bank node (i, 0) by r1 and (i, ny) by r2 along their first
// segment (outward positive), the interior nodes evenly between, and adds the
// rate of the η coordinate at fixed points to eta_t. Width and bank shift are
// measured along the section's own direction before the move, so the rate does not
// depend on how the channel lies in the plane.
void move_node_line(const RunConditions& rc, int i, real r1, real r2, const Geometry& geo,
                    GridFields& g, GridField& eta_t) {
    const int ny = rc.ny;
    const double x0 = g.x(i, 0), y0 = g.y(i, 0), xn = g.x(i, ny), yn = g.y(i, ny);
    const double dx = xn - x0, dy = yn - y0;
    const double w0 = std::sqrt(dx * dx + dy * dy);
    const double ex = dx / w0, ey = dy / w0;

    // Each bank node is moved from the positions before the move (for ny = 1 the
    // first segment of one bank is the last of the other).
    const double f1 = static_cast<double>(r1) / geo.dn(i, 1) + 1.0;
    const double x1 = g.x(i, 1), y1 = g.y(i, 1);
    const double f2 = static_cast<double>(r2) / geo.dn(i, ny) + 1.0;
    const double xm = g.x(i, ny - 1), ym = g.y(i, ny - 1);
    g.x(i, 0) = x1 - (x1 - x0) * f1;
    g.y(i, 0) = y1 - (y1 - y0) * f1;
    g.x(i, ny) = xm + (xn - xm) * f2;
    g.y(i, ny) = ym + (yn - ym) * f2;

    spread_section(rc, i, g);
    const double bx = g.x(i, 0), by = g.y(i, 0);
    const double sx = g.x(i, ny) - bx, sy = g.y(i, ny) - by;

    const double w1 = sx * ex + sy * ey;
    const double shift = (bx - x0) * ex + (by - y0) * ey;
    const double dt = rc.dt;
    for (int j = 0; j <= ny; ++j) {
        const double r = static_cast<double>(j) / static_cast<double>(ny);
        eta_t(i, j) += static_cast<real>((r * (w1 - w0) / dt + shift / dt) / (-(w0 + w1) / 2.0));
    }
}

// Displacement of side k at node line i from its cells i and i+1.
real line_displacement(const BankSides& s, int k, int i) {
    return (s.disp[k][i] + s.disp[k][i + 1]) * 0.5f;
}

}  // namespace

void bank_erosion(const RunConditions& rc, real inv_tantc, const GridField& dz, MovingGrid moving) {
    GridFields& grid = moving.grid;
    Geometry& geo = moving.geo;
    GridMotion& motion = moving.motion;
    const int nx = rc.nx, ny = rc.ny;
    BankSides s(motion);
    bool any = false;
    const int row[2] = {1, ny};
    for (int k = 0; k < 2; ++k)
        for (int i = 1; i <= nx; ++i) {
            const real d = dz(i, row[k]);
            if (d < 0.0f) {
                s.flag[k][i] = 1;
                s.disp[k][i] = -d * inv_tantc;
                any = true;
            }
        }
    all_ghosts(rc, s);
    motion.eta_t.fill(0.0f);
    if (!any) return;

    for (int i = 0; i <= nx; ++i) {
        if (!line_touched(s, i)) continue;
        real r[2];
        for (int k = 0; k < 2; ++k)
            r[k] = i == 0 ? s.disp[k][1] : i == nx ? s.disp[k][nx] : line_displacement(s, k, i);
        move_node_line(rc, i, r[0], r[1], geo, grid, motion.eta_t);
    }
    moved_lines_metrics(rc, grid, geo, 0, nx, [&](int i) { return line_touched(s, i); },
                        "bank erosion");
}

void channel_narrowing(const RunConditions& rc, std::int32_t j_fill, real hdry, real bheight,
                       const GridField& h, Bed& bed, MovingGrid moving) {
    GridFields& grid = moving.grid;
    Geometry& geo = moving.geo;
    GridMotion& motion = moving.motion;
    const int nx = rc.nx, ny = rc.ny;
    const int jc = rc.jc < 1 ? 1 : rc.jc;  // a bank row, not the ghost row, when ny = 1
    BankSides s(motion);
    bool any = false;
    for (int i = 1; i <= nx; ++i) {
        // The chosen cell of each side, 0 for none.
        int chosen[2] = {0, 0};
        if (j_fill == 1) {
            if (h(i, 1) <= hdry) chosen[0] = 1;
            if (h(i, ny) <= hdry) chosen[1] = ny;
        } else {
            for (int j = 1; j <= jc && chosen[0] == 0; ++j)
                if (h(i, j) <= hdry) chosen[0] = j;
            for (int j = ny; j >= jc && chosen[1] == 0; --j)
                if (h(i, j) <= hdry) chosen[1] = j;
        }
        // Bank height above the bank cell, before any lowering.
        const int bank_row[2] = {0, ny}, bank_cell[2] = {1, ny};
        real height[2];
        for (int k = 0; k < 2; ++k)
            height[k] = (bed.zb0(i, bank_row[k]) + bed.zb0(i - 1, bank_row[k])) / 2.0f + bheight -
                        bed.eta(i, bank_cell[k]);
        for (int k = 0; k < 2; ++k) {
            const int j = chosen[k];
            if (j == 0) continue;
            const real d = hdry - h(i, j);
            hold_bed(held_bed(bed.eta(i, j), bed.eta_rest(i, j)) - d, bed.eta(i, j),
                     bed.eta_rest(i, j));
            s.flag[k][i] = 1;
            any = true;
            // The volume of the lowering spread over the bank height along the bank.
            real w = 0.0f;
            if (height[k] > 0.0f)
                w = (geo.dn(i, j) + geo.dn(i - 1, j)) * (geo.ds(i, j - 1) + geo.ds(i, j)) * d *
                    0.25f / (geo.ds(i, bank_row[k]) * height[k]);
            const int c = bank_cell[k];
            const real cap = (geo.dn(i, c) + geo.dn(i - 1, c)) / 2.0f;  // one cell width
            if (w > cap) w = cap;
            s.disp[k][i] -= w;
        }
    }
    all_ghosts(rc, s);
    if (!any) return;

    for (int i = 1; i <= nx - 1; ++i)
        if (line_touched(s, i))
            move_node_line(rc, i, line_displacement(s, 0, i), line_displacement(s, 1, i), geo,
                           grid, motion.eta_t);
    moved_lines_metrics(rc, grid, geo, 1, nx - 1, [&](int i) { return line_touched(s, i); },
                        "channel narrowing");
}

}  // namespace alluvia
