// Grid fields from the grid file, obstacle and fixed-bed classes, roughness.
#pragma once

#include "common/run_conditions.hpp"
#include "grid/datum.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_file.hpp"

namespace alluvia {

// Sets rc.nx, rc.ny and copies x, y and the node bed (into zb and zb0),
// measured from the datum, and the cell codes. Beds of 999 or more stay the
// no-data marker, unshifted. Refuses a grid larger than the fields or smaller
// than 2 × 2 nodes.
void load_grid_fields(const GridFileData& file, const Datum& datum, RunConditions& rc,
                      GridFields& grid, GridField& zb, GridField& zb0);
// obst, fixbed from the cell codes; obst_node at the corners of code-1 cells.
void classify_cells(const RunConditions& rc, GridFields& grid);
// manning (cells), manning_u (u-faces), manning_v (v-faces), and their g·n².
void assign_roughness(const RunConditions& rc, GridFields& grid);
// friction_u, friction_v = g·n² from manning_u, manning_v.
void face_friction_factors(const RunConditions& rc, GridFields& grid);

}  // namespace alluvia
