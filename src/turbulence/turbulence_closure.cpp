#include "turbulence/turbulence_closure.hpp"

#include <cmath>

#include "common/parallel.hpp"
#include "common/row_view.hpp"
#include "common/wet_dry.hpp"

namespace alluvia {

namespace {

constexpr real kKarmanSixth = real(0.06666667);  // κ/6, the zero-equation coefficient

}  // namespace

real zero_equation_viscosity(real ustar, real h, real re, real nu) {
    const real turbulent = ustar * kKarmanSixth * h;
    return re > kTurbulentReynolds ? turbulent : nu;
}

// Both layers' values are formed and selected, so row loops vectorise.
WallValues keps_wall_value(real yplus, real ustar, real wall_dist, real cmu) {
    const bool log_layer = (yplus > kLogLayerStart) & (yplus <= kLogLayerEnd);
    const real u = std::fabs(ustar);
    const real k = ustar * ustar / std::sqrt(cmu);
    const real eps = u * u * u / kKarman / wall_dist;
    return {yplus <= kLogLayerEnd, log_layer ? k : 0.0f, log_layer ? eps : 0.0f};
}

real k_source_value(real k, real eps, real pk, real pkv, real dt) {
    const real implicit = (k + dt * (pk + pkv)) / (1.0f + dt * eps / k);
    return k > 0.0f ? implicit : k + dt * (pk + pkv - eps);
}

real eps_source_value(real k, real eps, real pk, real pev, real dt, real c1e, real c2e) {
    return (eps + dt * (c1e * eps / k * pk + pev)) / (1.0f + dt * c2e * eps / k);
}

namespace {

// Node value of an eddy viscosity on row j: mean of the four surrounding cells, 0
// at obstacle corners.
ALLUVIA_MULTIVERSION
void viscosity_to_nodes_row(const RunConditions& rc, const GridFields& grid, const GridField& cell,
                            GridField& node, int j) {
    const int nx = rc.nx;
    const real *c = &cell(0, j), *cn = &cell(0, j + 1);
    const std::int32_t* on = &grid.obst_node(0, j);
    real* out = &node(0, j);
#pragma omp simd
    for (int i = 1; i <= nx - 1; ++i) {
        const real mean = (c[i] + c[i + 1] + cn[i] + cn[i + 1]) / 4.0f;
        out[i] = on[i] == 0 ? mean : 0.0f;
    }
}

// The outer node lines are never written.
void viscosity_to_nodes(const RunConditions& rc, const GridFields& grid, const GridField& cell,
                        GridField& node) {
    parallel_rows(rc, 1, rc.ny - 1, [&](int j) { viscosity_to_nodes_row(rc, grid, cell, node, j); });
}

// A cell with a speed and a depth carries bed shear.
inline bool sheared(real vt, real h, WetDry wd) {
    return (std::fabs(vt) >= kSlowestFlow) & wd.reaches_floor(h);
}

// Bed shear of row j. h^(1/3) is a libm call, so it runs in a plain loop between
// the two vectorised ones. re_c keeps its value where there is no shear.
ALLUVIA_MULTIVERSION
void bed_shear_row(const RunConditions& rc, const GridFields& grid, const FlowState& flow,
                   Turbulence& turb, int j) {
    const int nx = rc.nx;
    const WetDry wd(rc);
    const real nu = rc.nu, g = rc.g, spec = rc.spec, diam = rc.diam;
    const real ds = diam * spec;
    const real *ux = &flow.ux_c(0, j), *uy = &flow.uy_c(0, j), *h = &flow.h(0, j);
    const real* mn = &grid.manning(0, j);
    real *vt = &turb.vt(0, j), *taus = &turb.taus(0, j), *re = &turb.re_c(0, j),
          *ustar = &turb.ustar(0, j);
    ALLUVIA_ROW_SCRATCH(real, c, rc.nx + 2);  // h^(1/3) of the sheared cells
#pragma omp simd
    for (int i = 1; i <= nx; ++i) vt[i] = std::sqrt(ux[i] * ux[i] + uy[i] * uy[i]);
    for (int i = 1; i <= nx; ++i) c[i] = sheared(vt[i], h[i], wd) ? std::cbrt(h[i]) : 1.0f;
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        const bool on = sheared(vt[i], h[i], wd);
        const real v = vt[i], n = mn[i];
        const real t = v * v * n * n / (ds * c[i]);
        taus[i] = on ? t : 0.0f;
        re[i] = on ? h[i] * v / nu : re[i];
        ustar[i] = on ? std::sqrt(t * spec * diam * g) : 0.0f;
    }
}

ALLUVIA_MULTIVERSION
void wall_units_row(const RunConditions& rc, const Channel& ch, Turbulence& turb, int j) {
    const int nx = rc.nx;
    const real nu = rc.nu;
    const real *wd = &ch.wall_dist(0, j), *us = &turb.ustar(0, j);
    real* yp = &turb.yplus(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) yp[i] = wd[i] * us[i] / nu;
}

// Strain rate and production of row j, cells 2..nx−1; none in a dry cell or one
// touching an obstacle corner.
ALLUVIA_MULTIVERSION
void turbulence_sources_row(const RunConditions& rc, const GridFields& grid, const Geometry& geo,
                            const FlowState& flow, Turbulence& turb, int j) {
    const int nx = rc.nx;
    const WetDry wd(rc);
    const real dxi = rc.dxi, deta = rc.deta, phi0 = rc.phi0, cew = rc.cew;
    // U at the u-faces and V at the v-faces around cell (i, j): U.c[i−1], U.c[i] its
    // sides, V.s[i], V.c[i] its lower and upper faces.
    const Rows3 U{flow.uxi, j}, V{flow.veta, j}, ret_v{geo.ret_v, j};
    const real* ru_c = &geo.rxi_u(0, j);
    const Rows3Of<std::int32_t> on{grid.obst_node, j};
    const real *h = &flow.h(0, j), *us_ = &turb.ustar(0, j), *nut = &turb.nut_c(0, j);
    real *s2_ = &turb.strain2(0, j), *pk = &turb.pk(0, j), *pkv = &turb.pkv(0, j),
          *pev = &turb.pev(0, j);
#pragma omp simd
    for (int i = 2; i <= nx - 1; ++i) {
        const real hc = h[i];
        const bool none = wd.is_dry(hc) | (on.c[i] == 1) | (on.c[i - 1] == 1) | (on.s[i] == 1) |
                          (on.s[i - 1] == 1);
        const real rv = ret_v.c[i] + ret_v.s[i];
        const real ru = ru_c[i] + ru_c[i - 1];
        const real a = (U.c[i] - U.c[i - 1]) / dxi;
        const real b = (V.c[i] - V.s[i]) / deta;
        const real c = ((U.n[i] + U.n[i - 1]) * 0.5f - (U.s[i] + U.s[i - 1]) * 0.5f) * (rv / ru) /
                        (2.0f * deta);
        const real d = (ru / rv) *
                       ((V.c[i + 1] + V.s[i + 1]) * 0.5f - (V.c[i - 1] + V.s[i - 1]) * 0.5f) /
                       (2.0f * dxi);
        const real s2 = 2.0f * (a * a + b * b) + (c + d) * (c + d);
        const real us = us_[i], au = std::fabs(us);
        s2_[i] = none ? 0.0f : s2;
        pk[i] = none ? 0.0f : nut[i] * s2;
        pkv[i] = none ? 0.0f : au * au * au * phi0 / hc;
        pev[i] = none ? 0.0f : us * us * us * us * cew / (hc * hc);
    }
}

// Eddy viscosity of a cell: 0 in an obstacle or a dry cell.
inline bool no_viscosity(std::int32_t obst, real h, WetDry wd) {
    return (obst == 1) | wd.is_below_floor(h);
}

ALLUVIA_MULTIVERSION
void zero_eq_row(const RunConditions& rc, const GridFields& grid, const GridField& h,
                 const Turbulence& turb, GridField& cell_out, int j) {
    const int nx = rc.nx;
    const WetDry wd(rc);
    const real nu = rc.nu;
    const real *hc = &h(0, j), *us = &turb.ustar(0, j), *re = &turb.re_c(0, j);
    const std::int32_t* ob = &grid.obst(0, j);
    real* out = &cell_out(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        const real nut = zero_equation_viscosity(us[i], hc[i], re[i], nu);
        out[i] = no_viscosity(ob[i], hc[i], wd) ? 0.0f : nut;
    }
}

// k-ε viscosity of row j: ν in laminar flow and in the viscous layer, the wall
// function κ·y⁺·ν in the logarithmic layer, cmu·k²/ε beyond it. There the
// turbulence length scale cmu^¾·k^{3/2}/ε is held within the depth: where ε has
// all but vanished beside some k (the bank rows, which have no production) the
// ratio would otherwise jump by orders of magnitude and the explicit diffusion
// with it.
ALLUVIA_MULTIVERSION
void keps_viscosity_row(const RunConditions& rc, const GridFields& grid, const GridField& h,
                        const Turbulence& turb, GridField& cell_out, int j) {
    const int nx = rc.nx;
    const WetDry wd(rc);
    const real nu = rc.nu, cmu = rc.cmu;
    const real cmu_quarter = std::sqrt(std::sqrt(cmu));
    const real *hc = &h(0, j), *re = &turb.re_c(0, j), *yplus = &turb.yplus(0, j);
    const real *kf = &turb.k.f(0, j), *ef = &turb.eps.f(0, j);
    const std::int32_t* ob = &grid.obst(0, j);
    real* out = &cell_out(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        const real yp = yplus[i], k = kf[i], e = ef[i];
        const bool turbulent = (re[i] > kTurbulentReynolds) & (yp > kLogLayerStart);
        const real wall = yp * nu * kKarman;
        const real ratio = cmu * k * k / e;
        const real depth_scale = cmu_quarter * std::sqrt(k) * hc[i];  // length scale h
        const real outer = (e > 0.0f) & (k > 0.0f) ? fmin_select(ratio, depth_scale) : 0.0f;
        const real nut = turbulent ? (yp <= kLogLayerEnd ? wall : outer) : nu;
        out[i] = no_viscosity(ob[i], hc[i], wd) ? 0.0f : nut;
    }
}

// Source steps of k and ε on row j, from the start-of-step values of both; no
// turbulence in a dry cell or an obstacle, and no ε where there is no k.
ALLUVIA_MULTIVERSION
void keps_source_row(const RunConditions& rc, const GridFields& grid, const GridField& h,
                     Turbulence& turb, int j) {
    const int nx = rc.nx;
    const WetDry wd(rc);
    const real dt = rc.dt, c1e = rc.c1e, c2e = rc.c2e;
    const real *hc = &h(0, j), *kf = &turb.k.f(0, j), *ef = &turb.eps.f(0, j);
    const real *pk = &turb.pk(0, j), *pkv = &turb.pkv(0, j), *pev = &turb.pev(0, j);
    const std::int32_t* ob = &grid.obst(0, j);
    real *kn = &turb.k.f_new(0, j), *en = &turb.eps.f_new(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        const real k = kf[i], e = ef[i];
        const bool dry = wd.is_dry(hc[i]);
        const real k_next = k_source_value(k, e, pk[i], pkv[i], dt);
        const real e_next = eps_source_value(k, e, pk[i], pev[i], dt, c1e, c2e);
        kn[i] = (dry | (ob[i] != 0)) ? 0.0f : k_next;
        en[i] = (dry | (k <= 0.0f) | (ob[i] == 1)) ? 0.0f : e_next;
    }
}

ALLUVIA_MULTIVERSION
void keps_wall_row(const RunConditions& rc, const Channel& ch, Turbulence& turb, int j) {
    const int nx = rc.nx;
    const real cmu = rc.cmu;
    const real *yp = &turb.yplus(0, j), *us = &turb.ustar(0, j), *wd = &ch.wall_dist(0, j);
    real *kn = &turb.k.f_new(0, j), *en = &turb.eps.f_new(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        const WallValues w = keps_wall_value(yp[i], us[i], wd[i], cmu);
        kn[i] = w.applies ? w.k : kn[i];
        en[i] = w.applies ? w.eps : en[i];
    }
}

}  // namespace

void bed_shear(const RunConditions& rc, const GridFields& grid, const FlowState& flow,
               Turbulence& turb) {
    parallel_rows(rc, 1, rc.ny, [&](int j) { bed_shear_row(rc, grid, flow, turb, j); });
}

void wall_units(const RunConditions& rc, const Channel& ch, Turbulence& turb) {
    parallel_rows(rc, 1, rc.ny, [&](int j) { wall_units_row(rc, ch, turb, j); });
}

void turbulence_sources(const RunConditions& rc, const GridFields& grid, const Geometry& geo,
                        const FlowState& flow, Turbulence& turb) {
    parallel_rows(rc, 2, rc.ny - 1, [&](int j) { turbulence_sources_row(rc, grid, geo, flow, turb, j); });
}

void eddy_viscosity_zero_eq(const RunConditions& rc, const GridFields& grid, const GridField& h,
                            const Turbulence& turb, GridField& cell_out, GridField& node_out) {
    parallel_rows(rc, 1, rc.ny, [&](int j) { zero_eq_row(rc, grid, h, turb, cell_out, j); });
    viscosity_to_nodes(rc, grid, cell_out, node_out);
}

void eddy_viscosity_keps(const RunConditions& rc, const GridFields& grid, const GridField& h,
                         const Turbulence& turb, GridField& cell_out, GridField& node_out) {
    parallel_rows(rc, 1, rc.ny, [&](int j) { keps_viscosity_row(rc, grid, h, turb, cell_out, j); });
    viscosity_to_nodes(rc, grid, cell_out, node_out);
}

void keps_source_step(const RunConditions& rc, const GridFields& grid, const GridField& h,
                      Turbulence& turb) {
    parallel_rows(rc, 1, rc.ny, [&](int j) { keps_source_row(rc, grid, h, turb, j); });
}

void keps_wall_values(const RunConditions& rc, const Channel& ch, Turbulence& turb) {
    parallel_rows(rc, 1, rc.ny, [&](int j) { keps_wall_row(rc, ch, turb, j); });
}

}  // namespace alluvia
