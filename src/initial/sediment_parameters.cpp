#include "initial/sediment_parameters.hpp"

#include <cmath>

namespace alluvia {

int iwagaki_range(float reynolds) {
    if (reynolds <= 2.14f) return 1;
    if (reynolds <= 54.2f) return 2;
    if (reynolds <= 162.7f) return 3;
    if (reynolds <= 671.0f) return 4;
    return 5;
}

float critical_shear_velocity(float diam, float spec, float nu, float g) {
    const float d = diam, s = spec;
    const float reynolds = std::sqrt(s * g * d) * d / nu;
    float usc2 = 0.0f;
    switch (iwagaki_range(reynolds)) {
        case 1:
            usc2 = 0.14f * s * g * d;
            break;
        case 2:  // Shields number 0.1235^(25/32)·R^(−7/16)
            usc2 = std::pow(0.1235f * s * g, 0.78125f) * std::pow(nu, 0.4375f) *
                   std::pow(d, 0.34375f);
            break;
        case 3:
            usc2 = 0.034f * s * g * d;
            break;
        case 4:  // Shields number 0.01505^(25/22)·R^(3/11)
            usc2 = std::pow(0.01505f * s * g, 1.1363636f) * std::pow(nu, -0.27272728f) *
                   std::pow(d, 1.409091f);
            break;
        default:
            usc2 = 0.05f * s * g * d;
            break;
    }
    return std::sqrt(usc2);
}

float fall_velocity(float spec, float diam, float nu, float g) {
    const float d = diam;
    if (d > 0.001f) return 0.01f * 32.8f * std::sqrt(100.0f * d);  // 32.8·√d in cm units
    const float c = 6.0f * nu / d;
    return std::sqrt(c * c + 2.0f / 3.0f * spec * g * d) - c;
}

float lateral_coefficient(float phi0, float h0, float us0, float wf) {
    const float phi = phi0;
    const float a = 3.0f / (0.4f * phi + 1.0f);
    const float b = a * (a * a + 2.0f / 3.0f - 0.6f * a) / (a / 3.0f - 1.0f);
    // Settling against the depth-averaged diffusivity u*·h/15, i.e. 15·wf/u*.
    const float beta = wf * h0 / (us0 * h0 / 15.0f);
    const float c = 1.0f / (a * a / 210.0f - b / 6.0f - a / 30.0f);
    const float e = std::exp(beta);
    const float e_minus = std::exp(-beta);
    const float b1 = beta;
    const float b2 = b1 * beta;
    const float b3 = b2 * beta;
    const float b4 = b3 * beta;
    const float b5 = b4 * beta;
    const float b6 = b5 * beta;
    const float b7 = b6 * beta;

    const float t6 =
        ((b6 - 6.0f * b5 + 30.0f * b4 - 120.0f * b3 + 360.0f * b2 - 720.0f * b1 + 720.0f) * e -
         720.0f) *
        (-a * a * c / (30.0f * b7 * e));
    const float t4 =
        ((b4 - 4.0f * b3 + 12.0f * b2 - 24.0f * b1 + 24.0f) * e - 24.0f) * (a * c / (6.0f * b5 * e));
    const float t2 = ((b2 - 2.0f * b1 + 2.0f) * e - 2.0f) * (b * c / (2.0f * b3 * e));
    const float t0 = (e - 1.0f) / (b1 * e);

    const float f = 3.0f / (3.0f - a);
    return f * f * ((t6 + t4 + t2 + t0) * 6.0f * phi / (0.4f * c)) * beta / (1.0f - e_minus);
}

}  // namespace alluvia
