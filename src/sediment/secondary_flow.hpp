// Spiral-flow intensity I (m/s): the strength of the secondary flow of curved
// streamlines, carried with the depth-averaged flow and adapting to its local
// equilibrium I_e = h·vt·curv over the length
//   L = sec_adapt · h·(1 − 2α) / (2κ²α),  α = √g/(κC) = u*/(κ·vt),  κ = 0.4
// (Rozovskii 1957; Kalkwijk & Booij 1986; Olesen 1987), C the Chézy coefficient
// of the cell's Manning friction. The near-bed secondary velocity of the bedload
// direction is sec_coef·I. The lag bounds the response of the bedload direction to
// short bed waves, whose curvature grows like the square of their wavenumber.
#pragma once

#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"
#include "sediment/sediment_state.hpp"
#include "turbulence/turbulence_closure.hpp"
#include "turbulence/turbulence_state.hpp"

namespace alluvia {


// exp(−dt/T), T = L/vt: the factor by which I − I_e decays in one step. 0 (I = I_e
// at once) where L is 0: sec_adapt = 0, α ≥ ½ (very rough or shallow flow), or a
// cell without flow.
real intensity_decay(real h, real vt, real ustar, real dt, real sec_adapt);

// sec_eq = h·vt·curv on the cells; 0 on dry or still ones.
void equilibrium_intensity(const RunConditions& rc, const GridField& h, const GridField& vt,
                           const GridField& curv, GridField& sec_eq);

// One step of sed.sec from sed.sec_eq (sed.curv and the bed shear of this step
// behind it): the exact relaxation I ← I_e + (I − I_e)·exp(−dt/T) as the source,
// diffusion, inflow I = I_e, advection by "j_cip", dry cells 0, no flux through the
// banks.
// The first call (sed.sec_started = 0) starts from I = I_e.
void spiral_flow_step(const RunConditions& rc, const GridFields& grid, const Geometry& geo,
                      const FlowState& flow, const Turbulence& turb, Sediment& sed,
                      FlowWork& work);

}  // namespace alluvia
