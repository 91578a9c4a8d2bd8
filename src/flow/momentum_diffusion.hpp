// Explicit eddy-viscosity diffusion of the face velocities.
#pragma once

#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"

namespace alluvia {

// Adds the turbulent stresses of the eddy viscosity (cells nut_c, nodes nut_node)
// to flow.uxi_new and flow.veta_new, reading flow.h. cw is the side-wall shear
// coefficient (the run passes 0).
void diffuse_velocity(real cw, const RunConditions& rc, const GridFields& grid,
                      const Geometry& geo, const GridField& nut_c, const GridField& nut_node,
                      FlowState& flow, FlowWork& work);

}  // namespace alluvia
