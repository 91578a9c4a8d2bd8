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
// A moving bed deepens and speeds the flow of its scour holes and bar pools: the
// largest wave Courant number of a laboratory-bend run is 1.45 times the set-up's
// estimate. Its limit is kCourantLimit over this margin.
inline constexpr real kMovingBedMargin = 1.6f;

// The limit of the run's set-up estimate: with the margin when the bed moves
// ("j_qbqs" 1 or 2).
real courant_limit(const RunConditions& rc);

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

// The warning line when the estimate exceeds `limit`, else "".
std::string courant_warning(const CourantEstimate& c, real dt, real limit = kCourantLimit);

}  // namespace alluvia
