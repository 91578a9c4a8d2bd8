// The converters of alluvia-export. Each streams the outputs of an opened result
// file (view::open_2d) and returns how many it wrote; a cut or damaged file stops
// the stream with the reader's `error` set, after the outputs before it.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "results/result_reader.hpp"

namespace alluvia::xport {

// One StructuredGrid file per output, "<base>_0001.vts" ..., and "<base>.pvd"
// listing them with their times. Returns the file names written (the .pvd last).
std::vector<std::string> export_vtk(ResultReader& r, const std::string& dir,
                                    const std::string& base);

// A CF NetCDF file. `attributes` become global text attributes in the order given.
struct NetcdfMeta {
    std::string title;        // the case name
    std::string start_date;   // reference of the time axis, "YYYY-MM-DD hh:mm:ss"
    std::vector<std::pair<std::string, std::string>> conditions;  // label, value text
    std::string history;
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

}  // namespace alluvia::xport
