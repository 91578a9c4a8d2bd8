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

// Columns, by location, whose stencils reach a node line of first..last
// (all of them for 0..nx).
struct MetricColumns {
    IndexRange lines;    // η-segments
    IndexRange cells;    // ξ-segments, cells, v-face scales, centre distances: lines i−1, i
    IndexRange near;     // nodes, u-face scales: lines i−1..i+1
    IndexRange u_faces;  // u-face coefficient sets, i = 1..nx−1
    IndexRange v_faces;  // v-face coefficient sets, i = 2..nx−1: cells i−1..i+1
};

MetricColumns metric_columns(int nx, int first, int last) {
    return {clamped(first, last, 0, nx), clamped(first, last + 1, 1, nx),
            clamped(first - 1, last + 1, 0, nx), clamped(first - 1, last + 1, 1, nx - 1),
            clamped(first - 1, last + 2, 2, nx - 1)};
}

// The segment that ends at node (i, j) starts at node (i − di, j − dj).
struct SegmentStart {
    int di, dj;
};
constexpr SegmentStart kBackAlongXi{1, 0};   // ξ-segment (i, j): node (i−1, j) → (i, j)
constexpr SegmentStart kBackAlongEta{0, 1};  // η-segment (i, j): node (i, j−1) → (i, j)

// Segment lengths (at least kMinSegment) and scale factors spacing / length of
// one grid direction, over the segments ending at the nodes of cols × rows.
void segments(const GridFields& grid, SegmentStart back, IndexRange cols, IndexRange rows,
              real spacing, GridField& length, GridField& scale) {
    const DoubleField& x = grid.x;
    const DoubleField& y = grid.y;
    for (int j = rows.first; j <= rows.last; ++j)
        for (int i = cols.first; i <= cols.last; ++i) {
            length(i, j) = segment_length(x(i - back.di, j - back.dj), y(i - back.di, j - back.dj),
                                          x(i, j), y(i, j));
            scale(i, j) = spacing / length(i, j);
        }
}

// ξ scale at u-faces j = 1..ny: the mean of the four ξ-segments around the face;
// the end faces from their one cell.
void u_face_scales(const RunConditions& rc, const GridField& rxi, IndexRange cols,
                   GridField& rxi_u) {
    const int nx = rc.nx, ny = rc.ny;
    for (int j = 1; j <= ny; ++j)
        for (int i = cols.first; i <= cols.last; ++i) {
            if (i == 0)
                rxi_u(0, j) = (rxi(1, j) + rxi(1, j - 1)) / 2.0f;
            else if (i == nx)
                rxi_u(nx, j) = (rxi(nx, j) + rxi(nx, j - 1)) / 2.0f;
            else
                rxi_u(i, j) = (rxi(i, j) + rxi(i, j - 1) + rxi(i + 1, j) + rxi(i + 1, j - 1)) / 4.0f;
        }
}

// η scale at v-faces j = 0..ny: the mean of the four η-segments around the face;
// the bank faces from their one cell.
void v_face_scales(const RunConditions& rc, const GridField& ret, IndexRange cols,
                   GridField& ret_v) {
    const int ny = rc.ny;
    for (int i = cols.first; i <= cols.last; ++i) {
        for (int j = 1; j <= ny - 1; ++j)
            ret_v(i, j) = (ret(i, j) + ret(i - 1, j) + ret(i, j + 1) + ret(i - 1, j + 1)) / 4.0f;
        ret_v(i, 0) = (ret(i, 1) + ret(i - 1, 1)) / 2.0f;
        ret_v(i, ny) = (ret(i, ny) + ret(i - 1, ny)) / 2.0f;
    }
}

// η-distance between the centres of cells (i, j) and (i, j+1); half a cell at the banks.
void centre_distances(const RunConditions& rc, const GridField& dn, IndexRange cols,
                      GridField& dnc) {
    const int ny = rc.ny;
    for (int i = cols.first; i <= cols.last; ++i) {
        for (int j = 1; j <= ny - 1; ++j)
            dnc(i, j) = (dn(i, j) + dn(i, j + 1) + dn(i - 1, j) + dn(i - 1, j + 1)) / 4.0f;
        dnc(i, 0) = dnc(i, 1) / 2.0f;
        dnc(i, ny) = dnc(i, ny - 1) / 2.0f;
    }
}

// ∂x/∂ξ, ∂x/∂η, ∂y/∂ξ, ∂y/∂η at one point. Differences of the 8-byte coordinates
// are taken in 8 bytes; the metrics are kept in 4.
struct Derivatives {
    double x_xi, x_et, y_xi, y_et;
};

// The Jacobian J = ∂(ξ,η)/∂(x,y) = 1 / (x_ξ·y_η − x_η·y_ξ) and the metrics of the
// inverse map: ξ_x = y_η·J, ξ_y = −x_η·J, η_x = −y_ξ·J, η_y = x_ξ·J.
struct Metrics {
    real sj, xi_x, xi_y, et_x, et_y;
};
Metrics inverse_metrics(const Derivatives& d) {
    const double sj = 1.0 / (d.x_xi * d.y_et - d.x_et * d.y_xi);
    return {static_cast<real>(sj), static_cast<real>(d.y_et * sj), static_cast<real>(-d.x_et * sj),
            static_cast<real>(-d.y_xi * sj), static_cast<real>(d.x_xi * sj)};
}

// Sums of the differences of f over the two ξ-sides and the two η-sides of the
// cell with corners (i−1..i, j−1..j).
double corner_xi(const DoubleField& f, int i, int j) {
    return (f(i, j) - f(i - 1, j)) + (f(i, j - 1) - f(i - 1, j - 1));
}
double corner_et(const DoubleField& f, int i, int j) {
    return (f(i, j) - f(i, j - 1)) + (f(i - 1, j) - f(i - 1, j - 1));
}

// Cells of cols, j = 1..ny: derivatives x_xi, x_et, y_xi, y_et from the four
// corners, and the Jacobian sj and metrics xi_x, xi_y, et_x, et_y.
void cell_metrics(const RunConditions& rc, const GridFields& grid, IndexRange cols, Geometry& geo) {
    const real two_dxi = 2.0f * rc.dxi, two_deta = 2.0f * rc.deta;
    const DoubleField& x = grid.x;
    const DoubleField& y = grid.y;
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = cols.first; i <= cols.last; ++i) {
            const Derivatives d{corner_xi(x, i, j) / two_dxi, corner_et(x, i, j) / two_deta,
                                corner_xi(y, i, j) / two_dxi, corner_et(y, i, j) / two_deta};
            geo.x_xi(i, j) = d.x_xi;
            geo.x_et(i, j) = d.x_et;
            geo.y_xi(i, j) = d.y_xi;
            geo.y_et(i, j) = d.y_et;
            const Metrics m = inverse_metrics(d);
            geo.sj(i, j) = m.sj;
            geo.xi_x(i, j) = m.xi_x;
            geo.xi_y(i, j) = m.xi_y;
            geo.et_x(i, j) = m.et_x;
            geo.et_y(i, j) = m.et_y;
        }
}

// Ghost Jacobians of the recomputed cells cols; an end column when its source cell
// was recomputed. Periodic: column 0 ← nx−3, column nx+1 ← 4 (period nx − 3
// cells); a periodic grid too short to hold those source cells takes the plain
// copies 0 ← 1, nx+1 ← nx.
void ghost_jacobians(const RunConditions& rc, IndexRange cols, GridField& sj) {
    const int nx = rc.nx, ny = rc.ny;
    const bool periodic = rc.jrep == 1 && nx >= 4;
    const int src_low = periodic ? periodic_src(0, nx) : 1, src_high = periodic ? 4 : nx;
    const bool low = contains(cols, src_low), high = contains(cols, src_high);
    if (low) copy_column(sj, 0, src_low, cell_rows(ny));
    if (high) copy_column(sj, nx + 1, src_high, cell_rows(ny));
    copy_cell_bank_ghosts(sj, ny, cols);
    if (low) copy_cell_bank_ghosts(sj, ny, {0, 0});
    if (high) copy_cell_bank_ghosts(sj, ny, {nx + 1, nx + 1});
}

// Difference of f at node (i, j) along ξ (along η: node_et) per unit of the
// computational coordinate: one-sided at the ends, central inside.
double node_xi(const DoubleField& f, int nx, int i, int j, real dxi) {
    if (i == 0) return (f(1, j) - f(0, j)) / dxi;
    if (i == nx) return (f(nx, j) - f(nx - 1, j)) / dxi;
    return (f(i + 1, j) - f(i - 1, j)) / (2.0f * dxi);
}
double node_et(const DoubleField& f, int ny, int i, int j, real deta) {
    if (j == 0) return (f(i, 1) - f(i, 0)) / deta;
    if (j == ny) return (f(i, ny) - f(i, ny - 1)) / deta;
    return (f(i, j + 1) - f(i, j - 1)) / (2.0f * deta);
}

// Nodes of cols, j = 0..ny: the Jacobian sj_node and metrics xi_x_node, xi_y_node,
// et_x_node, et_y_node.
void node_metrics(const RunConditions& rc, const GridFields& grid, IndexRange cols, Geometry& geo) {
    const int nx = rc.nx, ny = rc.ny;
    const DoubleField& x = grid.x;
    const DoubleField& y = grid.y;
    for (int j = 0; j <= ny; ++j)
        for (int i = cols.first; i <= cols.last; ++i) {
            const Metrics m = inverse_metrics({node_xi(x, nx, i, j, rc.dxi), node_et(x, ny, i, j, rc.deta),
                                               node_xi(y, nx, i, j, rc.dxi), node_et(y, ny, i, j, rc.deta)});
            geo.sj_node(i, j) = m.sj;
            geo.xi_x_node(i, j) = m.xi_x;
            geo.xi_y_node(i, j) = m.xi_y;
            geo.et_x_node(i, j) = m.et_x;
            geo.et_y_node(i, j) = m.et_y;
        }
}

// The cell metrics at a face: the means over its two cells (i, j) and (i2, j2), and
// the products of the gradients |∇ξ|², ∇ξ·∇η, |∇η|² formed from them.
struct FaceMetrics {
    real xi_x, xi_y, et_x, et_y;
    real xi_xi() const { return xi_x * xi_x + xi_y * xi_y; }
    real xi_et() const { return xi_x * et_x + xi_y * et_y; }
    real et_et() const { return et_x * et_x + et_y * et_y; }
};
FaceMetrics face_metrics(const Geometry& geo, int i, int j, int i2, int j2) {
    return {(geo.xi_x(i, j) + geo.xi_x(i2, j2)) * 0.5f, (geo.xi_y(i, j) + geo.xi_y(i2, j2)) * 0.5f,
            (geo.et_x(i, j) + geo.et_x(i2, j2)) * 0.5f, (geo.et_y(i, j) + geo.et_y(i2, j2)) * 0.5f};
}

// Second derivatives of the position (x, y) at a face, from differences of the cell
// derivatives: r_ξξ, r_ξη, r_ηη, each with its x and y component.
struct SecondDerivatives {
    real xixi_x, xixi_y, xiet_x, xiet_y, etet_x, etet_y;
};
// The quadratic coefficients of a face: the second derivatives projected on the
// gradient (a, b) of the face's own coordinate, g·r_ξξ, 2·g·r_ξη, g·r_ηη, into
// quad_coef k, k+1, k+2.
void put_quad(std::array<GridField, 6>& quad_coef, int k, int i, int j, real a, real b,
              const SecondDerivatives& r) {
    quad_coef[k](i, j) = a * r.xixi_x + b * r.xixi_y;
    quad_coef[k + 1](i, j) = 2.0f * (a * r.xiet_x + b * r.xiet_y);
    quad_coef[k + 2](i, j) = a * r.etet_x + b * r.etet_y;
}

// u-face coefficient sets of cols, j = 1..ny, from the cell metrics of the two
// cells of the face: grad_coef 0, 1 and quad_coef 0..2.
void u_face_coefficients(const RunConditions& rc, const Geometry& geo, IndexRange cols,
                         std::array<GridField, 4>& grad_coef, std::array<GridField, 6>& quad_coef) {
    const int ny = rc.ny;
    const real dxi = rc.dxi, two_deta = 2.0f * rc.deta, four_deta = 4.0f * rc.deta;
    for (int j = 1; j <= ny; ++j)
        for (int i = cols.first; i <= cols.last; ++i) {
            const FaceMetrics m = face_metrics(geo, i, j, i + 1, j);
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
            grad_coef[0](i, j) = m.xi_xi();
            grad_coef[1](i, j) = m.xi_et();
            // r_ξη across the face: the ξ-difference of r_η.
            put_quad(quad_coef, 0, i, j, m.xi_x, m.xi_y,
                     {d_xi(geo.x_xi), d_xi(geo.y_xi), d_xi(geo.x_et), d_xi(geo.y_et), d_et(geo.x_et),
                      d_et(geo.y_et)});
        }
}

// v-face coefficient sets of cols, j = 1..ny−1, from the cell metrics of the two
// cells of the face: grad_coef 2, 3 and quad_coef 3..5.
void v_face_coefficients(const RunConditions& rc, const Geometry& geo, IndexRange cols,
                         std::array<GridField, 4>& grad_coef, std::array<GridField, 6>& quad_coef) {
    const real deta = rc.deta, four_dxi = 4.0f * rc.dxi;
    for (int j = 1; j <= rc.ny - 1; ++j)
        for (int i = cols.first; i <= cols.last; ++i) {
            const FaceMetrics m = face_metrics(geo, i, j, i, j + 1);
            auto d_et = [&](const GridField& f) { return (f(i, j + 1) - f(i, j)) / deta; };
            auto d_xi = [&](const GridField& f) {
                return (f(i + 1, j + 1) + f(i + 1, j) - f(i - 1, j + 1) - f(i - 1, j)) / four_dxi;
            };
            grad_coef[2](i, j) = m.xi_et();
            grad_coef[3](i, j) = m.et_et();
            // r_ξη across the face: the η-difference of r_ξ.
            put_quad(quad_coef, 3, i, j, m.et_x, m.et_y,
                     {d_xi(geo.x_xi), d_xi(geo.y_xi), d_et(geo.x_xi), d_et(geo.y_xi), d_et(geo.x_et),
                      d_et(geo.y_et)});
        }
}

// Cells of cols, j = 1..ny: cosine of the angle between the ξ and η grid lines
// through the cell centre (towards the u-face on node line i and the v-face on
// node row j).
void grid_line_cosines(const RunConditions& rc, const GridFields& grid, IndexRange cols,
                       GridField& cos_xe) {
    const DoubleField& x = grid.x;
    const DoubleField& y = grid.y;
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = cols.first; i <= cols.last; ++i) {
            const double cx = (x(i - 1, j - 1) + x(i, j - 1) + x(i - 1, j) + x(i, j)) / 4.0;
            const double cy = (y(i - 1, j - 1) + y(i, j - 1) + y(i - 1, j) + y(i, j)) / 4.0;
            const auto ax = static_cast<real>((x(i, j - 1) + x(i, j)) / 2.0 - cx);
            const auto ay = static_cast<real>((y(i, j - 1) + y(i, j)) / 2.0 - cy);
            const auto bx = static_cast<real>((x(i - 1, j) + x(i, j)) / 2.0 - cx);
            const auto by = static_cast<real>((y(i - 1, j) + y(i, j)) / 2.0 - cy);
            real d = std::fabs(direction_angle(bx, by) - direction_angle(ax, ay));
            if (d > real(3.141592)) d = real(6.283184) - d;
            cos_xe(i, j) = std::cos(d);
        }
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
    // In this order: each piece reads only coordinates and what the pieces before
    // it wrote (scales from segments, face coefficients from the cell metrics).
    const MetricColumns c = metric_columns(rc.nx, first, last);
    segments(grid, kBackAlongXi, c.cells, node_rows(rc.ny), rc.dxi, geo.ds, geo.rxi);
    u_face_scales(rc, geo.rxi, c.near, geo.rxi_u);
    segments(grid, kBackAlongEta, c.lines, cell_rows(rc.ny), rc.deta, geo.dn, geo.ret);  // j = 1..ny
    v_face_scales(rc, geo.ret, c.cells, geo.ret_v);
    centre_distances(rc, geo.dn, c.cells, geo.dnc);
    cell_metrics(rc, grid, c.cells, geo);
    ghost_jacobians(rc, c.cells, geo.sj);
    node_metrics(rc, grid, c.near, geo);
    u_face_coefficients(rc, geo, c.u_faces, geo.grad_coef, geo.quad_coef);
    v_face_coefficients(rc, geo, c.v_faces, geo.grad_coef, geo.quad_coef);
    grid_line_cosines(rc, grid, c.cells, geo.cos_xe);
}

}  // namespace alluvia
