// The flow snapshot file: little-endian byte stream without record markers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/field.hpp"
#include "common/run_conditions.hpp"
#include "grid/datum.hpp"
#include "grid/grid_fields.hpp"
#include "sediment/bed.hpp"

namespace alluvia {

// Header: nx, ny, 0, ny as 4-byte integers, then cell_code of cells i = 1..nx
// (fastest), j = 1..ny.
void write_snapshot_header(std::FILE* file, const RunConditions& rc, const GridFields& grid);

// Appends one snapshot at model time `time`. The grid block (x, y, start_bed) is
// written once, when first_done is 0 (which is then set to 1); every snapshot
// carries h_node and node_bed. Coordinates and beds are written as absolute
// values, each rounded once to a 4-byte real.
void write_flow_snapshot(std::FILE* file, double time, const RunConditions& rc,
                         const GridFields& grid, const GridField& start_bed,
                         const GridField& node_bed, const LineField& Q, const GridField& ux_node,
                         const GridField& uy_node, const GridField& h_node,
                         std::int32_t& first_done, real q_in, std::int32_t grid_mode,
                         const Datum& datum = Datum{});

}  // namespace alluvia
