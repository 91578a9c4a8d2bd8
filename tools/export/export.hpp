// The converters of alluvia-export. Each streams the outputs of an opened result
// file (view::open_2d) and returns how many it wrote; a cut or damaged file stops
// the stream with the reader's `error` set, after the outputs before it.
#pragma once

#include "common/file_hash.hpp"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "results/result_reader.hpp"

namespace alluvia::xport {

// Which build wrote an export from which inputs, as (name, text) pairs:
// "alluvia_version" (the --version line), then "input_hash_condition_file",
// "input_hash_gridfile", "input_hash_qhfile" ("fnv1a64:" and 16 hex digits of the
// FNV-1a 64 hash of the file's bytes) for the condition file and the grid and
// hydrograph files its first "gridfile" and "qhfile" lines name (relative to its
// folder; left out when unreadable). Only the version without a condition file.
using Provenance = std::vector<std::pair<std::string, std::string>>;
Provenance provenance(const std::string& conditions);
std::string provenance_lines(const Provenance& provenance);  // "name: text" lines
using alluvia::file_hash;  // common/file_hash.hpp
// Condition-file entries "label type value...": label and values as written.
std::vector<std::pair<std::string, std::string>> read_conditions(const std::string& file);

// One StructuredGrid file per output, "<base>_0001.vts" ..., and "<base>.pvd"
// listing them with their times. Returns the file names written (the .pvd last).
// The provenance goes into every .vts as field data (one-string arrays) and into
// the .pvd as an XML comment.
std::vector<std::string> export_vtk(ResultReader& r, const std::string& dir,
                                    const std::string& base, const Provenance& provenance);

// A CF NetCDF file. `attributes` become global text attributes in the order given.
struct NetcdfMeta {
    std::string title;        // the case name
    std::string start_date;   // reference of the time axis, "YYYY-MM-DD hh:mm:ss"
    std::vector<std::pair<std::string, std::string>> conditions;  // label, value text
    std::string history;
    std::string crs_wkt;  // the grid's CRS: a CF grid mapping "crs" when not empty
    // Which build wrote the file from which inputs: name, text ("alluvia_version",
    // "input_hash_..."), global attributes after the history.
    Provenance provenance;
};
std::size_t export_netcdf(ResultReader& r, const std::string& path, const NetcdfMeta& meta);

// CSV of node values: the cross-section i (all j), the long profile j (all i) or the
// single node (i, j) over time. time < 0 selects every output, otherwise the nearest.
struct CsvRequest {
    enum class Line { section, profile, node } line = Line::profile;
    int i = 0, j = 0;
    double time = -1.0;
};
std::size_t export_csv(ResultReader& r, const CsvRequest& req, std::FILE* out);

// The grid's coordinate reference system as WKT, from `given` (a file holding WKT,
// or anything GDAL takes as a CRS: "EPSG:32633", WKT, PROJ text); `what` names it
// in the message when GDAL cannot read it.
std::string crs_wkt(const std::string& given, const std::string& what);

// CF grid-mapping attributes of a CRS: the projection parameters CF names, for
// the projections it has a name for, and always its WKT as "crs_wkt" and
// "spatial_ref" (GDAL's reader).
struct CfAttribute {
    std::string name;
    std::string text;  // a text attribute when not empty
    double value = 0;  // otherwise a number
};
std::vector<CfAttribute> cf_grid_mapping(const std::string& wkt);

// A GeoPackage: for every output its bank lines ("bank_lines", left and right),
// its outline ("channel_outline") and its centreline ("centreline", the mid-points
// of the bank nodes), each feature with the output's number and time; and the
// cell polygons ("cells") of the output nearest to `time` (the last when time < 0)
// with the mean of every field over the cell's four nodes.
struct GisRequest {
    double time = -1.0;
    std::string crs_wkt;  // "" when the CRS is unknown
    Provenance provenance;  // dataset metadata items
};
std::size_t export_gis(ResultReader& r, const std::string& path, const GisRequest& req);

// A GeoTIFF of one field over the channel: pixels of `cell` metres, north up,
// aligned to whole multiples of the size; each pixel centre inside the grid takes
// the field linearly interpolated in the triangle of a cell holding it, every other
// pixel is no data. Returns 1 when written.
struct RasterRequest {
    std::string field;  // a label or its short name ("Water Depth", "depth", "velocity_x")
    double cell = 0.0;
    double time = -1.0;
    std::string crs_wkt;
    Provenance provenance;  // dataset metadata items (TIFFTAG_GDAL_METADATA)
};
std::size_t export_raster(ResultReader& r, const std::string& path, const RasterRequest& req);

}  // namespace alluvia::xport
