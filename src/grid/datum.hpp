// The datum of a run. Surveyed grids come in projected coordinates (hundreds of
// kilometres) and at real elevations (hundreds of metres), where 4-byte reals
// resolve only centimetres to decimetres. Inside the solver every coordinate and
// elevation is therefore measured from a horizontal origin and a vertical datum
// held in 8-byte reals; the shift is applied in double where values come in (grid
// file, "h_down", hydrograph levels) and undone in double where they go out, so
// every file keeps absolute values. Kernels never see the datum.
#pragma once

#include "common/real.hpp"
#include "grid/grid_file.hpp"

namespace alluvia {

// Node beds at or above this elevation mean "no bed elevation known".
inline constexpr double kNoBedElevation = 999.0;

struct Datum {
    double x0 = 0.0, y0 = 0.0;  // horizontal origin, m
    double z0 = 0.0;            // vertical datum, m

    // Into the solver: absolute value in double; relative coordinates in double,
    // relative elevations as 4-byte reals.
    double x_in(double x) const { return x - x0; }
    double y_in(double y) const { return y - y0; }
    real z_in(double z) const { return static_cast<real>(z - z0); }
    // Out of the solver: the absolute value, added back in double.
    double x_out(double x) const { return x + x0; }
    double y_out(double y) const { return y + y0; }
    double z_out(real z) const { return static_cast<double>(z) + z0; }
};

// Origin: node (0, 0) rounded to a multiple of 100 m; datum: the lowest known node
// bed rounded down to a whole metre (0 when no bed is known). The rounding keeps a
// grid near the origin exactly as it is (an unsteady run is sensitive to the last
// bits of its coordinates), and a grid moved by whole hundreds of metres and whole
// metres gets the same solver coordinates as the original.
Datum grid_datum(const GridFileData& file);

}  // namespace alluvia
