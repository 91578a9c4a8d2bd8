// Node values for output: bed, depth, Cartesian velocity and vorticity.
#pragma once

#include "common/field.hpp"
#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"
#include "grid/grid_metrics.hpp"

namespace alluvia {

struct NodeFields {
    GridField h_node;     // depth at nodes, m
    GridField ux_node;    // Cartesian velocity at nodes, m/s
    GridField uy_node;
    GridField vort_node;  // vorticity ∂v/∂s − ∂u/∂n, 1/s
};

// Both node fields from the means of the adjacent cells inside 1..nx × 1..ny.
void cells_to_nodes(const RunConditions& rc, const GridField& cell_a, GridField& node_a,
                    const GridField& cell_b, GridField& node_b);
// Cartesian node velocity from the face velocities.
void velocity_to_nodes(const RunConditions& rc, const Geometry& geo, const GridField& uxi,
                       const GridField& veta, GridField& ux_node, GridField& uy_node);
// Node vorticity; work.w1, work.w2 are scratch.
void node_vorticity(const RunConditions& rc, const Geometry& geo, const GridField& uxi,
                    const GridField& veta, GridField& vort_node, FlowWork& work);

}  // namespace alluvia
