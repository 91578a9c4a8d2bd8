// Geometry of a grid whose nodes were moved during the run.
#pragma once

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

}  // namespace alluvia
