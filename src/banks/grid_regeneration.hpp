// Bank-line smoothing and grid regeneration: the centreline and both bank lines
// are resampled at equal arc-length spacing along cubic splines, each cross-section
// is rebuilt along the centreline normal, crossing sections are untangled, the
// bank nodes are evened out along the banks and the interior nodes spread evenly
// between them. Cell fields are not remapped.
#pragma once

#include <cstdint>
#include <span>

#include "common/run_conditions.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"

namespace alluvia {

// Cubic spline of the knot values f over the increasing knot positions s, with
// zero end slopes, evaluated at the positions t into g (g.size() = t.size()).
// A position beyond the last knot uses the last interval.
void spline_interpolate(std::span<const double> s, std::span<const double> f,
                        std::span<const double> t, std::span<double> g);

// xr.size() points at equal arc-length spacing along the splines through the
// polyline (x, y), from its first to its last point.
void resample_polyline(std::span<const double> x, std::span<const double> y, std::span<double> xr,
                       std::span<double> yr);

struct Point {
    double x = 0.0f, y = 0.0f;
};

// Which positions u along a segment (0 at A, 1 at B) count as a hit.
enum class HitRule {
    closed,           // 0 ≤ u ≤ 1
    open_start,       // u ≤ 1: the segment line extended behind A
    open_end,         // u > 0: extended beyond B
    open_end_closed,  // u ≥ 0
};

struct Hit {
    bool counts = false;
    Point at;  // where the normal meets the segment's line
};

// Where the normal to the centreline at `node` (tangent from `before` to `after`)
// meets the line of the bank segment a–b; a segment parallel to the normal never
// counts.
Hit normal_hit(Point before, Point node, Point after, Point a, Point b, HitRule rule);

// New bank nodes where the centreline normals (centre, nodes 0..nx) meet the bank
// polyline `line`; a node that no segment hits keeps its `previous` position.
void place_bank_nodes(std::span<const Point> centre, std::span<const Point> line,
                      std::span<const Point> previous, std::span<Point> out);

// Swaps the bank nodes of neighbouring cross-sections centre[k]–bank[k] that cross,
// pass after pass until none do. More than nx² passes end the run; `row` names
// the bank in the message.
void untangle_sections(std::span<const Point> centre, std::span<Point> bank, int row);

// Rebuilds the grid mtime times (none when mtime < 1) with mave relaxation passes
// of the bank nodes, then recomputes the geometry. Sections that still cross after
// nx² untangling passes, or a folded cell, end the run.
void grid_regeneration(const RunConditions& rc, std::int32_t mtime, std::int32_t mave,
                       GridFields& grid, Geometry& geo);

}  // namespace alluvia
