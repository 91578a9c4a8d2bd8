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
    GridField dz_node;    // bed change at nodes, m (outputs)
};

// Both node fields from the means of the adjacent cells inside 1..nx × 1..ny.
void cells_to_nodes(const RunConditions& rc, const GridField& cell_a, GridField& node_a,
                    const GridField& cell_b, GridField& node_b);
// The bed an output shows at the nodes: zb the node mean of the cell beds eta (of
// the output's time), dz_node the node mean of the cell bed change eta − eta0
// (formed in the scratch cell field `change`), exactly 0 at a node whose cells
// have not moved, the end node lines included (where zb − the grid's node bed is
// not 0); h_node the node mean of the depths.
void node_bed_and_change(const RunConditions& rc, const GridField& eta, const GridField& eta0,
                         const GridField& h, GridField& change, GridField& zb, GridField& dz_node,
                         GridField& h_node);
// Cartesian node velocity from the face velocities.
void velocity_to_nodes(const RunConditions& rc, const Geometry& geo, const GridField& uxi,
                       const GridField& veta, GridField& ux_node, GridField& uy_node);
// Node vorticity; work.w1, work.w2 are scratch.
void node_vorticity(const RunConditions& rc, const Geometry& geo, const GridField& uxi,
                    const GridField& veta, GridField& vort_node, FlowWork& work);

}  // namespace alluvia
