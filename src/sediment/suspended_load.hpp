// Suspended load: Itakura–Kishi pickup, settling of the near-bed concentration of
// an exponential profile, the cross-stream term of curved flow, and the
// equilibrium concentration at the inflow.
#pragma once

#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"
#include "sediment/sediment_state.hpp"
#include "turbulence/turbulence_state.hpp"

namespace alluvia {

// Itakura–Kishi pickup rate, m/s, of a cell with Shields number taus (sgd = √(s·g·d),
// wf the fall velocity); 0 for taus ≤ 1e-7, values below 1e-10 become 0:
//   qsu = K·(α·(ρs − ρ)/ρs · sgd·Ω/√τ* − wf),
//   Ω = τ*/B* · e^(−a²) / (2√π·P(a)) + 2τ*/B* − 1,  a = B*/τ* − 1/η0,
//   P(a) = ½·erfc(a), by the rational approximation of Abramowitz and Stegun 26.2.16,
// with K = 0.008, α(ρs − ρ)/ρs = 0.14/2.65, B* = 0.143, η0 = 0.5 (Itakura and Kishi
// 1980, J. Hydraul. Div. ASCE 106(HY8)). A wet, flowing cell of the row kernel
// (pickup_rate) takes exactly this value.
real itakura_kishi_pickup(real taus, real sgd, real wf);

// β = 15·wf/u* of the exponential concentration profile c(z) = c_b·e^(−β·z/h):
// the settling wf against the depth-mean diffusivity κ·u*·h/6 (β = 6·wf/(κ·u*),
// κ = 0.4).
inline real suspension_beta(real wf, real ustar) { return 15.0f * wf / ustar; }

// Ratio β' = c_b / C of near-bed to depth-averaged concentration of the
// exponential profile: β/(1 − e^−β), or β above 20.
real near_bed_ratio(real beta);

// qsu on cells from the bed shear.
void pickup_rate(const RunConditions& rc, const GridField& h, const Turbulence& turb, real wf,
                 real sgd, Sediment& sed);
// conc_b = β'·conc on wet cells with u* > 0, else 0.
void near_bed_concentration(const RunConditions& rc, const GridField& conc, GridField& conc_b,
                            const GridField& h, real wf, const GridField& ustar);
// Source step: conc_new = conc + dt·(qsu − wf·conc_b)/h on wet cells.
void suspended_exchange(const RunConditions& rc, const GridField& conc, GridField& conc_new,
                        real wf, const GridField& conc_b, const GridField& qsu,
                        const GridField& h);
// Cross-stream term of curved flow ("j_qbqs" = 3).
void suspended_lateral_term(const RunConditions& rc, GridField& conc_new, const GridField& uxi_c,
                            const GridField& h, const GridField& curv, real lat_coef,
                            GridField& work);
// Equilibrium concentration in the first cell column and its ghost.
void suspended_inflow(const RunConditions& rc, GridField& conc_new, GridField& conc_b, real wf,
                      const GridField& qsu, const GridField& ustar);

}  // namespace alluvia
