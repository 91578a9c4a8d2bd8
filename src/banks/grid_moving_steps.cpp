// The grid-moving steps: the banks and the grid move with the bed.
//
// Bank erosion: a bank cell row whose bed falls by dz pushes its bank outward by
// −dz / tan θc, the retreat that keeps the bank slope at the angle of repose θc.
// Channel narrowing: dried cells at the banks become bank, the bank advancing by
// the width the lowered volume fills up to the bank top. Both record the rate
// η_t = ∂η/∂t at fixed points, which the flow step adds to the transport velocity
// V. Grid regeneration resamples the bank and centre lines at equal arc lengths
// and rebuilds the cross-sections. Every move recomputes the geometry.
#include "banks/grid_moving_steps.hpp"

#include "banks/bank_erosion.hpp"
#include "banks/grid_regeneration.hpp"
#include "grid/cell_volumes.hpp"

namespace alluvia {

GridMoveTerms grid_moving_steps(std::int32_t icount, const RunConditions& rc, MovingGrid moving,
                                const FlowState& flow, const Sediment& sed, Bed& bed,
                                double water_before) {
    GridFields& grid = moving.grid;
    Geometry& geo = moving.geo;
    GridMotion& motion = moving.motion;
    const bool erode = rc.j_bank == 1;
    const bool narrow = rc.j_fill > 0 && icount % rc.nstep_fill == 0;
    const bool regenerate = rc.j_smg > 0 && icount % rc.nstep_smg == 0;
    motion.eta_t.fill(0.0f);
    GridMoveTerms t;
    if (!erode && !narrow && !regenerate) return t;
    t.moved = true;

    // Stored volumes change with the cell areas when nodes move: measured with the
    // old and the new geometry. Each is a sum over the whole grid in one order, so
    // that the bytes of the budget do not depend on which lines moved.
    const double bed_v = bed_volume(rc, geo, bed.eta, bed.eta_rest);
    const double susp = suspended_volume(rc, geo, sed.conc.f, flow.h);
    if (erode) bank_erosion(rc, rc.inv_tantc, bed.dz, {grid, geo, motion});
    if (narrow) channel_narrowing(rc, rc.j_fill, rc.hdry, rc.bheight, flow.h, bed, {grid, geo, motion});
    if (regenerate) grid_regeneration(rc, rc.mtime, rc.mave, grid, geo);
    t.water_after = water_volume(rc, grid, geo, flow.h);
    t.water = t.water_after - water_before;
    t.bed = bed_volume(rc, geo, bed.eta, bed.eta_rest) - bed_v;
    t.susp = suspended_volume(rc, geo, sed.conc.f, flow.h) - susp;
    return t;
}

}  // namespace alluvia
