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

// What the initial flow is computed from beside the grid and the conditions.
struct InitialFlowInputs {
    real q_in;         // first discharge of the hydrograph, m³/s
    real hs_down;      // downstream water level, m
    real k0 = 0.0f;    // starting k, m²/s²
    real eps0 = 0.0f;  // starting ε, m²/s³
    double z0 = 0.0;   // datum added back to the levels of "iniuh.d", m
};
// The state the initial flow sets (a group of references, passed by value).
struct InitialState {
    FlowState& flow;
    Turbulence& turb;
    Sediment& sed;
    GridMotion& motion;
};

// Starting values of the flow, turbulence, sediment and grid-motion state over the
// cell bed eta; rc supplies us0, snu0, slope, i_flow, h0, hmin, g, jc. "iniuh.d"
// reports the levels as absolute elevations.
void initial_flow(const InitialFlowInputs& in, const RunConditions& rc, const GridFields& grid,
                  const Geometry& geo, const Channel& ch, const GridField& eta,
                  InitialState out);

}  // namespace alluvia
