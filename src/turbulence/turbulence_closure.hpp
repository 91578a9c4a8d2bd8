// Bed shear from Manning's law and the turbulence closures of the depth-averaged
// flow: a constant viscosity, the zero-equation model ν_t = κ/6·u*·h, and the
// depth-averaged k-ε model whose bed production depends on the friction velocity,
// with wall-function values near the banks.
#pragma once

#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"
#include "grid/channel_analysis.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"
#include "turbulence/turbulence_state.hpp"

namespace alluvia {

// libm's fmin as a select, so that the loops calling it vectorise (the call does
// not): the smaller value, y of two equal ones (+0 and −0 included, as glibc's
// x86-64 fmin gives them), the number of a NaN and a number.
inline real fmin_select(real x, real y) { return x < y ? x : (y != y ? x : y); }

// Reynolds number above which the flow is turbulent, and the wall-layer limits in wall units.
inline constexpr real kTurbulentReynolds = 2000.0f;
inline constexpr real kLogLayerStart = 30.0f;
inline constexpr real kLogLayerEnd = 100.0f;
inline constexpr real kKarman = real(0.4);

// Zero-equation eddy viscosity of a wet cell: ν_t = κ/6·u*·h (the depth mean of
// the parabolic profile κ·u*·z·(1 − z/h); Elder 1959, J. Fluid Mech. 5) when
// re > 2000, else nu. The row kernel of eddy_viscosity_zero_eq takes this value
// on every cell not below the dry floor.
real zero_equation_viscosity(real ustar, real h, real re, real nu);

// Wall-function values of k and ε at a cell `yplus` wall units from the bank:
// both 0 in the viscous layer (yplus ≤ 30), u*²/√cmu and |u*|³/(κ·wall_dist) in the
// logarithmic layer (30 < yplus ≤ 100); beyond it `applies` is false.
struct WallValues {
    bool applies;
    real k, eps;
};
WallValues keps_wall_value(real yplus, real ustar, real wall_dist, real cmu);

// vt, taus, re_c, ustar on cells from the Cartesian cell velocity and the depth.
void bed_shear(const RunConditions& rc, const GridFields& grid, const FlowState& flow,
               Turbulence& turb);
// yplus = wall_dist·ustar/ν on cells.
void wall_units(const RunConditions& rc, const Channel& ch, Turbulence& turb);
// strain2, pk, pkv, pev on cells i = 2..nx−1, j = 2..ny−1.
void turbulence_sources(const RunConditions& rc, const GridFields& grid, const Geometry& geo,
                        const FlowState& flow, Turbulence& turb);
// Eddy viscosity of the zero-equation model into (cell_out, node_out).
void eddy_viscosity_zero_eq(const RunConditions& rc, const GridFields& grid, const GridField& h,
                            const Turbulence& turb, GridField& cell_out, GridField& node_out);
// Eddy viscosity of the k-ε model into (cell_out, node_out).
void eddy_viscosity_keps(const RunConditions& rc, const GridFields& grid, const GridField& h,
                         const Turbulence& turb, GridField& cell_out, GridField& node_out);
// Source step of k and of ε at a cell over dt from the start-of-step k, ε and the
// productions pk = ν_t·S², pkv, pev by the bed:
//   k_new = k + dt·(pk + pkv − ε·k_new/k)
//   ε_new = ε + dt·(c1e·(ε/k)·pk + pev − c2e·(ε/k)·ε_new)
// Each sink is taken at the new time, linearised as (ε/k)·k_new and (ε/k)·ε_new,
// so that a dissipation far beyond k/dt (where k has all but vanished) cannot
// drive k or ε negative or make them oscillate; for small dt·ε/k it is the
// explicit step. A k that is not positive takes the explicit step; ε is then not
// defined (its row kernel sets it to 0).
real k_source_value(real k, real eps, real pk, real pkv, real dt);
real eps_source_value(real k, real eps, real pk, real pev, real dt, real c1e, real c2e);
// Source steps of k and ε into k.f_new and eps.f_new from the start-of-step values
// of both; 0 in dry cells and obstacles, ε also 0 where k is not positive.
void keps_source_step(const RunConditions& rc, const GridFields& grid, const GridField& h,
                      Turbulence& turb);
// Wall-function values of k.f_new and eps.f_new near the banks.
void keps_wall_values(const RunConditions& rc, const Channel& ch, Turbulence& turb);

}  // namespace alluvia
