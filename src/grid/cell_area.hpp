// Cell areas of the node grid: a cell that has collapsed or folded over cannot
// carry flow, so the grid is refused before anything is computed on it.
#pragma once

#include "common/run_conditions.hpp"
#include "grid/grid_fields.hpp"

namespace alluvia {

// Signed area of cell (i, j), m²: half the cross product of its diagonals, the
// sign of the cell Jacobian. Positive when j runs to the left of i.
real cell_area(const DoubleField& x, const DoubleField& y, int i, int j);

// Ends the run naming the first cell (i outer, j inner) whose area is zero or of
// the opposite sign to the whole grid (coinciding nodes, crossing node lines).
// A mirrored grid (every area negative) is a valid grid.
void check_cell_areas(const RunConditions& rc, const GridFields& grid);

}  // namespace alluvia
