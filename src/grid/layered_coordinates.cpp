#include "grid/layered_coordinates.hpp"

#include <cmath>
#include <cstddef>

#include "common/fatal.hpp"

namespace alluvia {

namespace {

// Thinnest water column the graded layers are built over, m.
constexpr double kMinGradedDepth = 0.001;

std::size_t count(std::int32_t n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// Input shapes must match im × jm nodes and (im−1) × (jm−1) cells.
void check_shapes(std::int32_t im, std::int32_t jm, const std::vector<double>& x,
                  const std::vector<double>& y, const std::vector<double>& zb,
                  const std::vector<double>& zs, const std::vector<std::int32_t>& cell_code) {
    const std::size_t nodes = count(im) * count(jm);
    const std::size_t cells = count(im - 1) * count(jm - 1);
    if (im < 2 || jm < 2 || x.size() < nodes || y.size() < nodes || zb.size() < nodes ||
        zs.size() < nodes || cell_code.size() < cells)
        fatal("err: layered coordinates: the fields do not match im x jm nodes");
}

// Positions and cell codes repeated on every layer; Z layer 1 = zb. Z above layer
// 1 is left for the caller's division of the water column.
LayeredGrid repeat_layers(std::int32_t im, std::int32_t jm, std::int32_t km,
                          const std::vector<double>& x, const std::vector<double>& y,
                          const std::vector<double>& zb,
                          const std::vector<std::int32_t>& cell_code) {
    const std::size_t nodes = count(im) * count(jm);
    const std::size_t cells = count(im - 1) * count(jm - 1);
    const std::size_t layers = count(km);
    LayeredGrid g;
    g.X.resize(nodes * layers);
    g.Y.resize(nodes * layers);
    g.Z.resize(nodes * layers);
    g.C.resize(cells * (layers - 1));
    for (std::size_t k = 0; k < layers; ++k) {
        for (std::size_t n = 0; n < nodes; ++n) {
            g.X[k * nodes + n] = x[n];
            g.Y[k * nodes + n] = y[n];
        }
    }
    for (std::size_t n = 0; n < nodes; ++n) g.Z[n] = zb[n];
    for (std::size_t k = 0; k + 1 < layers; ++k) {
        for (std::size_t n = 0; n < cells; ++n) g.C[k * cells + n] = cell_code[n];
    }
    return g;
}

// Sum of the geometric series z0·(1 + r + … + r^(n−1)).
double series(double r, std::int32_t n, double z0) {
    return z0 * (1.0 - std::pow(r, n)) / (1.0 - r);
}

}  // namespace

LayeredGrid coords_2d_to_3d_uniform(std::int32_t im, std::int32_t jm, std::int32_t km,
                                    const std::vector<double>& x, const std::vector<double>& y,
                                    const std::vector<double>& zb, const std::vector<double>& zs,
                                    const std::vector<std::int32_t>& cell_code, double hmin) {
    if (km < 2) fatal("err: nz must be greater than 1");
    check_shapes(im, jm, x, y, zb, zs, cell_code);
    LayeredGrid g = repeat_layers(im, jm, km, x, y, zb, cell_code);
    const std::size_t nodes = count(im) * count(jm);
    for (std::size_t n = 0; n < nodes; ++n) {
        double d = zs[n] - zb[n];
        if (d < hmin) d = hmin;
        for (std::int32_t k = 2; k <= km; ++k)
            g.Z[static_cast<std::size_t>(k - 1) * nodes + n] =
                zb[n] + static_cast<double>(k - 1) * d / static_cast<double>(km - 1);
    }
    return g;
}

LayeredGrid coords_2d_to_3d_graded(std::int32_t im, std::int32_t jm, std::int32_t km, double z0,
                                   const std::vector<double>& x, const std::vector<double>& y,
                                   const std::vector<double>& zb, const std::vector<double>& zs,
                                   const std::vector<std::int32_t>& cell_code, double hmin) {
    if (km < 2) fatal("err: nz must be greater than 1");
    if (z0 > hmin) fatal("z0 should be less than hmin.");
    check_shapes(im, jm, x, y, zb, zs, cell_code);
    LayeredGrid g = repeat_layers(im, jm, km, x, y, zb, cell_code);
    const std::size_t nodes = count(im) * count(jm);
    for (std::size_t n = 0; n < nodes; ++n) {
        double H = zs[n] - zb[n];
        if (H < kMinGradedDepth) H = kMinGradedDepth;
        const double r = divide_layers(H, km, z0);
        // Interval below layer k is z0·r^(k−1): the first is z0·r, the top lies at zb + H − z0.
        for (std::int32_t k = 2; k <= km; ++k) {
            const std::size_t at = static_cast<std::size_t>(k - 1) * nodes + n;
            g.Z[at] = g.Z[at - nodes] + z0 * std::pow(r, k - 1);
        }
    }
    return g;
}

double divide_layers(double H, std::int32_t n, double z0) {
    // Starting value on the side of the root away from the trivial root r = 1.
    double r = 0.0;
    if (H / (static_cast<double>(n) * z0) > 1.0) {
        r = 10.0;
        for (int m = 1; m <= 89; ++m) {
            const double trial = 1.0 + 0.1 * m;
            if (series(trial, n, z0) > H) {
                r = trial;
                break;
            }
        }
    } else {
        r = 0.1;
        for (int m = 1; m <= 8; ++m) {
            const double trial = 1.0 - 0.1 * m;
            if (series(trial, n, z0) < H) {
                r = trial;
                break;
            }
        }
    }

    // Newton on F(r) = (z0/H)·r^n − r + 1 − z0/H, zero where the series equals H.
    const double a = z0 / H;
    for (int step = 0; step <= 100; ++step) {
        const double F = a * std::pow(r, n) - r + 1.0 - a;
        if (std::fabs(F) < 1e-6) return r;
        if (step == 100) break;
        const double dF = static_cast<double>(n) * a * std::pow(r, n - 1) - 1.0;
        r = r - F / dF;
    }
    fatal("err: divide setting is nonconformity. raito divide.");
}

}  // namespace alluvia
