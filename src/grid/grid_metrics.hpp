// Grid geometry: everything that depends only on the node coordinates.
#pragma once

#include <array>
#include <cstdio>

#include "common/field.hpp"
#include "common/run_conditions.hpp"
#include "grid/grid_fields.hpp"

namespace alluvia {

struct Geometry {
    GridField ds, rxi;    // ξ-segment (i, j) node (i−1, j) → (i, j): length ≥ 0.001 m, dxi/ds
    GridField dn, ret;    // η-segment (i, j) node (i, j−1) → (i, j): length ≥ 0.001 m, deta/dn
    GridField rxi_u;      // ξ scale factor at u-faces
    GridField ret_v;      // η scale factor at v-faces
    GridField dnc;        // η-distance between centres of cells (i, j) and (i, j+1)
    GridField x_xi, x_et, y_xi, y_et;  // cell derivatives ∂x/∂ξ, ∂x/∂η, ∂y/∂ξ, ∂y/∂η
    GridField sj;         // cell Jacobian ∂(ξ,η)/∂(x,y), with ghost cells
    GridField xi_x, xi_y, et_x, et_y;  // cell metrics ∂ξ/∂x, ∂ξ/∂y, ∂η/∂x, ∂η/∂y
    GridField sj_node, xi_x_node, xi_y_node, et_x_node, et_y_node;  // the same at nodes
    std::array<GridField, 4> grad_coef;  // 0, 1 at u-face (i, j); 2, 3 at v-face (i, j)
    std::array<GridField, 6> quad_coef;  // 0..2 at u-face (i, j); 3..5 at v-face (i, j)
    GridField cos_xe;     // cosine of the angle between the ξ and η grid lines, cells
};

// Recomputes every Geometry field from grid.x, grid.y (at set-up and after every
// move of the grid).
void grid_metrics(const RunConditions& rc, const GridFields& grid, Geometry& geo);

// After only node lines first..last (0 ≤ first ≤ last ≤ nx) moved: recomputes the
// Geometry entries whose stencils reach them (cells and faces up to two columns
// beyond), and keeps every other entry. The result is that of grid_metrics, bit
// for bit; the cost grows with the lines moved, not with the grid.
void grid_metrics_lines(const RunConditions& rc, const GridFields& grid, int first, int last,
                        Geometry& geo);

// "metrics.d", written once at set-up to the open `file`, which it closes:
// nx, ny; cell derivatives x_xi, x_et, y_xi, y_et (i outer, j inner); node
// metrics xi_x, xi_y, et_x, et_y (i outer, j inner); 4-byte little-endian values.
void write_metrics(const RunConditions& rc, const Geometry& geo, std::FILE* file);

}  // namespace alluvia
