// What the export and plot tools share: a two-dimensional result file opened for
// reading, the units and names of its fields, and node access by solver index.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "results/result_reader.hpp"

namespace alluvia::view {

// Units and names of a field label. Labels the solver does not write get no unit
// and a name made of the label's letters and digits.
struct FieldInfo {
    std::string unit;           // UDUNITS form ("m", "m s-1", "m3 s-1", "s-1") or ""
    std::string short_name;     // variable name: letters, digits, underscores
    std::string standard_name;  // CF standard name, "" where CF has none
};
FieldInfo field_info(const std::string& label);

// A unit as people write it ("m/s", "m³/s", "1/s").
std::string display_unit(const std::string& unit);

// Opens a result file of two-layer fields (the solver's). Ends with a FatalError
// naming the file when it cannot be read or holds layered three-dimensional data.
void open_2d(ResultReader& r, const std::string& path);

// Node (i, j) of a layer, solver indices i = 0..nx, j = 0..ny (files count from 1).
inline std::size_t node(const ResultHeader& h, int i, int j) {
    return static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(h.im);
}
// Layer 1 of component c of a field: im·jm node values.
inline const double* values(const ResultHeader& h, const ResultField& f, int c = 0) {
    return field_layer(h, f, c, 1);
}
inline const double* grid_x(const ResultGrid& g) { return g.x.data(); }
inline const double* grid_y(const ResultGrid& g) { return g.y.data(); }

// Reads outputs until the one nearest to time t, s (the last one when t < 0) is in
// `best`. False when no output is readable. A t after the last output by more than
// half the output interval ends with a FatalError naming the run's outputs.
bool output_near(ResultReader& r, double t, ResultStep& best);

// The folder of a file name ("." for a bare name).
std::string folder_of(const std::string& file);

// Shortest text that reads back as exactly this value.
std::string number(double v);

}  // namespace alluvia::view
