/*
 * Solves uniform flow for a reference section and derives thresholds, sediment constants and a
 * printed summary from it. Results travel through the shared RunConditions, so
 * reference_hydraulics has to fill it before write_avhyd formats the values.
 */
#include "initial/reference_hydraulics.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>

#include "common/fatal.hpp"
#include "flow/friction_law.hpp"
#include "initial/sediment_parameters.hpp"

namespace alluvia {

real grain_roughness(real diam, real g) {
    // Casting 1 to real keeps the exponent from becoming the integer quotient 0.
    return std::pow(diam, real(1) / 6) / (real(8.9) * std::sqrt(g));
}

void reference_hydraulics(real n, real q, RunConditions& rc) {
    const real sqrt_slope = std::sqrt(rc.slope);
    // Manning's uniform flow in a wide channel: q = width·h^(5/3)·√S/n.
    rc.h0 = uniform_depth(q, n, rc.width, sqrt_slope);
    rc.hmin = rc.h0 / 100.0f;
    rc.hmin2 = 2.0f * rc.hmin;
    rc.u0 = manning_velocity(rc.h0, sqrt_slope, n);

    // Kept squared because tsc divides by it; rc.sgd stores the root.
    const real sgd2 = rc.spec * rc.g * rc.diam;
    rc.usc = critical_shear_velocity(rc.diam, rc.spec, rc.nu, rc.g);
    rc.tsc = rc.usc * rc.usc / sgd2;
    // Equals us0²/sgd2 with g cancelled, so it compares directly with tsc.
    rc.tst = rc.h0 * rc.slope / (rc.spec * rc.diam);
    rc.slope_coef = std::sqrt(std::cos(std::atan(rc.slope)) * rc.tsc / real(0.7));
    rc.sgd = std::sqrt(sgd2);
    rc.us0 = std::sqrt(rc.g * rc.h0 * rc.slope);
    // The factor is 1/15, the same u*·h/15 that lateral_coefficient uses.
    rc.snu0 = rc.j_snu == 0 ? rc.nu : real(0.06666667) * rc.us0 * rc.h0;
    rc.fr0 = rc.u0 / std::sqrt(rc.g * rc.h0);
    rc.phi0 = rc.u0 / rc.us0;
    // The divisor is phi0^(−1.5), so cew grows with phi0^1.5.
    rc.cew = real(3.6) * rc.c2e * std::sqrt(rc.cmu) /
             std::pow(rc.us0 * rc.us0 / (rc.u0 * rc.u0), 0.75f);
    rc.wf = fall_velocity(rc.spec, rc.diam, rc.nu, rc.g);
}

std::string free_real(float v) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating NUL, so the end pointer sets the length.
    return std::string(buf, res.ptr);
}

void write_avhyd(const RunConditions& rc, const std::string& file_name) {
    std::ofstream out(file_name, std::ios::binary | std::ios::trunc);
    const auto r = [](real v) { return " " + free_real(static_cast<float>(v)); };
    out << " " << rc.grid_mode << "\n";
    out << " slope=1/" << r(1.0f / rc.slope) << "    width=" << r(rc.width) << "\n";
    out << " h=" << r(rc.h0) << "    u=" << r(rc.u0) << "     Fr=" << r(rc.fr0) << "\n";
    out << " sn_l=" << r(rc.sn_l) << "   sn_h=" << r(rc.sn_h) << "   sn_f=" << r(rc.sn_f)
        << "    sn_g=" << r(rc.sn_g) << "\n";
    out << " tst,tsc,us/wf=" << r(rc.tst) << r(rc.tsc) << r(rc.us0 / rc.wf) << "\n";
    // Flushing first brings buffered write errors into the stream state; a failed open also ends
    // up in this one check.
    out.flush();
    if (!out) fatal("err: writing " + file_name + " failed.", file_name + ": " + std::strerror(errno));
}

}  // namespace alluvia
