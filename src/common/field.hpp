// Fixed-size two-dimensional fields of the solver.
//
// Every field of the computation shares one storage shape, i = 0..301 along the
// channel (ξ) and j = 0..51 across it (η), i varying fastest in memory. The largest
// grid has 301 × 51 nodes (nx = 300, ny = 50); its ghost cells sit at i = nx+1 and
// j = ny+1, so the storage is one larger than the node range in each direction.
//
//        j=ny+1  +-----+-----+-----+   ghost row
//                |     |     |     |
//        j=ny  --o--v--o--v--o--v--o-- node row ny (bank)
//                u  c  u  c  u  c  u     c: cell (i, j), u: u-face (i, j) on node line i
//        j=ny-1--o--v--o--v--o--v--o--   v: v-face (i, j) on node row j
//                ...
//        j=0   --o--v--o--v--o--v--o-- node row 0 (bank)
//               i=0   i=1   i=2   i=nx
//
// Cell (i, j) lies between node lines i-1, i and node rows j-1, j.
// u-face (i, j) separates cells (i, j) and (i+1, j); v-face (i, j) separates (i, j), (i, j+1).
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

namespace alluvia {

inline constexpr int IM_MAX = 300;  // largest nx (intervals along the channel)
inline constexpr int JM_MAX = 50;   // largest ny (intervals across it)
inline constexpr int NI = IM_MAX + 2;  // storage extent along i, ghosts included
inline constexpr int NJ = JM_MAX + 2;  // storage extent along j, ghosts included

template <class T>
struct Field2 {
    std::array<T, NI * NJ> v{};

    T& operator()(int i, int j) {
        assert(i >= 0 && i < NI && j >= 0 && j < NJ);
        return v[static_cast<std::size_t>(i + NI * j)];
    }
    const T& operator()(int i, int j) const {
        assert(i >= 0 && i < NI && j >= 0 && j < NJ);
        return v[static_cast<std::size_t>(i + NI * j)];
    }
    void fill(T value) { v.fill(value); }
};

using GridField = Field2<float>;
using IntField = Field2<std::int32_t>;
// 8-byte field of the node coordinates: a bank move of a fraction of a 4-byte
// spacing must not round to whole spacings that depend on where the grid lies.
using DoubleField = Field2<double>;

// One-dimensional field along the channel (cross-section or node-line quantities).
struct LineField {
    std::array<float, NI> v{};
    float& operator()(int i) {
        assert(i >= 0 && i < NI);
        return v[static_cast<std::size_t>(i)];
    }
    const float& operator()(int i) const {
        assert(i >= 0 && i < NI);
        return v[static_cast<std::size_t>(i)];
    }
    void fill(float value) { v.fill(value); }
};

}  // namespace alluvia
