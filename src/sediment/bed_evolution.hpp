// Bed evolution: the Exner equation in the transformed coordinates, with
// non-erodible layers and lateral collapse of steep dry banks. The water surface
// is held while the bed moves, so the depth changes by the opposite amount.
#pragma once

#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"
#include "sediment/bed.hpp"
#include "sediment/sediment_state.hpp"

namespace alluvia {

// Largest lateral-collapse move per face pair and step, m.
inline constexpr real kCollapseLimit = real(1.0e-4);

// Limits the bedload fluxes around non-erodible cells that have reached eta0,
// so that no more sediment leaves such a cell than arrives.
void fixed_bed_limiter(const RunConditions& rc, const GridFields& grid, const Geometry& geo,
                       const Bed& bed, Sediment& sed);

// The exchange with the suspension in the bed update: none (bedload only) or
// qsu − wf·conc_b.
struct SuspendedExchange {
    bool active = false;
    real wf = 0.0f;
};

// dz from the divergence of the bedload (and the exchange), bed-material
// parameter rc.slambda, then eta and h. With rc.j_bank = 1 the bank cell rows keep their bed (bank erosion turns their dz
// into bank retreat).
void bed_update(const RunConditions& rc, const GridFields& grid, const Geometry& geo,
                const Sediment& sed, SuspendedExchange exchange, Bed& bed, FlowState& flow);

// Moves bed from dry cells standing steeper than tantc above a cross-stream
// neighbour, at most `limit` m per face pair and step; adds to eta and dz.
void lateral_collapse(const RunConditions& rc, const Geometry& geo, const GridField& h,
                      real tantc, real limit, Bed& bed, GridField& dzc);

}  // namespace alluvia
