// The bed: the one owner of the bed elevations, written by the bed update.
#pragma once

#include "common/field.hpp"

namespace alluvia {

struct Bed {
    GridField eta;   // cell bed elevation, m
    GridField eta0;  // initial cell bed, m: the non-erodible level of fixed-bed cells
    GridField zb;    // node bed elevation, m (written at outputs)
    GridField zb0;   // initial node bed, m
    GridField dz;    // bed change of the last bed update and collapse, m
};

}  // namespace alluvia
