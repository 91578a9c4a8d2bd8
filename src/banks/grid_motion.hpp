// Motion of the grid when banks move.
#pragma once

#include <array>
#include <cstdint>

#include "common/field.hpp"

namespace alluvia {

struct Point {
    double x = 0.0, y = 0.0;
};

// Work of one grid regeneration along the node lines i = 0..nx, sized with the
// grid (nx + 2 values each: a spline needs one more than its knots), so that a
// regeneration in the time loop allocates nothing. Written before it is read.
struct RegenerationWork {
    std::array<Line1<double>, 15> line;  // spline (8), arc lengths (2), coordinates (4), spacing
    std::array<Line1<Point>, 6> nodes;   // centre, banks (2), old bank, bank line, relaxed
    std::array<Line1<std::int32_t>, 2> pairs;  // sections to check, this pass and the next
};

struct GridMotion {
    GridField eta_t;  // transverse grid velocity at nodes, η units per second
    // Scratch of one bank operation, per bank side k (0: row j = 0, 1: row j = ny)
    // over cells i = 0..nx+1: whether cell i changed the bank, and its lateral
    // displacement, m, outward positive.
    std::array<Line1<std::int32_t>, 2> bank_flag;
    std::array<LineField, 2> bank_disp;
    RegenerationWork regen;
};

}  // namespace alluvia
