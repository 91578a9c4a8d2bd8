// Motion of the grid when banks move.
#pragma once

#include <array>
#include <cstdint>

#include "common/field.hpp"

namespace alluvia {

struct GridMotion {
    GridField eta_t;  // transverse grid velocity at nodes, η units per second
    // Scratch of one bank operation, per bank side k (0: row j = 0, 1: row j = ny)
    // over cells i = 0..nx+1: whether cell i changed the bank, and its lateral
    // displacement, m, outward positive.
    std::array<Line1<std::int32_t>, 2> bank_flag;
    std::array<LineField, 2> bank_disp;
};

}  // namespace alluvia
