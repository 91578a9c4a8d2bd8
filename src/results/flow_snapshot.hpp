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

// What one snapshot carries: the model time and inflow, the section discharges,
// the node velocities, depth and bed, and the start bed of the grid block.
struct SnapshotRecord {
    double time;               // s
    real q_in;                 // inflow discharge, m³/s
    const LineField& Q;        // discharge through node line i, m³/s
    const GridField& ux_node;  // Cartesian node velocity, m/s
    const GridField& uy_node;
    const GridField& h_node;    // node depth, m
    const GridField& node_bed;  // node bed elevation, m
    const GridField& start_bed; // node bed at the start, m (the grid block)
};

// Appends one snapshot. The grid block (x, y, start_bed) is written once, when
// first_done is 0 (which is then set to 1); every snapshot carries h_node and
// node_bed. Coordinates and beds are written as absolute values, each rounded once
// to a 4-byte real.
void write_flow_snapshot(std::FILE* file, const RunConditions& rc, const GridFields& grid,
                         const SnapshotRecord& s, std::int32_t& first_done,
                         std::int32_t grid_mode, const Datum& datum = Datum{});

}  // namespace alluvia
