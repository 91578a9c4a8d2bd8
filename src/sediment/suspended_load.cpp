#include "sediment/suspended_load.hpp"

#include <cmath>

#include "common/exp_float.hpp"
#include "common/field.hpp"
#include "common/ghost_fill.hpp"
#include "common/parallel.hpp"
#include "common/simd_blocks.hpp"
#include "common/wet_dry.hpp"

namespace alluvia {

namespace {

constexpr real kTiny = real(1.0e-10);   // smallest concentration and pickup rate kept
constexpr real kPi = real(3.141592);
// Itakura–Kishi constants: K, α(ρs − ρ)/ρs, B* and 1/η0.
constexpr real kK = real(0.008), kAlpha = real(0.052830186), kB = real(0.143), kInvEta0 = 2.0f;
// Normal-distribution tail (Abramowitz and Stegun 26.2.16).
constexpr real kP = real(0.33267), kB1 = real(0.4361836), kB2 = -real(0.1201676), kB3 = real(0.9372980);

// The Itakura–Kishi rate in stages around its two exponentials, so that a row
// computes the call-free arithmetic in simd loops and only the calls in plain
// ones, each call made only where its value is read. The intermediates of a cell
// are formed once: a = B*/taus − 1/η0 and x = √2·|a|.
struct PickupTerms {
    real a, x;
};
inline PickupTerms pickup_terms(real taus) {
    const real a = kB / taus - kInvEta0;
    return {a, std::sqrt(2.0f) * std::fabs(a)};
}
// Arguments of e^(−x²/2) (normal tail) and e^(−a²) (entrainment).
inline real tail_exponent(PickupTerms t) { return -t.x * t.x / 2.0f; }
inline real entrain_exponent(PickupTerms t) { return -t.a * t.a; }

// p ≈ ½·erfc(a') from e^(−x²/2); e^(−a²) is read only where p ≠ 0.
inline real pickup_tail(PickupTerms terms, real e_tail) {
    const real a = terms.a, x = terms.x;
    const real t = 1.0f / (1.0f + kP * x);
    const real q = e_tail / std::sqrt(2.0f * kPi) * (kB1 * t + kB2 * t * t + kB3 * t * t * t);
    const real f = 1.0f - q;
    return a >= 0.0f ? 1.0f - f : f;
}

// The rate from p and e^(−a²), branch-free: every side is computed and the
// cut-offs select (the discarded values may be NaN, e.g. 0/0 at taus = 0).
inline real pickup_from_tail(real taus, real p, real e_entrain, real sgd, real wf) {
    real omega = (taus / kB) * e_entrain / (2.0f * std::sqrt(kPi) * p) - 1.0f + 2.0f * taus / kB;
    omega = p != 0.0f ? omega : 0.0f;
    omega = omega < kTiny ? 0.0f : omega;
    omega = taus > real(1.0e-7) ? omega : 0.0f;
    // Without entrainment the rate is −K·wf < 0, which is cut to 0.
    const real r = kK * (kAlpha * omega * sgd / std::sqrt(taus) - wf);
    return (omega == 0.0f) | (r < kTiny) ? 0.0f : r;
}

// β' from β and e^−β (the exponential only read for β ≤ 20).
inline real near_bed_ratio_of(real beta, real e) {
    return beta <= 20.0f ? beta / (1.0f - e) : beta;
}

// Pickup rate on the cells of row j.
ALLUVIA_MULTIVERSION
void pickup_row(const RunConditions& rc, const GridField& h, const Turbulence& turb, real wf,
                real sgd, Sediment& sed, int j) {
    const int nx = rc.nx;
    const WetDry wd(rc);
    const real *vt = &turb.vt(0, j), *taus = &turb.taus(0, j), *hr = &h(0, j);
    real* qsu = &sed.qsu(0, j);
    ALLUVIA_ROW_SCRATCH(real, a, rc.nx + 2);
    ALLUVIA_ROW_SCRATCH(real, x, rc.nx + 2);
    ALLUVIA_ROW_SCRATCH(real, tail, rc.nx + 2);
    ALLUVIA_ROW_SCRATCH(real, entrain, rc.nx + 2);
    ALLUVIA_ROW_SCRATCH(real, p, rc.nx + 2);
    // A cell picks up where it is wet and flowing with taus > 1e-7.
    const auto picks = [&](int i) ALLUVIA_INLINE_LAMBDA {
        return !((std::fabs(vt[i]) < kSlowestFlow) | wd.is_below_floor(hr[i])) & (taus[i] > real(1.0e-7));
    };
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        const PickupTerms t = pickup_terms(taus[i]);
        a[i] = t.a;
        x[i] = t.x;
        tail[i] = tail_exponent(t);
        entrain[i] = entrain_exponent(t);
    }
    exp_row(1, nx, tail, tail, picks, [&](int i) ALLUVIA_INLINE_LAMBDA { return tail[i]; });
#pragma omp simd
    for (int i = 1; i <= nx; ++i) p[i] = pickup_tail(PickupTerms{a[i], x[i]}, tail[i]);
    exp_row(
        1, nx, entrain, entrain,
        [&](int i) ALLUVIA_INLINE_LAMBDA { return picks(i) & (p[i] != 0.0f); },
        [&](int i) ALLUVIA_INLINE_LAMBDA { return entrain[i]; });
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        const bool still = (std::fabs(vt[i]) < kSlowestFlow) | wd.is_below_floor(hr[i]);
        const real q = pickup_from_tail(taus[i], p[i], entrain[i], sgd, wf);
        qsu[i] = still ? 0.0f : q;
    }
}

// Near-bed concentration on the cells of row j.
ALLUVIA_MULTIVERSION
void near_bed_row(const RunConditions& rc, const GridField& conc, GridField& conc_b,
                  const GridField& h, real wf, const GridField& ustar, int j) {
    const int nx = rc.nx;
    const WetDry wd(rc);
    const real *u = &ustar(0, j), *hr = &h(0, j), *c = &conc(0, j);
    real* cb = &conc_b(0, j);
    ALLUVIA_ROW_SCRATCH(real, beta, rc.nx + 2);
    ALLUVIA_ROW_SCRATCH(real, e, rc.nx + 2);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) beta[i] = suspension_beta(wf, u[i]);
    // e^−β only where it is read: wet cells with u* > 0 and β ≤ 20.
#pragma omp simd
    for (int i = 1; i <= nx; ++i) e[i] = -beta[i];
    exp_row(
        1, nx, e, e,
        [&](int i) ALLUVIA_INLINE_LAMBDA { return wd.is_wet(hr[i]) & (u[i] > 0.0f) & (beta[i] <= 20.0f); },
        [](int) ALLUVIA_INLINE_LAMBDA { return real(0); });
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        const bool none = wd.is_dry(hr[i]) | (u[i] <= 0.0f);
        const real b = near_bed_ratio_of(beta[i], e[i]) * c[i];
        cb[i] = none ? 0.0f : b;
    }
}

// Source step on the cells of row j.
ALLUVIA_MULTIVERSION
void exchange_row(const RunConditions& rc, const GridField& conc, GridField& conc_new, real wf,
                  const GridField& conc_b, const GridField& qsu, const GridField& h, int j) {
    const int nx = rc.nx;
    const WetDry wd(rc);
    const real dt = rc.dt;
    const real *c = &conc(0, j), *cb = &conc_b(0, j), *q = &qsu(0, j), *hr = &h(0, j);
    real* cn = &conc_new(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        const real d = c[i] + dt * (q[i] - wf * cb[i]) / hr[i];
        // Dry cells hold none; a NaN stays as it is.
        cn[i] = wd.is_wet(hr[i]) & !(d < kTiny) ? d : 0.0f;
    }
}

// R = C·U·h·curv on the cells of row j; 0 in the ghost rows beyond the banks.
ALLUVIA_MULTIVERSION
void lateral_source_row(const RunConditions& rc, const GridField& conc_new,
                        const GridField& uxi_c, const GridField& h, const GridField& curv,
                        GridField& R, int j) {
    const int nx = rc.nx;
    real* r = &R(0, j);
    if (j == 0 || j == rc.ny + 1) {
        for (int i = 1; i <= nx; ++i) r[i] = 0.0f;
        return;
    }
    const real *c = &conc_new(0, j), *u = &uxi_c(0, j), *hr = &h(0, j), *k = &curv(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) r[i] = c[i] * u[i] * hr[i] * k[i];
}

// Cross-stream step on the cells of row j. lat_coef < 0 carries the suspension
// towards the centre of curvature (the high-j side where the flow turns
// anticlockwise), as the secondary flow does near the bed: the flux towards +η
// is −lat_coef·R.
ALLUVIA_MULTIVERSION
void lateral_update_row(const RunConditions& rc, const GridField& R, real lat_coef,
                        GridField& conc_new, int j) {
    const int nx = rc.nx;
    const real dt = rc.dt;
    const real *rn = &R(0, j + 1), *rs = &R(0, j - 1);
    real* c = &conc_new(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        const real v = c[i] + dt * (lat_coef * (rn[i] - rs[i]));
        c[i] = v < kTiny ? 0.0f : v;
    }
}

}  // namespace

real itakura_kishi_pickup(real taus, real sgd, real wf) {
    const PickupTerms t = pickup_terms(taus);
    const real p = pickup_tail(t, exp_real(tail_exponent(t)));
    return pickup_from_tail(taus, p, exp_real(entrain_exponent(t)), sgd, wf);
}

real near_bed_ratio(real beta) {
    return near_bed_ratio_of(beta, beta <= 20.0f ? exp_real(-beta) : 0.0f);
}

void pickup_rate(const RunConditions& rc, const GridField& h, const Turbulence& turb, real wf,
                 real sgd, Sediment& sed) {
    parallel_rows(rc, 1, rc.ny, [&](int j) { pickup_row(rc, h, turb, wf, sgd, sed, j); });
}

void near_bed_concentration(const RunConditions& rc, const GridField& conc, GridField& conc_b,
                            const GridField& h, real wf, const GridField& ustar) {
    parallel_rows(rc, 1, rc.ny, [&](int j) { near_bed_row(rc, conc, conc_b, h, wf, ustar, j); });
}

void suspended_exchange(const RunConditions& rc, const GridField& conc, GridField& conc_new,
                        real wf, const GridField& conc_b, const GridField& qsu,
                        const GridField& h) {
    parallel_rows(rc, 1, rc.ny, [&](int j) { exchange_row(rc, conc, conc_new, wf, conc_b, qsu, h, j); });
}

void suspended_lateral_term(const RunConditions& rc, GridField& conc_new, const GridField& uxi_c,
                            const GridField& h, const GridField& curv, real lat_coef,
                            GridField& work) {
    const int ny = rc.ny;
    GridField& R = work;
    parallel_rows(rc, 0, ny + 1, [&](int j) { lateral_source_row(rc, conc_new, uxi_c, h, curv, R, j); });
    parallel_rows(rc, 1, ny, [&](int j) { lateral_update_row(rc, R, lat_coef, conc_new, j); });
}

void suspended_inflow(const RunConditions& rc, GridField& conc_new, GridField& conc_b, real wf,
                      const GridField& qsu, const GridField& ustar) {
    for (int j = 1; j <= rc.ny; ++j) {
        const real u = ustar(1, j);
        if (u > 0.0f || std::isnan(u)) {
            const real bp = near_bed_ratio(suspension_beta(wf, u));
            conc_new(1, j) = qsu(1, j) / (wf * bp);
            conc_b(1, j) = bp * conc_new(1, j);
        } else {
            conc_new(1, j) = conc_b(1, j) = 0.0f;
        }
    }
    copy_inflow_column(conc_new, cell_rows(rc.ny));
    copy_inflow_column(conc_b, cell_rows(rc.ny));
}

}  // namespace alluvia
