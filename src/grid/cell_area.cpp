/*
 * Checks a grid by taking the sign of its summed cell areas as the sense of rotation and ending
 * the run at the first cell that does not share it.
 */
#include "grid/cell_area.hpp"

#include <cstdio>

#include "common/fatal.hpp"

namespace alluvia {

real cell_area(const DoubleField& x, const DoubleField& y, int i, int j) {
    // Diagonals (i−1, j−1) → (i, j) and (i, j−1) → (i−1, j).
    const double d1x = x(i, j) - x(i - 1, j - 1), d1y = y(i, j) - y(i - 1, j - 1);
    const double d2x = x(i - 1, j) - x(i, j - 1), d2y = y(i - 1, j) - y(i, j - 1);
    // Unit square: diagonals (1, 1) and (−1, 1) give 0.5·(1·1 − (−1)·1) = 1; with i and j swapped
    // it gives −1.
    return static_cast<real>(0.5 * (d1x * d2y - d2x * d1y));
}

void check_cell_areas(const RunConditions& rc, const GridFields& grid) {
    double total = 0.0;
    for (int i = 1; i <= rc.nx; ++i)
        for (int j = 1; j <= rc.ny; ++j) total += cell_area(grid.x, grid.y, i, j);
    // No cell can be judged before the full sum is known, hence two passes.
    const real orientation = total < 0.0 ? -1.0f : 1.0f;
    for (int i = 1; i <= rc.nx; ++i)
        for (int j = 1; j <= rc.ny; ++j) {
            const real a = cell_area(grid.x, grid.y, i, j);
            // Measured in the grid's own sense of rotation: positive for a sound cell.
            const real area = a * orientation;
            // Negated so that a NaN area, for which every comparison is false, is refused too.
            if (!(area > 0.0f)) {
                char text[320];
                std::snprintf(text, sizeof text,
                              "err: grid cell (%d, %d) (counted from 1: between nodes i = %d..%d, "
                              "j = %d..%d) has zero or negative area %g m2 (coinciding nodes or "
                              "crossing node lines).",
                              i, j, i - 1, i, j - 1, j, static_cast<double>(area));
                fatal(text);
            }
        }
}

}  // namespace alluvia
