/*
 * Writes the state of a run to a NetCDF file, one record per call. open_netcdf must come first: it
 * derives the field list from the run conditions, sizes the buffers, and either defines a new file
 * or looks up the variables of an existing one. write_netcdf_start and write_netcdf then both end
 * in put_record, which fills a shared buffer field by field, hands it to the library and moves the
 * record counter on. A negative ncid means that no file is open, and the write and close calls
 * then return at once. A failed library call ends in fatal, except in the destructor.
 */
#include "results/netcdf_output.hpp"

#include <netcdf.h>

#include <cmath>
#include <cstring>

#include "common/fatal.hpp"
#include "common/file_hash.hpp"

namespace alluvia {

namespace {

// What fills a field.
enum Source : int {
    // The order matters: tests of the form source <= node_vort separate node fields from cell
    // fields, so a new node source belongs before node_vort and a new cell source after it.
    node_u, node_v, node_speed, node_depth, node_surface, node_bed, node_bed_change,
    node_discharge, node_vort,
    cell_depth, cell_u, cell_v, cell_tau, cell_shields, cell_qb, cell_qbx, cell_qby,
    cell_curvature, cell_sec, cell_conc, cell_k, cell_eps, cell_nut
};

// Describes one variable as open_netcdf defines it; for a continued file only the name is used, to
// find the variable again.
struct FieldSpec {
    Source source;
    const char* name;
    const char* standard_name;  // "" when CF has none
    const char* long_name;
    const char* units;
    // Sets only the type in the file. fill and put_record pick the 8-byte buffer by source
    // (node_surface, node_bed), so a change here must be matched there.
    bool dbl;  // 8-byte values (absolute elevations)
};

// The fields the run computes: node items always; cell depth, velocity, shear and
// Shields number always; bedload and curvature with a moving bed, the concentration
// with suspended load, k and ε with the k-ε model, the viscosity with a turbulence model.
std::vector<FieldSpec> field_specs(const RunConditions& rc) {
    // The position in this list is the link to nc.fields: open_netcdf builds that vector in the
    // same order and pairs the two by index.
    std::vector<FieldSpec> s = {
        {node_u, "u", "", "depth-averaged velocity, x component", "m s-1", false},
        {node_v, "v", "", "depth-averaged velocity, y component", "m s-1", false},
        {node_speed, "speed", "", "depth-averaged speed", "m s-1", false},
        {node_depth, "depth", "", "water depth", "m", false},
        {node_surface, "water_surface", "water_surface_height_above_reference_datum",
         "water-surface elevation", "m", true},
        {node_bed, "bed", "", "bed elevation", "m", true},
        {node_bed_change, "bed_change", "", "bed elevation change since the start of the run", "m", false},
        {node_discharge, "discharge", "", "discharge through the node line", "m3 s-1", false},
        {node_vort, "vorticity", "", "vertical vorticity", "s-1", false},
        {cell_depth, "depth_cell", "", "water depth at the cell centre", "m", false},
        {cell_u, "u_cell", "", "depth-averaged velocity at the cell centre, x component", "m s-1", false},
        {cell_v, "v_cell", "", "depth-averaged velocity at the cell centre, y component", "m s-1", false},
        {cell_tau, "bed_shear_stress", "", "bed shear stress rho u*^2 (rho = 1000 kg m-3)", "Pa", false},
        {cell_shields, "shields_number", "", "Shields number u*^2 / (s g d)", "1", false},
    };
    // The levels of j_qbqs add up: 1 gives the bedload fields, 2 gives these and the concentration
    // below.
    if (rc.j_qbqs >= 1) {
        s.push_back({cell_qb, "bedload_rate", "", "bedload rate per unit width (Ashida-Michiue)", "m2 s-1", false});
        s.push_back({cell_qbx, "bedload_x", "",
                     "bedload flux per unit width, x component (near-bed direction)", "m2 s-1", false});
        s.push_back({cell_qby, "bedload_y", "",
                     "bedload flux per unit width, y component (near-bed direction)", "m2 s-1", false});
        s.push_back({cell_curvature, "streamline_curvature", "",
                     "streamline curvature, positive turning anticlockwise", "m-1", false});
        // The spiral-flow intensity is a field of its own only when sec_adapt is positive, and
        // only inside the moving-bed branch.
        if (rc.sec_adapt > 0.0f)
            s.push_back({cell_sec, "secondary_flow_intensity", "",
                         "spiral-flow intensity I (near-bed secondary velocity sec_coef * I)", "m s-1",
                         false});
    }
    if (rc.j_qbqs >= 2)
        s.push_back({cell_conc, "suspended_concentration", "",
                     "depth-averaged suspended sediment concentration (volume fraction)", "1", false});
    // The value 2 yields k, epsilon and, through the next test, the eddy viscosity; the value 1
    // yields the viscosity alone.
    if (rc.j_snu == 2) {
        s.push_back({cell_k, "k", "", "turbulent kinetic energy", "m2 s-2", false});
        s.push_back({cell_eps, "epsilon", "", "dissipation rate of turbulent kinetic energy", "m2 s-3", false});
    }
    if (rc.j_snu >= 1)
        s.push_back({cell_nut, "eddy_viscosity", "", "depth-averaged eddy viscosity", "m2 s-1", false});
    return s;
}

// Keeps a reference to the path, not a copy, so an Nc must not outlive the string it was made
// from.
struct Nc {
    const std::string& path;
    // Turns a library status into a fatal stop, with the failed step in the message and the path
    // and the library's own text as detail. It returns only on NC_NOERR, so callers need no error
    // path.
    void check(int status, const char* what) const {
        if (status != NC_NOERR)
            fatal(std::string("err: writing the NetCDF file failed (") + what + ").",
                  path + ": " + nc_strerror(status));
    }
    // Writes the length without a terminating null. Pass NC_GLOBAL as var for an attribute of the
    // whole file; on failure the attribute's name is the step reported.
    void text(int ncid, int var, const char* name, const std::string& value) const {
        check(nc_put_att_text(ncid, var, name, value.size(), value.c_str()), name);
    }
};

// Node (i, j) of the file at i + j·im: the grid file's own values on a fixed grid,
// the moved positions on a moving grid.
void node_coords(const NetcdfOutput& nc, const RunConditions& rc, const Datum& datum,
                 const GridFields& grid, bool along_x, std::vector<double>& out) {
    // The fixed grid is copied rather than used directly because cell_centres later overwrites the
    // output buffer, and grid_x and grid_y must stay whole.
    if (!nc.moving) {
        out = along_x ? nc.grid_x : nc.grid_y;  // same size: no allocation
        return;
    }
    for (int j = 0; j <= rc.ny; ++j)
        for (int i = 0; i <= rc.nx; ++i)
            out[static_cast<std::size_t>(i + j * rc.im)] =
                along_x ? datum.x_out(grid.x(i, j)) : datum.y_out(grid.y(i, j));
}

// Cell (i, j) at (i−1) + (j−1)·nx: the mean of its corners, from the node values
// (in place: cell n reads nodes at n or beyond).
void cell_centres(const NetcdfOutput& nc, std::vector<double>& v) {
    // Both loops must run upward for the in-place averaging to work. With nx = 3 and im = 4, cell
    // (1, 1) writes entry 0 and reads 0, 1, 4, 5; cell (2, 1) writes entry 1 and reads 1, 2, 5, 6,
    // so entry 0 is no longer needed. Cell (1, 2) writes entry 3 and reads 4, 5, 8, 9.
    for (int j = 1; j <= nc.ny; ++j)
        for (int i = 1; i <= nc.nx; ++i) {
            const auto at = [&](int a, int b) { return v[static_cast<std::size_t>(a + b * nc.im)]; };
            // Cells are packed with stride nx while nodes have stride im. Afterwards the first
            // nx·ny entries are cell values and the rest are leftover node values, which the
            // caller does not write.
            v[static_cast<std::size_t>((i - 1) + (j - 1) * nc.nx)] =
                (at(i - 1, j - 1) + at(i, j - 1) + at(i - 1, j) + at(i, j)) / 4.0;
        }
}

// Coordinates: x, y of the nodes, xc, yc of the cells; per record on a moving grid.
void put_coordinates(NetcdfOutput& nc, const Nc& io, const RunConditions& rc, const Datum& datum,
                     const GridFields& grid) {
    const std::size_t start[3] = {nc.record, 0, 0};
    const std::size_t nodes[3] = {1, static_cast<std::size_t>(nc.jm), static_cast<std::size_t>(nc.im)};
    const std::size_t cells[3] = {1, static_cast<std::size_t>(nc.ny), static_cast<std::size_t>(nc.nx)};
    // On a fixed grid the coordinate variables have no time dimension; an offset of 1 skips the
    // record entry of the start and count arrays, leaving (j, i). open_netcdf uses the same offset
    // for the dimensions.
    const int off = nc.moving ? 0 : 1;
    for (int k = 0; k < 2; ++k) {
        // The order within this loop is fixed: the nodes must be written before cell_centres
        // replaces them in the same buffer.
        node_coords(nc, rc, datum, grid, k == 0, nc.coords);
        io.check(nc_put_vara_double(nc.ncid, k == 0 ? nc.var_x : nc.var_y, start + off, nodes + off,
                                    nc.coords.data()), "coordinates");
        int var = -1;
        // Only the ids of x and y are kept in NetcdfOutput, so the cell-centre variables are
        // looked up by name at each write.
        io.check(nc_inq_varid(nc.ncid, k == 0 ? "xc" : "yc", &var), "coordinates");
        cell_centres(nc, nc.coords);
        io.check(nc_put_vara_double(nc.ncid, var, start + off, cells + off, nc.coords.data()), "coordinates");
    }
}

// The node values of a record: the node fields and the node bed.
struct RecordNodes {
    // Both members refer to the caller's fields. The bed is separate because NodeFields does not
    // supply it: an output passes bed.zb, the time-0 record passes zb0.
    const NodeFields& nf;
    const GridField& zb;
};

// One field of the present state into the record buffer: 4-byte values, rounded once
// from the solver's reals, or 8-byte elevations and coordinates.
void fill(const NetcdfOutput& nc, Source source, const RunConditions& rc, const Datum& datum,
          const NetcdfState& state, RecordNodes nodes, std::vector<float>& f, std::vector<double>& d) {
    const NodeFields& nf = nodes.nf;
    const GridField& zb_node = nodes.zb;
    const FlowState& flow = state.flow;
    const Turbulence& turb = state.turb;
    const Sediment& sed = state.sed;
    // Node sources are handled here and return; the loop further down sees cell sources only. Node
    // entries have stride im and cell entries stride nx, matching the counts given by put_record.
    if (source <= node_vort) {
        for (int j = 0; j <= rc.ny; ++j)
            for (int i = 0; i <= rc.nx; ++i) {
                const std::size_t n = static_cast<std::size_t>(i + j * nc.im);
                const real ux = nf.ux_node(i, j), uy = nf.uy_node(i, j), h = nf.h_node(i, j);
                const real zb = zb_node(i, j);
                switch (source) {
                    case node_u: f[n] = ux; break;
                    case node_v: f[n] = uy; break;
                    case node_speed: f[n] = std::sqrt(ux * ux + uy * uy); break;
                    case node_depth: f[n] = h; break;
                    // The two elevations go to the 8-byte buffer d and leave f untouched, so
                    // put_record has to write d for exactly these sources.
                    case node_surface: d[n] = datum.z_out(h + zb); break;
                    case node_bed: d[n] = datum.z_out(zb); break;
                    case node_bed_change: f[n] = nf.dz_node(i, j); break;
                    // Q depends on i alone, so the same discharge is repeated at every j of a node
                    // line.
                    case node_discharge: f[n] = flow.Q(i); break;
                    default: f[n] = nf.vort_node(i, j); break;
                }
            }
        return;
    }
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i) {
            const std::size_t n = static_cast<std::size_t>((i - 1) + (j - 1) * nc.nx);
            float value = 0.0f;
            switch (source) {
                case cell_depth: value = flow.h(i, j); break;
                case cell_u: value = flow.ux_c(i, j); break;
                case cell_v: value = flow.uy_c(i, j); break;
                case cell_tau: {
                    // Squared in double and rounded once at the end: a friction velocity of 0.05
                    // m/s gives 1000 · 0.0025 = 2.5 Pa.
                    const double us = turb.ustar(i, j);
                    value = static_cast<float>(kWaterDensity * us * us);
                    break;
                }
                case cell_shields: value = turb.taus(i, j); break;
                case cell_qb: value = sed.qb(i, j); break;
                case cell_qbx:
                case cell_qby: {
                    // Near-bed direction: the depth-averaged velocity turned by the
                    // secondary flow, as the bedload step takes it.
                    const double ux = flow.ux_c(i, j), uy = flow.uy_c(i, j);
                    // This is the tangent of the deflection angle, and a positive value turns the
                    // direction anticlockwise. With ux = 1, uy = 0 and turn = 0.1 the direction is
                    // (1, 0.1) with norm 1.005, so a rate q splits into about 0.995 q along x and
                    // 0.0995 q along y.
                    const double turn = static_cast<double>(rc.sec_coef) * flow.h(i, j) * sed.curv(i, j);
                    const double bx = ux - uy * turn, by = uy + ux * turn;
                    const double norm = std::sqrt(bx * bx + by * by);
                    const double q = sed.qb(i, j);
                    // Dividing by the norm keeps the magnitude equal to qb whatever the turn. In
                    // still water the norm is 0 and there is no direction, so the flux is written
                    // as 0 instead of dividing.
                    value = norm > 0.0 && q != 0.0 ? static_cast<float>(q * (source == cell_qbx ? bx : by) / norm)
                                                   : 0.0f;
                    break;
                }
                case cell_curvature: value = sed.curv(i, j); break;
                case cell_sec: value = sed.sec.f(i, j); break;
                case cell_conc: value = sed.conc.f(i, j); break;
                case cell_k: value = turb.k.f(i, j); break;
                case cell_eps: value = turb.eps.f(i, j); break;
                // Stands for cell_nut; a new cell source without its own case would be written as
                // eddy viscosity.
                default: value = turb.nut_c(i, j); break;
            }
            f[n] = value;
        }
}

// Writes everything at index nc.record. nc.coords serves first for the coordinates and then for
// the elevations, so each use must be written out before the next fill.
void put_record(NetcdfOutput& nc, double time, const RunConditions& rc, const Datum& datum,
                const NetcdfState& state, RecordNodes nodes) {
    const Nc io{nc.path};
    // A fixed grid is written with record 0 only. A run continued at a later record relies on the
    // coordinates already in the file.
    if (nc.moving || nc.record == 0) put_coordinates(nc, io, rc, datum, state.grid);
    for (const NetcdfField& field : nc.fields) {
        const std::size_t start[3] = {nc.record, 0, 0};
        const std::size_t count[3] = {1, static_cast<std::size_t>(field.node ? nc.jm : nc.ny),
                                      static_cast<std::size_t>(field.node ? nc.im : nc.nx)};
        const Source source = static_cast<Source>(field.source);
        fill(nc, source, rc, datum, state, nodes, nc.buffer, nc.coords);
        // The same two sources for which fill uses the 8-byte buffer; choosing the other buffer
        // would write the values of an earlier field.
        const int status = source == node_surface || source == node_bed
                               ? nc_put_vara_double(nc.ncid, field.var, start, count, nc.coords.data())
                               : nc_put_vara_float(nc.ncid, field.var, start, count, nc.buffer.data());
        io.check(status, "a field");
    }
    // The fields are on disk before the record's time is written: a run killed in
    // between leaves a record without a time, which readers drop; every record with
    // its time is complete.
    io.check(nc_sync(nc.ncid), "flush");
    io.check(nc_put_var1_double(nc.ncid, nc.var_time, &nc.record, &time), "time");
    io.check(nc_sync(nc.ncid), "flush");
    // Reached only when the checks above have passed, so the counter does not move past a record
    // whose time failed to be written.
    ++nc.record;
}

}  // namespace

// Covers an object destroyed without close_netcdf. The status is dropped here, so call
// close_netcdf to have a failed close reported.
NetcdfOutput::~NetcdfOutput() {
    if (ncid >= 0) nc_close(ncid);
}

// Pass istep has step count istep − 1, and the integer division counts the multiples up to it.
// With istep = 7 and nstep_out = 3 the outputs are at steps 3 and 6, which with time 0 makes 3
// records. The test on istep keeps a negative quotient out of the unsigned cast. nstep_out must
// not be 0.
std::size_t netcdf_records_before(std::int32_t istep, const RunConditions& rc) {
    // Time 0, then the outputs of the passes 2..istep whose step count is a multiple.
    return 1 + (istep >= 2 ? static_cast<std::size_t>((istep - 1) / rc.nstep_out) : 0);
}

// Rebuilds all bookkeeping in nc before touching the file, so new and continued files share the
// same set-up. For a continued file, records from first_record on are overwritten as the run
// reaches them.
void open_netcdf(NetcdfOutput& nc, const std::string& path, const RunConditions& rc,
                 const GridFileData& input, const std::string& crs_wkt, const std::string& history,
                 bool continue_file, std::size_t first_record) {
    nc.path = path;
    const Nc io{path};
    nc.im = rc.im;
    nc.jm = rc.jm;
    nc.nx = rc.nx;
    nc.ny = rc.ny;
    nc.moving = rc.grid_mode == 1;
    // Sized for the nodes, the larger of the two layouts, so the same buffer also holds any cell
    // field.
    nc.buffer.assign(static_cast<std::size_t>(rc.im * rc.jm), 0.0f);
    const std::size_t n = static_cast<std::size_t>(rc.im * rc.jm);
    nc.coords.assign(n, 0.0);
    // Takes the first im·jm values, so the input arrays must hold at least that many, with i
    // running fastest as in node_coords.
    nc.grid_x.assign(input.x.begin(), input.x.begin() + static_cast<std::ptrdiff_t>(n));
    nc.grid_y.assign(input.y.begin(), input.y.begin() + static_cast<std::ptrdiff_t>(n));
    nc.record = continue_file ? first_record : 0;
    // The time-0 node fields take the run's field shape, set by now.
    nc.nodes0 = NodeFields{};
    nc.zb0 = GridField{};
    const std::vector<FieldSpec> specs = field_specs(rc);
    nc.fields.clear();
    // The id stays −1 until the variable is looked up or defined below.
    for (const FieldSpec& s : specs) nc.fields.push_back({-1, s.source, s.source <= node_vort});

    // Each chunk is one record, written once: a small cache per variable is enough.
    io.check(nc_set_chunk_cache(256 * 1024, 17, 0.75f), "chunk cache");
    // A continued file is matched by variable name. If the run conditions now call for a field
    // that the file lacks, the lookup fails and the run stops; nothing is added to the file.
    if (continue_file) {
        io.check(nc_open(path.c_str(), NC_WRITE, &nc.ncid), "opening it to continue");
        io.check(nc_inq_varid(nc.ncid, "time", &nc.var_time), "variable time");
        io.check(nc_inq_varid(nc.ncid, "x", &nc.var_x), "variable x");
        io.check(nc_inq_varid(nc.ncid, "y", &nc.var_y), "variable y");
        for (std::size_t k = 0; k < specs.size(); ++k)
            io.check(nc_inq_varid(nc.ncid, specs[k].name, &nc.fields[k].var), specs[k].name);
        return;
    }

    // NC_CLOBBER replaces a file already at this path, so a run to be continued must not get here.
    io.check(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &nc.ncid), "creating it");
    const int id = nc.ncid;
    int d_time, d_j, d_i, d_cj, d_ci;
    io.check(nc_def_dim(id, "time", NC_UNLIMITED, &d_time), "dimensions");
    io.check(nc_def_dim(id, "j", static_cast<std::size_t>(rc.jm), &d_j), "dimensions");
    io.check(nc_def_dim(id, "i", static_cast<std::size_t>(rc.im), &d_i), "dimensions");
    io.check(nc_def_dim(id, "cj", static_cast<std::size_t>(rc.ny), &d_cj), "dimensions");
    io.check(nc_def_dim(id, "ci", static_cast<std::size_t>(rc.nx), &d_ci), "dimensions");

    io.text(id, NC_GLOBAL, "Conventions", "CF-1.8 SGRID-0.3");
    io.text(id, NC_GLOBAL, "title", "Alluvia run of " + rc.condition_file);
    io.text(id, NC_GLOBAL, "source", history);
    io.text(id, NC_GLOBAL, "conditions", rc.condition_file);
    // Which build made the file from which inputs (the names the exports use too).
    io.text(id, NC_GLOBAL, "alluvia_version", history);
    // An input whose hash comes back empty gets no attribute, and the run goes on.
    for (const auto& [name, file] : {std::pair{"input_hash_condition_file", rc.condition_file},
                                     std::pair{"input_hash_gridfile", rc.grid_file},
                                     std::pair{"input_hash_qhfile", rc.hydrograph_file}})
        if (const std::string h = file_hash(file); !h.empty()) io.text(id, NC_GLOBAL, name, h);

    io.check(nc_def_var(id, "time", NC_DOUBLE, 1, &d_time, &nc.var_time), "time");
    const std::size_t one = 1;  // a time written last shares no chunk with the times before
    io.check(nc_def_var_chunking(id, nc.var_time, NC_CHUNKED, &one), "time");
    const double no_time = std::nan("");  // the time of a record a kill cut short
    // The 0 leaves filling switched on, so a time that was never written reads as NaN.
    io.check(nc_def_var_fill(id, nc.var_time, 0, &no_time), "time");
    io.text(id, nc.var_time, "standard_name", "time");
    io.text(id, nc.var_time, "long_name", "model time since the first hydrograph row");
    io.text(id, nc.var_time, "units", "s");
    io.text(id, nc.var_time, "axis", "T");

    const bool crs = !crs_wkt.empty();
    if (crs) {
        int v;
        // A scalar without dimensions: its value is not set, and it serves only to carry the
        // attributes that the fields reach through grid_mapping.
        io.check(nc_def_var(id, "crs", NC_INT, 0, nullptr, &v), "crs");
        io.text(id, v, "crs_wkt", crs_wkt);
        io.text(id, v, "spatial_ref", crs_wkt);
    }
    // SGRID: nodes on (j, i), faces (cells) on (cj, ci) between them.
    int topo;
    io.check(nc_def_var(id, "grid", NC_INT, 0, nullptr, &topo), "grid");
    io.text(id, topo, "cf_role", "grid_topology");
    io.text(id, topo, "long_name", "curvilinear grid of nodes and cells");
    const int two = 2;
    io.check(nc_put_att_int(id, topo, "topology_dimension", NC_INT, 1, &two), "grid");
    io.text(id, topo, "node_dimensions", "i j");
    // Padding none means that cells lie only between nodes: 4 nodes along i bound 3 cells.
    io.text(id, topo, "face_dimensions", "ci: i (padding: none) cj: j (padding: none)");
    io.text(id, topo, "node_coordinates", "x y");
    io.text(id, topo, "face_coordinates", "xc yc");

    const int node_dims[3] = {d_time, d_j, d_i};
    const int cell_dims[3] = {d_time, d_cj, d_ci};
    const int off = nc.moving ? 0 : 1;
    const char* names[4] = {"x", "y", "xc", "yc"};
    for (int k = 0; k < 4; ++k) {
        int v;
        // With an offset of 1 the variable has two dimensions and starts at the second entry of
        // the list, which drops time.
        io.check(nc_def_var(id, names[k], NC_DOUBLE, 3 - off, (k < 2 ? node_dims : cell_dims) + off, &v),
                 names[k]);
        if (k == 0) nc.var_x = v;
        if (k == 1) nc.var_y = v;
        const bool along_x = k % 2 == 0;
        if (crs) io.text(id, v, "standard_name", along_x ? "projection_x_coordinate" : "projection_y_coordinate");
        io.text(id, v, "long_name", std::string(k < 2 ? "node " : "cell centre ") + (along_x ? "x" : "y") +
                                        " coordinate");
        io.text(id, v, "units", "m");
    }

    for (std::size_t k = 0; k < specs.size(); ++k) {
        const FieldSpec& s = specs[k];
        const bool node = nc.fields[k].node;
        int v;
        io.check(nc_def_var(id, s.name, s.dbl ? NC_DOUBLE : NC_FLOAT, 3, node ? node_dims : cell_dims, &v), s.name);
        // One chunk per record: a record being written shares no chunk with those before.
        const std::size_t chunk[3] = {1, static_cast<std::size_t>(node ? rc.jm : rc.ny),
                                      static_cast<std::size_t>(node ? rc.im : rc.nx)};
        io.check(nc_def_var_chunking(id, v, NC_CHUNKED, chunk), s.name);
        if (*s.standard_name) io.text(id, v, "standard_name", s.standard_name);
        io.text(id, v, "long_name", s.long_name);
        io.text(id, v, "units", s.units);
        io.text(id, v, "mesh", "grid");
        io.text(id, v, "location", node ? "node" : "face");
        io.text(id, v, "coordinates", node ? "x y" : "xc yc");
        if (crs) io.text(id, v, "grid_mapping", "crs");
        // Stores the id at the index shared with specs; put_record needs nothing else to find the
        // variable.
        nc.fields[k].var = v;
    }
    io.check(nc_enddef(id), "definitions");
}

// Does not compute the node values: nf and state.bed.zb must already belong to the same moment as
// the cell fields in state.
void write_netcdf(NetcdfOutput& nc, double time, const RunConditions& rc, const Datum& datum,
                  NetcdfState state, const NodeFields& nf) {
    if (nc.ncid < 0) return;
    put_record(nc, time, rc, datum, state, {nf, state.bed.zb});
}

void write_netcdf_start(NetcdfOutput& nc, const RunConditions& rc, const Datum& datum,
                        NetcdfState state, FlowWork& work) {
    if (nc.ncid < 0) return;
    const Bed& bed = state.bed;
    const FlowState& flow = state.flow;
    NodeFields& n0 = nc.nodes0;
    // work.w1 holds the cell bed change only during this call; node_vorticity below uses it again
    // for a velocity gradient, so nothing may rely on it afterwards.
    node_bed_and_change(rc, bed.eta, bed.eta0, flow.h, work.w1, nc.zb0, n0.dz_node, n0.h_node);
    velocity_to_nodes(rc, state.geo, flow.uxi, flow.veta, n0.ux_node, n0.uy_node);
    node_vorticity(rc, state.geo, flow.uxi, flow.veta, n0.vort_node, work);
    // The node values come from nodes0 and zb0, while the cell fields are read straight from
    // state, so this has to run before the first step changes the state.
    put_record(nc, 0.0, rc, datum, state, {n0, nc.zb0});
}

void close_netcdf(NetcdfOutput& nc) {
    if (nc.ncid < 0) return;
    const int status = nc_close(nc.ncid);
    // Cleared before the status is checked, so the destructor cannot close the same id again, even
    // when the close failed.
    nc.ncid = -1;
    Nc{nc.path}.check(status, "closing it");
}

}  // namespace alluvia
