// The sediment step of one pass: suspended load, bedload, bed evolution and
// lateral collapse.
#pragma once

#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"
#include "sediment/bed.hpp"
#include "sediment/sediment_state.hpp"
#include "turbulence/turbulence_state.hpp"

namespace alluvia {

// What the sediment step measured for the volume budget, volumes in m³.
struct SedimentStepTerms {
    // The sediment fluxes through the ends of the bed that this step carried.
    enum class Fluxes { none, suspended, bedload_and_suspended };
    Fluxes fluxes = Fluxes::none;
    bool bed_moved = false;    // the bed moved (after "ster"): the rest is measured
    double water_before = 0.0, water_after = 0.0;  // water before and after the bed moved
    bool bed_updated = false;  // the bedload bed update ran: bed_rounding, bank_cells
    double bed_rounding = 0.0; // Σ (eta − eta_before − dz)·Δξ·Δη/J, bank cells included
    double bank_cells = 0.0;   // Σ dz·Δξ·Δη/J of the bank cell rows ("j_bank" = 1)
    double collapse = 0.0;     // Σ dzc·Δξ·Δη/J of the lateral collapse
};

// What the sediment step advances, the transported sediment and the bed (by
// reference), and the water the flow step left, which the moving bed's budget
// starts from.
struct SedimentStepState {
    Sediment& sed;
    Bed& bed;
    double water;  // water_volume of flow.h on this grid as the step starts
};

// Suspended load, and after "ster" bedload, bed evolution and lateral collapse.
// When the bed moved, the grid-moving steps follow. The depths in flow follow the
// bed under the held water surface.
SedimentStepTerms sediment_step(double time, const RunConditions& rc, const GridFields& grid,
                                const Geometry& geo, FlowState& flow, const Turbulence& turb,
                                SedimentStepState state, FlowWork& work);

}  // namespace alluvia
