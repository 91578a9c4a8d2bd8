// The flow step of one pass: the shallow-water equations advanced by dt.
#pragma once

#include <optional>

#include "common/field.hpp"
#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"
#include "flow/water_surface.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"

namespace alluvia {

// Water over the computed cells, Σ h·Δξ·Δη/J in m³, at the moments of the step
// the volume budget needs.
struct FlowStepVolumes {
    bool converged = false;  // false: the water-surface iteration diverged, the rest undone
    double stored = 0.0;     // before the water-surface iteration
    double iterated = 0.0;   // after it
    // The storage change of the iteration less what its continuity fluxes carry
    // out of the cells, summed cell by cell (dt·Σ div F·Δξ·Δη): the water the
    // relaxation leaves short of continuity. Independent of the fluxes through
    // the two end sections that the budget books, so that a flux leaving the
    // cells elsewhere (a bank, an obstacle side) shows in the closing error.
    double continuity_residual = 0.0;
    double floored = 0.0;    // after the dry-cell depth floor, at the end of the step
    WaterSurfaceResult surface;  // the passes of the water-surface iteration
};

// What the flow step reads of the other ingredients.
struct FlowCoupling {
    const GridField& eta;       // cell bed, m (sediment)
    const GridField& eta_t;     // grid motion at nodes, η units per second (banks)
    const GridField& nut_c;     // eddy viscosity at cells and nodes, m²/s (turbulence)
    const GridField& nut_node;
};

// Water-surface iteration, boundary values, diffusion, advection, dry cells, new
// velocities become the start-of-step velocities, cell velocities. The continuity
// fluxes it leaves carry the water through the ends. `stored`: water_volume of
// flow.h on this grid as the step starts, when the caller has it; measured
// otherwise.
FlowStepVolumes flow_step(real q_in, const RunConditions& rc, const GridFields& grid,
                          const Geometry& geo, const FlowCoupling& in, FlowState& flow,
                          FlowWork& work, std::optional<double> stored = std::nullopt);

}  // namespace alluvia
