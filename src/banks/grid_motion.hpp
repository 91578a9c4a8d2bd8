// Motion of the grid when banks move.
#pragma once

#include "common/field.hpp"

namespace alluvia {

struct GridMotion {
    GridField eta_t;  // transverse grid velocity at nodes, η units per second
};

}  // namespace alluvia
