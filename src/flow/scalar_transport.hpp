// Transport of one depth-averaged cell scalar through a time step: explicit
// eddy-viscosity diffusion, CIP or first-order upwind advection on the
// computational grid, dry-cell clean-up, ghost values and the copy into the
// start-of-step field. The operations know nothing about what the scalar is;
// k, ε and the suspended-sediment concentration all go through them.
#pragma once

#include "common/cell_scalar.hpp"
#include "common/field.hpp"
#include "common/run_conditions.hpp"
#include "flow/boundary_conditions.hpp"
#include "flow/flow_state.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"

namespace alluvia {

// One explicit diffusion step of F with the diffusivity nut_c/sigma; no flux
// across the end sections, the banks or into dry cells. Cells i = 1 and i = nx
// keep their value; a dry cell in between is set to 0.
void scalar_diffusion(const RunConditions& rc, const Geometry& geo, const GridField& h,
                      const GridField& nut_c, real sigma, GridField& F, FlowWork& work);

// Adds the change of F since the start of the step (F_start) to its derivatives.
void cip_gradient_update(const RunConditions& rc, const GridField& F, const GridField& F_start,
                         GridField& Gx, GridField& Gy);

// One CIP advection step of (F, Gx, Gy) by the cell velocities of the
// start-of-step face velocities uxi, veta; F_start corrects the derivatives.
void cip_advection(const RunConditions& rc, const GridField& uxi, const GridField& veta,
                   GridField& F, GridField& Gx, GridField& Gy, const GridField& F_start,
                   FlowWork& work);
// One first-order upwind step of F; Gx, Gy become central differences of the new F.
void upwind_advection(const RunConditions& rc, const GridField& uxi, const GridField& veta,
                      GridField& F, GridField& Gx, GridField& Gy, FlowWork& work);

// The derivative update and the advection chosen by "j_cip" (1: upwind) of s.f_new,
// with s.f as the start-of-step field.
void advect_cell_scalar(const RunConditions& rc, const GridField& uxi, const GridField& veta,
                        CellScalar& s, FlowWork& work);

// Zeroes F, Gx, Gy in dry cells and where F went negative.
void scalar_dry_cleanup(const RunConditions& rc, const GridField& h, GridField& F, GridField& Gx,
                        GridField& Gy);
// Zeroes F, Gx, Gy in dry cells only: for a scalar of either sign.
void scalar_dry_zero(const RunConditions& rc, const GridField& h, GridField& F, GridField& Gx,
                     GridField& Gy);

// Periodic copies (jrep = 1), zero ghost rows beyond the banks, zero obstacle cells.
void scalar_boundary(const RunConditions& rc, const GridFields& grid, GridField& F);

// dst = src on cells 1..nx × 1..ny.
void scalar_copy(const RunConditions& rc, const GridField& src, GridField& dst);

// What sets one transported cell scalar apart from another: the rule of its dry
// cells after advection, and its values in the inflow columns after diffusion
// (set_inflow(f_new), called only without a periodic reach).
enum class DryRule { cleanup, zero };
template <class SetInflow>
struct CellScalarRules {
    DryRule dry;
    SetInflow set_inflow;
};
// Spelled out for compilers without deduction from aggregate initialisation.
template <class SetInflow>
CellScalarRules(DryRule, SetInflow) -> CellScalarRules<SetInflow>;

// One transport step of a cell scalar whose sources are in s.f_new already:
// diffusion with the eddy viscosity nut_c, the boundary cells, the inflow columns,
// advection by the flow's start-of-step face velocities, the dry-cell rule, the
// boundary cells again and the periodic derivatives; then s.f takes s.f_new.
template <class SetInflow>
void transport_cell_scalar(const RunConditions& rc, const GridFields& grid, const Geometry& geo,
                           const FlowState& flow, const GridField& nut_c,
                           const CellScalarRules<SetInflow>& rules, CellScalar& s, FlowWork& work) {
    scalar_diffusion(rc, geo, flow.h, nut_c, 1.0f, s.f_new, work);
    scalar_boundary(rc, grid, s.f_new);
    if (rc.jrep == 0) rules.set_inflow(s.f_new);
    advect_cell_scalar(rc, flow.uxi, flow.veta, s, work);
    if (rules.dry == DryRule::cleanup)
        scalar_dry_cleanup(rc, flow.h, s.f_new, s.gx, s.gy);
    else
        scalar_dry_zero(rc, flow.h, s.f_new, s.gx, s.gy);
    scalar_boundary(rc, grid, s.f_new);
    if (rc.jrep == 1) {
        wrap_periodic(rc, s.gx);
        wrap_periodic(rc, s.gy);
    }
    scalar_copy(rc, s.f_new, s.f);
}

}  // namespace alluvia
