// State of the bed shear and the turbulence closure.
#pragma once

#include "common/cell_scalar.hpp"
#include "common/field.hpp"

namespace alluvia {

// Smallest cell speed vt treated as flow, m/s: slower cells carry no bed shear,
// pickup or bedload.
inline constexpr real kSlowestFlow = real(1.0e-8);

struct Turbulence {
    CellScalar k;    // turbulent kinetic energy, m²/s², with its CIP derivatives
    CellScalar eps;  // its dissipation rate, m²/s³
    GridField nut_c, nut_node;             // eddy viscosity used by the diffusion, m²/s
    GridField nut_c_zero, nut_node_zero;   // zero-equation eddy viscosity
    GridField nut_c_ke, nut_node_ke;       // k-ε eddy viscosity
    GridField vt;       // speed at cell centres, m/s
    GridField taus;     // Shields number
    GridField re_c;     // Reynolds number h·vt/ν
    GridField ustar;    // friction velocity, m/s
    GridField yplus;    // wall units wall_dist·ustar/ν
    GridField strain2;  // squared strain rate of the depth-averaged flow, 1/s²
    GridField pk;       // shear production of k
    GridField pkv, pev; // bed production of k and ε
};

}  // namespace alluvia
