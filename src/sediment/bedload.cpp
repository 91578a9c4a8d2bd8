#include "sediment/bedload.hpp"

#include <cmath>

#include "common/ghost_fill.hpp"
#include "common/grid_index.hpp"
#include "common/parallel.hpp"
#include "common/power.hpp"
#include "common/wet_dry.hpp"

namespace alluvia {

namespace {

constexpr real kFaceLow = real(1.0e-5);  // smallest face speed and Shields number

// Rate with both sides of the threshold computed and one selected, so that a row
// loop stays branch-free (the discarded side may be NaN).
inline real ashida_michiue_select(real taus, real tsc, real sgd3) {
    const real r = tsc / taus;
    const real q = 17.0f * taus * std::sqrt(taus) * (1.0f - r) * (1.0f - std::sqrt(r)) * sgd3;
    return tsc < taus ? q : 0.0f;
}

// Curvature on the cells of row j. Derivatives are central inside and one-sided
// at the first and last cell of each line, where the neighbour outside holds no
// velocity; along ξ the stencil is chosen per cell by selects.
ALLUVIA_MULTIVERSION
void curvature_row(const RunConditions& rc, const Geometry& geo, const GridField& ux,
                   const GridField& uy, GridField& curv, int j) {
    const int nx = rc.nx, ny = rc.ny;
    const real dxi = rc.dxi, two_dxi = 2.0f * rc.dxi;
    // Across: the bank rows are one-sided (j = ny first, as for ny = 1).
    const int jn = j == ny ? ny : j + 1;
    const int js = j == ny ? ny - 1 : (j == 1 ? 1 : j - 1);
    const real et_div = (j == ny || j == 1) ? rc.deta : 2.0f * rc.deta;
    const bool flat = nx < 2 || ny < 2;
    const real *u_ = &ux(0, j), *un = &ux(0, jn), *us = &ux(0, js);
    const real *v_ = &uy(0, j), *vn = &uy(0, jn), *vs = &uy(0, js);
    const real *xix = &geo.xi_x(0, j), *xiy = &geo.xi_y(0, j);
    const real *etx = &geo.et_x(0, j), *ety = &geo.et_y(0, j);
    real* c = &curv(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        const bool first = i == 1, last = i == nx;
        const real xi_div = first | last ? dxi : two_dxi;
        const real u = u_[i], v = v_[i];
        const real V = std::sqrt(u * u + v * v);
        const real ue = u_[i + 1], uw = u_[i - 1], ve = v_[i + 1], vw = v_[i - 1];
        const real u_xi = ((last ? u : ue) - (first ? u : uw)) / xi_div;
        const real v_xi = ((last ? v : ve) - (first ? v : vw)) / xi_div;
        const real u_et = (un[i] - us[i]) / et_div, v_et = (vn[i] - vs[i]) / et_div;
        const real du_dx = u_xi * xix[i] + u_et * etx[i];
        const real du_dy = u_xi * xiy[i] + u_et * ety[i];
        const real dv_dx = v_xi * xix[i] + v_et * etx[i];
        const real dv_dy = v_xi * xiy[i] + v_et * ety[i];
        const real k = (u * v * (dv_dy - du_dx) + u * u * dv_dx - v * v * du_dy) / (V * V * V);
        c[i] = !(V > kFaceLow) | flat ? 0.0f : k;
    }
}

// The constants of the cell rates: the factor of the secondary velocity, whether
// it follows the curvature at once (no adaptation), and √(s·g·d³) of the rate.
struct CellRateTerms {
    real sec_coef;
    bool instant;
    real sgd3;
};

// Rate and near-bed velocity along the grid lines on the cells of row j.
ALLUVIA_MULTIVERSION
void bedload_cell_row(const RunConditions& rc, const Geometry& geo, const FlowState& flow,
                      const Turbulence& turb, const CellRateTerms& terms, Sediment& sed, int j) {
    const int nx = rc.nx;
    const real sec_coef = terms.sec_coef, sgd3 = terms.sgd3;
    const bool instant = terms.instant;
    const WetDry wd(rc);
    const real tsc = rc.tsc;
    const real *vt = &turb.vt(0, j), *taus = &turb.taus(0, j), *h = &flow.h(0, j);
    const real *uxc = &flow.ux_c(0, j), *uyc = &flow.uy_c(0, j);
    // Secondary velocity: from the spiral-flow intensity, or at once from the curvature.
    ALLUVIA_ROW_SCRATCH(real, vsr, rc.nx + 2);
    if (instant) {
        const real* k = &sed.curv(0, j);
#pragma omp simd
        for (int i = 1; i <= nx; ++i) vsr[i] = sec_coef * h[i] * vt[i] * k[i];
    } else {
        const real* intensity = &sed.sec.f(0, j);
#pragma omp simd
        for (int i = 1; i <= nx; ++i) vsr[i] = sec_coef * intensity[i];
    }
    const real *xix = &geo.xi_x(0, j), *xiy = &geo.xi_y(0, j);
    const real *etx = &geo.et_x(0, j), *ety = &geo.et_y(0, j);
    const real *rxi = &geo.rxi(0, j), *rxi_s = &geo.rxi(0, j - 1), *ret = &geo.ret(0, j);
    real *qb = &sed.qb(0, j), *ubxi = &sed.ubxi(0, j), *vbet = &sed.vbet(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        const real v = vt[i];
        const bool still = (std::fabs(v) < kSlowestFlow) | wd.is_below_floor(h[i]);
        const real eu = uxc[i] / v, ev = uyc[i] / v;
        const real vs = vsr[i];
        const real xx = xix[i], xy = xiy[i];
        const real ex = etx[i], ey = ety[i];
        const real ub = 2.0f * ((xx * eu + xy * ev) * v + (xy * eu - xx * ev) * vs) /
                         (rxi[i] + rxi_s[i]);
        const real vb = 2.0f * ((ex * eu + ey * ev) * v + (ey * eu - ex * ev) * vs) /
                         (ret[i] + ret[i - 1]);
        const real rate = ashida_michiue_select(taus[i], tsc, sgd3);
        qb[i] = still ? 0.0f : rate;
        ubxi[i] = still ? 0.0f : ub;
        vbet[i] = still ? 0.0f : vb;
    }
}

// Row pointers of the cell values a face flux reads.
struct FluxRows {
    const real *taus, *vt, *qb, *ub, *cos_xe, *h;
};

FluxRows flux_rows(const Geometry& geo, const FlowState& flow, const Turbulence& turb,
                   const Sediment& sed, const GridField& ub, int j) {
    return {&turb.taus(0, j), &turb.vt(0, j), &sed.qb(0, j), &ub(0, j), &geo.cos_xe(0, j),
            &flow.h(0, j)};
}

// Bed-slope (gravity) factor of the bedload direction, 1/f(θ), on the faces
// first..last of a row (cells a at i and b at i + db_i of row b), θ and h the face
// means: slope_coef/√θ, or, with Talmon et al. (1995), 1/(9·(d/h)^0.3·√θ). The
// choice is made outside the loops, which stay branch-free.
struct Gravity {
    bool talmon;
    real slope_coef;
};
// Always inlined (as face_flux): a call keeps the face loops scalar.
[[gnu::always_inline]] inline void face_gravity(const Gravity& g, real diam, const FluxRows& a,
                                                const FluxRows& b, int db_i, int first, int last,
                                                real* pull) {
    const real slope_coef = g.slope_coef;
    if (!g.talmon) {
#pragma omp simd
        for (int i = first; i <= last; ++i)
            pull[i] = slope_coef / std::sqrt((a.taus[i] + b.taus[i + db_i]) * 0.5f);
        return;
    }
    ALLUVIA_ROW_SCRATCH(real, ratio, last + 1);
    ALLUVIA_ROW_SCRATCH(real, dh_03, last + 1);
#pragma omp simd
    for (int i = first; i <= last; ++i) ratio[i] = diam / ((a.h[i] + b.h[i + db_i]) * 0.5f);
    power_row(ratio, dh_03, first, last, real(0.3));
#pragma omp simd
    for (int i = first; i <= last; ++i)
        pull[i] = 1.0f / (9.0f * dh_03[i] * std::sqrt((a.taus[i] + b.taus[i + db_i]) * 0.5f));
}

// A face's own terms: its scale factors normal to it and across it, and the bed
// slopes normal to it (along the flux) and across.
struct FaceTerms {
    real scale, cross_scale;
    real s_along, s_across;
};

// Flux of one face from the means of its two cells a (index ia of row a) and b:
// the rate along the near-bed direction less the downslope pull of the bed slopes,
// with the face's own scale factor. Branch-free, for the face row loops.
[[gnu::always_inline]] inline real face_flux(const FluxRows& a, int ia, const FluxRows& b, int ib,
                                             const FaceTerms& t, real pull, WetDry wd) {
    const real scale = t.scale, cross_scale = t.cross_scale, s_along = t.s_along,
               s_across = t.s_across;
    const real tf = (a.taus[ia] + b.taus[ib]) * 0.5f;
    const real vtf = (a.vt[ia] + b.vt[ib]) * 0.5f;
    const real qbf = (a.qb[ia] + b.qb[ib]) * 0.5f;
    const real ubf = (a.ub[ia] + b.ub[ib]) * 0.5f;
    const real cf = (a.cos_xe[ia] + b.cos_xe[ib]) * 0.5f;
    const real ratio = vtf >= kFaceLow ? ubf / vtf : 0.0f;
    real q = qbf * scale *
              (ratio - pull * (scale * s_along + cross_scale * cf * s_across));
    // No bedload out of a dry cell.
    q = wd.is_dry(a.h[ia]) & (q > 0.0f) ? 0.0f : q;
    q = wd.is_dry(b.h[ib]) & (q < 0.0f) ? 0.0f : q;
    return tf < kFaceLow ? 0.0f : q;
}

// u-faces i = 1..nx−1 of row j, between cells (i, j) and (i+1, j).
ALLUVIA_MULTIVERSION
void bedload_u_face_row(const RunConditions& rc, const Geometry& geo, const FlowState& flow,
                        const Turbulence& turb, const GridField& eta, const Gravity& gravity,
                        Sediment& sed, int j) {
    const int nx = rc.nx, ny = rc.ny;
    const WetDry wd(rc);
    const real dxi = rc.dxi;
    // Slope across: central inside, one-sided in the bank rows, none on a single row.
    const bool inner = j > 1 && j < ny;
    const int jn = inner ? j + 1 : (j == 1 ? 2 : ny);
    const int js = inner ? j - 1 : (j == 1 ? 1 : ny - 1);
    const real et_div = inner ? 4.0f * rc.deta : 2.0f * rc.deta;
    const bool flat = ny < 2;
    const real *e = &eta(0, j), *en = &eta(0, jn), *es = &eta(0, js);
    const real *rxi_u = &geo.rxi_u(0, j), *ret = &geo.ret(0, j);
    const FluxRows c = flux_rows(geo, flow, turb, sed, sed.ubxi, j);
    real* q = &sed.qbxi(0, j);
    ALLUVIA_ROW_SCRATCH(real, pull, rc.nx + 2);
    face_gravity(gravity, rc.diam, c, c, 1, 1, nx - 1, pull);
#pragma omp simd
    for (int i = 1; i <= nx - 1; ++i) {
        const real s_xi = (e[i + 1] - e[i]) / dxi;
        const real s_et = flat ? 0.0f : (en[i + 1] + en[i] - es[i + 1] - es[i]) / et_div;
        q[i] = face_flux(c, i, c, i + 1,
                         {.scale = rxi_u[i], .cross_scale = ret[i], .s_along = s_xi, .s_across = s_et},
                         pull[i], wd);
    }
}

// v-faces i = 2..nx−1 of row j, between cells (i, j) and (i, j+1).
ALLUVIA_MULTIVERSION
void bedload_v_face_row(const RunConditions& rc, const Geometry& geo, const FlowState& flow,
                        const Turbulence& turb, const GridField& eta, const Gravity& gravity,
                        Sediment& sed, int j) {
    const int nx = rc.nx;
    const WetDry wd(rc);
    const real deta = rc.deta, four_dxi = 4.0f * rc.dxi;
    const real *e = &eta(0, j), *en = &eta(0, j + 1);
    const real *ret_v = &geo.ret_v(0, j), *rxi = &geo.rxi(0, j);
    const FluxRows c = flux_rows(geo, flow, turb, sed, sed.vbet, j);
    const FluxRows n = flux_rows(geo, flow, turb, sed, sed.vbet, j + 1);
    real* q = &sed.qbet(0, j);
    ALLUVIA_ROW_SCRATCH(real, pull, rc.nx + 2);
    face_gravity(gravity, rc.diam, c, n, 0, 2, nx - 1, pull);
#pragma omp simd
    for (int i = 2; i <= nx - 1; ++i) {
        const real s_et = (en[i] - e[i]) / deta;
        const real s_xi = (en[i + 1] + e[i + 1] - e[i - 1] - en[i - 1]) / four_dxi;
        q[i] = face_flux(c, i, n, i,
                         {.scale = ret_v[i], .cross_scale = rxi[i], .s_along = s_et, .s_across = s_xi},
                         pull[i], wd);
    }
}

}  // namespace

real ashida_michiue_rate(real taus, real tsc, real sgd3) {
    return ashida_michiue_select(taus, tsc, sgd3);
}

void streamline_curvature(const RunConditions& rc, const Geometry& geo, const GridField& ux,
                          const GridField& uy, GridField& curv) {
    parallel_rows(rc, 1, rc.ny, [&](int j) { curvature_row(rc, geo, ux, uy, curv, j); });
    if (rc.jrep == 1) copy_periodic_columns(curv, rc.nx, 1, rc.ny);
}

void bedload_flux(const RunConditions& rc, const Geometry& geo, const FlowState& flow,
                  const Turbulence& turb, const GridField& eta, real sec_coef, real slope_coef,
                  Sediment& sed) {
    const int nx = rc.nx, ny = rc.ny;
    const real sgd3 = std::sqrt(rc.spec * rc.g * rc.diam * rc.diam * rc.diam);

    const bool instant = rc.sec_adapt == 0.0f;
    const Gravity gravity{rc.j_gravity == 1, slope_coef};
    parallel_rows(rc, 1, ny, [&](int j) {
        bedload_cell_row(rc, geo, flow, turb, {sec_coef, instant, sgd3}, sed, j);
    });

    parallel_rows(rc, 1, ny,
                  [&](int j) { bedload_u_face_row(rc, geo, flow, turb, eta, gravity, sed, j); });
    if (rc.jrep == 1) {
        copy_periodic_columns(sed.qbxi, nx, 1, ny);
    } else {
        copy_line_end_columns(sed.qbxi, nx, cell_rows(ny));
    }

    // The bank faces carry none.
    parallel_rows(rc, 1, ny - 1,
                  [&](int j) { bedload_v_face_row(rc, geo, flow, turb, eta, gravity, sed, j); });
    if (rc.jrep == 1) {
        copy_periodic_columns(sed.qbet, nx, 0, ny);
    } else {
        // The end columns of the faces computed on 2..nx−1.
        copy_column(sed.qbet, 1, 2, node_rows(ny));
        copy_outflow_column(sed.qbet, nx, node_rows(ny));
    }
}

}  // namespace alluvia
