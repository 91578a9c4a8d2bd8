#include "sediment/suspended_load.hpp"

#include <cmath>

#include "common/parallel.hpp"

namespace alluvia {

namespace {

constexpr float kTiny = 1.0e-10f;   // smallest concentration and pickup rate kept
constexpr float kStill = 1.0e-8f;   // smallest speed treated as flow, m/s
constexpr float kPi = 3.141592f;
// Itakura–Kishi constants: K, α(ρs − ρ)/ρs, B* and 1/η0.
constexpr float kK = 0.008f, kAlpha = 0.052830186f, kB = 0.143f, kInvEta0 = 2.0f;
// Normal-distribution tail (Abramowitz and Stegun 26.2.16).
constexpr float kP = 0.33267f, kB1 = 0.4361836f, kB2 = -0.1201676f, kB3 = 0.9372980f;

}  // namespace

float itakura_kishi_pickup(float taus, float sgd, float wf) {
    float omega = 0.0f;
    if (taus > 1.0e-7f) {
        const float a = kB / taus - kInvEta0;
        const float x = std::sqrt(2.0f) * std::fabs(a);
        const float t = 1.0f / (1.0f + kP * x);
        const float q = std::exp(-x * x / 2.0f) / std::sqrt(2.0f * kPi) *
                        (kB1 * t + kB2 * t * t + kB3 * t * t * t);
        const float f = 1.0f - q;
        const float p = a >= 0.0f ? 1.0f - f : f;  // ≈ ½·erfc(a')
        if (p != 0.0f)
            omega = (taus / kB) * std::exp(-a * a) / (2.0f * std::sqrt(kPi) * p) - 1.0f +
                    2.0f * taus / kB;
        if (omega < kTiny) omega = 0.0f;
    }
    // Without entrainment the rate is −K·wf < 0, which is cut to 0; returning at
    // once also avoids 0/0 at taus = 0.
    if (omega == 0.0f) return 0.0f;
    const float q = kK * (kAlpha * omega * sgd / std::sqrt(taus) - wf);
    return q < kTiny ? 0.0f : q;
}

float near_bed_ratio(float beta) { return beta <= 20.0f ? beta / (1.0f - std::exp(-beta)) : beta; }

void pickup_rate(const RunConditions& rc, const GridField& h, const Turbulence& turb, float wf,
                 float sgd, Sediment& sed) {
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i)
            sed.qsu(i, j) = (std::fabs(turb.vt(i, j)) < kStill || h(i, j) < rc.hmin)
                                ? 0.0f
                                : itakura_kishi_pickup(turb.taus(i, j), sgd, wf);
}

void near_bed_concentration(const RunConditions& rc, const GridField& conc, GridField& conc_b,
                            const GridField& h, float wf, const GridField& ustar) {
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i) {
            const float u = ustar(i, j);
            conc_b(i, j) = (h(i, j) <= rc.hmin || u <= 0.0f)
                               ? 0.0f
                               : near_bed_ratio(15.0f * wf / u) * conc(i, j);
        }
}

void suspended_exchange(const RunConditions& rc, const GridField& conc, GridField& conc_new,
                        float wf, const GridField& conc_b, const GridField& qsu,
                        const GridField& h) {
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i) {
            float c = 0.0f;
            if (h(i, j) > rc.hmin) {
                c = conc(i, j) + rc.dt * (qsu(i, j) - wf * conc_b(i, j)) / h(i, j);
                if (c < kTiny) c = 0.0f;  // a NaN stays as it is
            }
            conc_new(i, j) = c;
        }
}

void suspended_lateral_term(const RunConditions& rc, GridField& conc_new, const GridField& uxi_c,
                            const GridField& h, const GridField& curv, float lat_coef,
                            GridField& work) {
    const int nx = rc.nx, ny = rc.ny;
    GridField& R = work;
    ALLUVIA_PARALLEL_ROWS
    for (int j = 0; j <= ny + 1; ++j)
        for (int i = 1; i <= nx; ++i)
            R(i, j) = (j == 0 || j == ny + 1)
                          ? 0.0f
                          : conc_new(i, j) * uxi_c(i, j) * h(i, j) * curv(i, j);
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            // lat_coef < 0 carries the suspension towards the centre of curvature
            // (the high-j side where the flow turns anticlockwise), as the
            // secondary flow does near the bed: the flux towards +η is −lat_coef·R.
            float c = conc_new(i, j) + rc.dt * (lat_coef * (R(i, j + 1) - R(i, j - 1)));
            if (c < kTiny) c = 0.0f;
            conc_new(i, j) = c;
        }
}

void suspended_inflow(const RunConditions& rc, GridField& conc_new, GridField& conc_b, float wf,
                      const GridField& qsu, const GridField& ustar) {
    for (int j = 1; j <= rc.ny; ++j) {
        const float u = ustar(1, j);
        if (u > 0.0f || std::isnan(u)) {
            const float bp = near_bed_ratio(15.0f * wf / u);
            conc_new(1, j) = qsu(1, j) / (wf * bp);
            conc_b(1, j) = bp * conc_new(1, j);
        } else {
            conc_new(1, j) = conc_b(1, j) = 0.0f;
        }
        conc_new(0, j) = conc_new(1, j);
        conc_b(0, j) = conc_b(1, j);
    }
}

}  // namespace alluvia
