/*
 * Bounds the wave Courant number of the coming run from its initial flow alone. The estimate
 * raises depth and speed to the hydrograph's peak and keeps the worst wet cell for each direction.
 * A limit that depends on the bed mode is worked out separately, and the warning text comes from
 * comparing the two; nothing here changes the time step.
 */
#include "driver/time_step_check.hpp"

#include <cmath>
#include <cstdio>
#include <memory>

#include "common/wet_dry.hpp"
#include "flow/friction_law.hpp"

namespace alluvia {

CourantEstimate estimate_courant(const RunConditions& rc, const GridFields& grid,
                                 const Geometry& geo, const FlowState& flow,
                                 const Hydrograph& hyd) {
    CourantEstimate c;
    c.q_max = hyd.hyd_q[0];
    // The bound is inclusive: discharges run from 0 to nq.
    for (int k = 1; k <= hyd.nq; ++k)
        if (hyd.hyd_q[k] > c.q_max) c.q_max = hyd.hyd_q[k];
    // At least 1, because q_max starts from the first discharge. A zero first discharge gives 1,
    // which leaves the initial flow unscaled instead of dividing by zero. A ratio of 2 raises
    // depth about 1.52 times and speed about 1.32 times.
    const real ratio = hyd.hyd_q[0] > 0.0f ? c.q_max / hyd.hyd_q[0] : 1.0f;
    const real depth_scale = std::pow(ratio, kUniformDepthExponent);
    const real speed_scale = std::pow(ratio, kUniformSpeedExponent);

    // Cell velocities of the initial flow (set-up only: the fields are allocated here).
    auto uxi_c = std::make_unique<GridField>(), veta_c = std::make_unique<GridField>();
    auto ux = std::make_unique<GridField>(), uy = std::make_unique<GridField>();
    face_to_cell_velocity(rc, flow.uxi, flow.veta, *uxi_c, *veta_c, flow.h);
    cell_cartesian_velocity(rc, geo, *uxi_c, *veta_c, *ux, *uy);

    const WetDry wd(rc);
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i) {
            // The wet test takes the unscaled depth, so cells that only the peak discharge would
            // flood don't count.
            if (grid.obst(i, j) == 1 || !wd.is_wet(flow.h(i, j))) continue;
            const real h = flow.h(i, j) * depth_scale;
            const real u = std::hypot((*ux)(i, j), (*uy)(i, j)) * speed_scale;
            const real wave = (u + std::sqrt(rc.g * h)) * rc.dt;
            // Of two opposite sides the shorter gives the larger Courant number. The full speed,
            // not its component, serves both directions.
            const real side_xi = std::fmin(geo.ds(i, j - 1), geo.ds(i, j));
            const real side_eta = std::fmin(geo.dn(i - 1, j), geo.dn(i, j));
            c.along = std::fmax(c.along, wave / side_xi);
            c.across = std::fmax(c.across, wave / side_eta);
        }
    return c;
}

real courant_limit(const RunConditions& rc) {
    const bool moving_bed = rc.j_qbqs == 1 || rc.j_qbqs == 2;
    return moving_bed ? kCourantLimit / kMovingBedMargin : kCourantLimit;
}

std::string courant_warning(const CourantEstimate& c, real dt, real limit) {
    const real worst = std::fmax(c.along, c.across);
    // Written as a negation so that a NaN also gives no warning; past this line worst is above the
    // limit, so the division is by a positive number for a positive limit.
    if (!(worst > limit)) return "";
    // A time step that satisfies the limit, rounded down to three significant digits.
    const double exact = static_cast<double>(dt) * limit / worst;
    // The unit is that of the third significant digit. With dt = 0.01, limit 1 and worst 1.5,
    // exact is 0.006667, the unit 0.00001 and the suggestion 0.00666; rounding to nearest would
    // give 0.00667, above the limit.
    const double unit = std::pow(10.0, std::floor(std::log10(exact)) - 2.0);
    const double suggested = std::floor(exact / unit) * unit;
    char text[480];
    std::snprintf(text, sizeof text,
                  " warning: dt = %g s is above the time-step limit: the wave Courant number "
                  "(|u| + sqrt(g*h))*dt/D reaches %.3g along the channel and %.3g across it at "
                  "the largest discharge %g m3/s (limit %g%s); dt = %.3g s or less satisfies it.",
                  static_cast<double>(dt), static_cast<double>(c.along),
                  static_cast<double>(c.across), static_cast<double>(c.q_max),
                  static_cast<double>(limit),
                  limit < kCourantLimit ? ", with the margin of a moving bed" : "", suggested);
    return text;
}

}  // namespace alluvia
