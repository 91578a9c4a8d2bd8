// The turbulence step: bed shear from Manning's law, u*² = g·n²·|u|²/h^(1/3), and the
// eddy viscosity ν_t of the closure "j_snu": a constant, the zero-equation
// ν_t = κ/6·u*·h, or the depth-averaged k-ε model (Rastogi and Rodi 1978,
// J. Hydraul. Div. ASCE 104(HY3)):
//
//   ∂k/∂t + U·∂k/∂ξ + V·∂k/∂η = ∇·(ν_t/σk ∇k) + P_k + P_kv − ε
//   ∂ε/∂t + U·∂ε/∂ξ + V·∂ε/∂η = ∇·(ν_t/σε ∇ε) + c1ε·(ε/k)·P_k + P_εv − c2ε·ε²/k
//   ν_t = cμ·k²/ε,  P_k = ν_t·S²,  P_kv = u*³·φ0/h,  P_εv = cε·u*⁴/h²
//
// with wall-function values of k and ε near the banks. k and ε are moved by the
// cell-scalar transport of flow/scalar_transport.hpp.
#include "turbulence/turbulence_step.hpp"

#include "flow/boundary_conditions.hpp"
#include "flow/scalar_transport.hpp"
#include "turbulence/turbulence_closure.hpp"

namespace alluvia {

void turbulence_step(const RunConditions& rc, const GridFields& grid, const Geometry& geo,
                     const Channel& ch, const FlowState& flow, Turbulence& turb, FlowWork& work) {
    // Bed shear feeds the closures and the sediment; wall units and the production
    // terms only k-ε. A constant-viscosity flow over a fixed bed needs none of them.
    if (rc.j_snu == 0 && rc.j_qbqs == 0) return;
    bed_shear(rc, grid, flow, turb);
    if (rc.j_snu == 2) {
        wall_units(rc, ch, turb);
        turbulence_sources(rc, grid, geo, flow, turb);
    }
    if (rc.j_snu == 1) {
        eddy_viscosity_zero_eq(rc, grid, flow.h, turb, turb.nut_c_zero, turb.nut_node_zero);
        turb.nut_c = turb.nut_c_zero;
        turb.nut_node = turb.nut_node_zero;
    }
    if (rc.j_snu != 2) return;

    eddy_viscosity_keps(rc, grid, flow.h, turb, turb.nut_c_ke, turb.nut_node_ke);
    turb.nut_c = turb.nut_c_ke;
    turb.nut_node = turb.nut_node_ke;
    CellScalar& k = turb.k;
    CellScalar& eps = turb.eps;
    keps_source_step(rc, grid, flow.h, turb);
    keps_wall_values(rc, ch, turb);
    scalar_diffusion(rc, geo, flow.h, turb.nut_c, rc.sigma_k, k.f_new, work);
    scalar_diffusion(rc, geo, flow.h, turb.nut_c, rc.sigma_e, eps.f_new, work);
    bound_cell_pair(rc, grid, k.f_new, eps.f_new);
    advect_cell_scalar(rc, flow.uxi, flow.veta, k, work);
    advect_cell_scalar(rc, flow.uxi, flow.veta, eps, work);
    scalar_dry_cleanup(rc, flow.h, k.f_new, k.gx, k.gy);
    scalar_dry_cleanup(rc, flow.h, eps.f_new, eps.gx, eps.gy);
    bound_cell_pair(rc, grid, k.f_new, eps.f_new);
    if (rc.jrep == 1)
        for (GridField* g : {&k.gx, &k.gy, &eps.gx, &eps.gy}) wrap_periodic(rc, *g);
    scalar_copy(rc, k.f_new, k.f);
    scalar_copy(rc, eps.f_new, eps.f);
}

}  // namespace alluvia
