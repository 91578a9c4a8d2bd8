// The pictures of alluvia-plot, drawn with Cairo into PNG files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "results/result_reader.hpp"

namespace alluvia::plot {

// The pixels of a picture drawn in memory: rows of 4-byte pixels, blue, green,
// red and one unused byte (Cairo's RGB24 on a little-endian machine).
struct Frame {
    int width = 0, height = 0, stride = 0;
    std::vector<unsigned char> data;
};

struct Picture {
    std::string file;
    int width = 1600;   // px; the height follows from the content
    int height = 0;     // set when drawn
    std::string title;  // case name shown in the heading ("" for none)
    // Fixed colour range of a map (both or neither); values beyond take the end colours.
    std::optional<double> vmin, vmax;
    // When set, the picture goes here instead of into `file`.
    Frame* frame = nullptr;
};

// What a picture showed, for the line alluvia-plot prints.
struct Drawn {
    int width = 0, height = 0;
    std::string what;                 // field and time
    double bar_min = 0, bar_max = 0;  // colour-bar range (maps only)
    std::string unit;
    std::size_t no_data = 0;          // nodes without a finite value, drawn in the no-data colour
};


// Plan view of `label` at a step: smooth colours over the grid cells, a colour bar
// with the field's minimum and maximum, a scale bar and, when `arrows`, velocity
// arrows. `diverging`: colours centred on zero (range ±max|value|). The channel's
// main axis is turned to the horizontal, downstream to the right.
// Non-finite values are drawn in a grey no-data colour and named in the colour bar's
// legend; nodes whose position is not finite are left out.
Drawn draw_map(const ResultHeader& h, const ResultStep& s, const std::string& label, bool arrows,
               bool diverging, const Picture& pic);
// The same picture into `frame` instead of a file.
Drawn render_map(const ResultHeader& h, const ResultStep& s, const std::string& label, bool arrows,
                 bool diverging, const Picture& pic, Frame& frame);

// Finite minimum and maximum of a field's first component over the nodes; false
// when it has no finite value.
bool finite_range(const ResultHeader& h, const ResultField& f, double& lo, double& hi);

// Bed and water surface along node row j against the distance along it.
Drawn draw_profile(const ResultHeader& h, const ResultStep& s, int j, const Picture& pic);

// Bed and water surface across node line i against the distance across it, the
// banks named at the ends: left and right looking downstream, and inner and outer
// where the channel curves there.
Drawn draw_section(const ResultHeader& h, const ResultStep& s, int i, const Picture& pic);

// Bed and water surface of one node against time (the water between them shaded).
Drawn draw_node_series(const std::vector<double>& times, const std::vector<double>& bed,
                       const std::vector<double>& surface, const std::string& what, const Picture& pic);

// The node line i holding the largest finite |bed change| of a step, or -1 when no
// change reaches 1 % of the mean water depth (a fixed bed shows millimetres where
// cell beds are turned into node beds) or the step has no "Deviation of Bed Elevation".
int line_of_most_bed_change(const ResultHeader& h, const ResultStep& s);

// A picture drawn in memory as PNG bytes.
std::string png_bytes(const Frame& f);

}  // namespace alluvia::plot
