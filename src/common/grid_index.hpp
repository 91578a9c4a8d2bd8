// Index conventions shared by every numerical operation.
//
// Positions (see field.hpp for the sketch):
//   node    (i, j)  i = 0..nx,    j = 0..ny
//   cell    (i, j)  i = 1..nx,    j = 1..ny;  ghosts at i = 0, nx+1 and j = 0, ny+1
//   u-face  (i, j)  i = 0..nx,    j = 1..ny   (i = 0 inflow section, i = nx outflow section)
//   v-face  (i, j)  i = 1..nx,    j = 0..ny   (j = 0 and j = ny are the banks)
//
// Periodic mode identifies column i with i + P, P = nx - 3: the independent
// columns are 2..nx-2, columns 0, 1 copy nx-3, nx-2 and columns nx-1, nx
// (and nx+1 for cell fields) copy 2, 3 (and 4).
#pragma once

#include "common/field.hpp"

namespace alluvia {

// An inclusive range of columns or rows.
struct IndexRange {
    int first, last;
};
// Columns and rows of the locations (ghosts excluded), and the cell range with them.
inline IndexRange cell_columns(int nx) { return {1, nx}; }
inline IndexRange cell_rows(int ny) { return {1, ny}; }
inline IndexRange node_columns(int nx) { return {0, nx}; }  // also u-face columns
inline IndexRange node_rows(int ny) { return {0, ny}; }     // also v-face rows
inline IndexRange inner_v_rows(int ny) { return {1, ny - 1}; }  // v-faces off the banks
inline IndexRange cell_columns_with_ghosts(int nx) { return {0, nx + 1}; }

// Source column of each periodic copy: dst[k] <- src[k].
inline constexpr int kPeriodicCopies = 4;
inline int periodic_dst(int k, int nx) {
    const int dst[kPeriodicCopies] = {0, 1, nx - 1, nx};
    return dst[k];
}
inline int periodic_src(int k, int nx) {
    const int src[kPeriodicCopies] = {nx - 3, nx - 2, 2, 3};
    return src[k];
}

// Periodic copies of the end columns of a 2-D field for rows j_first..j_last.
// With the ghost column, column nx+1 copies column 4 as well (cell fields).
template <class T>
inline void copy_periodic_columns(Field2<T>& a, int nx, int j_first, int j_last,
                                  bool ghost_column = false) {
    for (int k = 0; k < kPeriodicCopies; ++k) {
        const int d = periodic_dst(k, nx), s = periodic_src(k, nx);
        for (int j = j_first; j <= j_last; ++j) a(d, j) = a(s, j);
    }
    if (ghost_column)
        for (int j = j_first; j <= j_last; ++j) a(nx + 1, j) = a(4, j);
}

// The same copies for a cell array along the channel (entries 0..nx+1, [i]).
template <class Line>
inline void copy_periodic_entries(Line& e, int nx, bool ghost_column = false) {
    for (int k = 0; k < kPeriodicCopies; ++k) e[periodic_dst(k, nx)] = e[periodic_src(k, nx)];
    if (ghost_column) e[nx + 1] = e[4];
}

// The same copies for a one-dimensional field along the channel.
inline void copy_periodic_columns(LineField& a, int nx) {
    for (int k = 0; k < kPeriodicCopies; ++k) a(periodic_dst(k, nx)) = a(periodic_src(k, nx));
}

}  // namespace alluvia
