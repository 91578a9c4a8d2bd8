// The bed: the one owner of the bed elevations, written by the bed update.
//
// A bed change per step can be far below the spacing of 4-byte reals at the bed's
// elevation (6e-8 m at 1 m): added to a 4-byte bed it would round away. The bed is
// therefore held as eta + eta_rest, evaluated in 8 bytes: eta the 4-byte elevation
// the flow reads, eta_rest what rounding the held elevation to eta left (at most
// half a spacing of eta). Every change is added to the held elevation in 8 bytes.
#pragma once

#include "common/field.hpp"

namespace alluvia {

struct Bed {
    GridField eta;       // cell bed elevation, m, to 4 bytes
    GridField eta_rest;  // held elevation − eta, m (0 wherever eta was set directly)
    GridField eta0;  // initial cell bed, m: the non-erodible level of fixed-bed cells
    GridField zb;    // node bed elevation, m (written at outputs)
    GridField zb0;   // initial node bed, m
    GridField dz;    // bed change of the last bed update and collapse, m
};

// The held elevation from its two parts.
inline double held_bed(real eta, real rest) {
    return static_cast<double>(eta) + static_cast<double>(rest);
}
// Splits a held elevation z into eta and rest.
inline void hold_bed(double z, real& eta, real& rest) {
    eta = static_cast<real>(z);
    rest = static_cast<real>(z - static_cast<double>(eta));
}

}  // namespace alluvia
