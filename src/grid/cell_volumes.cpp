/*
 * Integrates cell quantities over the plan area of the channel to give volumes in m³. Most of the
 * functions hand a per-cell depth to one shared summation, which multiplies it by the cell area
 * and adds up row by row; the bank sum runs its own loop over the edge rows. Values are widened to
 * double before they are combined, so small changes survive in large totals.
 */
#include "grid/cell_volumes.hpp"

#include "common/parallel.hpp"

namespace alluvia {

namespace {

double cell_area(const RunConditions& rc, const Geometry& geo, int i, int j) {
    return static_cast<double>(rc.dxi) * rc.deta / geo.sj(i, j);
}

// Σ value(i, j)·Δξ·Δη/J over the columns of the span, every row, added in row order.
// A row's terms are formed first, in a loop that vectorises (its divisions
// among them); only the sum itself runs element by element.
template <class Value>
double volume_over(const RunConditions& rc, const Geometry& geo, CellSpan s, Value value) {
    // Sized to s.last + 1 so that the column number indexes it directly; entries before s.first
    // stay unused.
    ALLUVIA_ROW_SCRATCH(double, terms, s.last + 1);
    double v = 0.0;
    for (int j = 1; j <= rc.ny; ++j) {
        for (int i = s.first; i <= s.last; ++i) terms[i] = value(i, j) * cell_area(rc, geo, i, j);
        for (int i = s.first; i <= s.last; ++i) v += terms[i];
    }
    return v;
}

}  // namespace

double water_volume(const RunConditions& rc, const GridFields& grid, const Geometry& geo,
                    const GridField& h) {
    return volume_over(rc, geo, water_span(rc), [&](int i, int j) {
        // An obstacle contributes 0 whatever h holds there.
        return grid.obst(i, j) != 1 ? static_cast<double>(h(i, j)) : 0.0;
    });
}

double bed_volume(const RunConditions& rc, const Geometry& geo, const GridField& eta,
                  const GridField& eta_rest) {
    return volume_over(rc, geo, bed_span(rc), [&](int i, int j) {
        // Widened before adding: near 100 m a 4-byte real steps by about 8e-6 m, so a remainder of
        // 1e-6 m would vanish.
        return static_cast<double>(eta(i, j)) + static_cast<double>(eta_rest(i, j));
    });
}

double bank_cell_volume(const RunConditions& rc, const Geometry& geo, const GridField& dz) {
    const CellSpan s = bed_span(rc);
    double v = 0.0;
    for (const int j : {1, rc.ny}) {
        for (int i = s.first; i <= s.last; ++i)
            v += static_cast<double>(dz(i, j)) * cell_area(rc, geo, i, j);
        // With a single row both banks are the same cells, which would otherwise be counted twice.
        if (rc.ny == 1) break;
    }
    return v;
}

double suspended_volume(const RunConditions& rc, const Geometry& geo, const GridField& conc,
                        const GridField& h) {
    return volume_over(rc, geo, bed_span(rc), [&](int i, int j) {
        return static_cast<double>(conc(i, j)) * h(i, j);
    });
}

// Needs copies of both bed parts taken before the update. A bed going from 2.00 to 2.25 with dz =
// 0.25 leaves 0. Terms are signed, so opposite errors in different cells cancel.
double bed_update_residual(const RunConditions& rc, const Geometry& geo,
                           const GridField& eta_before, const GridField& rest_before,
                           const GridField& eta, const GridField& eta_rest, const GridField& dz) {
    return volume_over(rc, geo, bed_span(rc), [&](int i, int j) {
        // The two differences first: each is exact or nearly so.
        return (static_cast<double>(eta(i, j)) - eta_before(i, j)) +
               (static_cast<double>(eta_rest(i, j)) - rest_before(i, j)) - dz(i, j);
    });
}

// Net volume: positive and negative increments offset each other.
double increment_volume(const RunConditions& rc, const Geometry& geo, const GridField& dzc) {
    return volume_over(rc, geo, bed_span(rc),
                       [&](int i, int j) { return static_cast<double>(dzc(i, j)); });
}

}  // namespace alluvia
