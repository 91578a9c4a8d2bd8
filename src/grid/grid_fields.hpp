// The solver's own grid fields: node coordinates, cell codes and the classes and
// roughness derived from them. Written once at set-up; only the bank operations
// move x and y later. The bed is held apart (grid/bed.hpp).
#pragma once

#include "common/field.hpp"

namespace alluvia {

struct GridFields {
    DoubleField x, y;     // node coordinates, m, measured from the datum origin
    IntField cell_code;   // grid-file code of cell (i, j)
    IntField obst;        // 1: obstacle cell (no water, no flow)
    IntField fixbed;      // 1: bed may not erode below its initial level
    IntField obst_node;   // 1: node is a corner of an obstacle cell
    bool any_obstacle = false;  // some cell is an obstacle (the obstacle sweeps have work)
    GridField manning;    // cell Manning coefficient, s·m^(−1/3), i = 0..nx, j = 0..ny
    GridField manning_u;  // u-face coefficient, i = 0..nx, j = 1..ny
    GridField manning_v;  // v-face coefficient, i = 1..nx, j = 0..ny
    GridField friction_u, friction_v;  // g·n² of the faces, m^(1/3)
};

}  // namespace alluvia
