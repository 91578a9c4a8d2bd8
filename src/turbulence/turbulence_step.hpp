// The turbulence step of one pass: bed shear and the closure chosen by "j_snu".
#pragma once

#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"
#include "grid/channel_analysis.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"
#include "turbulence/turbulence_state.hpp"

namespace alluvia {

// Bed shear and the eddy viscosity of the closure chosen by "j_snu".
void turbulence_step(const RunConditions& rc, const GridFields& grid, const Geometry& geo,
                     const Channel& ch, const FlowState& flow, Turbulence& turb, FlowWork& work);

}  // namespace alluvia
