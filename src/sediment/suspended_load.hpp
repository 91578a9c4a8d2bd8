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
// wf the fall velocity); 0 for taus ≤ 1e-7, values below 1e-10 become 0.
float itakura_kishi_pickup(float taus, float sgd, float wf);

// Ratio β' = c_b / C of near-bed to depth-averaged concentration of the
// exponential profile with β = 15·wf/u*: β/(1 − e^−β), or β above 20.
float near_bed_ratio(float beta);

// qsu on cells from the bed shear.
void pickup_rate(const RunConditions& rc, const GridField& h, const Turbulence& turb, float wf,
                 float sgd, Sediment& sed);
// conc_b = β'·conc on wet cells with u* > 0, else 0.
void near_bed_concentration(const RunConditions& rc, const GridField& conc, GridField& conc_b,
                            const GridField& h, float wf, const GridField& ustar);
// Source step: conc_new = conc + dt·(qsu − wf·conc_b)/h on wet cells.
void suspended_exchange(const RunConditions& rc, const GridField& conc, GridField& conc_new,
                        float wf, const GridField& conc_b, const GridField& qsu,
                        const GridField& h);
// Cross-stream term of curved flow ("j_qbqs" = 3).
void suspended_lateral_term(const RunConditions& rc, GridField& conc_new, const GridField& uxi_c,
                            const GridField& h, const GridField& curv, float lat_coef,
                            GridField& work);
// Equilibrium concentration in the first cell column and its ghost.
void suspended_inflow(const RunConditions& rc, GridField& conc_new, GridField& conc_b, float wf,
                      const GridField& qsu, const GridField& ustar);

}  // namespace alluvia
