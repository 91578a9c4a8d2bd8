// Two-dimensional fields of the solver, sized by the grid.
//
// Every field of a run shares one storage shape, i = 0..nx+1 along the channel (ξ)
// and j = 0..ny+1 across it (η), i varying fastest in memory; the row stride is
// padded to a multiple of 16 values (64 bytes of floats). The ghost cells sit at
// i = 0, nx+1 and j = 0, ny+1, so the storage is one larger than the node range in
// each direction.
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
//
// A field takes the shape in force when it is made (set_field_shape, once per run
// before its fields are made, after the grid size has passed check_grid_size).
// Until a run sets it the shape is 300 × 50 intervals.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/real.hpp"

namespace alluvia {

// Storage extents of the fields: ni = nx + 2 values along i (ghosts included),
// nj = ny + 2 rows, stride = ni rounded up to a multiple of 16.
struct FieldShape {
    int ni = 0, nj = 0, stride = 0;
    std::size_t values() const { return static_cast<std::size_t>(stride) * static_cast<std::size_t>(nj); }
};

FieldShape field_shape_for(int nx, int ny);
const FieldShape& field_shape();
void set_field_shape(int nx, int ny);

// The shape of the fields made during its lifetime; the shape before is restored after.
class ScopedFieldShape {
public:
    ScopedFieldShape(int nx, int ny) : before_(field_shape()) { set_field_shape(nx, ny); }
    ~ScopedFieldShape() { set_field_shape(before_.ni - 2, before_.nj - 2); }
    ScopedFieldShape(const ScopedFieldShape&) = delete;
    ScopedFieldShape& operator=(const ScopedFieldShape&) = delete;

private:
    FieldShape before_;
};

// Largest nx: the row kernels keep a few values per node of a row on the stack.
inline constexpr int kMaxIntervalsI = 100000;

// Bytes a run holds per storage cell (fields, the grid file's node arrays): an upper
// bound that the tests check against a real run's resident peak.
inline constexpr std::size_t kBytesPerCell = 600;
inline constexpr std::size_t kFixedBytes = 40u << 20;  // program, tables, text buffers
// Memory a run on nx × ny intervals needs, bytes.
std::size_t grid_memory_bytes(int nx, int ny);
// Refuses (fatal) a grid of im × jm nodes whose fields would not fit in memory or
// whose storage indices would overflow, naming the size and the memory needed, and
// one longer than kMaxIntervalsI along the channel.
void check_grid_size(int im, int jm);

template <class T>
struct Field2 {
    std::vector<T> v;
    int ni = 0, nj = 0, stride = 0;

    Field2() : Field2(field_shape()) {}
    explicit Field2(const FieldShape& s) : v(s.values(), T{}), ni(s.ni), nj(s.nj), stride(s.stride) {}

    T& operator()(int i, int j) {
        assert(i >= 0 && i < ni && j >= 0 && j < nj);
        return v[static_cast<std::size_t>(i) + static_cast<std::size_t>(stride) * static_cast<std::size_t>(j)];
    }
    const T& operator()(int i, int j) const {
        assert(i >= 0 && i < ni && j >= 0 && j < nj);
        return v[static_cast<std::size_t>(i) + static_cast<std::size_t>(stride) * static_cast<std::size_t>(j)];
    }
    void fill(T value) { std::fill(v.begin(), v.end(), value); }
};

using GridField = Field2<real>;
using IntField = Field2<std::int32_t>;
// 8-byte field of the node coordinates: a bank move of a fraction of a 4-byte
// spacing must not round to whole spacings that depend on where the grid lies.
using DoubleField = Field2<double>;

// One-dimensional field along the channel (i = 0..nx+1) or across it (j = 0..ny+1):
// cross-section, node-line or row quantities.
template <class T>
struct Line1 {
    std::vector<T> v;
    Line1() : Line1(field_shape().ni) {}
    explicit Line1(int n) : v(static_cast<std::size_t>(n), T{}) {}
    T& operator()(int i) {
        assert(i >= 0 && static_cast<std::size_t>(i) < v.size());
        return v[static_cast<std::size_t>(i)];
    }
    const T& operator()(int i) const {
        assert(i >= 0 && static_cast<std::size_t>(i) < v.size());
        return v[static_cast<std::size_t>(i)];
    }
    T& operator[](std::size_t i) { return (*this)(static_cast<int>(i)); }
    const T& operator[](std::size_t i) const { return (*this)(static_cast<int>(i)); }
    int size() const { return static_cast<int>(v.size()); }
    void fill(T value) { std::fill(v.begin(), v.end(), value); }
};
using LineField = Line1<real>;

// A quantity per row j = 0..ny+1.
template <class T>
struct RowLine : Line1<T> {
    RowLine() : Line1<T>(field_shape().nj) {}
};

}  // namespace alluvia
