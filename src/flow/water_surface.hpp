// Water-surface iteration: pressure, friction and metric terms of the momentum
// equations coupled with continuity by a relaxed fixed-point iteration per step.
#pragma once

#include <cstdint>

#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"

namespace alluvia {

struct WaterSurfaceResult {
    float err = 0.0f;         // summed water-surface change of the last pass, m; not finite
                              // when the iteration stopped on a diverged surface
    std::int32_t iters = 0;   // converged pass; lmax + 1 when none converged; 1 when lmax < 1
    float q_report = 0.0f;    // Q(1) (inflow/outflow) or the rescaled Q(0) (periodic), m³/s
};

WaterSurfaceResult iterate_water_surface(float tol, float alh, float q_target,
                                         const RunConditions& rc, const GridFields& grid,
                                         const Geometry& geo, const GridField& eta,
                                         const GridField& eta_t, FlowState& flow);

}  // namespace alluvia
