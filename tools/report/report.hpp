// alluvia-report: one self-contained HTML page of a run (pictures embedded as
// data URIs): its conditions with what they mean, the set-up summary, budget.d,
// maps at chosen times, the long profile, sections and time series at nodes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace alluvia::report {

struct ReportOptions {
    std::string result;                     // the result file
    std::string out;                        // the HTML file
    std::string conditions;                 // condition file ("" : case.cnd beside the result, if any)
    std::string title;                      // "" : the name of the result's folder
    std::vector<double> times;              // map times, s (empty: first, middle and last output)
    std::vector<int> lines;                 // section node lines i (empty: the middle line and the one of most bed change)
    std::vector<std::pair<int, int>> nodes; // time-series nodes (i, j) (empty: the centre node)
    int width = 1200;                       // picture width, px
};

// Writes the page; ends with a FatalError naming what could not be read or
// written. Returns a one-line account of what the page holds.
std::string write_report(const ReportOptions& o);

}  // namespace alluvia::report
