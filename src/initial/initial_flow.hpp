// Initial flow: section water levels by mode i_flow (0 parallel to the bed,
// 1 uniform flow, 2 backwater profile), depths, Manning velocities scaled to the
// inflow, zero or reference values elsewhere; writes "iniuh.d".
#pragma once

#include "banks/grid_motion.hpp"
#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"
#include "grid/channel_analysis.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"
#include "sediment/sediment_state.hpp"
#include "turbulence/turbulence_state.hpp"

namespace alluvia {

// Starting values of the flow, turbulence, sediment and grid-motion state over the
// cell bed eta; rc supplies us0, snu0, slope, i_flow, h0, hmin, g, jc. "iniuh.d"
// reports the levels as absolute elevations (datum z0 added back).
void initial_flow(real q_in, real hs_down, real k0, real eps0, const RunConditions& rc,
                  const GridFields& grid, const Geometry& geo, const Channel& ch,
                  const GridField& eta, FlowState& flow, Turbulence& turb, Sediment& sed,
                  GridMotion& motion, double z0 = 0.0);

}  // namespace alluvia
