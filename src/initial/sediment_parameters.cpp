#include "initial/sediment_parameters.hpp"

#include <cmath>

namespace alluvia {

int iwagaki_range(real reynolds) {
    if (reynolds <= real(2.14)) return 1;
    if (reynolds <= real(54.2)) return 2;
    if (reynolds <= real(162.7)) return 3;
    if (reynolds <= 671.0f) return 4;
    return 5;
}

real critical_shear_velocity(real diam, real spec, real nu, real g) {
    const real d = diam, s = spec;
    const real reynolds = std::sqrt(s * g * d) * d / nu;
    real usc2 = 0.0f;
    switch (iwagaki_range(reynolds)) {
        case 1:
            usc2 = real(0.14) * s * g * d;
            break;
        case 2:  // Shields number 0.1235^(25/32)·R^(−7/16)
            usc2 = std::pow(real(0.1235) * s * g, 0.78125f) * std::pow(nu, 0.4375f) *
                   std::pow(d, 0.34375f);
            break;
        case 3:
            usc2 = real(0.034) * s * g * d;
            break;
        case 4:  // Shields number 0.01505^(25/22)·R^(3/11)
            usc2 = std::pow(real(0.01505) * s * g, real(1.1363636)) * std::pow(nu, -real(0.27272728)) *
                   std::pow(d, real(1.409091));
            break;
        default:
            usc2 = real(0.05) * s * g * d;
            break;
    }
    return std::sqrt(usc2);
}

real fall_velocity(real spec, real diam, real nu, real g) {
    const real d = diam;
    if (d > real(0.001)) return real(0.01) * real(32.8) * std::sqrt(100.0f * d);  // 32.8·√d in cm units
    const real c = 6.0f * nu / d;
    return std::sqrt(c * c + real(2) / 3 * spec * g * d) - c;
}

namespace {

// e^−β·∫₀^β xⁿ eˣ dx = Pₙ(β) − n!·e^−β with Pₙ(β) = Σ (−1)^m n!/(n−m)! β^(n−m).
// The closed form cancels catastrophically for small β, so a power series is
// used below β = 2; neither overflows for large β.
double damped_moment(int n, double beta) {
    if (beta < 2.0) {
        double term = 1.0, sum = 0.0;  // β^k/k!
        for (int k = 0; k < 60; ++k) {
            sum += term / static_cast<double>(n + 1 + k);
            term *= beta / static_cast<double>(k + 1);
        }
        return std::pow(beta, n + 1) * sum * std::exp(-beta);
    }
    double poly = 0.0, coef = 1.0;
    for (int m = 0; m <= n; ++m) {
        poly += ((m % 2 == 0) ? coef : -coef) * std::pow(beta, n - m);
        coef *= static_cast<double>(n - m);
    }
    double fact = 1.0;
    for (int k = 2; k <= n; ++k) fact *= k;
    return poly - ((n % 2 == 0) ? fact : -fact) * std::exp(-beta);
}

}  // namespace

real lateral_coefficient(real phi0, real h0, real us0, real wf) {
    // Evaluated in 8-byte reals: in 4-byte arithmetic the terms cancel (β ≈ 0.15
    // gave +61.5 for an exact −0.36) and overflow above β ≈ 55.
    const double phi = phi0;
    const double a = 3.0 / (0.4 * phi + 1.0);
    const double b = a * (a * a + 2.0 / 3.0 - 0.6 * a) / (a / 3.0 - 1.0);
    // Settling against the depth-averaged diffusivity u*·h/15, i.e. 15·wf/u*.
    const double beta = static_cast<double>(wf) * h0 / (static_cast<double>(us0) * h0 / 15.0);
    const double c = 1.0 / (a * a / 210.0 - b / 6.0 - a / 30.0);
    // Each term's bracket (Pₙ(β)·e^β − n!) divided by e^β.
    const double em = std::exp(-beta);
    const double t6 = damped_moment(6, beta) * (-a * a * c / (30.0 * std::pow(beta, 7)));
    const double t4 = damped_moment(4, beta) * (a * c / (6.0 * std::pow(beta, 5)));
    const double t2 = damped_moment(2, beta) * (b * c / (2.0 * std::pow(beta, 3)));
    const double t0 = damped_moment(0, beta) / beta;
    const double f = 3.0 / (3.0 - a);
    return static_cast<real>(f * f * ((t6 + t4 + t2 + t0) * 6.0 * phi / (0.4 * c)) * beta /
                              (1.0 - em));
}

}  // namespace alluvia
