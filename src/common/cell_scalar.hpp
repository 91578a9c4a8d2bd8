// A transported cell scalar (k, ε, the suspended-sediment concentration).
#pragma once

#include "common/field.hpp"

namespace alluvia {

struct CellScalar {
    GridField f;      // value at the start of the step, cells with ghosts
    GridField f_new;  // value being advanced through the step
    GridField gx;     // CIP derivative ∂f/∂ξ
    GridField gy;     // CIP derivative ∂f/∂η
};

}  // namespace alluvia
