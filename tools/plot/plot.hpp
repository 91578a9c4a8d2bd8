// The pictures of alluvia-plot, drawn with Cairo into PNG files.
#pragma once

#include <string>

#include "results/result_reader.hpp"

namespace alluvia::plot {

struct Picture {
    std::string file;
    int width = 1600;   // px; the height follows from the content
    int height = 0;     // set when drawn
    std::string title;  // case name shown in the heading ("" for none)
};

// What a picture showed, for the line alluvia-plot prints.
struct Drawn {
    int width = 0, height = 0;
    std::string what;                 // field and time
    double bar_min = 0, bar_max = 0;  // colour-bar range (maps only)
    std::string unit;
};

// Plan view of `label` at a step: smooth colours over the grid cells, a colour bar
// with the field's minimum and maximum, a scale bar and, when `arrows`, velocity
// arrows. `diverging`: colours centred on zero (range ±max|value|). The channel's
// main axis is turned to the horizontal, downstream to the right.
Drawn draw_map(const ResultHeader& h, const ResultStep& s, const std::string& label, bool arrows,
               bool diverging, const Picture& pic);

// Bed and water surface along node row j against the distance along it.
Drawn draw_profile(const ResultHeader& h, const ResultStep& s, int j, const Picture& pic);

// Bed and water surface across node line i against the distance across it.
Drawn draw_section(const ResultHeader& h, const ResultStep& s, int i, const Picture& pic);

}  // namespace alluvia::plot
