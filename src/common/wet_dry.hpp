// Wet and dry: the one depth test of every operation.
//
// A cell whose depth is at or below hmin (h0/100) is dry. Dry cells are held at
// exactly h = hmin (the dry-cell floor), so the strict and the non-strict test
// differ for a cell at the floor, and each operation keeps the one it was built
// with:
//   is_dry(h)          h ≤ hmin     momentum, transport, k-ε sources, collapse: a floor cell is dry
//   is_wet(h)          h > hmin     (not is_dry, except that a NaN depth is neither)
//   is_below_floor(h)  h < hmin     shear, pickup, bedload, viscosity: a floor cell still flows
//   reaches_floor(h)   h ≥ hmin
//   is_at_floor(h)     h = hmin
//   is_nearly_dry(h)   h ≤ 2·hmin   a face with a nearly dry side only carries water into it
// Conditions of the simd loops combine these with & and |.
#pragma once

#include "common/run_conditions.hpp"

namespace alluvia {

struct WetDry {
    real hmin;   // dry depth, m
    real hmin2;  // nearly-dry depth 2·hmin, m

    explicit WetDry(const RunConditions& rc) : hmin(rc.hmin), hmin2(rc.hmin2) {}

    bool is_dry(real h) const { return h <= hmin; }
    bool is_wet(real h) const { return h > hmin; }
    bool is_below_floor(real h) const { return h < hmin; }
    bool reaches_floor(real h) const { return h >= hmin; }
    bool is_at_floor(real h) const { return h == hmin; }
    bool is_nearly_dry(real h) const { return h <= hmin2; }
};

}  // namespace alluvia
