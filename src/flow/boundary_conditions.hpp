// Boundary values of the flow fields: inflow, downstream level, outflow,
// periodic copies, banks, obstacles and dry cells.
#pragma once

#include <cstdint>

#include "common/field.hpp"
#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"

namespace alluvia {

// Inflow velocities, fluxes and discharge on u-face line i = 0 (uniform-flow
// distribution at the local depth scaled to q_in). Nothing happens unless q_in > 0.
void distribute_inflow(real hs_up, real q_in, real slope, const RunConditions& rc,
                       const GridFields& grid, const Geometry& geo, const GridField& eta,
                       FlowState& flow);
// Imposed water level and depth of column i = nx (also written to hs_old).
void set_downstream_level(real hs_down, const RunConditions& rc, const GridFields& grid,
                          const GridField& eta, FlowState& flow);
// Ghost columns and rows of hs and h, and the water level around obstacle cells.
void bound_depth(const RunConditions& rc, const GridFields& grid, GridField& hs, GridField& h,
                 const GridField& eta);
// Outflow or periodic end values of a u-face field, zero on obstacle faces.
void bound_u(const RunConditions& rc, const GridFields& grid, GridField& u);
// The same for a v-face field.
void bound_v(const RunConditions& rc, const GridFields& grid, GridField& v);
// Zero CIP derivatives (gux, guy, gvx, gvy) on the faces that bound_u and bound_v
// hold at zero velocity: a face that carries no flow has no velocity gradient to
// carry, and a free one would gather its neighbours' changes without bound.
void clear_blocked_gradients(const RunConditions& rc, const GridFields& grid, FlowState& flow);
// Periodic copies of a field indexed like u-faces, rows j = 1..ny.
void wrap_periodic(const RunConditions& rc, GridField& a);
// Periodic copies, zero bank rows and zero obstacle cells of two cell fields.
void bound_cell_pair(const RunConditions& rc, const GridFields& grid, GridField& a, GridField& b);
// Resets dry cells to depth hmin and lets their faces only carry water in;
// returns the number of dry cells. On f.h, f.hs, f.uxi_new and f.veta_new.
std::int32_t fix_dry_cells(const RunConditions& rc, const GridFields& grid, const GridField& eta,
                           FlowState& f);

}  // namespace alluvia
