#include "driver/run_setup.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "common/fatal.hpp"
#include "common/padded_text.hpp"
#include "conditions/condition_file.hpp"
#include "grid/cell_classes.hpp"
#include "initial/reference_hydraulics.hpp"
#include "flow/boundary_conditions.hpp"
#include "flow/flow_snapshot.hpp"
#include "initial/initial_flow.hpp"
#include "initial/sediment_parameters.hpp"

namespace alluvia {

RunFiles::~RunFiles() {
    if (snapshot) std::fclose(snapshot);
    if (result.file) std::fclose(result.file);
}

std::int32_t steps_of(double duration, float dt) {
    return static_cast<std::int32_t>(std::trunc(duration / static_cast<double>(dt) + 0.5));
}

namespace {

std::FILE* open_for_writing(const std::string& name) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) fatal("err: cannot create file " + name + ": " + std::strerror(errno));
    return f;
}

void allocate_buffers(std::size_t nodes, OutputBuffers& b) {
    for (auto* v : {&b.vec_x, &b.vec_y, &b.velocity, &b.vorticity, &b.surface, &b.discharge,
                    &b.bed_deviation})
        v->assign(nodes, 0.0);
}

// Step counts of the run end and the intervals; an interval that rounds to zero
// steps could not be used as a divisor and is refused.
void step_counts(const Hydrograph& hyd, RunConditions& rc) {
    const auto where = [&](const char* label) { return label_context(rc.condition_file, label); };
    rc.nstep_end = steps_of(hyd.hyd_t[static_cast<std::size_t>(hyd.nq)], rc.dt);
    rc.nstep_out = steps_of(rc.tuk, rc.dt);
    rc.nstep_smg = rc.ti_smg > 0.0f ? steps_of(rc.ti_smg, rc.dt) : -100;
    rc.nstep_fill = rc.ti_fill > 0.0f ? steps_of(rc.ti_fill, rc.dt) : -100;
    if (!(rc.tuk > 0.0f) || rc.nstep_out == 0)
        fatal("err: tuk must be positive and at least half a time step. tuk = " +
              std::to_string(rc.tuk), where("tuk"));
    if (rc.nstep_smg == 0)
        fatal("err: ti_smg must be at least half a time step. ti_smg = " +
              std::to_string(rc.ti_smg), where("ti_smg"));
    if (rc.nstep_fill == 0)
        fatal("err: ti_fill must be at least half a time step. ti_fill = " +
              std::to_string(rc.ti_fill), where("ti_fill"));
}

}  // namespace

void run_setup(Model& m, RunFiles& files) {
    RunConditions& rc = m.rc;

    // Grid and cell classes.
    const GridFileData& gf = files.grid_file;
    with_context(rc.grid_file, [&] {
        files.grid_file = input_coordinates(rc.grid_file, kGridMinDepth);
        m.datum = grid_datum(gf);
        load_grid_fields(gf, m.datum, rc, m.grid, m.bed);
    });
    rc.im = gf.im;
    rc.jm = gf.jm;
    rc.iflag = gf.iflag;
    classify_cells(rc, m.grid);

    // Output files.
    rc.result_file = name_field(cond_file(rc.condition_file, "ruvo_outfile"));
    rc.snapshot_file = name_field(cond_file(rc.condition_file, "outfile"));
    allocate_buffers(static_cast<std::size_t>(rc.im) * static_cast<std::size_t>(rc.jm),
                     files.buffers);
    files.snapshot = open_for_writing(rc.snapshot_file);
    std::FILE* metrics_file = open_for_writing("metrics.d");
    if (rc.j_bank < 0 || rc.j_bank > 2) {
        std::fclose(metrics_file);
        fatal("Wrong Value of j_bank", label_context(rc.condition_file, "j_bank") + ": " +
                                           std::to_string(rc.j_bank) + ", allowed 0, 1 and 2");
    }
    rc.h_down = rc.j_wl != 0 ? -999.0f : m.datum.z_in(rc.h_down_read);
    rc.grid_mode = rc.j_bank != 0 ? 1 : 0;
    open_output(files.result, rc.result_file, rc.grid_mode);
    const std::vector<std::string> labels(kOutputLabels, kOutputLabels + kOutputItems);
    const std::vector<std::int32_t> dims(kOutputDims, kOutputDims + kOutputItems);
    output_cond2d(files.result, rc.im, rc.jm, rc.iflag, kOutputItems, labels, dims);
    if (rc.grid_mode == 0)
        output_grid2d(files.result, rc.im, rc.jm, gf.x.data(), gf.y.data(), gf.zb.data(),
                      gf.zs.data(), rc.iflag, gf.cell_code.data());

    // Conditions in working units.
    rc.diam = rc.diam / 1000.0f;
    if (rc.ster < 0.0f) rc.ster = 0.0f;
    rc.inv_tantc = 1.0f / rc.tantc;
    rc.sn_g = grain_roughness(rc.diam, rc.g);
    rc.dxi = 1.0f / static_cast<float>(rc.nx);
    rc.deta = 1.0f / static_cast<float>(rc.ny);
    rc.jc = rc.ny / 2;
    if (!(rc.dt > 0.0f))
        fatal("err: dt must be positive. dt = " + std::to_string(rc.dt),
              label_context(rc.condition_file, "dt"));

    // Hydrograph, roughness, step counts.
    rc.hydrograph_file = name_field(cond_file(rc.condition_file, "qhfile"));
    read_hydrograph(rc.hydrograph_file, rc.j_wl, m.hyd, m.datum.z0);
    if (!(m.hyd.hyd_q[0] > 0.0f))
        fatal("err: the first discharge of the hydrograph must be positive; it sets the "
              "reference depth. q = " + std::to_string(m.hyd.hyd_q[0]),
              rc.hydrograph_file + ", first row");
    assign_roughness(rc, m.grid);
    step_counts(m.hyd, rc);

    // Channel, metrics, boundary levels.
    bed_analysis(rc, m.grid, m.bed, m.channel);
    rc.width = m.channel.width;
    rc.slope = choose_slope(rc.j_slope, m.channel.slope_fit, rc.bslope);
    grid_metrics(rc, m.grid, m.geo);
    write_metrics(rc, m.geo, metrics_file);
    boundary_levels(m.hyd, rc.slope, rc, m.grid, m.geo, m.channel, m.bed.eta, m.datum.z0);

    // Reference hydraulics and sediment constants.
    reference_hydraulics(m.grid.manning(rc.nx, rc.jc), m.hyd.hyd_q[0], rc);
    write_avhyd(rc, "avhyd.d");
    wall_distances(rc, m.grid, m.channel, m.turb.yplus);
    if (rc.j_qbqs == 3) rc.lat_coef = lateral_coefficient(rc.phi0, rc.h0, rc.us0, rc.wf);

    // Initial flow and the snapshot header.
    const float hs_down = rc.h_down >= -100.0f ? rc.h_down : m.hyd.hyd_hdown[0];
    with_context("initial flow of the first discharge of " + rc.hydrograph_file + " with \"i_flow\" " +
                     std::to_string(rc.i_flow) + " in " + rc.condition_file,
                 [&] {
                     initial_flow(m.hyd.hyd_q[0], hs_down, 0.0f, 0.0f, rc, m.grid, m.geo,
                                  m.channel, m.bed.eta, m.flow, m.turb, m.sed, m.motion,
                                  m.datum.z0);
                 });
    bound_u(rc, m.grid, m.flow.uxi);
    bound_v(rc, m.grid, m.flow.veta);
    bound_u(rc, m.grid, m.flow.uxi_new);
    bound_v(rc, m.grid, m.flow.veta_new);
    with_context(rc.snapshot_file, [&] { write_snapshot_header(files.snapshot, rc, m.grid); });
}

}  // namespace alluvia
