// The flow step of one pass and the places of the turbulence and sediment steps.
#pragma once

#include "common/run_conditions.hpp"
#include "driver/model.hpp"

namespace alluvia {

// Water-surface iteration, boundary values, diffusion, advection, dry cells,
// new velocities become the start-of-step velocities, cell velocities.
void flow_step(float q_in, const RunConditions& rc, const GridFields& grid, const Geometry& geo,
               FlowState& flow, FlowWork& work);

// Bed shear and eddy viscosity. The closures are not part of this solver yet:
// the eddy viscosity keeps its set-up value snu0.
void turbulence_step(const RunConditions& rc, FlowState& flow);

// Suspended load, bedload, bed evolution and the grid-moving steps. Sediment
// transport is not part of this solver yet: the bed stays as set up.
void sediment_step(double time, std::int32_t icount, const RunConditions& rc, Model& m);

}  // namespace alluvia
