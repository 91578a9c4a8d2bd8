/*
 * Lays the nodes between two banks on a straight line and refuses a grid with cells the flow
 * cannot use. After nodes move, the metrics are recomputed first and the Jacobians scanned next,
 * so the scan judges the new geometry. The first bad cell found goes into a fatal message, whose
 * exception ends the run.
 */
#include "banks/moved_grid.hpp"

#include <cmath>
#include <cstdio>

#include "common/fatal.hpp"

namespace alluvia {

void spread_section(const RunConditions& rc, int i, GridFields& grid) {
    const int ny = rc.ny;
    const double bx = grid.x(i, 0), by = grid.y(i, 0);
    const double sx = grid.x(i, ny) - bx, sy = grid.y(i, ny) - by;
    for (int j = 1; j <= ny - 1; ++j) {
        const double r = static_cast<double>(j) / static_cast<double>(ny);
        grid.x(i, j) = bx + sx * r;
        grid.y(i, j) = by + sy * r;
    }
}

bool first_unusable_cell(const RunConditions& rc, const Geometry& geo, IndexRange cells, int& i,
                         int& j) {
    for (j = 1; j <= rc.ny; ++j)
        for (i = cells.first; i <= cells.last; ++i) {
            const real sj = geo.sj(i, j);
            // Returning here leaves i and j at the bad cell; after a full scan they lie past their
            // ranges, so they mean something only on true.
            if (!(std::isfinite(sj) && sj > 0.0f)) return true;
        }
    return false;
}

void unusable_cell(const char* process, int i, int j) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "err: %s left grid cell (%d, %d) (counted from 1: between nodes "
                  "i = %d..%d, j = %d..%d) folded or flat (its Jacobian is not positive); "
                  "the run cannot go on.",
                  process, i, j, i - 1, i, j - 1, j);
    fatal(text);
}

void moved_grid_metrics(const RunConditions& rc, const GridFields& grid, Geometry& geo,
                        const char* process) {
    grid_metrics(rc, grid, geo);
    int i, j;
    if (first_unusable_cell(rc, geo, cell_columns(rc.nx), i, j)) unusable_cell(process, i, j);
}

}  // namespace alluvia
