// Water-surface iteration of one time step.
//
// Each pass integrates the pressure, friction and metric (quadratic) terms of the
// two contravariant momentum equations from the start-of-step velocities with the
// current water surface, then solves continuity for a new surface, relaxed by alh
// (Picard iteration). The first pass's change is the change of the step itself, so
// at least two passes are made; the iteration has converged when no wet cell's
// surface moves by tol or more between two successive passes.
#include "flow/water_surface.hpp"

#include <algorithm>
#include <cmath>

#include "common/grid_index.hpp"
#include "common/parallel.hpp"
#include "common/power.hpp"
#include "common/row_view.hpp"
#include "common/simd_blocks.hpp"
#include "common/wet_dry.hpp"
#include "flow/boundary_conditions.hpp"
#include "flow/friction_law.hpp"

namespace alluvia {

namespace {

// A face with a nearly dry side whose surface stands at least as high as the other
// side carries no flow (that side can only receive water).
// Conditions of the simd loops combine with & and | so that every load is unconditional.
inline bool nearly_dry_side_higher(real h_a, real hs_a, real h_b, real hs_b, WetDry wd) {
    return (wd.is_nearly_dry(h_b) & (hs_b >= hs_a)) | (wd.is_nearly_dry(h_a) & (hs_a >= hs_b));
}

// A dry bed step between cells A (lower index) and B (higher index) whose crest
// stands above the water on the other side blocks the surface gradient.
inline bool bed_step_blocks(real eta_a, real h_a, real hs_a, real eta_b, real h_b,
                            real hs_b, WetDry wd) {
    return ((eta_a > eta_b) & wd.is_nearly_dry(h_a) & (eta_a > hs_b)) |
           ((eta_b > eta_a) & wd.is_nearly_dry(h_b) & (hs_a < eta_b));
}

// The terms of one momentum equation at a face, by name.
struct FaceMomentum {
    real u_old;           // start-of-step value of the component advanced
    real p, q;            // the ξ and η velocities at the face
    real own;             // the component advanced (p or q)
    real c0, c1, c2;      // metric coefficients of P², P·Q and Q²
    real gn2;             // g·n² of the face
    real speed;           // Cartesian speed |u| at the face, m/s
    real hf_pow;          // face depth to the friction exponent, hf^1.33333
    real a_xi, a_eta;     // metric coefficients of the surface gradients
    real s_xi, s_eta;     // surface gradients ∂H/∂ξ and ∂H/∂η
};

// New face velocity of one momentum equation:
//   u_old + dt·[−(c0·P² + c1·P·Q + c2·Q²) − gn2·own·|u| / hf^(4/3) − g·(a_ξ·Sξ + a_η·Sη)]
inline real momentum_update(const FaceMomentum& m, real dt, real g) {
    const real quad = m.c0 * (m.p * m.p) + m.c1 * m.p * m.q + m.c2 * (m.q * m.q);
    const real friction = m.gn2 * m.own * m.speed / m.hf_pow;
    const real pressure = g * (m.a_xi * m.s_xi + m.a_eta * m.s_eta);
    return m.u_old + dt * (-quad - friction - pressure);
}

// Surface gradient across the face from four cells, (a + b − c − d)/div, or 0 when
// one of them is dry. Both are evaluated, so the simd loops need no branch.
inline real cross_gradient(real a, real b, real c, real d, real div, bool dry) {
    const real grad = (a + b - c - d) / div;
    return dry ? 0.0f : grad;
}

// A nearly dry cell (A below the face, B above it) can only receive water; a face
// without flow carries none.
inline real limit_face(real v, real h_a, real h_b, WetDry wd, bool no_flow) {
    v = wd.is_nearly_dry(h_a) ? std::min(v, real(0)) : v;
    v = wd.is_nearly_dry(h_b) ? std::max(v, real(0)) : v;
    return no_flow ? 0.0f : v;
}

// Row pointers of a field: r[i] is the value at (i, j).
inline const real* row(const GridField& a, int j) { return &a(0, j); }
inline real* row(GridField& a, int j) { return &a(0, j); }
inline const std::int32_t* row(const IntField& a, int j) { return &a(0, j); }

// Both momentum equations run through one row kernel, written in the frame of the
// face (FrameRows): a point (n, t) lies n along the face's normal and t across it.
// The face's cells are A = (0, 0) and B = (1, 0); the other component's faces around
// it are (0, 0), (0, −1), (1, 0), (1, −1). XiFrame and EtaFrame give the direction,
// the fields and what differs at the edges: the faces of a row and the cells across
// them for the cross gradient. The operations and their order are those of either
// equation written out.

// ξ momentum on the u-faces i = 1..nx−1 of row j (A = (i, j), B = (i+1, j)):
// n along i, t along j.
struct XiFrame {
    static constexpr bool kNormalAlongI = true;
    static constexpr int kQuad = 0, kGrad = 0;  // quad_coef[0..2], grad_coef[0..1]
    static int last_face(const RunConditions& rc) { return rc.nx - 1; }
    static real d_normal(const RunConditions& rc) { return rc.dxi; }
    // Sη across the face: one-sided at the banks (j = 1 first, so ny = 1 uses it).
    static Rows3 across_rows(const GridField& a, const RunConditions& rc, int j) {
        const int up = j == rc.ny && j != 1 ? j : j + 1;
        const int lo = j == 1 ? j : j - 1;
        return {a, lo, j, up};
    }
    static real across_div(const RunConditions& rc, int j) {
        return (j == 1 || j == rc.ny) ? 2.0f * rc.deta : 4.0f * rc.deta;
    }
    static GridField& own(FlowState& f) { return f.uxi_new; }
    static const GridField& start(const FlowState& f) { return f.uxi; }
    static const GridField& other(const FlowState& f) { return f.veta_new; }
    static const GridField& friction(const GridFields& g) { return g.friction_u; }
};

// η momentum on the v-faces i = 1..nx of row j (A = (i, j), B = (i, j+1)), with the
// ξ velocities of this pass: n along j, t along i.
struct EtaFrame {
    static constexpr bool kNormalAlongI = false;
    static constexpr int kQuad = 3, kGrad = 2;  // quad_coef[3..5], grad_coef[2..3]
    static int last_face(const RunConditions& rc) { return rc.nx; }
    static real d_normal(const RunConditions& rc) { return rc.deta; }
    // Sξ across the face: central over the ghost columns at i = 1 and i = nx.
    static Rows3 across_rows(const GridField& a, const RunConditions&, int j) { return {a, j}; }
    static real across_div(const RunConditions& rc, int) { return 4.0f * rc.dxi; }
    static GridField& own(FlowState& f) { return f.veta_new; }
    static const GridField& start(const FlowState& f) { return f.veta; }
    static const GridField& other(const FlowState& f) { return f.uxi_new; }
    static const GridField& friction(const GridFields& g) { return g.friction_v; }
};

// The momentum of the frame's velocity on the faces 1..last of row j.
template <class Frame>
ALLUVIA_MULTIVERSION void momentum_row(const RunConditions& rc, const GridFields& grid,
                                       const Geometry& geo, const GridField& eta, FlowState& f,
                                       int j) {
    using Rows = FrameRows<Frame>;
    constexpr bool xi = Frame::kNormalAlongI;
    const int last = Frame::last_face(rc);
    const WetDry wd(rc);
    const real dt = rc.dt, g = rc.g, dn = Frame::d_normal(rc);
    const real across_div = Frame::across_div(rc, j);
    const Rows h{Frame::across_rows(f.h, rc, j)}, hs{Frame::across_rows(f.hs, rc, j)};
    const Rows e{eta, j}, ux{f.ux_c, j}, uy{f.uy_c, j}, other{Frame::other(f), j};
    const FrameRows<Frame, std::int32_t> ob{grid.obst, j};
    const real* u0 = row(Frame::start(f), j);
    constexpr int kq = Frame::kQuad, kg = Frame::kGrad;
    const real *c0 = row(geo.quad_coef[kq], j), *c1 = row(geo.quad_coef[kq + 1], j),
                *c2 = row(geo.quad_coef[kq + 2], j), *a_xi = row(geo.grad_coef[kg], j),
                *a_eta = row(geo.grad_coef[kg + 1], j), *gn2 = row(Frame::friction(grid), j);
    real* un = row(Frame::own(f), j);
    ALLUVIA_ROW_SCRATCH(real, hf, rc.nx + 2);
    ALLUVIA_ROW_SCRATCH(real, pw, rc.nx + 2);
#pragma omp simd
    for (int i = 1; i <= last; ++i) hf[i] = (h(0, 0, i) + h(1, 0, i)) * 0.5f;
    power_row(hf, pw, 1, last, kFrictionExponent);
    store_in_blocks(1, last, un, [&](int i) ALLUVIA_INLINE_LAMBDA {
        const real ha = h(0, 0, i), hb = h(1, 0, i), hsa = hs(0, 0, i), hsb = hs(1, 0, i);
        const bool no_flow = wd.is_dry(hf[i]) | nearly_dry_side_higher(ha, hsa, hb, hsb, wd);
        const real u = un[i];  // the component advanced: P of ξ, Q of η
        // The other component at the four faces around this one.
        const real u_other =
            (other(0, 0, i) + other(0, -1, i) + other(1, 0, i) + other(1, -1, i)) * 0.25f;
        const real ub = (ux(0, 0, i) + ux(1, 0, i)) * 0.5f;
        const real vb = (uy(0, 0, i) + uy(1, 0, i)) * 0.5f;
        const real w = std::sqrt(ub * ub + vb * vb);
        const bool blocked = (ob(0, 0, i) == 1) | (ob(1, 0, i) == 1) |
                             bed_step_blocks(e(0, 0, i), ha, hsa, e(1, 0, i), hb, hsb, wd);
        const real grad_n = (hsb - hsa) / dn;
        const real s_n = blocked ? 0.0f : grad_n;
        const bool side_dry = wd.is_dry(h(1, 1, i)) | wd.is_dry(h(0, 1, i)) |
                              wd.is_dry(h(1, -1, i)) | wd.is_dry(h(0, -1, i));
        const real s_t = cross_gradient(hs(1, 1, i), hs(0, 1, i), hs(1, -1, i), hs(0, -1, i),
                                        across_div, side_dry);
        const real v = momentum_update({.u_old = u0[i], .p = xi ? u : u_other,
                                         .q = xi ? u_other : u, .own = u, .c0 = c0[i],
                                         .c1 = c1[i], .c2 = c2[i], .gn2 = gn2[i], .speed = w,
                                         .hf_pow = pw[i], .a_xi = a_xi[i], .a_eta = a_eta[i],
                                         .s_xi = xi ? s_n : s_t, .s_eta = xi ? s_t : s_n},
                                        dt, g);
        return limit_face(v, ha, hb, wd, no_flow);
    });
}

// Face discharges and fluxes along ξ of row j (i = 1..nx−1), and the fluxes along η
// of v-face row j (i = 1..nx−1, j ≤ ny−1), transported with the grid motion of the
// face's two end nodes. Bank faces are never written.
ALLUVIA_MULTIVERSION
void face_fluxes_row(const RunConditions& rc, const Geometry& geo, const GridField& eta_t,
                     FlowState& f, int j) {
    const int nx = rc.nx;
    {
        const real *u = row(f.uxi_new, j), *h = row(f.h, j), *rxi = row(geo.rxi_u, j),
                    *dn = row(geo.dn, j), *sj = row(geo.sj, j);
        real *q = row(f.qface_u, j), *fu = row(f.flux_u, j);
        for_each_in_blocks(1, nx - 1, [&](int i, bool) ALLUVIA_INLINE_LAMBDA {
            const real hsum = h[i] + h[i + 1];
            q[i] = u[i] / rxi[i] * hsum * 0.5f * dn[i];
            fu[i] = u[i] * hsum / (sj[i] + sj[i + 1]);
        });
    }
    if (j <= rc.ny - 1) {
        const real *v = row(f.veta_new, j), *et = row(eta_t, j), *h = row(f.h, j),
                    *ht = row(f.h, j + 1), *sj = row(geo.sj, j), *sjt = row(geo.sj, j + 1),
                    *ret = row(geo.ret_v, j), *ds = row(geo.ds, j);
        real *fv = row(f.flux_v, j), *q = row(f.qface_v, j);
        for_each_in_blocks(1, nx - 1, [&](int i, bool) ALLUVIA_INLINE_LAMBDA {
            const real ve = v[i] + (et[i] + et[i - 1]) * 0.5f;
            const real hsum = h[i] + ht[i];
            fv[i] = ve * hsum / (sj[i] + sjt[i]);
            q[i] = ve / ret[i] * hsum * 0.5f * ds[i];
        });
    }
}

// Cross-section discharges Q(1..nx−1), each summed over j in ascending order;
// returns their mean Qm.
// Columns are summed in blocks on the team, each column in its own order.
constexpr int kSectionBlock = 32;

real section_discharges(const RunConditions& rc, FlowState& f) {
    const int nx = rc.nx, ny = rc.ny;
    const int blocks = (nx - 1 + kSectionBlock - 1) / kSectionBlock;
    parallel_rows(rc, 0, blocks - 1, [&](int b) {
        const int first = 1 + b * kSectionBlock, last = std::min(nx - 1, first + kSectionBlock - 1);
        real* sum = &f.Q(0);
        for (int i = first; i <= last; ++i) sum[i] = 0.0f;
        for (int j = 1; j <= ny; ++j) {
            const real* q = row(f.qface_u, j);
#pragma omp simd
            for (int i = first; i <= last; ++i) sum[i] += q[i];
        }
    });
    real sum = 0.0f;
    for (int i = 1; i <= nx - 1; ++i) sum += f.Q(i);
    return sum / static_cast<real>(nx - 1);
}
// Periodic mode: copy the end lines, then scale the forward-flowing faces of lines
// 0 and 1 by (q_target/Qm)², one factor for both whatever they carry. The seam stays
// periodic for waves, and the period gains water at about 2·(q_target − Qm) until
// its mean carries the target. (Bringing each line to a discharge of its own would
// prescribe the inflow whatever leaves the period; an upstream-running long wave
// passing the seam through the periodic depth then grows at every passage, faster
// than friction damps it at low Froude numbers.) Without forward mean flow there is
// no factor and the lines stay as copied.
void periodic_end_discharges(const RunConditions& rc, real qm, real q_target, FlowState& f) {
    const int nx = rc.nx, ny = rc.ny;
    copy_periodic_columns(f.Q, nx);
    copy_periodic_columns(f.qface_u, nx, 1, ny);
    copy_periodic_columns(f.flux_u, nx, 1, ny);
    if (!(qm > 0.0f)) return;
    const real ratio = std::max(q_target / qm, real{0});
    const real factor = ratio * ratio;
    for (int i = 0; i <= 1; ++i) {
        real sum = 0.0f;
        for (int j = 1; j <= ny; ++j) {
            if (f.qface_u(i, j) > 0.0f) {
                f.qface_u(i, j) *= factor;
                f.flux_u(i, j) *= factor;
                f.uxi_new(i, j) *= factor;
            }
            sum += f.qface_u(i, j);
        }
        f.Q(i) = sum;
    }
}

// Free outflow: the downstream section passes on the last interior line, outflow
// only (its section discharge Q(nx) is set with the others, after the last pass).
void outflow_end_faces(const RunConditions& rc, FlowState& f) {
    const int nx = rc.nx, ny = rc.ny;
    for (int j = 1; j <= ny; ++j) {
        if (f.uxi_new(nx - 1, j) >= 0.0f) {
            f.qface_u(nx, j) = f.qface_u(nx - 1, j);
            f.uxi_new(nx, j) = f.uxi_new(nx - 1, j);
            f.flux_u(nx, j) = f.flux_u(nx - 1, j);
        } else {
            f.qface_u(nx, j) = 0.0f;
            f.uxi_new(nx, j) = 0.0f;
            f.flux_u(nx, j) = 0.0f;
        }
    }
}

// Continuity over the cells i = 1..nx−1 of row j, skipping obstacles. Each wet
// cell's surface change against the pass before goes to dhs (0 elsewhere), their
// largest to dhs_row(j), their sum to dhs_sum(j). Cells at the dry floor get
// h = hmin exactly; limit_floor_faces acts on them afterwards.
ALLUVIA_MULTIVERSION
void continuity_row(const RunConditions& rc, const GridFields& grid, const Geometry& geo,
                    real alh, const GridField& eta, FlowState& f, int j) {
    const int nx = rc.nx;
    const WetDry wd(rc);
    const real hmin = rc.hmin, dt = rc.dt, dxi = rc.dxi, deta = rc.deta;
    const real keep = 1.0f - alh;
    const real *fv = row(f.flux_v, j), *fvs = row(f.flux_v, j - 1), *fu = row(f.flux_u, j),
                *hso = row(f.hs_old, j), *sj = row(geo.sj, j), *e = row(eta, j);
    const std::int32_t* ob = row(grid.obst, j);
    real *h = row(f.h, j), *hs = row(f.hs, j), *d = row(f.dhs, j);
    for_each_in_blocks(1, nx - 1, [&](int i, bool store) ALLUVIA_INLINE_LAMBDA {
        const real div = (fv[i] - fvs[i]) / deta + (fu[i] - fu[i - 1]) / dxi;
        const real hc = hso[i] - dt * sj[i] * div;
        const real hs_prev = hs[i], h_prev = h[i], e_i = e[i];
        const bool active = ob[i] != 1;
        const real hr = alh * hc + keep * hs_prev - e_i;
        const real hn = wd.is_wet(hr) ? hr : hmin;  // the dry-cell floor
        const real hs_new = hn + e_i;
        const real change = active & wd.is_wet(h_prev) ? std::fabs(hs_new - hs_prev) : 0.0f;
        d[i] = store ? change : d[i];
        h[i] = active & store ? hn : h_prev;
        hs[i] = active & store ? hs_new : hs_prev;
    });
    // The largest change is exact in any order (a NaN never wins). The sum only tells
    // a diverged surface (it is not finite once a change is not): it is added in
    // kSimdBlock lanes of fixed order, the same on every instruction set, so that
    // the loop vectorises. The cells left at the floor are read back from the
    // depths the row stored.
    real lane_max[kSimdBlock] = {};
    double lane_sum[kSimdBlock] = {};
    std::int32_t lane_floor[kSimdBlock] = {};
    const auto add = [&](int k, int i) ALLUVIA_INLINE_LAMBDA {
        const real v = d[i];
        lane_max[k] = v > lane_max[k] ? v : lane_max[k];
        lane_sum[k] += static_cast<double>(v);
        lane_floor[k] |= (ob[i] != 1) & wd.is_at_floor(h[i]);
    };
    int i = 1;
    for (; i + kSimdBlock - 1 <= nx - 1; i += kSimdBlock) {
#pragma omp simd
        for (int k = 0; k < kSimdBlock; ++k) add(k, i + k);
    }
    for (int k = 0; i + k <= nx - 1; ++k) add(k, i + k);
    real largest = 0.0f;
    double sum = 0.0;
    std::int32_t floored = 0;
    for (int k = 0; k < kSimdBlock; ++k) {
        largest = lane_max[k] > largest ? lane_max[k] : largest;
        sum += lane_sum[k];
        floored |= lane_floor[k];
    }
    f.floored_row[static_cast<std::size_t>(j)] = floored;
    f.dhs_row[static_cast<std::size_t>(j)] = largest;
    f.dhs_sum[static_cast<std::size_t>(j)] = sum;
}

// A cell of the continuity range at the dry floor may only receive water: its four
// faces are limited to inflow. Faces of u-face row j (j ≥ 1) and v-face row j.
// The two limits a face can get (≤ 0 from one cell, ≥ 0 from the other) commute.
ALLUVIA_MULTIVERSION
void limit_floor_faces_row(const RunConditions& rc, const GridFields& grid, FlowState& f, int j) {
    const int nx = rc.nx, ny = rc.ny;
    const WetDry wd(rc);
    // Rows j and j + 1 without a floored cell leave every face of row j as it is.
    const auto has_floor = [&](int jc) {
        return jc >= 1 && jc <= ny && f.floored_row[static_cast<std::size_t>(jc)] != 0;
    };
    if (!has_floor(j) && !has_floor(j + 1)) return;
    // floored[i]: cell (i, j) of the continuity range at the floor; above: cell (i, j+1).
    ALLUVIA_ROW_SCRATCH(std::int32_t, floored, rc.nx + 2);
    ALLUVIA_ROW_SCRATCH(std::int32_t, above, rc.nx + 2);
    const auto mark = [&](int jc, std::int32_t* out) {
        const bool in_rows = jc >= 1 && jc <= ny;
        const real* h = row(f.h, jc);
        const std::int32_t* ob = row(grid.obst, jc);
        out[0] = 0;
        out[nx] = 0;
#pragma omp simd
        for (int i = 1; i <= nx - 1; ++i) out[i] = in_rows & (ob[i] != 1) & wd.is_at_floor(h[i]);
    };
    mark(j, floored);
    mark(j + 1, above);
    if (j >= 1) {
        real* u = row(f.uxi_new, j);
#pragma omp simd
        for (int i = 0; i <= nx - 1; ++i) {
            const real x = u[i];
            const real lo = floored[i] ? std::min(x, real(0)) : x;
            u[i] = floored[i + 1] ? std::max(lo, real(0)) : lo;
        }
    }
    real* v = row(f.veta_new, j);
#pragma omp simd
    for (int i = 1; i <= nx - 1; ++i) {
        const real x = v[i];
        const real lo = floored[i] ? std::min(x, real(0)) : x;
        v[i] = above[i] ? std::max(lo, real(0)) : lo;
    }
}

// Whether pass m has converged: at least `first` passes made and the largest
// wet-cell change below tol.
struct PassDecision {
    bool converged = false;
    bool diverged = false;  // a change is not finite: no later pass can meet the tolerance
    real err = 0.0f;
};
PassDecision decide_pass(const RunConditions& rc, real tol, int m, int first, const FlowState& f) {
    real largest = 0.0f;
    double sum = 0.0;
    for (int j = 1; j <= rc.ny; ++j) {
        largest = std::max(largest, f.dhs_row[static_cast<std::size_t>(j)]);
        sum += f.dhs_sum[static_cast<std::size_t>(j)];
    }
    PassDecision d;
    d.diverged = !std::isfinite(sum);
    d.err = d.diverged ? static_cast<real>(sum) : largest;
    d.converged = !d.diverged && m >= first && largest < tol;
    return d;
}

}  // namespace

WaterSurfaceResult iterate_water_surface(real q_target, const RunConditions& rc,
                                         const GridFields& grid, const Geometry& geo,
                                         const GridField& eta, const GridField& eta_t,
                                         FlowState& flow) {
    const real tol = rc.tol_ws, alh = rc.alh;
    WaterSurfaceResult res;
    if (rc.lmax < 1) {
        res.iters = 1;
        return res;
    }
    const int ny = rc.ny;
    const int first = std::min(rc.lmin, rc.lmax);
    bool done = false;  // converged
    // Every row operation is complete before the next reads its results; the pass
    // decision runs on the calling thread.
    for (int m = 1; m <= rc.lmax; ++m) {
        // The cell velocities of row j are the ξ momentum's of that row only; the η
        // momentum reads them on rows j and j + 1 after every row is done.
        parallel_rows(rc, 1, ny, [&](int j) {
            cell_velocities_row(rc, geo, flow, j);
            momentum_row<XiFrame>(rc, grid, geo, eta, flow, j);
        });
        parallel_rows(rc, 1, ny - 1,
                      [&](int j) { momentum_row<EtaFrame>(rc, grid, geo, eta, flow, j); });
        bound_u(rc, grid, flow.uxi_new);
        bound_v(rc, grid, flow.veta_new);
        parallel_rows(rc, 1, ny, [&](int j) { face_fluxes_row(rc, geo, eta_t, flow, j); });
        if (rc.jrep == 1) {
            // The inflow of the period follows the mean section discharge of each pass.
            periodic_end_discharges(rc, section_discharges(rc, flow), q_target, flow);
            res.q_report = flow.Q(0);
        } else {
            outflow_end_faces(rc, flow);
        }
        parallel_rows(rc, 1, ny, [&](int j) { continuity_row(rc, grid, geo, alh, eta, flow, j); });
        parallel_rows(rc, 0, ny, [&](int j) { limit_floor_faces_row(rc, grid, flow, j); });
        const PassDecision d = decide_pass(rc, tol, m, first, flow);
        res.err = d.err;
        res.passes = m;
        if (d.converged) {
            res.iters = m;
            done = true;
        }
        // A diverged surface never meets the tolerance: stop at once.
        if (d.converged || d.diverged) break;
    }
    if (!done) res.iters = rc.lmax + 1;
    // With open ends the section discharges are only read once the surface is
    // settled: they are summed from the last pass's face discharges (which its
    // continuity and floor limits leave as they are) once, not on every pass.
    if (rc.jrep != 1) {
        section_discharges(rc, flow);
        res.q_report = flow.Q(1);
        flow.Q(rc.nx) = flow.Q(rc.nx - 1);
    }
    return res;
}

void count_iteration(const WaterSurfaceResult& r, SurfaceIterationCount& c) {
    ++c.steps;
    c.passes += r.passes;
    if (r.passes > 0 && r.iters > r.passes) ++c.unconverged;
}

double passes_per_step(const SurfaceIterationCount& c) {
    return c.steps > 0 ? static_cast<double>(c.passes) / static_cast<double>(c.steps) : 0.0;
}

}  // namespace alluvia
