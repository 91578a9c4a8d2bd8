// Ghost fill: the values outside the computed range of a field, one routine per
// location and boundary kind, on the index ranges of grid_index.hpp. Physics
// operations compute their interior and call these for the rest.
//
//   ends (inflow, outflow)   copy_cell_end_columns     cells, v-faces: 0 ← 1, nx+1 ← nx
//                            copy_line_end_columns     u-faces, node lines: 0 ← 1, nx ← nx−1
//                            copy_inflow_column        cells: 0 ← 1
//                            copy_outflow_column       cells (boundary column), u- and v-faces: nx ← nx−1
//   periodic                 copy_periodic_columns     (grid_index.hpp), copy_periodic_ghosts
//   any                      copy_column, copy_row
//   banks                    copy_cell_bank_ghosts     cells, u-faces: 0 ← 1, ny+1 ← ny
//                            mirror_cell_bank_ghosts   the same, negated (a velocity normal to the bank)
//                            zero_cell_bank_ghosts     0 and ny+1 set to 0
//                            copy_bank_rows            v-faces, node rows: 0 ← 1, ny ← ny−1
//                            zero_bank_rows            0 and ny set to 0
// Each routine writes its low end before its high end, so that a grid of one
// column or row gets the values it always had.
#pragma once

#include "common/field.hpp"
#include "common/grid_index.hpp"

namespace alluvia {

// Column dst of rows r takes column src.
template <class T>
inline void copy_column(Field2<T>& a, int dst, int src, IndexRange r) {
    for (int j = r.first; j <= r.last; ++j) a(dst, j) = a(src, j);
}
// Row dst of columns c takes row src.
inline void copy_row(GridField& a, int dst, int src, IndexRange c) {
    for (int i = c.first; i <= c.last; ++i) a(i, dst) = a(i, src);
}

inline void copy_cell_end_columns(GridField& a, int nx, IndexRange rows) {
    for (int j = rows.first; j <= rows.last; ++j) {
        a(0, j) = a(1, j);
        a(nx + 1, j) = a(nx, j);
    }
}
inline void copy_line_end_columns(GridField& a, int nx, IndexRange rows) {
    for (int j = rows.first; j <= rows.last; ++j) {
        a(0, j) = a(1, j);
        a(nx, j) = a(nx - 1, j);
    }
}
inline void copy_inflow_column(GridField& a, IndexRange rows) { copy_column(a, 0, 1, rows); }
inline void copy_outflow_column(GridField& a, int nx, IndexRange rows) {
    copy_column(a, nx, nx - 1, rows);
}

// Periodic ghost columns only (0 ← nx−3, nx+1 ← 4), the computed columns untouched.
inline void copy_periodic_ghosts(GridField& a, int nx, IndexRange rows) {
    for (int j = rows.first; j <= rows.last; ++j) {
        a(0, j) = a(periodic_src(0, nx), j);
        a(nx + 1, j) = a(4, j);
    }
}

inline void copy_cell_bank_ghosts(GridField& a, int ny, IndexRange cols) {
    for (int i = cols.first; i <= cols.last; ++i) {
        a(i, 0) = a(i, 1);
        a(i, ny + 1) = a(i, ny);
    }
}
inline void mirror_cell_bank_ghosts(GridField& a, int ny, IndexRange cols) {
    for (int i = cols.first; i <= cols.last; ++i) {
        a(i, 0) = -a(i, 1);
        a(i, ny + 1) = -a(i, ny);
    }
}
inline void zero_cell_bank_ghosts(GridField& a, int ny, IndexRange cols) {
    for (int i = cols.first; i <= cols.last; ++i) a(i, 0) = a(i, ny + 1) = 0.0f;
}
inline void copy_bank_rows(GridField& a, int ny, IndexRange cols) {
    for (int i = cols.first; i <= cols.last; ++i) {
        a(i, 0) = a(i, 1);
        a(i, ny) = a(i, ny - 1);
    }
}
inline void zero_bank_rows(GridField& a, int ny, IndexRange cols) {
    for (int i = cols.first; i <= cols.last; ++i) a(i, 0) = a(i, ny) = 0.0f;
}

}  // namespace alluvia
