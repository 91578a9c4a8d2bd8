// The sediment step: suspended load and the bed.
//
// Depth-averaged concentration C (Itakura and Kishi 1980 pickup qsu, settling of
// the near-bed concentration c_b = β'·C at the fall velocity wf):
//   ∂C/∂t + U·∂C/∂ξ + V·∂C/∂η = ∇·(ν_t ∇C) + (qsu − wf·c_b)/h
// Bedload q_b (Ashida and Michiue 1972) along the near-bed velocity, turned by the
// secondary flow of curved streamlines (Engelund 1974, J. Hydraul. Div. ASCE
// 100(HY11)) and pulled down the bed slopes, and the bed z_b by the Exner
// equation in the transformed coordinates (Exner 1925), with the porosity λ:
//   ∂z_b/∂t + 1/(1 − λ) · J·[∂(q_bξ/J)/∂ξ + ∂(q_bη/J)/∂η + qsu − wf·c_b] = 0
// The water surface is held while the bed moves; dry banks steeper than tantc
// collapse sideways (lateral_collapse).
#include "sediment/sediment_step.hpp"

#include "common/parallel.hpp"
#include "flow/boundary_conditions.hpp"
#include "flow/scalar_transport.hpp"
#include "grid/cell_volumes.hpp"
#include "sediment/bed_evolution.hpp"
#include "sediment/bedload.hpp"
#include "sediment/secondary_flow.hpp"
#include "sediment/suspended_load.hpp"

namespace alluvia {

SedimentStepTerms sediment_step(double time, const RunConditions& rc, const GridFields& grid,
                                const Geometry& geo, FlowState& flow, const Turbulence& turb,
                                SedimentStepState state, FlowWork& work) {
    Sediment& sed = state.sed;
    Bed& bed = state.bed;
    const bool moving_bed = rc.j_qbqs >= 1 && time > static_cast<double>(rc.ster);
    SedimentStepTerms t;
    if (rc.j_qbqs >= 2) {
        CellScalar& c = sed.conc;
        pickup_rate(rc, flow.h, turb, rc.wf, rc.sgd, sed);
        near_bed_concentration(rc, c.f, sed.conc_b, flow.h, rc.wf, turb.ustar);
        suspended_exchange(rc, c.f, c.f_new, rc.wf, sed.conc_b, sed.qsu, flow.h);
        if (rc.j_qbqs == 3)
            suspended_lateral_term(rc, c.f_new, flow.uxi_c, flow.h, sed.curv, rc.lat_coef,
                                   work.lateral);
        const CellScalarRules rules{DryRule::cleanup, [&](GridField& f) {
                                        suspended_inflow(rc, f, sed.conc_b, rc.wf, sed.qsu, turb.ustar);
                                    }};
        transport_cell_scalar(rc, grid, geo, flow, turb.nut_c, rules, c, work);
        if (!moving_bed || rc.j_qbqs == 3) t.fluxes = SedimentStepTerms::Fluxes::suspended;
    }

    // Only the moving bed changes the depths under the held surface.
    if (!moving_bed) return t;
    t.bed_moved = true;
    t.water_before = state.water;
    streamline_curvature(rc, geo, flow.ux_c, flow.uy_c, sed.curv);
    if (rc.sec_adapt != 0.0f) {
        equilibrium_intensity(rc, flow.h, turb.vt, sed.curv, sed.sec_eq);
        spiral_flow_step(rc, grid, geo, flow, turb, sed, work);
    }
    bedload_flux(rc, geo, flow, turb, bed.eta, rc.sec_coef, rc.slope_coef, sed);
    if (rc.j_qbqs == 1 || rc.j_qbqs == 2) {
        fixed_bed_limiter(rc, grid, geo, bed, sed);
        t.fluxes = SedimentStepTerms::Fluxes::bedload_and_suspended;
        SuspendedExchange exchange;
        if (rc.j_qbqs == 2) {
            near_bed_concentration(rc, sed.conc.f, sed.conc_b, flow.h, rc.wf, turb.ustar);
            exchange = SuspendedExchange{true, rc.wf};
        }
        parallel_copy(rc, bed.eta, work.eta_before);
        parallel_copy(rc, bed.eta_rest, work.rest_before);
        bed_update(rc, grid, geo, sed, exchange, bed, flow);
        t.bed_updated = true;
        t.bed_rounding = bed_update_residual(rc, geo, work.eta_before, work.rest_before, bed.eta,
                                             bed.eta_rest, bed.dz);
        if (rc.j_bank == 1) {
            // The bank cells keep their bed: their change goes to the banks.
            t.bank_cells = bank_cell_volume(rc, geo, bed.dz);
            t.bed_rounding += t.bank_cells;
        }
    }
    lateral_collapse(rc, geo, flow.h, rc.tantc, kCollapseLimit, bed, work.dzc);
    t.collapse = increment_volume(rc, geo, work.dzc);
    t.water_after = water_volume(rc, grid, geo, flow.h);
    return t;
}

}  // namespace alluvia
