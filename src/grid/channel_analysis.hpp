// Channel as a whole: cell bed, cross-section statistics, fitted slope, mean
// width, and the distance of every cell to the nearer bank.
#pragma once

#include "common/field.hpp"
#include "common/run_conditions.hpp"
#include "grid/grid_fields.hpp"

namespace alluvia {

struct Channel {
    LineField zb_sec_mean, zb_sec_min, zb_sec_max;  // non-obstacle cells of section i = 1..nx
    LineField width_sec;             // width of node line i = 0..nx, m
    LineField s_node;                // distance along row jc from node line 0, m
    LineField s_cell;                // distance of section i along row jc, m
    real slope_fit = 0.0f;          // least-squares bed slope (NaN possible)
    real width = 0.0f;              // mean of width_sec, m
    GridField wall_dist;             // distance to the nearer bank, m (0 for obstacles)
};

// Cell bed from the node bed zb into eta and eta0, section statistics,
// slope_fit and width.
void bed_analysis(const RunConditions& rc, const GridFields& grid, const GridField& zb,
                  GridField& eta, GridField& eta0, Channel& ch);
// ch.wall_dist, and the wall units yplus = wall_dist·us0/nu.
void wall_distances(const RunConditions& rc, const GridFields& grid, Channel& ch,
                    GridField& yplus);
// Bed slope of the run: "bslope" when j_slope = 1 or when the fitted slope is not
// positive, NaN included (a single section, or sections without water cells).
real choose_slope(int j_slope, real fitted, real bslope);

}  // namespace alluvia
