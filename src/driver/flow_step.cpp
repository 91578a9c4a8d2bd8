/*
 * Fixes the order in which the solver routines advance the flow, the turbulence closure, the
 * sediment and the grid within a step. The state lives in the structures passed in; values ending
 * in _new are worked on through a step and copied to their start-of-step partners at its end.
 * Around the operations that change stored volumes, the volumes are measured before and after and
 * the differences booked in the budget. sediment_step calls grid_moving_steps last, once the bed
 * has its new shape.
 */
#include "driver/flow_step.hpp"

#include <cmath>
#include <cstdio>

#include "common/fatal.hpp"

#include "flow/boundary_conditions.hpp"
#include "flow/momentum_diffusion.hpp"
#include "flow/scalar_transport.hpp"
#include "flow/turbulence_closure.hpp"
#include "sediment/bank_erosion.hpp"
#include "sediment/bed_evolution.hpp"
#include "sediment/bedload.hpp"
#include "sediment/grid_regeneration.hpp"
#include "sediment/suspended_load.hpp"
#include "flow/velocity_advection.hpp"
#include "flow/water_surface.hpp"

namespace alluvia {

namespace {

constexpr float kCollapseLimit = 1.0e-4f;  // largest collapse move per face pair and step, m

}  // namespace

// uxi_new and veta_new pass through surface iteration, diffusion and advection, while uxi and veta
// keep the start-of-step velocities until the copies near the end. The boundary values are set
// again after each stage, because the next one works on the same arrays.
bool flow_step(float q_in, const RunConditions& rc, const GridFields& grid, const Geometry& geo,
               const GridField& eta, const GridField& eta_t, const Turbulence& turb,
               FlowState& flow, FlowWork& work, VolumeBudget& budget) {
    const bool upwind = rc.j_cip == 1;
    const bool periodic = rc.jrep == 1;

    // Volume and flux totals before the iteration, needed below to separate what the iteration
    // itself adds from what passes the ends.
    const double stored = water_volume(rc, grid, geo, flow.h);
    const double in = budget.water_in, out = budget.water_out;
    const WaterSurfaceResult ws =
        iterate_water_surface(rc.tol_ws, rc.alh, q_in, rc, grid, geo, eta, eta_t, flow);
    // A NaN or infinite error means divergence; leaving here keeps such values out of the budget.
    if (!std::isfinite(ws.err)) return false;
    add_water_fluxes(rc, flow, budget);
    const double iterated = water_volume(rc, grid, geo, flow.h);
    // Storage change not explained by the fluxes. With 1000 stored before, 1012 after, 30 in and
    // 20 out, the change is 12, the net inflow 10, and 2 is booked as relaxation.
    budget.relaxation +=
        (iterated - stored) - ((budget.water_in - in) - (budget.water_out - out));
    bound_depth(rc, grid, flow.hs, flow.h, eta);
    bound_u(rc, grid, flow.uxi_new);
    bound_v(rc, grid, flow.veta_new);

    diffuse_velocity(0.0f, rc, grid, geo, turb.nut_c, turb.nut_node, flow, work);
    bound_u(rc, grid, flow.uxi_new);
    // Takes both the new and the start-of-step velocity, so it must run after bound_u and before
    // copy_u_faces makes the two equal.
    update_u_gradients(rc, flow.uxi_new, flow.uxi, flow.gux, flow.guy);
    bound_v(rc, grid, flow.veta_new);
    update_v_gradients(rc, flow.veta_new, flow.veta, flow.gvx, flow.gvy);

    if (upwind)
        advect_u_upwind(rc, flow.uxi, flow.veta, eta_t, flow.uxi_new, flow.gux, flow.guy, work);
    else
        advect_u_cip(rc, flow.uxi, flow.veta, eta_t, flow.uxi_new, flow.gux, flow.guy, work);
    dry_face_u(rc, flow.uxi_new, flow.h, flow.gux, flow.guy);
    bound_u(rc, grid, flow.uxi_new);
    if (periodic) {
        wrap_periodic(rc, flow.gux);
        wrap_periodic(rc, flow.guy);
    }

    // Carried by uxi and veta as the u component was, although uxi_new is already advected: both
    // components see the same start-of-step velocity field.
    if (upwind)
        advect_v_upwind(rc, flow.uxi, flow.veta, eta_t, flow.veta_new, flow.gvx, flow.gvy, work);
    else
        advect_v_cip(rc, flow.uxi, flow.veta, eta_t, flow.veta_new, flow.gvx, flow.gvy, work);
    dry_face_v(rc, flow.veta_new, flow.h, flow.gvx, flow.gvy);
    bound_v(rc, grid, flow.veta_new);
    if (periodic) {
        wrap_periodic(rc, flow.gvx);
        wrap_periodic(rc, flow.gvy);
    }
    clear_blocked_gradients(rc, grid, flow);

    fix_dry_cells(rc, grid, eta, flow.h, flow.hs, flow.uxi_new, flow.veta_new);
    // Measured from the volume right after the iteration, so a depth change made by bound_depth is
    // counted here along with that of fix_dry_cells.
    budget.dry_floor += water_volume(rc, grid, geo, flow.h) - iterated;
    // Only now may the start-of-step velocities be overwritten: the gradients and both advections
    // needed the old ones, and fix_dry_cells must have corrected the new ones.
    copy_u_faces(rc, flow.uxi_new, flow.uxi);
    copy_v_faces(rc, flow.veta_new, flow.veta);
    face_to_cell_velocity(rc, flow.uxi_new, flow.veta_new, flow.uxi_c, flow.veta_c, flow.h);
    cell_cartesian_velocity(rc, geo, flow.uxi_c, flow.veta_c, flow.ux_c, flow.uy_c);
    return true;
}

// With j_snu = 0 and sediment switched on, only the bed shear is computed and nut_c and nut_node
// stay as they are.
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
        // Each closure has arrays of its own; the copy makes its result the viscosity that
        // flow_step and the concentration diffusion read.
        turb.nut_c = turb.nut_c_zero;
        turb.nut_node = turb.nut_node_zero;
    }
    if (rc.j_snu != 2) return;

    // Evaluated before k and eps advance, so the diffusion below uses the viscosity of the fields
    // as this step found them.
    eddy_viscosity_keps(rc, grid, flow.h, turb, turb.nut_c_ke, turb.nut_node_ke);
    turb.nut_c = turb.nut_c_ke;
    turb.nut_node = turb.nut_node_ke;
    CellScalar& k = turb.k;
    CellScalar& eps = turb.eps;
    // From here f_new collects sources, wall values, diffusion and advection in turn; the closing
    // scalar_copy calls make it the next step's f.
    k_source_step(rc, grid, flow.h, turb);
    eps_source_step(rc, grid, flow.h, turb);
    keps_wall_values(rc, ch, turb);
    scalar_diffusion(rc, geo, flow.h, turb.nut_c, rc.sigma_k, k.f_new, work);
    scalar_diffusion(rc, geo, flow.h, turb.nut_c, rc.sigma_e, eps.f_new, work);
    bound_cell_pair(rc, grid, k.f_new, eps.f_new);
    advect_cell_scalar(rc, flow.uxi, flow.veta, k, work);
    advect_cell_scalar(rc, flow.uxi, flow.veta, eps, work);
    scalar_dry_cleanup(rc, flow.h, k.f_new, k.gx, k.gy);
    scalar_dry_cleanup(rc, flow.h, eps.f_new, eps.gx, eps.gy);
    // Repeated because advection and the dry-cell cleanup have changed f_new since the first call.
    // It is not given the gradients, so a periodic reach wraps those separately.
    bound_cell_pair(rc, grid, k.f_new, eps.f_new);
    if (rc.jrep == 1)
        for (GridField* g : {&k.gx, &k.gy, &eps.gx, &eps.gy}) wrap_periodic(rc, *g);
    scalar_copy(rc, k.f_new, k.f);
    scalar_copy(rc, eps.f_new, eps.f);
}

// The value of j_qbqs selects the path: 1 is bedload with a bed update, 2 adds suspended load, and
// 3 carries suspended load with the lateral term but skips the bed update.
void sediment_step(double time, std::int32_t icount, const RunConditions& rc, GridFields& grid,
                   Geometry& geo, FlowState& flow, const Turbulence& turb, Sediment& sed,
                   Bed& bed, GridMotion& motion, FlowWork& work, VolumeBudget& budget) {
    // Strictly later than ster: with ster = 600 the bed is still held at 600.0 s and moves at
    // 600.5 s.
    const bool moving_bed = rc.j_qbqs >= 1 && time > static_cast<double>(rc.ster);
    if (rc.j_qbqs >= 2) {
        CellScalar& c = sed.conc;
        // Pickup and near-bed concentration come first because suspended_exchange reads both qsu
        // and conc_b.
        pickup_rate(rc, flow.h, turb, rc.wf, rc.sgd, sed);
        near_bed_concentration(rc, c.f, sed.conc_b, flow.h, rc.wf, turb.ustar);
        suspended_exchange(rc, c.f, c.f_new, rc.wf, sed.conc_b, sed.qsu, flow.h);
        if (rc.j_qbqs == 3)
            suspended_lateral_term(rc, c.f_new, flow.uxi_c, flow.h, sed.curv, rc.lat_coef,
                                   work.lateral);
        scalar_diffusion(rc, geo, flow.h, turb.nut_c, 1.0f, c.f_new, work);
        scalar_boundary(rc, grid, c.f_new);
        if (rc.jrep == 0) suspended_inflow(rc, c.f_new, sed.conc_b, rc.wf, sed.qsu, turb.ustar);
        advect_cell_scalar(rc, flow.uxi, flow.veta, c, work);
        scalar_dry_cleanup(rc, flow.h, c.f_new, c.gx, c.gy);
        scalar_boundary(rc, grid, c.f_new);
        if (rc.jrep == 1) {
            wrap_periodic(rc, c.gx);
            wrap_periodic(rc, c.gy);
        }
        scalar_copy(rc, c.f_new, c.f);
        // For j_qbqs = 2 with a moving bed the fluxes are added further down instead, after the
        // limiter, so that no step counts them twice.
        if (!moving_bed || rc.j_qbqs == 3) add_sediment_fluxes(rc, geo, flow, sed, false, budget);
    }

    // Only the moving bed changes the depths under the held surface.
    if (!moving_bed) return;
    const double water_before = water_volume(rc, grid, geo, flow.h);
    streamline_curvature(rc, geo, flow.ux_c, flow.uy_c, sed.curv);
    bedload_flux(rc, geo, flow, turb, bed.eta, rc.sec_coef, rc.slope_coef, sed);
    if (rc.j_qbqs == 1 || rc.j_qbqs == 2) {
        // Runs before the fluxes are booked, so that the budget and bed_update work from the same
        // limited values.
        fixed_bed_limiter(rc, grid, geo, bed, sed);
        add_sediment_fluxes(rc, geo, flow, sed, true, budget);
        SuspendedExchange exchange;
        if (rc.j_qbqs == 2) {
            // Computed again because scalar_copy has replaced conc.f since the first call.
            near_bed_concentration(rc, sed.conc.f, sed.conc_b, flow.h, rc.wf, turb.ustar);
            exchange = SuspendedExchange{true, rc.wf};
        }
        // bed_update changes the bed in place; the residual needs the earlier levels to compare
        // with.
        work.eta_before = bed.eta;
        bed_update(rc, grid, geo, sed, rc.slambda, rc.j_bank, exchange, bed, flow);
        double residual = bed_update_residual(rc, geo, work.eta_before, bed);
        if (rc.j_bank == 1) {
            // The bank cells keep their bed: their change goes to the banks.
            const double banks = bank_cell_volume(rc, geo, bed.dz);
            budget.bank_cells += banks;
            residual += banks;
        }
        budget.bed_rounding += residual;
    }
    lateral_collapse(rc, geo, flow.h, rc.tantc, kCollapseLimit, bed, work.dzc);
    budget.collapse += increment_volume(rc, geo, work.dzc);
    // The time is named only when a move fails, so that no text is built (and
    // nothing allocated) in the steps that go well.
    try {
        grid_moving_steps(icount, rc, grid, geo, flow, sed, bed, motion, budget);
    } catch (FatalError& e) {
        // A context set nearer to the failure is kept. The exception is caught by reference, so
        // the bare throw passes on the text added here.
        if (e.context.empty()) {
            char when[48];
            std::snprintf(when, sizeof when, "at time %.3f s", time);
            e.context = when;
        }
        throw;
    }
    // Includes the grid's share, which grid_moving_steps has already subtracted. If the water
    // changes by -5 in all and by -2 through the grid, bed_motion gets +2 there and -5 here,
    // leaving -3.
    budget.bed_motion += water_volume(rc, grid, geo, flow.h) - water_before;
}

void grid_moving_steps(std::int32_t icount, const RunConditions& rc, GridFields& grid,
                       Geometry& geo, const FlowState& flow, const Sediment& sed, Bed& bed,
                       GridMotion& motion, VolumeBudget& budget) {
    const bool erode = rc.j_bank == 1;
    // The test of j_fill comes first, so nstep_fill is not used as a divisor when narrowing is
    // off. With nstep_fill = 100, step 200 narrows and step 250 does not.
    const bool narrow = rc.j_fill > 0 && icount % rc.nstep_fill == 0;
    const bool regenerate = rc.j_smg > 0 && icount % rc.nstep_smg == 0;
    // Cleared before the early return: otherwise a step without grid motion would keep the motion
    // of an earlier one.
    motion.eta_t.fill(0.0f);
    if (!erode && !narrow && !regenerate) return;

    // Stored volumes change with the cell areas when nodes move: measured with the
    // old and the new geometry. The water change of the whole sediment step is
    // counted as bed motion by sediment_step; the grid's share is moved out of it.
    const double water = water_volume(rc, grid, geo, flow.h);
    const double bed_v = bed_volume(rc, geo, bed.eta);
    const double susp = suspended_volume(rc, geo, sed.conc.f, flow.h);
    // Each operation works on the grid and geometry left by the one before, so regeneration sees
    // the banks after erosion and narrowing.
    if (erode) bank_erosion(rc, rc.inv_tantc, bed.dz, grid, geo, motion);
    if (narrow) channel_narrowing(rc, rc.j_fill, rc.hdry, rc.bheight, flow.h, bed, grid, geo, motion);
    if (regenerate) grid_regeneration(rc, rc.mtime, rc.mave, grid, geo);
    const double water_moved = water_volume(rc, grid, geo, flow.h) - water;
    budget.grid_water += water_moved;
    budget.bed_motion -= water_moved;
    budget.grid_bed += bed_volume(rc, geo, bed.eta) - bed_v;
    budget.grid_susp += suspended_volume(rc, geo, sed.conc.f, flow.h) - susp;
}

}  // namespace alluvia
