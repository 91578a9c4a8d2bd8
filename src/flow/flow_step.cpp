// The flow step: the depth-averaged shallow-water equations on the boundary-fitted
// grid (ξ, η) with the contravariant velocities U = ξx·u + ξy·v and V = ηx·u + ηy·v,
// J = ∂(ξ,η)/∂(x,y) and the water surface H = h + z_b:
//
//   ∂h/∂t + J·[∂(h·U/J)/∂ξ + ∂(h·V/J)/∂η] = 0
//   ∂U/∂t + U·∂U/∂ξ + V·∂U/∂η = −(c0·U² + c1·U·V + c2·V²) − g·(a0·∂H/∂ξ + a1·∂H/∂η)
//                               − g·n²·U·|u| / h^(4/3) + D_U
//   ∂V/∂t + U·∂V/∂ξ + V·∂V/∂η = −(c3·U² + c4·U·V + c5·V²) − g·(a2·∂H/∂ξ + a3·∂H/∂η)
//                               − g·n²·V·|u| / h^(4/3) + D_V
//
// with the metric coefficients c0..c5 (quad_coef) and a0..a3 (grad_coef) of the
// grid, Manning's friction (friction_law.hpp) and the eddy-viscosity diffusion D.
// Split in the order of the step: pressure, friction and continuity by a Picard
// iteration of the water surface (water_surface.cpp), diffusion
// (momentum_diffusion.cpp), advection by CIP (Yabe et al. 1991, Comput. Phys.
// Commun. 66) or first-order upwind (velocity_advection.cpp), then the dry cells.
#include "flow/flow_step.hpp"

#include <cmath>

#include "flow/boundary_conditions.hpp"
#include "flow/momentum_diffusion.hpp"
#include "flow/velocity_advection.hpp"
#include "flow/water_surface.hpp"
#include "grid/cell_volumes.hpp"

namespace alluvia {

namespace {

// The water the continuity fluxes carry out of the computed cells in one step,
// dt·Σ div F·Δξ·Δη over the cells that continuity updates (obstacles excluded):
// cell by cell, so that fluxes through faces other than the two end sections
// (banks, obstacle sides) are counted too.
double divergence_outflow(const RunConditions& rc, const GridFields& grid, const FlowState& flow) {
    const CellSpan s = water_span(rc);
    const double dxi = rc.dxi, deta = rc.deta;
    double r = 0.0;
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = s.first; i <= s.last; ++i) {
            if (grid.obst(i, j) == 1) continue;
            r += (static_cast<double>(flow.flux_v(i, j)) - flow.flux_v(i, j - 1)) * dxi +
                 (static_cast<double>(flow.flux_u(i, j)) - flow.flux_u(i - 1, j)) * deta;
        }
    return static_cast<double>(rc.dt) * r;
}

// Outflow or periodic end values of a face velocity, zero on obstacle faces.
void bound_faces(const RunConditions& rc, const GridFields& grid, FaceVelocity c) {
    if (c.axis == FaceAxis::xi)
        bound_u(rc, grid, c.f);
    else
        bound_v(rc, grid, c.f);
}

}  // namespace

FlowStepVolumes flow_step(real q_in, const RunConditions& rc, const GridFields& grid,
                          const Geometry& geo, const FlowCoupling& in, FlowState& flow,
                          FlowWork& work, std::optional<double> stored) {
    const GridField& eta = in.eta;
    const GridField& eta_t = in.eta_t;
    const bool periodic = rc.jrep == 1;

    FlowStepVolumes v;
    v.stored = stored ? *stored : water_volume(rc, grid, geo, flow.h);
    const WaterSurfaceResult ws =
        iterate_water_surface(q_in, rc, grid, geo, eta, eta_t, flow);
    v.surface = ws;
    if (!std::isfinite(ws.err)) return v;
    v.iterated = water_volume(rc, grid, geo, flow.h);
    v.continuity_residual = v.iterated - v.stored + divergence_outflow(rc, grid, flow);
    bound_depth(rc, grid, flow.hs, flow.h, eta);
    for (const FaceAxis a : kFaceAxes) bound_faces(rc, grid, face_velocity(a, flow));

    diffuse_velocity(0.0f, rc, grid, geo, in.nut_c, in.nut_node, flow, work);
    for (const FaceAxis a : kFaceAxes) bound_faces(rc, grid, face_velocity(a, flow));
    update_gradients(rc, face_velocity(FaceAxis::xi, flow), face_velocity(FaceAxis::eta, flow));

    // U and V are advected by the start-of-step velocities, each by itself.
    for (const FaceAxis a : kFaceAxes) {
        const FaceVelocity c = face_velocity(a, flow);
        advect_face_velocity(rc, flow.uxi, flow.veta, eta_t, c, work);
        clear_dry_faces(rc, flow.h, c);
        bound_faces(rc, grid, c);
        if (periodic) {
            wrap_periodic(rc, c.fx);
            wrap_periodic(rc, c.fy);
        }
    }
    clear_blocked_gradients(rc, grid, flow);

    fix_dry_cells(rc, grid, eta, flow);
    // The water the step leaves is summed while the team starts the next step.
    start_next_step(rc, geo, flow, [&] { v.floored = water_volume(rc, grid, geo, flow.h); });
    v.converged = true;
    return v;
}

}  // namespace alluvia
