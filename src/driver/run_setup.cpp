#include "driver/run_setup.hpp"

#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/fatal.hpp"
#include "common/padded_text.hpp"
#include "conditions/condition_file.hpp"
#include "driver/file_names.hpp"
#include "driver/output_lock.hpp"
#include "flow/boundary_conditions.hpp"
#include "grid/cell_area.hpp"
#include "grid/cell_classes.hpp"
#include "initial/initial_flow.hpp"
#include "initial/reference_hydraulics.hpp"
#include "initial/sediment_parameters.hpp"
#include "results/flow_snapshot.hpp"

namespace alluvia {

RunFiles::~RunFiles() {
    if (snapshot) std::fclose(snapshot);
    if (result.file) std::fclose(result.file);
    if (metrics) std::fclose(metrics);
}

std::int32_t steps_of(double duration, real dt, const char* what, const char* keys) {
    const double steps = std::trunc(duration / static_cast<double>(dt) + 0.5);
    // Also false for NaN; the loop counts up to nstep_end + 2 passes in 4-byte integers.
    if (!(steps >= 0.0 && steps <= static_cast<double>(kMaxSteps))) {
        char text[240];
        std::snprintf(text, sizeof text,
                      "err: %s of %g s makes %g time steps of dt = %g s, outside the step "
                      "counts of a run (0 to %d). Check %s.",
                      what, duration, steps, static_cast<double>(dt), kMaxSteps, keys);
        fatal(text);
    }
    return static_cast<std::int32_t>(steps);
}

namespace {

std::FILE* open_for_writing(const std::string& name,
                            ExistingFile existing = ExistingFile::replace) {
    std::FILE* f = std::fopen(name.c_str(), existing == ExistingFile::keep ? "r+b" : "wb");
    if (!f) fatal("err: cannot create file " + name + ": " + std::strerror(errno));
    return f;
}

// Conditions that no grid can make sound; refused before anything is written.
void check_conditions(const RunConditions& rc) {
    const auto where = [&](const char* label) { return label_context(rc.condition_file, label); };
    if (!(rc.dt > 0.0f))
        fatal("err: dt must be positive. dt = " + std::to_string(rc.dt), where("dt"));
    if (rc.lmax < 1)
        fatal("err: lmax must be at least 1; without a water-surface iteration the flow never "
              "changes. lmax = " + std::to_string(rc.lmax), where("lmax"));
    if (rc.lmin < 1)
        fatal("err: lmin must be at least 1. lmin = " + std::to_string(rc.lmin), where("lmin"));
    if (!(rc.tol_ws > 0.0f) || !std::isfinite(rc.tol_ws))
        fatal("err: tol_ws must be a positive length in metres. tol_ws = " +
              std::to_string(rc.tol_ws), where("tol_ws"));
    if (!(rc.alh > 0.0f))
        fatal("err: alh must be positive; without relaxation the water surface never "
              "changes. alh = " + std::to_string(rc.alh), where("alh"));
    if (!(rc.sec_adapt >= 0.0f))
        fatal("err: sec_adapt must not be negative (0: the secondary flow follows the "
              "curvature at once). sec_adapt = " + std::to_string(rc.sec_adapt),
              where("sec_adapt"));
    if (rc.jrep != 0 && rc.jrep != 1)
        fatal("err: jrep must be 0 (inflow and outflow) or 1 (periodic). jrep = " +
              std::to_string(rc.jrep), where("jrep"));
}

// Periodic copies read columns nx−3 .. 4, which must be distinct cells of the grid.
void check_periodic_length(const RunConditions& rc) {
    if (rc.jrep == 1 && rc.nx < 5)
        fatal("err: periodic mode (jrep = 1) needs at least 5 cells along the channel "
              "(6 node lines). nx = " + std::to_string(rc.nx));
}

// Step counts of the run end and the intervals; an interval that rounds to zero
// steps could not be used as a divisor and is refused.
void step_counts(const Hydrograph& hyd, RunConditions& rc) {
    const auto where = [&](const char* label) { return label_context(rc.condition_file, label); };
    if (!(rc.tuk > 0.0f))
        fatal("err: tuk must be positive and at least half a time step. tuk = " +
              std::to_string(rc.tuk), where("tuk"));
    rc.nstep_end = steps_of(hyd.hyd_t[static_cast<std::size_t>(hyd.nq)], rc.dt,
                            "the hydrograph duration", "qhfile and dt");
    rc.nstep_out = steps_of(rc.tuk, rc.dt, "tuk", "tuk and dt");
    rc.nstep_smg = rc.ti_smg > 0.0f ? steps_of(rc.ti_smg, rc.dt, "ti_smg", "ti_smg and dt") : -100;
    rc.nstep_fill =
        rc.ti_fill > 0.0f ? steps_of(rc.ti_fill, rc.dt, "ti_fill", "ti_fill and dt") : -100;
    if (rc.nstep_out == 0)
        fatal("err: tuk must be positive and at least half a time step. tuk = " +
              std::to_string(rc.tuk), where("tuk"));
    if (rc.nstep_smg == 0)
        fatal("err: ti_smg must be at least half a time step. ti_smg = " +
              std::to_string(rc.ti_smg), where("ti_smg"));
    if (rc.nstep_fill == 0)
        fatal("err: ti_fill must be at least half a time step. ti_fill = " +
              std::to_string(rc.ti_fill), where("ti_fill"));
}

// Every field of the run is made once, in the grid's shape (the grid reader has
// refused a grid too large for memory), in two parts so that the peak of the set-up
// stays that of the run: the grid, geometry, channel and bed fields first, the flow,
// turbulence, sediment and work fields after the "metrics.d" buffer is released.
void make_grid_fields(int nx, int ny, Model& m) {
    set_field_shape(nx, ny);
    m.grid = {};
    m.geo = {};
    m.channel = {};
    m.bed = {};
}

void make_flow_fields(Model& m) {
    m.motion = {};
    m.flow = {};
    m.turb = {};
    m.sed = {};
    m.work = {};
    m.nodes = {};
}

template <class T>
void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

}  // namespace

void run_setup(Model& m, RunFiles& files, ExistingFile outputs) {
    RunConditions& rc = m.rc;
    check_conditions(rc);

    // Grid and cell classes.
    const GridFileData& gf = files.grid_file;
    with_context(rc.grid_file, [&] {
        files.grid_file = input_coordinates(rc.grid_file, kGridMinDepth);
        make_grid_fields(gf.im - 1, gf.jm - 1, m);
        m.datum = grid_datum(gf);
        load_grid_fields(gf, m.datum, rc, m.grid, m.bed.zb, m.bed.zb0);
    });
    rc.im = gf.im;
    rc.jm = gf.jm;
    rc.iflag = gf.iflag;
    check_periodic_length(rc);
    check_cell_areas(rc, m.grid);
    classify_cells(rc, m.grid);

    // Output files; the hydrograph name is looked up here so that no output can
    // be opened over any input.
    rc.result_file = name_field(cond_file(rc.condition_file, "ruvo_outfile"));
    rc.snapshot_file = name_field(cond_file(rc.condition_file, "outfile"));
    rc.hydrograph_file = name_field(cond_file(rc.condition_file, "qhfile"));
    check_file_names(rc);
    lock_run_outputs(rc, files.locks);
    files.snapshot = open_for_writing(rc.snapshot_file, outputs);
    files.metrics = open_for_writing("metrics.d");
    if (rc.j_bank < 0 || rc.j_bank > 2)
        fatal("Wrong Value of j_bank", label_context(rc.condition_file, "j_bank") + ": " +
                                           std::to_string(rc.j_bank) + ", allowed 0, 1 and 2");
    rc.h_down = rc.j_wl != 0 ? -999.0f : m.datum.z_in(rc.h_down_read);
    rc.grid_mode = rc.j_bank != 0 ? 1 : 0;
    open_output(files.result, rc.result_file, rc.grid_mode, outputs);
    const std::vector<std::string> labels(kOutputLabels, kOutputLabels + kOutputItems);
    const std::vector<std::int32_t> dims(kOutputDims, kOutputDims + kOutputItems);
    output_cond2d(files.result, rc.im, rc.jm, rc.iflag, kOutputItems, labels, dims);
    if (rc.grid_mode == 0) {
        output_grid2d(files.result, rc.im, rc.jm, gf.x.data(), gf.y.data(), gf.zb.data(),
                      gf.zs.data(), rc.iflag, gf.cell_code.data());
        // The groups of a fixed grid's outputs need only the x and y arrays.
        release(files.grid_file.zb);
        release(files.grid_file.zs);
        release(files.grid_file.cell_code);
    }

    // Conditions in working units.
    rc.diam = rc.diam / 1000.0f;
    if (rc.ster < 0.0f) rc.ster = 0.0f;
    rc.inv_tantc = 1.0f / rc.tantc;
    rc.sn_g = grain_roughness(rc.diam, rc.g);
    rc.dxi = 1.0f / static_cast<real>(rc.nx);
    rc.deta = 1.0f / static_cast<real>(rc.ny);
    rc.jc = rc.ny / 2;

    // Hydrograph, roughness, step counts.
    read_hydrograph(rc.hydrograph_file, rc.j_wl, m.hyd, m.datum.z0);
    if (!(m.hyd.hyd_q[0] > 0.0f))
        fatal("err: the first discharge of the hydrograph must be positive; it sets the "
              "reference depth. q = " + std::to_string(m.hyd.hyd_q[0]),
              rc.hydrograph_file + ", first row");
    assign_roughness(rc, m.grid);
    step_counts(m.hyd, rc);

    // Channel, metrics, boundary levels.
    bed_analysis(rc, m.grid, m.bed.zb, m.bed.eta, m.bed.eta0, m.channel);
    rc.width = m.channel.width;
    rc.slope = choose_slope(rc.j_slope, m.channel.slope_fit, rc.bslope);
    grid_metrics(rc, m.grid, m.geo);
    std::FILE* metrics_file = files.metrics;  // write_metrics writes and closes it
    files.metrics = nullptr;
    write_metrics(rc, m.geo, metrics_file);
    make_flow_fields(m);
    boundary_levels(m.hyd, rc.slope, rc, m.grid, m.geo, m.channel, m.bed.eta, m.datum.z0);

    // Reference hydraulics and sediment constants.
    reference_hydraulics(m.grid.manning(rc.nx, rc.jc), m.hyd.hyd_q[0], rc);
    write_avhyd(rc, "avhyd.d");
    wall_distances(rc, m.grid, m.channel, m.turb.yplus);
    if (rc.j_qbqs == 3) rc.lat_coef = lateral_coefficient(rc.phi0, rc.h0, rc.us0, rc.wf);

    // Initial flow and the snapshot header.
    const real hs_down = rc.h_down >= -100.0f ? rc.h_down : m.hyd.hyd_hdown[0];
    with_context("initial flow of the first discharge of " + rc.hydrograph_file + " with \"i_flow\" " +
                     std::to_string(rc.i_flow) + " in " + rc.condition_file,
                 [&] {
                     initial_flow({.q_in = m.hyd.hyd_q[0], .hs_down = hs_down, .z0 = m.datum.z0},
                                  rc, m.grid, m.geo, m.channel, m.bed.eta,
                                  {m.flow, m.turb, m.sed, m.motion});
                 });
    bound_u(rc, m.grid, m.flow.uxi);
    bound_v(rc, m.grid, m.flow.veta);
    bound_u(rc, m.grid, m.flow.uxi_new);
    bound_v(rc, m.grid, m.flow.veta_new);
    with_context(rc.snapshot_file, [&] { write_snapshot_header(files.snapshot, rc, m.grid); });
}

}  // namespace alluvia
