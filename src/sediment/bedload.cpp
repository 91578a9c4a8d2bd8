#include "sediment/bedload.hpp"

#include <cmath>

#include "common/grid_index.hpp"
#include "common/parallel.hpp"

namespace alluvia {

namespace {

constexpr float kStill = 1.0e-8f;  // smallest speed treated as flow, m/s
constexpr float kFaceLow = 1.0e-5f;  // smallest face speed and Shields number

}  // namespace

float ashida_michiue_rate(float taus, float tsc, float sgd3) {
    if (!(tsc < taus)) return 0.0f;
    const float r = tsc / taus;
    return 17.0f * taus * std::sqrt(taus) * (1.0f - r) * (1.0f - std::sqrt(r)) * sgd3;
}

void streamline_curvature(const RunConditions& rc, const Geometry& geo, const GridField& ux,
                          const GridField& uy, GridField& curv) {
    const int nx = rc.nx, ny = rc.ny;
    const float dxi = rc.dxi, deta = rc.deta;
    // Central differences inside; one-sided at the first and last cell of each
    // line, where the neighbour outside holds no velocity.
    const auto d_xi = [&](const GridField& f, int i, int j) {
        if (i == nx) return (f(nx, j) - f(nx - 1, j)) / dxi;
        if (i == 1) return (f(2, j) - f(1, j)) / dxi;
        return (f(i + 1, j) - f(i - 1, j)) / (2.0f * dxi);
    };
    const auto d_et = [&](const GridField& f, int i, int j) {
        if (j == ny) return (f(i, ny) - f(i, ny - 1)) / deta;
        if (j == 1) return (f(i, 2) - f(i, 1)) / deta;
        return (f(i, j + 1) - f(i, j - 1)) / (2.0f * deta);
    };
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            const float u = ux(i, j), v = uy(i, j);
            const float V = std::sqrt(u * u + v * v);
            if (!(V > kFaceLow) || nx < 2 || ny < 2) {
                curv(i, j) = 0.0f;
                continue;
            }
            const float u_xi = d_xi(ux, i, j), u_et = d_et(ux, i, j);
            const float v_xi = d_xi(uy, i, j), v_et = d_et(uy, i, j);
            const float du_dx = u_xi * geo.xi_x(i, j) + u_et * geo.et_x(i, j);
            const float du_dy = u_xi * geo.xi_y(i, j) + u_et * geo.et_y(i, j);
            const float dv_dx = v_xi * geo.xi_x(i, j) + v_et * geo.et_x(i, j);
            const float dv_dy = v_xi * geo.xi_y(i, j) + v_et * geo.et_y(i, j);
            curv(i, j) = (u * v * (dv_dy - du_dx) + u * u * dv_dx - v * v * du_dy) / (V * V * V);
        }
    if (rc.jrep == 1) copy_periodic_columns(curv, nx, 1, ny);
}

void bedload_flux(const RunConditions& rc, const Geometry& geo, const FlowState& flow,
                  const Turbulence& turb, const GridField& eta, float sec_coef, float slope_coef,
                  Sediment& sed) {
    const int nx = rc.nx, ny = rc.ny;
    const float hmin = rc.hmin, dxi = rc.dxi, deta = rc.deta;
    const float sgd3 = std::sqrt(rc.spec * rc.g * rc.diam * rc.diam * rc.diam);
    const GridField& h = flow.h;
    const GridField& vt = turb.vt;
    const GridField& taus = turb.taus;

    // Cells: rate and near-bed velocity along the grid lines.
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            const float v = vt(i, j);
            if (std::fabs(v) < kStill || h(i, j) < hmin) {
                sed.qb(i, j) = sed.ubxi(i, j) = sed.vbet(i, j) = 0.0f;
                continue;
            }
            sed.qb(i, j) = ashida_michiue_rate(taus(i, j), rc.tsc, sgd3);
            const float eu = flow.ux_c(i, j) / v, ev = flow.uy_c(i, j) / v;
            const float vs = sec_coef * h(i, j) * v * sed.curv(i, j);
            const float xx = geo.xi_x(i, j), xy = geo.xi_y(i, j);
            const float ex = geo.et_x(i, j), ey = geo.et_y(i, j);
            sed.ubxi(i, j) = 2.0f * ((xx * eu + xy * ev) * v + (xy * eu - xx * ev) * vs) /
                             (geo.rxi(i, j) + geo.rxi(i, j - 1));
            sed.vbet(i, j) = 2.0f * ((ex * eu + ey * ev) * v + (ey * eu - ex * ev) * vs) /
                             (geo.ret(i, j) + geo.ret(i - 1, j));
        }

    // Flux of one face from the means of its two cells a, b: the rate along the
    // near-bed direction less the downslope pull of the bed slopes s_along (normal
    // to the face) and s_across, with the face's own scale factor.
    const auto face_flux = [&](int ia, int ja, int ib, int jb, const GridField& ub, float scale,
                               float cross_scale, float s_along, float s_across) {
        const float tf = (taus(ia, ja) + taus(ib, jb)) * 0.5f;
        if (tf < kFaceLow) return 0.0f;
        const float vtf = (vt(ia, ja) + vt(ib, jb)) * 0.5f;
        const float qbf = (sed.qb(ia, ja) + sed.qb(ib, jb)) * 0.5f;
        const float ubf = (ub(ia, ja) + ub(ib, jb)) * 0.5f;
        const float cf = (geo.cos_xe(ia, ja) + geo.cos_xe(ib, jb)) * 0.5f;
        const float ratio = vtf >= kFaceLow ? ubf / vtf : 0.0f;
        float q = qbf * scale *
                  (ratio - (slope_coef / std::sqrt(tf)) * (scale * s_along + cross_scale * cf * s_across));
        // No bedload out of a dry cell.
        if (h(ia, ja) <= hmin && q > 0.0f) q = 0.0f;
        if (h(ib, jb) <= hmin && q < 0.0f) q = 0.0f;
        return q;
    };

    // u-faces between cells (i, j) and (i+1, j).
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx - 1; ++i) {
            const float s_xi = (eta(i + 1, j) - eta(i, j)) / dxi;
            float s_et;
            if (j > 1 && j < ny)
                s_et = (eta(i + 1, j + 1) + eta(i, j + 1) - eta(i + 1, j - 1) - eta(i, j - 1)) /
                       (4.0f * deta);
            else if (j == 1)
                s_et = (eta(i + 1, 2) + eta(i, 2) - eta(i + 1, 1) - eta(i, 1)) / (2.0f * deta);
            else
                s_et = (eta(i + 1, ny) + eta(i, ny) - eta(i + 1, ny - 1) - eta(i, ny - 1)) /
                       (2.0f * deta);
            if (ny < 2) s_et = 0.0f;
            sed.qbxi(i, j) =
                face_flux(i, j, i + 1, j, sed.ubxi, geo.rxi_u(i, j), geo.ret(i, j), s_xi, s_et);
        }
    if (rc.jrep == 1) {
        copy_periodic_columns(sed.qbxi, nx, 1, ny);
    } else {
        for (int j = 1; j <= ny; ++j) {
            sed.qbxi(0, j) = sed.qbxi(1, j);
            sed.qbxi(nx, j) = sed.qbxi(nx - 1, j);
        }
    }

    // v-faces between cells (i, j) and (i, j+1); the bank faces carry none.
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= ny - 1; ++j)
        for (int i = 2; i <= nx - 1; ++i) {
            const float s_et = (eta(i, j + 1) - eta(i, j)) / deta;
            const float s_xi =
                (eta(i + 1, j + 1) + eta(i + 1, j) - eta(i - 1, j) - eta(i - 1, j + 1)) /
                (4.0f * dxi);
            sed.qbet(i, j) =
                face_flux(i, j, i, j + 1, sed.vbet, geo.ret_v(i, j), geo.rxi(i, j), s_et, s_xi);
        }
    if (rc.jrep == 1) {
        copy_periodic_columns(sed.qbet, nx, 0, ny);
    } else {
        for (int j = 0; j <= ny; ++j) {
            sed.qbet(1, j) = sed.qbet(2, j);
            sed.qbet(nx, j) = sed.qbet(nx - 1, j);
        }
    }
}

}  // namespace alluvia
