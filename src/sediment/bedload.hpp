// Streamline curvature and bedload: the Ashida–Michiue rate, its direction from
// a near-bed velocity that includes the secondary flow of curved streamlines, and
// a bed-slope correction along and across every face.
#pragma once

#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"
#include "grid/grid_metrics.hpp"
#include "sediment/bed.hpp"
#include "sediment/sediment_state.hpp"
#include "turbulence/turbulence_state.hpp"

namespace alluvia {

// Ashida–Michiue bedload rate per unit width, m²/s, for the Shields number taus,
// the critical Shields number tsc and √(s·g·d³); 0 unless taus > tsc:
//   qb = 17·τ*^(3/2)·(1 − τ*c/τ*)·(1 − √(τ*c/τ*))·√(s·g·d³)
// (Ashida and Michiue 1972, Proc. JSCE 206). The cell row kernel of bedload_flux
// takes this value on every wet, flowing cell.
real ashida_michiue_rate(real taus, real tsc, real sgd3);

// curv on cells from the Cartesian cell velocity (ux, uy).
void streamline_curvature(const RunConditions& rc, const Geometry& geo, const GridField& ux,
                          const GridField& uy, GridField& curv);

// qb, ubxi, vbet on cells and the face fluxes qbxi, qbet, from the flow, the
// bed shear (vt, taus), the spiral-flow intensity sed.sec (or, with sec_adapt = 0,
// its equilibrium from the curvature) and the bed; the bed-slope factor by
// "j_gravity".
void bedload_flux(const RunConditions& rc, const Geometry& geo, const FlowState& flow,
                  const Turbulence& turb, const GridField& eta, real sec_coef, real slope_coef,
                  Sediment& sed);

}  // namespace alluvia
