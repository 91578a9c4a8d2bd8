/*
 * Sums the volumes that cross the end sections or are made by the scheme, and closes them into a
 * water and a sediment balance. The book_ functions add one step's terms to a shared VolumeBudget,
 * so each may run only once per step, and the sediment booking must come before the grid moves
 * because it reads the cell geometry. write_budget only reads the sums; the start and end storages
 * must be set by then.
 */
#include "driver/volume_budget.hpp"

#include <cstdio>

#include "common/fatal.hpp"

namespace alluvia {

void add_water_fluxes(const RunConditions& rc, const FlowState& flow, VolumeBudget& b) {
    const CellSpan s = water_span(rc);
    // Turns a face flux per unit Δη into the volume of one step, in double so that many small
    // additions keep their digits.
    const double k = static_cast<double>(rc.deta) * rc.dt;
    for (int j = 1; j <= rc.ny; ++j) {
        // Face i lies between cells i and i + 1, so first − 1 is the upstream face of the first
        // cell and last the downstream face of the last. Backflow counts as negative volume.
        b.water_in += flow.flux_u(s.first - 1, j) * k;
        b.water_out += flow.flux_u(s.last, j) * k;
    }
}

void add_sediment_fluxes(const RunConditions& rc, const Geometry& geo, const FlowState& flow,
                         const Sediment& sed, bool bedload, VolumeBudget& b) {
    // The bed cells span a shorter range than the water cells, so these sections are not the ones
    // used for water.
    const CellSpan s = bed_span(rc);
    const double k = static_cast<double>(rc.deta) * rc.dt;
    const GridField& J = geo.sj;
    const GridField& c = sed.conc.f;
    for (int j = 1; j <= rc.ny; ++j) {
        const int a = s.first - 1, z = s.last;
        if (bedload) {
            // The face flux of the bed update: 2·q/(J + J_neighbour) per unit Δη.
            b.bedload_in += 2.0 * sed.qbxi(a, j) / (J(a, j) + J(a + 1, j)) * k;
            b.bedload_out += 2.0 * sed.qbxi(z, j) / (J(z, j) + J(z + 1, j)) * k;
        }
        // Suspended load carried by the continuity flux with the upwind concentration.
        const auto carried = [&](int i) {
            // A flux f ≥ 0 carries the concentration of cell i, a negative one that of cell i + 1;
            // the product keeps the sign of f.
            const real f = flow.flux_u(i, j);
            return static_cast<double>(f) * (f >= 0.0f ? c(i, j) : c(i + 1, j)) * k;
        };
        b.susp_in += carried(a);
        b.susp_out += carried(z);
    }
}

void book_flow_step(const RunConditions& rc, const FlowState& flow, const FlowStepVolumes& v,
                    VolumeBudget& b) {
    add_water_fluxes(rc, flow, b);
    // Measured in the cells, not as what the storage change leaves over: a step
    // whose storage change its boundary fluxes and this residual do not explain
    // shows in the closing error.
    b.relaxation += v.continuity_residual;
    // Only the net difference between the step's floored and iterated volumes is booked.
    b.dry_floor += v.floored - v.iterated;
    count_iteration(v.surface, b.surface);
}

void book_sediment_step(const RunConditions& rc, const Geometry& geo, const FlowState& flow,
                        const Sediment& sed, const SedimentStepTerms& t, VolumeBudget& b) {
    using Fluxes = SedimentStepTerms::Fluxes;
    // Bedload is booked only when the step reports both kinds of flux; otherwise the suspended
    // load alone is added.
    if (t.fluxes != Fluxes::none)
        add_sediment_fluxes(rc, geo, flow, sed, t.fluxes == Fluxes::bedload_and_suspended, b);
    if (t.bed_updated) {
        b.bank_cells += t.bank_cells;
        b.bed_rounding += t.bed_rounding;
    }
    if (t.bed_moved) b.collapse += t.collapse;
}

void book_grid_moves(const SedimentStepTerms& t, const GridMoveTerms& g, double water_end,
                     VolumeBudget& b) {
    // The grid's share is taken out of bed_motion here and the whole change added below. If the
    // water goes from 100 to 103 and the grid makes 1 of it, grid_water gains 1 and bed_motion −1
    // + 3 = 2.
    if (g.moved) {
        b.grid_water += g.water;
        b.bed_motion -= g.water;
        b.grid_bed += g.bed;
        b.grid_susp += g.susp;
    }
    // The water change of the whole sediment step less the grid's share.
    if (t.bed_moved) b.bed_motion += water_end - t.water_before;
}

std::string iteration_summary(const SurfaceIterationCount& c, const RunConditions& rc) {
    char text[200];
    std::snprintf(text, sizeof text,
                  " water-surface iteration: %lld of %lld steps unconverged at lmax = %d"
                  " (tol_ws = %.3g m), %.2f passes per step",
                  static_cast<long long>(c.unconverged), static_cast<long long>(c.steps),
                  static_cast<int>(rc.lmax), static_cast<double>(rc.tol_ws), passes_per_step(c));
    return text;
}

void write_budget(const VolumeBudget& b, const RunConditions& rc, const std::string& file_name) {
    std::FILE* f = std::fopen(file_name.c_str(), "w");
    if (!f) fatal("err: " + file_name + " cannot be written");
    const double stored = b.water_end - b.water_start;
    // What no booked term explains; positive means surplus water. Storage up by 5 with 20 in, 16
    // out, 0.5 relaxation, 0.1 dry floor and 0.3 bed motion leaves 0.1.
    const double water_error = stored - (b.water_in - b.water_out) - b.relaxation - b.dry_floor -
                               b.bed_motion - b.grid_water;
    // Bed volumes include pores and are scaled to grains: with slambda = 0.4, 10 m3 of bed holds 6
    // m3. Loads and suspension are grain volumes already and must not be scaled.
    const double solid = 1.0 - static_cast<double>(rc.slambda);
    const double bed_change = (b.bed_end - b.bed_start) * solid;
    const double susp_change = b.susp_end - b.susp_start;
    const double rounding = b.bed_rounding * solid, collapse = b.collapse * solid;
    const double grid_sed = b.grid_bed * solid + b.grid_susp;
    const double banks = b.bank_cells * solid;
    // The bank term stands with the storage changes, with a plus sign, because that bed change was
    // never applied to the bed and so is absent from bed_end.
    const double sed_error = bed_change + susp_change + banks - (b.bedload_in - b.bedload_out) -
                             (b.susp_in - b.susp_out) - rounding - collapse - grid_sed;
    const auto row = [f](const char* label, double v) { std::fprintf(f, " %-48s%16.6e\n", label, v); };
    std::fprintf(f, " water, m3\n");
    row("inflow", b.water_in);
    row("outflow", b.water_out);
    row("change in storage", stored);
    row("left by the relaxed water-surface iteration", b.relaxation);
    row("added by the dry-cell depth floor", b.dry_floor);
    row("displaced by the moving bed", b.bed_motion);
    row("changed by the moving grid", b.grid_water);
    row("closing error", water_error);
    std::fprintf(f, " sediment, m3 of grains\n");
    row("bed volume change", bed_change);
    row("change in suspension", susp_change);
    row("bedload through the inflow section", b.bedload_in);
    row("bedload through the outflow section", b.bedload_out);
    row("suspended load through the inflow section", b.susp_in);
    row("suspended load through the outflow section", b.susp_out);
    row("made by rounding, depth floor, fixed-bed resets", rounding);
    row("made by the lateral collapse", collapse);
    row("changed by the moving grid", grid_sed);
    row("bank cell change turned into bank retreat", banks);
    row("closing error", sed_error);
    std::fprintf(f, "%s\n", iteration_summary(b.surface, rc).c_str());
    // The error flag has to be read before fclose, after which the stream is invalid. fclose can
    // itself fail while flushing the buffer, so both results count.
    const bool ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !ok) fatal("err: " + file_name + " cannot be written");
}

}  // namespace alluvia
