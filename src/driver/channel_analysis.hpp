// Channel as a whole: cell bed, cross-section statistics, fitted slope, mean
// width, and the distance of every cell to the nearer bank.
#pragma once

#include "common/field.hpp"
#include "common/run_conditions.hpp"
#include "grid/grid_fields.hpp"

namespace alluvia {

struct Channel {
    GridField eta0;                  // initial cell bed, m
    LineField zb_sec_mean, zb_sec_min, zb_sec_max;  // non-obstacle cells of section i = 1..nx
    LineField width_sec;             // width of node line i = 0..nx, m
    LineField s_node;                // distance along row jc from node line 0, m
    LineField s_cell;                // distance of section i along row jc, m
    float slope_fit = 0.0f;          // least-squares bed slope (NaN possible)
    float width = 0.0f;              // mean of width_sec, m
    GridField wall_dist;             // distance to the nearer bank, m (0 for obstacles)
    GridField yplus;                 // wall_dist·us0/nu
};

// Cell bed into `eta` and ch.eta0, section statistics, slope_fit and width.
void bed_analysis(const RunConditions& rc, const GridFields& grid, GridField& eta, Channel& ch);
// wall_dist and yplus from rc.us0 and rc.nu.
void wall_distances(const RunConditions& rc, const GridFields& grid, Channel& ch);
// Bed slope of the run: "bslope" when j_slope = 1 or when the fitted slope is not
// positive, NaN included (a single section, or sections without water cells).
float choose_slope(int j_slope, float fitted, float bslope);

}  // namespace alluvia
