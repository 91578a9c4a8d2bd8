#include "driver/time_loop.hpp"


#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "banks/grid_moving_steps.hpp"
#include "common/fatal.hpp"
#include "common/parallel.hpp"
#include "driver/threads.hpp"
#include "driver/time_step_check.hpp"
#include "flow/boundary_conditions.hpp"
#include "flow/flow_step.hpp"
#include "results/flow_snapshot.hpp"
#include "results/netcdf_output.hpp"
#include "results/node_fields.hpp"
#include "sediment/sediment_step.hpp"
#include "turbulence/turbulence_step.hpp"

namespace alluvia {

namespace {

// True when every node depth and velocity is a finite number.
bool node_fields_finite(const RunConditions& rc, const NodeFields& nf) {
    for (int j = 0; j <= rc.ny; ++j)
        for (int i = 0; i <= rc.nx; ++i)
            if (!std::isfinite(nf.h_node(i, j)) || !std::isfinite(nf.ux_node(i, j)) ||
                !std::isfinite(nf.uy_node(i, j)))
                return false;
    return true;
}

bool cells_finite(const RunConditions& rc, const GridField& f) {
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i)
            if (!std::isfinite(f(i, j))) return false;
    return true;
}

// What stopped being a finite number, or nullptr when everything is finite. k and
// ε are checked only when the k-ε model transports them, the concentration only
// when suspended load is computed.
const char* diverged_fields(const Model& m) {
    const RunConditions& rc = m.rc;
    if (!node_fields_finite(rc, m.nodes)) return "depths or velocities";
    if (rc.j_snu == 2 && (!cells_finite(rc, m.turb.k.f) || !cells_finite(rc, m.turb.eps.f)))
        return "k or epsilon of the turbulence model";
    if (rc.j_qbqs >= 2 && !cells_finite(rc, m.sed.conc.f)) return "suspended concentrations";
    if (rc.j_qbqs >= 1 && !cells_finite(rc, m.bed.eta)) return "bed elevations";
    return nullptr;
}

// The fraction of the set-up estimate's limit (with a moving bed's margin) from
// which the explicit scheme's wave limit is a likely cause of a divergence.
constexpr real kCourantSuspect = 0.7f;

// A diverged computation is not reported as a result. The message names what
// stopped being finite, and suggests a smaller time step only where the wave
// Courant number makes the time step a likely cause.
[[noreturn]] void diverged(double time, const char* what, const RunConditions& rc) {
    char text[400];
    const double courant = rc.courant_setup, limit = courant_limit(rc);
    if (courant >= kCourantSuspect * limit)
        std::snprintf(text, sizeof text,
                      "err: the flow computation diverged before time %.3f s (%s are not "
                      "finite); the wave Courant number reaches %.3g at the largest discharge, "
                      "against a limit of %.3g: a smaller time step dt may help.",
                      time, what, courant, limit);
    else
        std::snprintf(text, sizeof text,
                      "err: the flow computation diverged before time %.3f s (%s are not "
                      "finite); the wave Courant number is only %.3g at the largest discharge "
                      "(limit %.3g): a smaller time step dt is not the likely cure.",
                      time, what, courant, limit);
    fatal(text);
}

// The end state is never written; it is checked at the nodes like an output.
void check_end_state(double time, Model& m) {
    NodeFields& nf = m.nodes;
    cells_to_nodes(m.rc, m.bed.eta, m.work.w1, m.flow.h, nf.h_node);  // w1: scratch node bed
    velocity_to_nodes(m.rc, m.geo, m.flow.uxi, m.flow.veta, nf.ux_node, nf.uy_node);
    if (const char* what = diverged_fields(m)) diverged(time, what, m.rc);
}

// No output at time 0; then one every nstep_out completed steps.
bool output_due(std::int32_t istep, const RunConditions& rc) {
    return istep > 1 && (istep - 1) % rc.nstep_out == 0;
}

void console_line(std::FILE* console, double time, real q_in, real hs_down, const Datum& datum) {
    if (!console) return;
    std::fprintf(console, "%10.3f%10.4f%10.4f\n", time, static_cast<double>(q_in),
                 datum.z_out(hs_down));
    std::fflush(console);
}

}  // namespace

void write_output(double time, real q_in, real hs_down, std::int32_t& first_output_done,
                  Model& m, RunFiles& files, std::FILE* console) {
    const RunConditions& rc = m.rc;
    NodeFields& nf = m.nodes;
    GridFields& grid = m.grid;

    Bed& bed = m.bed;
    node_bed_and_change(rc, bed.eta, bed.eta0, m.flow.h, m.work.w1, bed.zb, nf.dz_node,
                        nf.h_node);  // w1: scratch cell bed change
    velocity_to_nodes(rc, m.geo, m.flow.uxi, m.flow.veta, nf.ux_node, nf.uy_node);
    // The snapshot's grid block: the same node mean of the start bed (w2: scratch).
    if (first_output_done == 0) cells_to_nodes(rc, bed.eta0, m.work.w2, bed.eta0, m.work.w2);
    with_context(rc.snapshot_file, [&] {
        const SnapshotRecord record{time,        q_in,        m.flow.Q, nf.ux_node,
                                    nf.uy_node,  nf.h_node,   bed.zb,   m.work.w2};
        write_flow_snapshot(files.snapshot, rc, grid, record, first_output_done, rc.grid_mode,
                            m.datum);
    });
    node_vorticity(rc, m.geo, m.flow.uxi, m.flow.veta, nf.vort_node, m.work);

    const Datum& datum = m.datum;
    console_line(console, time, q_in, hs_down, datum);

    // The grid reader's node arrays carry each group in turn, filled just before it is
    // written: x and y the field groups; all four a moving grid's grid group.
    GridFileData& gf = files.grid_file;
    double* const a = gf.x.data();
    double* const b = gf.y.data();
    const auto fill = [&](double* out, const auto& value) {
        for (int j = 0; j <= rc.ny; ++j)
            for (int i = 0; i <= rc.nx; ++i)
                out[static_cast<std::size_t>(i + j * rc.im)] = value(i, j);
    };
    const auto bed_out = [&](int i, int j) { return datum.z_out(bed.zb(i, j)); };
    const auto surface_out = [&](int i, int j) {
        return datum.z_out(nf.h_node(i, j) + bed.zb(i, j));
    };

    ResultFile& rf = files.result;
    output_time(rf, time);
    if (rc.grid_mode == 1) {
        fill(a, [&](int i, int j) { return datum.x_out(grid.x(i, j)); });
        fill(b, [&](int i, int j) { return datum.y_out(grid.y(i, j)); });
        fill(gf.zb.data(), bed_out);
        fill(gf.zs.data(), surface_out);
        output_grid2d(rf, rc.im, rc.jm, a, b, gf.zb.data(), gf.zs.data(), rc.iflag,
                      gf.cell_code.data());
    }
    fill(a, [&](int i, int j) { return nf.ux_node(i, j); });
    fill(b, [&](int i, int j) { return nf.uy_node(i, j); });
    output_vec2d(rf, kOutputLabels[0], rc.im, rc.jm, a, b);
    // The scalar items in the order of kOutputLabels.
    const auto scalar = [&](int k, int i, int j) -> double {
        switch (k) {
            case 1: {
                const real ux = nf.ux_node(i, j), uy = nf.uy_node(i, j);
                return std::sqrt(ux * ux + uy * uy);
            }
            case 2: return nf.h_node(i, j);  // "Water Depth"
            case 3: return surface_out(i, j);
            case 4: return bed_out(i, j);
            case 5: return nf.dz_node(i, j);
            case 6: return m.flow.Q(i);
            default: return nf.vort_node(i, j);
        }
    };
    for (int k = 1; k < kOutputItems; ++k) {
        fill(a, [&](int i, int j) { return scalar(k, i, j); });
        output_scl2d(rf, kOutputLabels[k], rc.im, rc.jm, a);
    }

    write_netcdf(files.netcdf, time, rc, datum, {grid, m.geo, bed, m.flow, m.turb, m.sed}, nf);

    // The output just written shows where the computation broke down.
    if (const char* what = diverged_fields(m)) diverged(time, what, m.rc);
}

void start_budget(Model& m) {
    VolumeBudget& b = m.budget;
    b = VolumeBudget{};
    b.water_start = water_volume(m.rc, m.grid, m.geo, m.flow.h);
    b.bed_start = bed_volume(m.rc, m.geo, m.bed.eta, m.bed.eta_rest);
    b.susp_start = suspended_volume(m.rc, m.geo, m.sed.conc.f, m.flow.h);
}

void finish_budget(Model& m) {
    VolumeBudget& b = m.budget;
    b.water_end = water_volume(m.rc, m.grid, m.geo, m.flow.h);
    b.bed_end = bed_volume(m.rc, m.geo, m.bed.eta, m.bed.eta_rest);
    b.susp_end = suspended_volume(m.rc, m.geo, m.sed.conc.f, m.flow.h);
}

BoundaryValues boundary_values(std::int32_t istep, const RunConditions& rc, const Hydrograph& hyd) {
    const double t = static_cast<double>(istep - 1) * static_cast<double>(rc.dt);
    const real q_in = interpolate_hydrograph(hyd, hyd.hyd_q, t);
    const real hs_up = interpolate_hydrograph(hyd, hyd.hyd_hup, t);
    const real hs_down =
        rc.h_down >= -100.0f ? rc.h_down : interpolate_hydrograph(hyd, hyd.hyd_hdown, t);
    return {q_in, hs_up, hs_down};
}

void apply_boundary_values(real q_in, real hs_up, real hs_down, Model& m) {
    distribute_inflow(hs_up, q_in, m.rc.slope, m.rc, m.grid, m.geo, m.bed.eta, m.flow);
    if (m.rc.jrep == 0) set_downstream_level(hs_down, m.rc, m.grid, m.bed.eta, m.flow);
}

void advance_step(double time, std::int32_t icount, real q_in, Model& m) {
    const RunConditions& rc = m.rc;
    FlowState& flow = m.flow;
    VolumeBudget& budget = m.budget;
    const FlowCoupling in{m.bed.eta, m.motion.eta_t, m.turb.nut_c, m.turb.nut_node};
    const FlowStepVolumes water = flow_step(q_in, rc, m.grid, m.geo, in, flow, m.work, m.water_now);
    // A diverged water-surface iteration ends the run at once, naming the end of the step.
    if (!water.converged) diverged(time + static_cast<double>(rc.dt), "depths or velocities", rc);
    book_flow_step(rc, flow, water, budget);

    turbulence_step(rc, m.grid, m.geo, m.channel, flow, m.turb, m.work);

    const SedimentStepTerms sed =
        sediment_step(time, rc, m.grid, m.geo, flow, m.turb, {m.sed, m.bed, water.floored}, m.work);
    // Booked before the grid moves: the bedload fluxes are measured on this geometry.
    book_sediment_step(rc, m.geo, flow, m.sed, sed, budget);
    if (sed.bed_moved) {
        // The time is named only when a move fails, so that no text is built (and
        // nothing allocated) in the steps that go well.
        GridMoveTerms moves;
        try {
            moves = grid_moving_steps(icount, rc, {m.grid, m.geo, m.motion}, flow, m.sed, m.bed,
                                      sed.water_after);
        } catch (FatalError& e) {
            if (e.context.empty()) {
                char when[48];
                std::snprintf(when, sizeof when, "at time %.3f s", time);
                e.context = when;
            }
            throw;
        }
        book_grid_moves(sed, moves, moves.moved ? moves.water_after : sed.water_after, budget);
        m.water_now = moves.moved ? moves.water_after : sed.water_after;
    } else {
        m.water_now = water.floored;
    }
    // The last cell column is the downstream boundary column: not copied.
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx - 1; ++i) flow.hs_old(i, j) = flow.hs(i, j);
}

void advance_pass(std::int32_t icount, Model& m) {
    const BoundaryValues b = boundary_values(icount + 1, m.rc, m.hyd);
    apply_boundary_values(b.q_in, b.hs_up, b.hs_down, m);
    advance_step(static_cast<double>(icount) * static_cast<double>(m.rc.dt), icount, b.q_in, m);
}

std::int32_t time_loop(Model& m, RunFiles& files, std::FILE* console, Progress& progress,
                       LoopPosition start, CheckpointPlan* checkpoints) {
    const RunConditions& rc = m.rc;
    const Hydrograph& hyd = m.hyd;
    std::int32_t first_output_done = start.first_output_done;
    if (start.istep == 0) start_budget(m);
    for (std::int32_t istep = 1; istep <= start.istep; ++istep)
        if (output_due(istep, rc)) {
            const BoundaryValues b = boundary_values(istep, rc, hyd);
            console_line(console, static_cast<double>(istep - 1) * static_cast<double>(rc.dt),
                         b.q_in, b.hs_down, m.datum);
        }
    double time = static_cast<double>(start.istep) * static_cast<double>(rc.dt);

    for (std::int32_t istep = start.istep + 1;; ++istep) {
        const BoundaryValues b = boundary_values(istep, rc, hyd);
        apply_boundary_values(b.q_in, b.hs_up, b.hs_down, m);

        const std::int32_t icount = istep - 1;
        if (istep == 1)
            write_netcdf_start(files.netcdf, rc, m.datum, {m.grid, m.geo, m.bed, m.flow, m.turb, m.sed},
                               m.work);
        if (output_due(istep, rc)) {
            progress.clear();
            write_output(time, b.q_in, b.hs_down, first_output_done, m, files, console);
        }

        advance_step(time, icount, b.q_in, m);
        progress.update(istep, time);
        if (icount > rc.nstep_end) {
            progress.finish(istep, time);
            check_end_state(static_cast<double>(istep) * static_cast<double>(rc.dt), m);
            if (files.snapshot) {
                const bool ok = std::fclose(files.snapshot) == 0;
                files.snapshot = nullptr;
                if (!ok)
                    fatal("err: closing the flow snapshot file failed.",
                          rc.snapshot_file + ": " + std::strerror(errno));
            }
            close_output(files.result);
            close_netcdf(files.netcdf);
            finish_budget(m);
            write_budget(m.budget, rc, "budget.d");
            if (console) {
                std::fprintf(console, "%s\n", iteration_summary(m.budget.surface, rc).c_str());
                std::fflush(console);
            }
            return istep;
        }
        if (checkpoints && checkpoints->every > 0 && istep % checkpoints->every == 0)
            write_checkpoint(*checkpoints, m, files, LoopPosition{istep, first_output_done});
        time = static_cast<double>(istep) * static_cast<double>(rc.dt);
    }
}

}  // namespace alluvia
