// Geometry of a grid whose nodes were moved during the run.
#pragma once

#include "common/grid_index.hpp"
#include "common/run_conditions.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"

namespace alluvia {

// Spreads the interior nodes of node line i evenly between its two bank nodes.
void spread_section(const RunConditions& rc, int i, GridFields& grid);

// Recomputes the geometry after `process` moved nodes (no "metrics.d"). A cell
// whose Jacobian is not a positive number (folded, flattened or not finite) ends
// the run: the flow cannot be carried on such a cell.
void moved_grid_metrics(const RunConditions& rc, const GridFields& grid, Geometry& geo,
                        const char* process);

// The first cell of `cells` (columns; all rows, row by row) whose Jacobian is not
// a positive number, into (i, j); false when there is none.
bool first_unusable_cell(const RunConditions& rc, const Geometry& geo, IndexRange cells, int& i,
                         int& j);

// Ends the run on unusable cell (i, j) that `process` left.
[[noreturn]] void unusable_cell(const char* process, int i, int j);

// Calls f(first, last) for each run of node lines among lo..hi that moved(i) marks;
// runs at most three unmoved lines apart are joined (their recomputed columns
// would overlap).
template <class Moved, class F>
void for_each_moved_run(int lo, int hi, const Moved& moved, const F& f) {
    int first = -1, last = -1;
    for (int i = lo; i <= hi; ++i) {
        if (!moved(i)) continue;
        if (first >= 0 && i - last > 4) {
            f(first, last);
            first = -1;
        }
        if (first < 0) first = i;
        last = i;
    }
    if (first >= 0) f(first, last);
}

// moved_grid_metrics after only the node lines among lo..hi that moved(i) marks
// moved: the geometry of those lines and their neighbours, the same cell check on
// the cells recomputed, the same cell named (the first in row order).
template <class Moved>
void moved_lines_metrics(const RunConditions& rc, const GridFields& grid, Geometry& geo, int lo,
                         int hi, const Moved& moved, const char* process) {
    for_each_moved_run(lo, hi, moved,
                       [&](int first, int last) { grid_metrics_lines(rc, grid, first, last, geo); });
    int bad_i = 0, bad_j = 0;
    for_each_moved_run(lo, hi, moved, [&](int first, int last) {
        int i, j;
        const IndexRange cells{first < 1 ? 1 : first, last + 1 > rc.nx ? rc.nx : last + 1};
        if (first_unusable_cell(rc, geo, cells, i, j) &&
            (bad_j == 0 || j < bad_j || (j == bad_j && i < bad_i))) {
            bad_i = i;
            bad_j = j;
        }
    });
    if (bad_j != 0) unusable_cell(process, bad_i, bad_j);
}

}  // namespace alluvia
