// The grid-moving steps of one pass: bank erosion, channel narrowing and grid
// regeneration.
#pragma once

#include <cstdint>

#include "banks/bank_erosion.hpp"
#include "banks/grid_motion.hpp"
#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"
#include "sediment/bed.hpp"
#include "sediment/sediment_state.hpp"

namespace alluvia {

// Changes of the stored volumes when nodes move (cell areas change while depths,
// beds and concentrations are held), m³.
struct GridMoveTerms {
    bool moved = false;        // a grid-moving step ran: the rest is measured
    double water_after = 0.0;  // water after the moves
    double water = 0.0, bed = 0.0, susp = 0.0;  // changes of water, bed and suspension
};

// Bank erosion ("j_bank" = 1), channel narrowing ("j_fill" > 0, every nstep_fill
// steps) and grid regeneration ("j_smg" > 0, every nstep_smg steps); icount is the
// number of completed steps. eta_t holds the grid motion of this step only.
// water_before is water_volume of flow.h on this grid and geometry (the sediment
// step's last measurement, taken on the same fields).
GridMoveTerms grid_moving_steps(std::int32_t icount, const RunConditions& rc, MovingGrid moving,
                                const FlowState& flow, const Sediment& sed, Bed& bed,
                                double water_before);

}  // namespace alluvia
