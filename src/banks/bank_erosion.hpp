// Bank erosion and channel narrowing: the two bank node rows (j = 0 and j = ny)
// move sideways, changing the channel width during the run. After a move the
// interior nodes of each moved node line are spread evenly between its banks, the
// rate of the η coordinate at fixed points (eta_t) is recorded for the flow, and
// the geometry of the moved lines and their neighbours is recomputed.
#pragma once

#include <cstdint>

#include "banks/grid_motion.hpp"
#include "common/run_conditions.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"
#include "sediment/bed.hpp"

namespace alluvia {

// The grid a bank operation moves: its nodes, their geometry (recomputed on the
// moved lines and their neighbours) and the grid motion eta_t (a group of
// references, passed by value).
struct MovingGrid {
    GridFields& grid;
    Geometry& geo;
    GridMotion& motion;
};

// Turns the bed lowering dz of the two bank cell rows into bank retreat:
// an eroding bank cell (dz < 0) pushes its bank outward by −dz·inv_tantc; a
// node line takes the mean of its two neighbouring cells (the end lines their
// one cell). Clears eta_t, then writes the rate on the moved lines.
void bank_erosion(const RunConditions& rc, real inv_tantc, const GridField& dz, MovingGrid moving);

// Turns dried cells near the banks (h ≤ hdry) into bank: their bed is lowered to a
// depth of hdry and the bank moves inward by the width that the same volume fills
// up to the bank top, bheight above the initial bank bed. j_fill = 1 looks at the
// bank cells only, any other value at the first dry cell from each bank towards
// the centre row. The end lines never move. Adds the rate of its moves to eta_t
// (the caller clears eta_t once per step before the step's moves).
void channel_narrowing(const RunConditions& rc, std::int32_t j_fill, real hdry, real bheight,
                       const GridField& h, Bed& bed, MovingGrid moving);

}  // namespace alluvia
