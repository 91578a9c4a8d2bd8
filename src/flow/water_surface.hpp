// Water-surface iteration: pressure, friction and metric terms of the momentum
// equations coupled with continuity by a relaxed fixed-point iteration per step.
#pragma once

#include <cstdint>

#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"

namespace alluvia {

struct WaterSurfaceResult {
    real err = 0.0f;         // largest surface change of a wet cell in the last pass against
                              // the pass before, m; not finite when the surface diverged
    std::int32_t iters = 0;   // converged pass; lmax + 1 when none converged; 1 when lmax < 1
    std::int32_t passes = 0;  // passes made
    real q_report = 0.0f;    // Q(1) (inflow/outflow) or the rescaled Q(0) (periodic), m³/s
};

// Passes of the water-surface iteration over a run, for the reports at its end.
struct SurfaceIterationCount {
    std::int64_t steps = 0;        // steps iterated
    std::int64_t passes = 0;       // passes over all of them
    std::int64_t unconverged = 0;  // steps that reached lmax without converging
};
void count_iteration(const WaterSurfaceResult& r, SurfaceIterationCount& c);
// Mean passes per step (0 before the first step).
double passes_per_step(const SurfaceIterationCount& c);

// Passes repeat until, after at least min(rc.lmin, rc.lmax) passes, no wet cell's
// surface changed by rc.tol_ws (m) or more against the pass before, or rc.lmax
// passes are made; each pass relaxes the surface correction by rc.alh.
WaterSurfaceResult iterate_water_surface(real q_target, const RunConditions& rc,
                                         const GridFields& grid, const Geometry& geo,
                                         const GridField& eta, const GridField& eta_t,
                                         FlowState& flow);

}  // namespace alluvia
