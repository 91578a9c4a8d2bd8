// Time-step check at set-up: the wave Courant number (|u| + √(g·h))·dt/Δ of the
// initial flow, raised to the largest discharge of the hydrograph, on the cell
// sides along (ξ) and across (η) the channel. The explicit scheme needs it below
// about 1; a larger value is only warned about, the run goes on.
#pragma once

#include <string>

#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"
#include "initial/hydrograph.hpp"

namespace alluvia {

inline constexpr real kCourantLimit = 1.0f;

struct CourantEstimate {
    real along = 0.0f;   // largest over the wet cells, ξ sides
    real across = 0.0f;  // largest over the wet cells, η sides
    real q_max = 0.0f;   // largest discharge of the hydrograph, m³/s
};

// Wet cells of the initial flow (depth above hmin, no obstacle). The flow of the
// first discharge q0 is raised to q_max as a wide channel in uniform flow does:
// depth by (q_max/q0)^0.6, velocity by (q_max/q0)^0.4.
CourantEstimate estimate_courant(const RunConditions& rc, const GridFields& grid,
                                 const Geometry& geo, const FlowState& flow,
                                 const Hydrograph& hyd);

// The warning line when the estimate exceeds kCourantLimit, else "".
std::string courant_warning(const CourantEstimate& c, real dt);

}  // namespace alluvia
