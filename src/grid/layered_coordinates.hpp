// Layered three-dimensional coordinates between the bed and the water surface.
#pragma once

#include <cstdint>
#include <vector>

namespace alluvia {

// X, Y, Z: im × jm × km (i fastest, k slowest); C: (im−1) × (jm−1) × (km−1).
struct LayeredGrid {
    std::vector<double> X, Y, Z;
    std::vector<std::int32_t> C;
};

LayeredGrid coords_2d_to_3d_uniform(std::int32_t im, std::int32_t jm, std::int32_t km,
                                    const std::vector<double>& x, const std::vector<double>& y,
                                    const std::vector<double>& zb, const std::vector<double>& zs,
                                    const std::vector<std::int32_t>& cell_code, double hmin);
LayeredGrid coords_2d_to_3d_graded(std::int32_t im, std::int32_t jm, std::int32_t km, double z0,
                                   const std::vector<double>& x, const std::vector<double>& y,
                                   const std::vector<double>& zb, const std::vector<double>& zs,
                                   const std::vector<std::int32_t>& cell_code, double hmin);
// Growth ratio r with z0·(1 + r + … + r^(n−1)) = H.
double divide_layers(double H, std::int32_t n, double z0);

}  // namespace alluvia
