// State of the sediment transport: suspended concentration, secondary flow and bedload.
#pragma once

#include <cstdint>

#include "common/cell_scalar.hpp"
#include "common/field.hpp"

namespace alluvia {

struct Sediment {
    CellScalar conc;  // depth-averaged suspended concentration (volume fraction)
    GridField conc_b; // near-bed concentration
    GridField qsu;    // pickup rate, m/s
    GridField curv;   // streamline curvature, 1/m (positive turning anticlockwise)
    CellScalar sec;   // spiral-flow intensity I, m/s (sign of curv), with its CIP derivatives
    GridField sec_eq; // its local equilibrium h·vt·curv, m/s
    std::int32_t sec_started = 0;  // 1 once sec holds a value (from the first moving-bed step)
    GridField qb;     // bedload rate per unit width, m²/s
    GridField ubxi, vbet;  // near-bed velocity along the ξ and η grid lines, m/s
    GridField qbxi;   // bedload flux through u-faces, scaled by Δξ/ds
    GridField qbet;   // bedload flux through v-faces, scaled by Δη/dn
};

}  // namespace alluvia
