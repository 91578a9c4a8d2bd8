// Bank-line smoothing and grid regeneration: the centreline and both bank lines
// are resampled at equal arc-length spacing along cubic splines, each cross-section
// is rebuilt along the centreline normal, crossing sections are untangled, the
// bank nodes are evened out along the banks and the interior nodes spread evenly
// between them. Cell fields are not remapped.
#pragma once

#include <cstdint>
#include <span>

#include "banks/grid_motion.hpp"
#include "common/run_conditions.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"

namespace alluvia {

// Work lines of the spline routines: ten, each at least one value longer than
// the knots and than the positions. The forms without it make their own.
using SplineWork = std::span<Line1<double>, 10>;

// Cubic spline of the knot values f over the increasing knot positions s, with
// zero end slopes, evaluated at the positions t into g (g.size() = t.size()).
// A position beyond the last knot uses the last interval. Increasing positions
// cost one pass over the knots.
void spline_interpolate(std::span<const double> s, std::span<const double> f,
                        std::span<const double> t, std::span<double> g, SplineWork work);
void spline_interpolate(std::span<const double> s, std::span<const double> f,
                        std::span<const double> t, std::span<double> g);

// xr.size() points at equal arc-length spacing along the splines through the
// polyline (x, y), from its first to its last point.
void resample_polyline(std::span<const double> x, std::span<const double> y, std::span<double> xr,
                       std::span<double> yr, SplineWork work);
void resample_polyline(std::span<const double> x, std::span<const double> y, std::span<double> xr,
                       std::span<double> yr);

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
// pass after pass until none do; a pass checks only the pairs whose nodes moved
// since they were last found apart (the others stay apart), so its cost follows
// the swaps. More than nx² passes, or more than nx(nx+1) swaps (twice what any
// order of nx+1 nodes needs), end the run; `row` names the bank in the message.
// `pairs`: two work lines of at least nx values.
void untangle_sections(std::span<const Point> centre, std::span<Point> bank, int row,
                       std::span<Line1<std::int32_t>, 2> pairs);
void untangle_sections(std::span<const Point> centre, std::span<Point> bank, int row);

// Rebuilds the grid mtime times (none when mtime < 1) with mave relaxation passes
// of the bank nodes, then recomputes the geometry; `work` sized with the grid.
// Sections that cannot be untangled, or a folded cell, end the run. The form
// without work makes its own.
void grid_regeneration(const RunConditions& rc, std::int32_t mtime, std::int32_t mave,
                       GridFields& grid, Geometry& geo, RegenerationWork& work);
void grid_regeneration(const RunConditions& rc, std::int32_t mtime, std::int32_t mave,
                       GridFields& grid, Geometry& geo);

}  // namespace alluvia
