// Water-surface iteration of one time step.
//
// Each pass integrates the pressure, friction and metric (quadratic) terms of the
// two contravariant momentum equations from the start-of-step velocities with the
// current water surface, then solves continuity for a new surface, relaxed by alh.
// Passes repeat until the summed surface change drops below tol (Picard iteration).
#include "flow/water_surface.hpp"

#include <algorithm>
#include <cmath>

#include "common/grid_index.hpp"
#include "common/power.hpp"
#include "flow/boundary_conditions.hpp"

namespace alluvia {

namespace {

// Manning friction uses depth^(4/3), rounded to this exponent.
constexpr float kFrictionExponent = 1.33333f;

// A face with a nearly dry side whose surface stands at least as high as the other
// side carries no flow (that side can only receive water).
inline bool nearly_dry_side_higher(float h_a, float hs_a, float h_b, float hs_b, float hmin2) {
    return (h_b <= hmin2 && hs_b >= hs_a) || (h_a <= hmin2 && hs_a >= hs_b);
}

// A dry bed step between cells A (lower index) and B (higher index) whose crest
// stands above the water on the other side blocks the surface gradient.
inline bool bed_step_blocks(float eta_a, float h_a, float hs_a, float eta_b, float h_b,
                            float hs_b, float hmin2) {
    return (eta_a > eta_b && h_a <= hmin2 && eta_a > hs_b) ||
           (eta_b > eta_a && h_b <= hmin2 && hs_a < eta_b);
}

// New face velocity of one momentum equation:
//   u_old + dt·[−(c0·P² + c1·P·Q + c2·Q²) − g·n²·own·w / hf^1.33333 − g·(a0·s0 + a1·s1)]
// P, Q: the ξ and η velocities at the face; own: the component being advanced.
inline float momentum_update(float u_old, float dt, float g, float c0, float c1, float c2,
                             float p, float q, float own, float n, float w, float hf, float a0,
                             float a1, float s0, float s1) {
    const float quad = c0 * (p * p) + c1 * p * q + c2 * (q * q);
    const float friction = g * (n * n) * own * w / power_cr(hf, kFrictionExponent);
    const float pressure = g * (a0 * s0 + a1 * s1);
    return u_old + dt * (-quad - friction - pressure);
}

// ξ momentum on u-faces i = 1..nx−1 (cells L = (i, j), R = (i+1, j)).
void xi_momentum(const RunConditions& rc, const GridFields& grid, const Geometry& geo,
                 const GridField& eta, FlowState& f) {
    const int nx = rc.nx, ny = rc.ny;
    const float hmin = rc.hmin, hmin2 = rc.hmin2, dt = rc.dt, g = rc.g, dxi = rc.dxi;
    const float two_deta = 2.0f * rc.deta, four_deta = 4.0f * rc.deta;
    const GridField& h = f.h;
    const GridField& hs = f.hs;
    for (int j = 1; j <= ny; ++j) {
        for (int i = 1; i <= nx - 1; ++i) {
            const float hl = h(i, j), hr = h(i + 1, j);
            const float hsl = hs(i, j), hsr = hs(i + 1, j);
            const float hf = (hl + hr) * 0.5f;
            if (hf <= hmin || nearly_dry_side_higher(hl, hsl, hr, hsr, hmin2)) {
                f.uxi_new(i, j) = 0.0f;
                continue;
            }
            const float u = f.uxi_new(i, j);
            const float vbar = (f.veta_new(i, j) + f.veta_new(i, j - 1) + f.veta_new(i + 1, j) +
                                f.veta_new(i + 1, j - 1)) *
                               0.25f;
            const float ub = (f.ux_c(i, j) + f.ux_c(i + 1, j)) * 0.5f;
            const float vb = (f.uy_c(i, j) + f.uy_c(i + 1, j)) * 0.5f;
            const float w = std::sqrt(ub * ub + vb * vb);

            float s_xi = (hsr - hsl) / dxi;
            if (grid.obst(i, j) == 1 || grid.obst(i + 1, j) == 1 ||
                bed_step_blocks(eta(i, j), hl, hsl, eta(i + 1, j), hr, hsr, hmin2))
                s_xi = 0.0f;

            float s_eta;
            if (j == 1) {
                s_eta = (h(i + 1, j + 1) <= hmin || h(i, j + 1) <= hmin || hr <= hmin || hl <= hmin)
                            ? 0.0f
                            : (hs(i + 1, j + 1) + hs(i, j + 1) - hsr - hsl) / two_deta;
            } else if (j == ny) {
                s_eta = (hr <= hmin || hl <= hmin || h(i + 1, j - 1) <= hmin || h(i, j - 1) <= hmin)
                            ? 0.0f
                            : (hsr + hsl - hs(i + 1, j - 1) - hs(i, j - 1)) / two_deta;
            } else {
                s_eta = (h(i + 1, j + 1) <= hmin || h(i, j + 1) <= hmin ||
                         h(i + 1, j - 1) <= hmin || h(i, j - 1) <= hmin)
                            ? 0.0f
                            : (hs(i + 1, j + 1) + hs(i, j + 1) - hs(i + 1, j - 1) - hs(i, j - 1)) /
                                  four_deta;
            }

            float un = momentum_update(f.uxi(i, j), dt, g, geo.quad_coef[0](i, j),
                                       geo.quad_coef[1](i, j), geo.quad_coef[2](i, j), u, vbar, u,
                                       grid.manning_u(i, j), w, hf, geo.grad_coef[0](i, j),
                                       geo.grad_coef[1](i, j), s_xi, s_eta);
            // A nearly dry cell can only receive water.
            if (hl <= hmin2) un = std::min(un, 0.0f);
            if (hr <= hmin2) un = std::max(un, 0.0f);
            f.uxi_new(i, j) = un;
        }
    }
}

// η momentum on v-faces i = 1..nx, j = 1..ny−1 (cells D = (i, j), T = (i, j+1)),
// with the ξ velocities of this pass.
void eta_momentum(const RunConditions& rc, const GridFields& grid, const Geometry& geo,
                  const GridField& eta, FlowState& f) {
    const int nx = rc.nx, ny = rc.ny;
    const float hmin = rc.hmin, hmin2 = rc.hmin2, dt = rc.dt, g = rc.g, deta = rc.deta;
    const float four_dxi = 4.0f * rc.dxi;
    const GridField& h = f.h;
    const GridField& hs = f.hs;
    for (int j = 1; j <= ny - 1; ++j) {
        for (int i = 1; i <= nx; ++i) {
            const float hd = h(i, j), ht = h(i, j + 1);
            const float hsd = hs(i, j), hst = hs(i, j + 1);
            const float hf = (hd + ht) * 0.5f;
            if (hf <= hmin || nearly_dry_side_higher(hd, hsd, ht, hst, hmin2)) {
                f.veta_new(i, j) = 0.0f;
                continue;
            }
            const float v = f.veta_new(i, j);
            const float ubar = (f.uxi_new(i, j) + f.uxi_new(i - 1, j) + f.uxi_new(i, j + 1) +
                                f.uxi_new(i - 1, j + 1)) *
                               0.25f;
            const float ub = (f.ux_c(i, j) + f.ux_c(i, j + 1)) * 0.5f;
            const float vb = (f.uy_c(i, j) + f.uy_c(i, j + 1)) * 0.5f;
            const float w = std::sqrt(ub * ub + vb * vb);

            float s_eta = (hst - hsd) / deta;
            if (grid.obst(i, j) == 1 || grid.obst(i, j + 1) == 1 ||
                bed_step_blocks(eta(i, j), hd, hsd, eta(i, j + 1), ht, hst, hmin2))
                s_eta = 0.0f;

            // Central in ξ over the ghost columns at i = 1 and i = nx.
            const float s_xi =
                (h(i + 1, j + 1) <= hmin || h(i + 1, j) <= hmin || h(i - 1, j + 1) <= hmin ||
                 h(i - 1, j) <= hmin)
                    ? 0.0f
                    : (hs(i + 1, j + 1) + hs(i + 1, j) - hs(i - 1, j + 1) - hs(i - 1, j)) / four_dxi;

            float vn = momentum_update(f.veta(i, j), dt, g, geo.quad_coef[3](i, j),
                                       geo.quad_coef[4](i, j), geo.quad_coef[5](i, j), ubar, v, v,
                                       grid.manning_v(i, j), w, hf, geo.grad_coef[2](i, j),
                                       geo.grad_coef[3](i, j), s_xi, s_eta);
            if (hd <= hmin2) vn = std::min(vn, 0.0f);
            if (ht <= hmin2) vn = std::max(vn, 0.0f);
            f.veta_new(i, j) = vn;
        }
    }
}

// Face discharges and fluxes along ξ, cross-section discharges Q(1..nx−1);
// returns their mean Qm.
float xi_discharges(const RunConditions& rc, const Geometry& geo, FlowState& f) {
    const int nx = rc.nx, ny = rc.ny;
    for (int i = 1; i <= nx - 1; ++i) f.Q(i) = 0.0f;
    for (int j = 1; j <= ny; ++j) {
        for (int i = 1; i <= nx - 1; ++i) {
            const float u = f.uxi_new(i, j);
            const float hsum = f.h(i, j) + f.h(i + 1, j);
            const float q = u / geo.rxi_u(i, j) * hsum * 0.5f * geo.dn(i, j);
            f.qface_u(i, j) = q;
            f.flux_u(i, j) = u * hsum / (geo.sj(i, j) + geo.sj(i + 1, j));
            f.Q(i) += q;  // summed over j in ascending order for each i
        }
    }
    float sum = 0.0f;
    for (int i = 1; i <= nx - 1; ++i) sum += f.Q(i);
    return sum / static_cast<float>(nx - 1);
}

// Periodic mode: copy the end lines, then scale the forward-flowing faces of lines
// 0 and 1 towards the prescribed discharge. A line without positive net discharge
// has no meaningful factor and is left as copied.
void periodic_end_discharges(const RunConditions& rc, float ratio, float q_target, FlowState& f) {
    const int nx = rc.nx, ny = rc.ny;
    copy_periodic_columns(f.Q, nx);
    copy_periodic_columns(f.qface_u, nx, 1, ny);
    copy_periodic_columns(f.flux_u, nx, 1, ny);
    const float target = ratio * q_target;
    for (int i = 0; i <= 1; ++i) {
        if (!(f.Q(i) > 0.0f)) continue;
        const float factor = std::max(target / f.Q(i), 0.0f);
        float sum = 0.0f;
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

// Free outflow: the downstream section passes on the last interior line, outflow only.
void outflow_end_discharges(const RunConditions& rc, FlowState& f) {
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
    f.Q(nx) = f.Q(nx - 1);
}

// Face fluxes and discharges along η, transported with the grid motion of the face's
// two end nodes. Bank faces are never written.
void eta_fluxes(const RunConditions& rc, const Geometry& geo, const GridField& eta_t,
                FlowState& f) {
    const int nx = rc.nx, ny = rc.ny;
    for (int j = 1; j <= ny - 1; ++j) {
        for (int i = 1; i <= nx - 1; ++i) {
            const float ve = f.veta_new(i, j) + (eta_t(i, j) + eta_t(i - 1, j)) * 0.5f;
            const float hsum = f.h(i, j) + f.h(i, j + 1);
            f.flux_v(i, j) = ve * hsum / (geo.sj(i, j) + geo.sj(i, j + 1));
            f.qface_v(i, j) = ve / geo.ret_v(i, j) * hsum * 0.5f * geo.ds(i, j);
        }
    }
}

// Continuity over cells i = 1..nx−1 (outer), j = 1..ny (inner); returns the summed
// surface change of the wet cells.
float continuity(const RunConditions& rc, const GridFields& grid, const Geometry& geo, float alh,
                 const GridField& eta, FlowState& f) {
    const int nx = rc.nx, ny = rc.ny;
    const float hmin = rc.hmin, dt = rc.dt, dxi = rc.dxi, deta = rc.deta;
    const float keep = 1.0f - alh;
    float e = 0.0f;
    for (int i = 1; i <= nx - 1; ++i) {
        for (int j = 1; j <= ny; ++j) {
            if (grid.obst(i, j) == 1) continue;
            const float div = (f.flux_v(i, j) - f.flux_v(i, j - 1)) / deta +
                              (f.flux_u(i, j) - f.flux_u(i - 1, j)) / dxi;
            const float hc = f.hs_old(i, j) - dt * geo.sj(i, j) * div;
            const float hs_prev = f.hs(i, j);
            if (f.h(i, j) > hmin) e += std::fabs(hc - hs_prev);
            float hn = alh * hc + keep * hs_prev - eta(i, j);
            if (hn > hmin) {
                f.h(i, j) = hn;
            } else {
                hn = hmin;
                f.h(i, j) = hmin;
                // A cell at the dry floor may only receive water.
                f.uxi_new(i, j) = std::min(f.uxi_new(i, j), 0.0f);
                f.uxi_new(i - 1, j) = std::max(f.uxi_new(i - 1, j), 0.0f);
                f.veta_new(i, j) = std::min(f.veta_new(i, j), 0.0f);
                f.veta_new(i, j - 1) = std::max(f.veta_new(i, j - 1), 0.0f);
            }
            f.hs(i, j) = hn + eta(i, j);
        }
    }
    return e;
}

}  // namespace

WaterSurfaceResult iterate_water_surface(float tol, float alh, float q_target,
                                         const RunConditions& rc, const GridFields& grid,
                                         const Geometry& geo, const GridField& eta,
                                         const GridField& eta_t, FlowState& flow) {
    WaterSurfaceResult res;
    if (rc.lmax < 1) {
        res.iters = 1;
        return res;
    }
    for (int m = 1; m <= rc.lmax; ++m) {
        face_to_cell_velocity(rc, flow.uxi_new, flow.veta_new, flow.uxi_c, flow.veta_c, flow.h);
        cell_cartesian_velocity(rc, geo, flow.uxi_c, flow.veta_c, flow.ux_c, flow.uy_c);

        xi_momentum(rc, grid, geo, eta, flow);
        eta_momentum(rc, grid, geo, eta, flow);
        bound_u(rc, grid, flow.uxi_new);
        bound_v(rc, grid, flow.veta_new);

        const float qm = xi_discharges(rc, geo, flow);
        const float ratio = qm > 0.0f ? q_target / qm : 0.0f;
        res.q_report = flow.Q(1);
        if (rc.jrep == 1) {
            periodic_end_discharges(rc, ratio, q_target, flow);
            res.q_report = flow.Q(0);
        } else {
            outflow_end_discharges(rc, flow);
        }

        eta_fluxes(rc, geo, eta_t, flow);
        res.err = continuity(rc, grid, geo, alh, eta, flow);
        if (res.err < tol) {
            res.iters = m;
            return res;
        }
        // A diverged surface never meets the tolerance: stop at once (err not finite).
        if (!std::isfinite(res.err)) break;
    }
    res.iters = rc.lmax + 1;
    return res;
}

}  // namespace alluvia
