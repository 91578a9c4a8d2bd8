// The solver steps of one pass: flow, turbulence and sediment.
#pragma once

#include <cstdint>

#include "common/run_conditions.hpp"
#include "driver/volume_budget.hpp"
#include "flow/flow_state.hpp"
#include "flow/turbulence.hpp"
#include "grid/bed.hpp"
#include "grid/channel_analysis.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"
#include "grid/grid_motion.hpp"
#include "sediment/sediment_state.hpp"

namespace alluvia {

// Water-surface iteration, boundary values, diffusion, advection, dry cells,
// new velocities become the start-of-step velocities, cell velocities.
// The budget gets the water through the ends and what the relaxed iteration and
// the dry-cell floor add. False, with the rest of the step left undone, when the
// water-surface iteration diverged.
bool flow_step(float q_in, const RunConditions& rc, const GridFields& grid, const Geometry& geo,
               const GridField& eta, const GridField& eta_t, const Turbulence& turb,
               FlowState& flow, FlowWork& work, VolumeBudget& budget);

// Bed shear and the eddy viscosity of the closure chosen by "j_snu".
void turbulence_step(const RunConditions& rc, const GridFields& grid, const Geometry& geo,
                     const Channel& ch, const FlowState& flow, Turbulence& turb, FlowWork& work);

// Suspended load, and after "ster" bedload, bed evolution and lateral collapse,
// followed by the grid-moving steps. The budget gets the sediment through the ends
// of the bed, the water the moving bed displaces and what the moving grid changes.
void sediment_step(double time, std::int32_t icount, const RunConditions& rc, GridFields& grid,
                   Geometry& geo, FlowState& flow, const Turbulence& turb, Sediment& sed,
                   Bed& bed, GridMotion& motion, FlowWork& work, VolumeBudget& budget);

// Bank erosion ("j_bank" = 1), channel narrowing ("j_fill" > 0, every nstep_fill
// steps) and grid regeneration ("j_smg" > 0, every nstep_smg steps); icount is the
// number of completed steps. eta_t holds the grid motion of this step only.
void grid_moving_steps(std::int32_t icount, const RunConditions& rc, GridFields& grid,
                       Geometry& geo, const FlowState& flow, const Sediment& sed, Bed& bed,
                       GridMotion& motion, VolumeBudget& budget);

}  // namespace alluvia
