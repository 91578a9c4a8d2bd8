// Segment lengths, scale factors, metric coefficients, Jacobians, per-face
// coefficient sets and grid-line angles of the boundary-fitted grid.
#include "grid/grid_metrics.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/fatal.hpp"
#include "common/framed_record.hpp"
#include "common/ghost_fill.hpp"
#include "common/grid_index.hpp"

namespace alluvia {

namespace {

constexpr real kMinSegment = real(0.001);  // floor of segment lengths, m

// From 8-byte coordinates: the length does not depend on where the grid lies.
real segment_length(double x0, double y0, double x1, double y1) {
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const real len = static_cast<real>(std::sqrt(dx * dx + dy * dy));
    return len <= kMinSegment ? kMinSegment : len;
}

// Direction angle of (vx, vy) in [0, 2π), anticlockwise from the x axis.
real direction_angle(real vx, real vy) {
    if (std::fabs(vx) < real(1.0e-8)) return vy > 0.0f ? real(1.570796) : real(4.712388);
    real t = std::atan2(vy, vx);
    if (t < 0.0f) t += real(6.283184);
    if (t >= real(6.283184)) t = 0.0f;
    return t;
}

// first..last within lo..hi; empty (first > last) when they do not meet.
IndexRange clamped(int first, int last, int lo, int hi) {
    return {first < lo ? lo : first, last > hi ? hi : last};
}
bool contains(IndexRange r, int i) { return i >= r.first && i <= r.last; }

void clear(Geometry& geo) {
    GridField* all[] = {&geo.ds,      &geo.rxi,       &geo.dn,        &geo.ret,
                        &geo.rxi_u,   &geo.ret_v,     &geo.dnc,       &geo.x_xi,
                        &geo.x_et,    &geo.y_xi,      &geo.y_et,      &geo.sj,
                        &geo.xi_x,    &geo.xi_y,      &geo.et_x,      &geo.et_y,
                        &geo.sj_node, &geo.xi_x_node, &geo.xi_y_node, &geo.et_x_node,
                        &geo.et_y_node, &geo.cos_xe};
    for (GridField* f : all) f->fill(0.0f);
    for (GridField& f : geo.grad_coef) f.fill(0.0f);
    for (GridField& f : geo.quad_coef) f.fill(0.0f);
}

}  // namespace

void write_metrics(const RunConditions& rc, const Geometry& geo, std::FILE* file) {
    if (file == nullptr) fatal("error: metrics.d is not open for writing.");
    const int nx = rc.nx, ny = rc.ny;
    Payload out;
    out.reserve(static_cast<std::size_t>(8 + 16 * nx * ny + 16 * (nx + 1) * (ny + 1)));
    put_i32(out, nx);
    put_i32(out, ny);
    for (int i = 1; i <= nx; ++i)
        for (int j = 1; j <= ny; ++j) {
            put_f32(out, geo.x_xi(i, j));
            put_f32(out, geo.x_et(i, j));
            put_f32(out, geo.y_xi(i, j));
            put_f32(out, geo.y_et(i, j));
        }
    for (int i = 0; i <= nx; ++i)
        for (int j = 0; j <= ny; ++j) {
            put_f32(out, geo.xi_x_node(i, j));
            put_f32(out, geo.xi_y_node(i, j));
            put_f32(out, geo.et_x_node(i, j));
            put_f32(out, geo.et_y_node(i, j));
        }
    const std::size_t written = std::fwrite(out.data(), 1, out.size(), file);
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (written != out.size() || !flushed || !closed)
        fatal("error: writing metrics.d failed.");
}

void grid_metrics(const RunConditions& rc, const GridFields& grid, Geometry& geo) {
    clear(geo);
    grid_metrics_lines(rc, grid, 0, rc.nx, geo);
}

void grid_metrics_lines(const RunConditions& rc, const GridFields& grid, int first, int last,
                        Geometry& geo) {
    const int nx = rc.nx, ny = rc.ny;
    const real dxi = rc.dxi, deta = rc.deta;
    // Differences of the 8-byte coordinates are taken in 8 bytes; the metrics are
    // kept in 4.
    const DoubleField& x = grid.x;
    const DoubleField& y = grid.y;

    // Columns whose stencils reach a node line of first..last, by location.
    const IndexRange lines = clamped(first, last, 0, nx);       // η-segments
    const IndexRange cells = clamped(first, last + 1, 1, nx);   // ξ-segments, cells: lines i−1, i
    const IndexRange near = clamped(first - 1, last + 1, 0, nx);  // nodes, u-faces: i−1..i+1
    const IndexRange u_faces = clamped(first - 1, last + 1, 1, nx - 1);
    const IndexRange v_faces = clamped(first - 1, last + 2, 2, nx - 1);  // cells i−1..i+1

    // ξ-segments (node (i−1, j) → (i, j)) and their scale factors.
    for (int j = 0; j <= ny; ++j)
        for (int i = cells.first; i <= cells.last; ++i) {
            geo.ds(i, j) = segment_length(x(i - 1, j), y(i - 1, j), x(i, j), y(i, j));
            geo.rxi(i, j) = dxi / geo.ds(i, j);
        }

    // ξ scale at u-faces; the end faces from their one cell.
    for (int j = 1; j <= ny; ++j)
        for (int i = near.first; i <= near.last; ++i) {
            if (i == 0)
                geo.rxi_u(0, j) = (geo.rxi(1, j) + geo.rxi(1, j - 1)) / 2.0f;
            else if (i == nx)
                geo.rxi_u(nx, j) = (geo.rxi(nx, j) + geo.rxi(nx, j - 1)) / 2.0f;
            else
                geo.rxi_u(i, j) = (geo.rxi(i, j) + geo.rxi(i, j - 1) + geo.rxi(i + 1, j) +
                                   geo.rxi(i + 1, j - 1)) /
                                  4.0f;
        }

    // η-segments (node (i, j−1) → (i, j)) and their scale factors.
    for (int j = 1; j <= ny; ++j)
        for (int i = lines.first; i <= lines.last; ++i) {
            geo.dn(i, j) = segment_length(x(i, j - 1), y(i, j - 1), x(i, j), y(i, j));
            geo.ret(i, j) = deta / geo.dn(i, j);
        }

    // η scale at v-faces.
    for (int i = cells.first; i <= cells.last; ++i) {
        for (int j = 1; j <= ny - 1; ++j)
            geo.ret_v(i, j) =
                (geo.ret(i, j) + geo.ret(i - 1, j) + geo.ret(i, j + 1) + geo.ret(i - 1, j + 1)) /
                4.0f;
        geo.ret_v(i, 0) = (geo.ret(i, 1) + geo.ret(i - 1, 1)) / 2.0f;
        geo.ret_v(i, ny) = (geo.ret(i, ny) + geo.ret(i - 1, ny)) / 2.0f;
    }

    // η-distance between the centres of cells (i, j) and (i, j+1).
    for (int i = cells.first; i <= cells.last; ++i) {
        for (int j = 1; j <= ny - 1; ++j)
            geo.dnc(i, j) =
                (geo.dn(i, j) + geo.dn(i, j + 1) + geo.dn(i - 1, j) + geo.dn(i - 1, j + 1)) / 4.0f;
        geo.dnc(i, 0) = geo.dnc(i, 1) / 2.0f;
        geo.dnc(i, ny) = geo.dnc(i, ny - 1) / 2.0f;
    }

    // Cell derivatives and metrics from the four corners.
    const real two_dxi = 2.0f * dxi, two_deta = 2.0f * deta;
    for (int j = 1; j <= ny; ++j)
        for (int i = cells.first; i <= cells.last; ++i) {
            const double xxi = ((x(i, j) - x(i - 1, j)) + (x(i, j - 1) - x(i - 1, j - 1))) / two_dxi;
            const double xet = ((x(i, j) - x(i, j - 1)) + (x(i - 1, j) - x(i - 1, j - 1))) / two_deta;
            const double yxi = ((y(i, j) - y(i - 1, j)) + (y(i, j - 1) - y(i - 1, j - 1))) / two_dxi;
            const double yet = ((y(i, j) - y(i, j - 1)) + (y(i - 1, j) - y(i - 1, j - 1))) / two_deta;
            geo.x_xi(i, j) = xxi;
            geo.x_et(i, j) = xet;
            geo.y_xi(i, j) = yxi;
            geo.y_et(i, j) = yet;
            const double sj = 1.0 / (xxi * yet - xet * yxi);
            geo.sj(i, j) = static_cast<real>(sj);
            geo.xi_x(i, j) = yet * sj;
            geo.xi_y(i, j) = -xet * sj;
            geo.et_x(i, j) = -yxi * sj;
            geo.et_y(i, j) = xxi * sj;
        }

    // Ghost Jacobians of the recomputed cells; an end column when its source cell
    // was recomputed. Periodic: column 0 ← nx−3, column nx+1 ← 4 (period nx − 3
    // cells); a periodic grid too short to hold those source cells takes the plain
    // copies 0 ← 1, nx+1 ← nx.
    const bool periodic = rc.jrep == 1 && nx >= 4;
    const int src_low = periodic ? periodic_src(0, nx) : 1, src_high = periodic ? 4 : nx;
    const bool low = contains(cells, src_low), high = contains(cells, src_high);
    if (low) copy_column(geo.sj, 0, src_low, cell_rows(ny));
    if (high) copy_column(geo.sj, nx + 1, src_high, cell_rows(ny));
    copy_cell_bank_ghosts(geo.sj, ny, cells);
    if (low) copy_cell_bank_ghosts(geo.sj, ny, {0, 0});
    if (high) copy_cell_bank_ghosts(geo.sj, ny, {nx + 1, nx + 1});

    // Node derivatives: one-sided at the ends, central inside.
    for (int j = 0; j <= ny; ++j)
        for (int i = near.first; i <= near.last; ++i) {
            double xxi, yxi, xet, yet;
            if (i == 0) {
                xxi = (x(1, j) - x(0, j)) / dxi;
                yxi = (y(1, j) - y(0, j)) / dxi;
            } else if (i == nx) {
                xxi = (x(nx, j) - x(nx - 1, j)) / dxi;
                yxi = (y(nx, j) - y(nx - 1, j)) / dxi;
            } else {
                xxi = (x(i + 1, j) - x(i - 1, j)) / two_dxi;
                yxi = (y(i + 1, j) - y(i - 1, j)) / two_dxi;
            }
            if (j == 0) {
                xet = (x(i, 1) - x(i, 0)) / deta;
                yet = (y(i, 1) - y(i, 0)) / deta;
            } else if (j == ny) {
                xet = (x(i, ny) - x(i, ny - 1)) / deta;
                yet = (y(i, ny) - y(i, ny - 1)) / deta;
            } else {
                xet = (x(i, j + 1) - x(i, j - 1)) / two_deta;
                yet = (y(i, j + 1) - y(i, j - 1)) / two_deta;
            }
            const double sj = 1.0 / (xxi * yet - xet * yxi);
            geo.sj_node(i, j) = static_cast<real>(sj);
            geo.xi_x_node(i, j) = yet * sj;
            geo.xi_y_node(i, j) = -xet * sj;
            geo.et_x_node(i, j) = -yxi * sj;
            geo.et_y_node(i, j) = xxi * sj;
        }

    // u-face coefficient sets, i = 1..nx−1, j = 1..ny.
    const real four_dxi = 4.0f * dxi, four_deta = 4.0f * deta;
    for (int j = 1; j <= ny; ++j)
        for (int i = u_faces.first; i <= u_faces.last; ++i) {
            const real xix = (geo.xi_x(i, j) + geo.xi_x(i + 1, j)) * 0.5f;
            const real xiy = (geo.xi_y(i, j) + geo.xi_y(i + 1, j)) * 0.5f;
            const real etx = (geo.et_x(i, j) + geo.et_x(i + 1, j)) * 0.5f;
            const real ety = (geo.et_y(i, j) + geo.et_y(i + 1, j)) * 0.5f;
            auto d_xi = [&](const GridField& f) { return (f(i + 1, j) - f(i, j)) / dxi; };
            // η-difference of a cell derivative over both cells of the face; with a
            // single cell row there is no η-variation to measure.
            auto d_et = [&](const GridField& f) {
                if (ny == 1) return real(0);
                if (j == 1) return (f(i + 1, 2) + f(i, 2) - f(i + 1, 1) - f(i, 1)) / two_deta;
                if (j == ny)
                    return (f(i + 1, ny) + f(i, ny) - f(i + 1, ny - 1) - f(i, ny - 1)) / two_deta;
                return (f(i + 1, j + 1) + f(i, j + 1) - f(i + 1, j - 1) - f(i, j - 1)) / four_deta;
            };
            geo.grad_coef[0](i, j) = xix * xix + xiy * xiy;
            geo.grad_coef[1](i, j) = xix * etx + xiy * ety;
            geo.quad_coef[0](i, j) = xix * d_xi(geo.x_xi) + xiy * d_xi(geo.y_xi);
            geo.quad_coef[1](i, j) = 2.0f * (xix * d_xi(geo.x_et) + xiy * d_xi(geo.y_et));
            geo.quad_coef[2](i, j) = xix * d_et(geo.x_et) + xiy * d_et(geo.y_et);
        }

    // v-face coefficient sets, i = 2..nx−1, j = 1..ny−1.
    for (int j = 1; j <= ny - 1; ++j)
        for (int i = v_faces.first; i <= v_faces.last; ++i) {
            const real xix = (geo.xi_x(i, j) + geo.xi_x(i, j + 1)) * 0.5f;
            const real xiy = (geo.xi_y(i, j) + geo.xi_y(i, j + 1)) * 0.5f;
            const real etx = (geo.et_x(i, j) + geo.et_x(i, j + 1)) * 0.5f;
            const real ety = (geo.et_y(i, j) + geo.et_y(i, j + 1)) * 0.5f;
            auto d_et = [&](const GridField& f) { return (f(i, j + 1) - f(i, j)) / deta; };
            auto d_xi = [&](const GridField& f) {
                return (f(i + 1, j + 1) + f(i + 1, j) - f(i - 1, j + 1) - f(i - 1, j)) / four_dxi;
            };
            geo.grad_coef[2](i, j) = xix * etx + xiy * ety;
            geo.grad_coef[3](i, j) = etx * etx + ety * ety;
            geo.quad_coef[3](i, j) = etx * d_xi(geo.x_xi) + ety * d_xi(geo.y_xi);
            geo.quad_coef[4](i, j) = 2.0f * (etx * d_et(geo.x_xi) + ety * d_et(geo.y_xi));
            geo.quad_coef[5](i, j) = etx * d_et(geo.x_et) + ety * d_et(geo.y_et);
        }

    // Cosine of the angle between the ξ and η grid lines through the cell centre.
    for (int j = 1; j <= ny; ++j)
        for (int i = cells.first; i <= cells.last; ++i) {
            const double cx = (x(i - 1, j - 1) + x(i, j - 1) + x(i - 1, j) + x(i, j)) / 4.0;
            const double cy = (y(i - 1, j - 1) + y(i, j - 1) + y(i - 1, j) + y(i, j)) / 4.0;
            const auto ax = static_cast<real>((x(i, j - 1) + x(i, j)) / 2.0 - cx);
            const auto ay = static_cast<real>((y(i, j - 1) + y(i, j)) / 2.0 - cy);
            const auto bx = static_cast<real>((x(i - 1, j) + x(i, j)) / 2.0 - cx);
            const auto by = static_cast<real>((y(i - 1, j) + y(i, j)) / 2.0 - cy);
            real d = std::fabs(direction_angle(bx, by) - direction_angle(ax, ay));
            if (d > real(3.141592)) d = real(6.283184) - d;
            geo.cos_xe(i, j) = std::cos(d);
        }
}

}  // namespace alluvia
