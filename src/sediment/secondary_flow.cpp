#include "sediment/secondary_flow.hpp"

#include <cmath>

#include "common/field.hpp"
#include "common/parallel.hpp"
#include "common/wet_dry.hpp"
#include "flow/boundary_conditions.hpp"
#include "flow/scalar_transport.hpp"

namespace alluvia {

namespace {

// Smallest intensity kept, m/s: an intensity decaying in straight flow would
// otherwise sink into subnormal numbers, whose arithmetic is many times slower.
constexpr real kTiny = real(1.0e-10);

// dt/T = dt·vt/L = 2κ·u*·dt / (sec_adapt·h·(1 − 2α)); +∞ where L is 0, NaN where
// there is no flow (both select a factor of 0).
inline real decay_exponent(real h, real vt, real ustar, real dt, real sec_adapt) {
    const real alpha = ustar / (kKarman * vt);
    const real x = 2.0f * kKarman * ustar * dt / (sec_adapt * h * (1.0f - 2.0f * alpha));
    return alpha < 0.5f ? x : INFINITY;
}

inline bool flowing(real h, real vt, WetDry wd) { return wd.is_wet(h) & (vt >= kSlowestFlow); }

ALLUVIA_MULTIVERSION
void equilibrium_row(const RunConditions& rc, const GridField& h, const GridField& vt,
                     const GridField& curv, GridField& sec_eq, int j) {
    const int nx = rc.nx;
    const WetDry wd(rc);
    const real *hr = &h(0, j), *v = &vt(0, j), *k = &curv(0, j);
    real* e = &sec_eq(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        const real ie = hr[i] * v[i] * k[i];
        e[i] = (flowing(hr[i], v[i], wd) & !(std::fabs(ie) < kTiny)) ? ie : 0.0f;
    }
}

// I ← I_e + (I − I_e)·exp(−dt/T) on the cells of row j, from `start` into
// `relaxed`. The exponential is a libm call: a plain loop between the vectorised ones.
ALLUVIA_MULTIVERSION
void relaxation_row(const RunConditions& rc, const GridField& h, const Turbulence& turb,
                    const GridField& sec_eq, const GridField& start, GridField& relaxed,
                    int j) {
    const int nx = rc.nx;
    const WetDry wd(rc);
    const real dt = rc.dt, adapt = rc.sec_adapt;
    const real *hr = &h(0, j), *v = &turb.vt(0, j), *us = &turb.ustar(0, j);
    const real *e = &sec_eq(0, j), *a = &start(0, j);
    real* r = &relaxed(0, j);
    ALLUVIA_ROW_SCRATCH(real, x, rc.nx + 2);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) x[i] = decay_exponent(hr[i], v[i], us[i], dt, adapt);
    for (int i = 1; i <= nx; ++i)
        x[i] = flowing(hr[i], v[i], wd) && x[i] < INFINITY ? std::exp(-x[i]) : 0.0f;
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        const real relaxed_i = e[i] + (a[i] - e[i]) * x[i];
        r[i] = std::fabs(relaxed_i) < kTiny ? 0.0f : relaxed_i;
    }
}

}  // namespace

real intensity_decay(real h, real vt, real ustar, real dt, real sec_adapt) {
    if (!(h > 0.0f && vt >= kSlowestFlow)) return 0.0f;
    const real x = decay_exponent(h, vt, ustar, dt, sec_adapt);
    return x < INFINITY ? std::exp(-x) : 0.0f;
}

void equilibrium_intensity(const RunConditions& rc, const GridField& h, const GridField& vt,
                           const GridField& curv, GridField& sec_eq) {
    parallel_rows(rc, 1, rc.ny, [&](int j) { equilibrium_row(rc, h, vt, curv, sec_eq, j); });
}

void spiral_flow_step(const RunConditions& rc, const GridFields& grid, const Geometry& geo,
                      const FlowState& flow, const Turbulence& turb, Sediment& sed,
                      FlowWork& work) {
    CellScalar& s = sed.sec;
    if (sed.sec_started == 0) {
        scalar_copy(rc, sed.sec_eq, s.f);
        s.gx.fill(0.0f);
        s.gy.fill(0.0f);
        sed.sec_started = 1;
        return;
    }
    // The relaxation is the source of the step: exact over dt, whatever T is.
    parallel_rows(rc, 1, rc.ny,
                  [&](int j) { relaxation_row(rc, flow.h, turb, sed.sec_eq, s.f, s.f_new, j); });
    // The intensity is of either sign; the inflow columns carry the equilibrium of column 1.
    const GridField& eq = sed.sec_eq;
    const CellScalarRules rules{DryRule::zero, [&](GridField& f) {
                                    for (int j = 1; j <= rc.ny; ++j) f(0, j) = f(1, j) = eq(1, j);
                                }};
    transport_cell_scalar(rc, grid, geo, flow, turb.nut_c, rules, s, work);
}

}  // namespace alluvia
