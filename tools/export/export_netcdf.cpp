// CF NetCDF: dimensions (time, j, i), x and y as two-dimensional auxiliary
// coordinates (time-dependent on a moving grid), every field a variable with its
// units; the case and its conditions as global attributes.
#include <netcdf.h>

#include <cmath>
#include <cstring>

#include "common/fatal.hpp"
#include "export/export.hpp"
#include "view/result_view.hpp"

namespace alluvia::xport {

namespace {

// Converts a result into one NetCDF-4 file with one record per output along an unlimited time
// dimension. The first output is read before the file is created, and its fields decide which
// variables are defined. Definitions and attributes come before nc_enddef, data after it. The loop
// then writes the outputs in turn and finds each field by its label. Status codes of the library
// pass through one check that adds the path and ends in fatal, and non-finite numbers leave as NaN
// through one shared buffer.
struct Nc {
    int id = -1;
    std::string path;
    void check(int status, const std::string& what) const {
        if (status != NC_NOERR)
            fatal("err: NetCDF " + what + " in " + path + ": " + nc_strerror(status));
    }
    // The length is passed without the terminating zero, since NetCDF stores text attributes by
    // length. With NC_GLOBAL as var the attribute belongs to the file.
    void text(int var, const std::string& name, const std::string& value) const {
        check(nc_put_att_text(id, var, name.c_str(), value.size(), value.c_str()), "attribute " + name);
    }
    // One chunk per output: each output is written, and usually read, as a whole.
    void chunk_by_output(int var, const ResultHeader& h) const {
        // Three sizes, so this fits only variables over (time, j, i), and it has to be called
        // before nc_enddef.
        const std::size_t chunk[3] = {1, static_cast<std::size_t>(h.jm), static_cast<std::size_t>(h.im)};
        check(nc_def_var_chunking(id, var, NC_CHUNKED, chunk), "chunking");
    }
    // Dimensions run from slowest to fastest. An empty list defines a scalar variable, as crs uses
    // it.
    int var(const std::string& name, nc_type type, std::vector<int> dims) const {
        int v = -1;
        check(nc_def_var(id, name.c_str(), type, static_cast<int>(dims.size()), dims.data(), &v),
              "variable " + name);
        return v;
    }
};

// The n values as written, or a copy with every non-finite value NaN (no data: an
// infinity of a diverged run is not a value either).
const double* finite_or_nan(const double* v, std::size_t n, std::vector<double>& copy) {
    // Stops at the first non-finite value. If there is none, v itself is returned and nothing is
    // copied; otherwise the replacement starts from this position.
    std::size_t k = 0;
    while (k < n && std::isfinite(v[k])) ++k;
    if (k == n) return v;
    copy.assign(v, v + n);
    for (; k < n; ++k)
        if (!std::isfinite(copy[k])) copy[k] = std::nan("");
    // The pointer is good only until copy is used again, so each result must be written before the
    // next call with the same buffer. For 1, inf, 3 it points to 1, NaN, 3, and v keeps its
    // infinity.
    return copy.data();
}

// Ties one component of a field to its variable. It keeps the label and no pointer, because step
// is refilled for each output.
struct FieldVar {
    std::string label;
    int component = 0;
    int var = -1;
};

}  // namespace

std::size_t export_netcdf(ResultReader& r, const std::string& path, const NetcdfMeta& meta) {
    const ResultHeader& h = r.header;
    ResultStep step;
    if (!next_output(r, step)) return 0;  // nothing to convert: no file

    Nc nc;
    nc.path = path;
    // NC_CLOBBER replaces an existing file. The classic model allows one unlimited dimension and
    // keeps define mode and data mode apart, which is why nc_enddef is needed below.
    nc.check(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4 | NC_CLASSIC_MODEL, &nc.id), "create");
    int d_time, d_j, d_i;
    // Unlimited, so the number of outputs need not be known before they are read.
    nc.check(nc_def_dim(nc.id, "time", NC_UNLIMITED, &d_time), "dimension time");
    nc.check(nc_def_dim(nc.id, "j", static_cast<std::size_t>(h.jm), &d_j), "dimension j");
    nc.check(nc_def_dim(nc.id, "i", static_cast<std::size_t>(h.im), &d_i), "dimension i");

    const int v_time = nc.var("time", NC_DOUBLE, {d_time});
    nc.text(v_time, "standard_name", "time");
    nc.text(v_time, "long_name", "model time");
    nc.text(v_time, "units", "seconds since " + meta.start_date);
    nc.text(v_time, "axis", "T");
    nc.text(v_time, "comment", "seconds from the start of the run; the date is only the reference of the axis");
    // Named like their dimensions, i and j are coordinate variables that hold plain indices from
    // 0. The positions in metres are in x and y.
    const int v_i = nc.var("i", NC_INT, {d_i});
    nc.text(v_i, "long_name", "node index along the channel (downstream)");
    nc.text(v_i, "units", "1");
    const int v_j = nc.var("j", NC_INT, {d_j});
    nc.text(v_j, "long_name", "node index across the channel");
    nc.text(v_j, "units", "1");

    const bool moving = h.grid_mode == 1;
    // A fixed grid is stored once over (j, i), a moving one once per output. The same flag decides
    // below whether x and y are written before the loop or inside it.
    const std::vector<int> grid_dims = moving ? std::vector<int>{d_time, d_j, d_i} : std::vector<int>{d_j, d_i};
    const int v_x = nc.var("x", NC_DOUBLE, grid_dims);
    const int v_y = nc.var("y", NC_DOUBLE, grid_dims);
    nc.text(v_x, "standard_name", "projection_x_coordinate");
    nc.text(v_x, "long_name", "x coordinate of the grid node");
    nc.text(v_x, "units", "m");
    nc.text(v_y, "standard_name", "projection_y_coordinate");
    nc.text(v_y, "long_name", "y coordinate of the grid node");
    nc.text(v_y, "units", "m");
    if (moving) {
        nc.chunk_by_output(v_x, h);
        nc.chunk_by_output(v_y, h);
    }

    // The CRS as a CF grid mapping, named by every field.
    const auto mapping = meta.crs_wkt.empty() ? std::vector<CfAttribute>{} : cf_grid_mapping(meta.crs_wkt);
    if (!mapping.empty()) {
        // A scalar that gets no value of its own: only its attributes matter. An entry with empty
        // text is written as a number, from its value member.
        const int v_crs = nc.var("crs", NC_INT, {});
        for (const CfAttribute& a : mapping)
            if (!a.text.empty()) nc.text(v_crs, a.name, a.text);
            else nc.check(nc_put_att_double(nc.id, v_crs, a.name.c_str(), NC_DOUBLE, 1, &a.value), "attribute " + a.name);
    }

    std::vector<FieldVar> fields;
    for (const ResultField& f : step.fields) {
        const view::FieldInfo info = view::field_info(f.label);
        static const char* const axis[] = {"x", "y", "z"};
        for (int c = 0; c < f.components; ++c) {
            // A field with several components becomes one variable for each: a short name velocity
            // with two components gives velocity_x and velocity_y.
            const std::string name = f.components == 1 ? info.short_name : info.short_name + "_" + axis[c];
            const int v = nc.var(name, NC_DOUBLE, {d_time, d_j, d_i});
            nc.chunk_by_output(v, h);
            nc.text(v, "long_name", f.components == 1 ? f.label : f.label + " (" + axis[c] + " component)");
            if (!info.standard_name.empty()) nc.text(v, "standard_name", info.standard_name);
            // An empty unit stands for a dimensionless quantity, which CF writes as 1.
            nc.text(v, "units", info.unit.empty() ? "1" : info.unit);
            // Links the field to its node positions, which readers cannot find by dimension name
            // because x and y are two-dimensional.
            nc.text(v, "coordinates", "y x");
            if (!mapping.empty()) nc.text(v, "grid_mapping", "crs");
            fields.push_back({f.label, c, v});
        }
    }

    nc.text(NC_GLOBAL, "Conventions", "CF-1.8");
    nc.text(NC_GLOBAL, "title", meta.title);
    nc.text(NC_GLOBAL, "case", meta.title);
    nc.text(NC_GLOBAL, "source", "Alluvia two-dimensional river-flow solver, result file " + r.path);
    nc.text(NC_GLOBAL, "history", meta.history);
    for (const auto& [name, value] : meta.provenance) nc.text(NC_GLOBAL, name, value);
    nc.text(NC_GLOBAL, "grid_mode", moving ? "1 (moving grid: x and y given at every output)" : "0 (fixed grid)");
    for (const auto& [label, value] : meta.conditions) nc.text(NC_GLOBAL, "condition_" + label, value);
    // Ends define mode. Dimensions, variables and attributes have to be added above this line, and
    // data written below it.
    nc.check(nc_enddef(nc.id), "definitions");

    std::vector<double> nan_copy;
    // One buffer serves both index variables: with im = 5 and jm = 3 it holds 0 to 4, of which the
    // i call takes all five and the j call the first three.
    std::vector<int> index(static_cast<std::size_t>(std::max(h.im, h.jm)));
    for (std::size_t k = 0; k < index.size(); ++k) index[k] = static_cast<int>(k);
    nc.check(nc_put_var_int(nc.id, v_i, index.data()), "writing i");
    nc.check(nc_put_var_int(nc.id, v_j, index.data()), "writing j");
    if (!moving) {
        nc.check(nc_put_var_double(nc.id, v_x, finite_or_nan(view::grid_x(h.grid), layer_size(h), nan_copy)), "writing x");
        nc.check(nc_put_var_double(nc.id, v_y, finite_or_nan(view::grid_y(h.grid), layer_size(h), nan_copy)), "writing y");
    }

    std::size_t written = 0;
    do {
        // The record of this output, counted from 0. Writing there extends the time dimension by
        // one. The time variable has one dimension and uses only the first entry.
        const std::size_t start[3] = {written, 0, 0};
        const std::size_t count[3] = {1, static_cast<std::size_t>(h.jm), static_cast<std::size_t>(h.im)};
        nc.check(nc_put_var1_double(nc.id, v_time, start, finite_or_nan(&step.time, 1, nan_copy)), "writing time");
        if (moving) {
            nc.check(nc_put_vara_double(nc.id, v_x, start, count, finite_or_nan(view::grid_x(step.grid), layer_size(h), nan_copy)), "writing x");
            nc.check(nc_put_vara_double(nc.id, v_y, start, count, finite_or_nan(view::grid_y(step.grid), layer_size(h), nan_copy)), "writing y");
        }
        for (const FieldVar& fv : fields) {
            const ResultField* f = find_field(step, fv.label);
            // The variables were fixed by the first output, so a later one that lacks a field or
            // has too few components stops the export instead of leaving a hole in its record. The
            // message counts outputs from 1.
            if (!f || f->components <= fv.component)
                fatal("err: output " + std::to_string(written + 1) + " of " + r.path +
                      " lacks the field \"" + fv.label + "\" of the first output");
            nc.check(nc_put_vara_double(nc.id, fv.var, start, count,
                                        finite_or_nan(view::values(h, *f, fv.component), layer_size(h), nan_copy)),
                     "writing " + fv.label);
        }
        ++written;
    } while (next_output(r, step));
    // Closing can still write buffered data, so its status is checked like that of a write.
    nc.check(nc_close(nc.id), "close");
    return written;
}

}  // namespace alluvia::xport
