// Volume budget of a run: water and sediment through the inflow and outflow
// sections against the change in storage, with the terms by which the scheme
// itself adds or removes volume, reported in "budget.d" at the normal end.
#pragma once

#include <string>

#include "banks/grid_moving_steps.hpp"
#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"
#include "flow/flow_step.hpp"
#include "grid/cell_volumes.hpp"
#include "flow/water_surface.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"
#include "sediment/sediment_state.hpp"
#include "sediment/sediment_step.hpp"

namespace alluvia {

// Every volume in m³; sediment volumes are volumes of grains (pores excluded).
struct VolumeBudget {
    // Water over the computed cells (1..nx−1, periodic 2..nx−2), obstacles excluded.
    double water_start = 0.0, water_end = 0.0;
    double water_in = 0.0, water_out = 0.0;  // through the first and last computed faces
    // Left by the relaxed water-surface iteration short of continuity: each step's
    // cell residual of the continuity equation with its own fluxes, so the closing
    // error (storage change against the boundary fluxes and these terms) is not
    // zero by construction and shows a continuity defect.
    double relaxation = 0.0;
    double dry_floor = 0.0;   // added by the dry-cell depth floor
    double bed_motion = 0.0;  // displaced by the bed moving under the held water surface
    // Changes of the stored volumes when the grid moves (cell areas change while
    // depths, beds and concentrations are held).
    double grid_water = 0.0, grid_bed = 0.0, grid_susp = 0.0;
    // Bed change of the bank cell rows that bank erosion turns into bank retreat
    // instead of applying it to their bed.
    double bank_cells = 0.0;
    // Sediment over the cells whose bed follows the Exner equation (2..nx−1,
    // periodic 2..nx−2).
    double bed_start = 0.0, bed_end = 0.0;    // bed volume including pores
    double susp_start = 0.0, susp_end = 0.0;  // sediment in suspension
    double bedload_in = 0.0, bedload_out = 0.0;
    double susp_in = 0.0, susp_out = 0.0;
    // Bed volume (with pores) that the bed update made other than its Exner
    // change dz: the rounding of the 4-byte bed elevations, the depth floor under
    // the held surface and the resets of fixed-bed cells to their start level.
    double bed_rounding = 0.0;
    // Bed volume (with pores) the lateral collapse creates by moving equal heights
    // between cells of unequal area.
    double collapse = 0.0;
    // Passes of the water-surface iteration, and the steps left unconverged at lmax.
    SurfaceIterationCount surface;
};

// Water through the inflow and outflow faces in one step, from the continuity fluxes.
void add_water_fluxes(const RunConditions& rc, const FlowState& flow, VolumeBudget& b);
// Bedload and suspended load through the sections bounding the bed cells in one step.
void add_sediment_fluxes(const RunConditions& rc, const Geometry& geo, const FlowState& flow,
                         const Sediment& sed, bool bedload, VolumeBudget& b);

// The booking of the terms a step measured, in the order of the step's own
// operations. The flow step's water through the ends comes from the continuity
// fluxes it left; the sediment fluxes are booked from the fluxes and the geometry
// the sediment step left, before the grid moves.
void book_flow_step(const RunConditions& rc, const FlowState& flow, const FlowStepVolumes& v,
                    VolumeBudget& b);
void book_sediment_step(const RunConditions& rc, const Geometry& geo, const FlowState& flow,
                        const Sediment& sed, const SedimentStepTerms& t, VolumeBudget& b);
// The grid's changes of stored volume, and the water the moving bed displaced:
// the change over the sediment step and the grid moves (water_end at their end)
// less the grid's share.
void book_grid_moves(const SedimentStepTerms& t, const GridMoveTerms& g, double water_end,
                     VolumeBudget& b);

// The line that ends the console of a run: the steps of the water-surface
// iteration that reached lmax without converging, and the passes per step.
std::string iteration_summary(const SurfaceIterationCount& c, const RunConditions& rc);

// "budget.d": the balances as text, then the iteration summary; a failed write ends the run.
void write_budget(const VolumeBudget& b, const RunConditions& rc, const std::string& file_name);

}  // namespace alluvia
