#include "results/node_fields.hpp"

#include "common/ghost_fill.hpp"
#include "common/grid_index.hpp"

namespace alluvia {

void cells_to_nodes(const RunConditions& rc, const GridField& cell_a, GridField& node_a,
                    const GridField& cell_b, GridField& node_b) {
    const int nx = rc.nx, ny = rc.ny;
    for (int j = 0; j <= ny; ++j) {
        // Cell rows j and j+1 touch node row j; only rows 1..ny exist.
        const bool lower = j >= 1, upper = j + 1 <= ny;
        for (int i = 0; i <= nx; ++i) {
            const bool left = i >= 1, right = i + 1 <= nx;
            real sa = 0.0f, sb = 0.0f;
            int n = 0;
            if (left && lower) { sa += cell_a(i, j); sb += cell_b(i, j); ++n; }
            if (right && lower) { sa += cell_a(i + 1, j); sb += cell_b(i + 1, j); ++n; }
            if (left && upper) { sa += cell_a(i, j + 1); sb += cell_b(i, j + 1); ++n; }
            if (right && upper) { sa += cell_a(i + 1, j + 1); sb += cell_b(i + 1, j + 1); ++n; }
            // n is 1, 2 or 4: the weights are exact powers of two.
            const real w = n == 4 ? 0.25f : (n == 2 ? 0.5f : 1.0f);
            node_a(i, j) = sa * w;
            node_b(i, j) = sb * w;
        }
    }
}

void node_bed_and_change(const RunConditions& rc, const GridField& eta, const GridField& eta0,
                         const GridField& h, GridField& change, GridField& zb, GridField& dz_node,
                         GridField& h_node) {
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i) change(i, j) = eta(i, j) - eta0(i, j);
    cells_to_nodes(rc, eta, zb, h, h_node);
    cells_to_nodes(rc, change, dz_node, change, dz_node);  // one field: both pairs alike
}

void velocity_to_nodes(const RunConditions& rc, const Geometry& geo, const GridField& uxi,
                       const GridField& veta, GridField& ux_node, GridField& uy_node) {
    const int nx = rc.nx, ny = rc.ny;
    for (int j = 0; j <= ny; ++j) {
        for (int i = 0; i <= nx; ++i) {
            // Contravariant components at the node: u from the u-faces of node line i,
            // v from the v-faces of node row j (ghost faces at i = 0 and nx+1); the
            // bank rows carry no cross-stream velocity.
            real un, vn;
            if (j == 0) {
                un = uxi(i, 1);
                vn = 0.0f;
            } else if (j == ny) {
                un = uxi(i, ny);
                vn = 0.0f;
            } else {
                un = (uxi(i, j) + uxi(i, j + 1)) * 0.5f;
                vn = (veta(i, j) + veta(i + 1, j)) * 0.5f;
            }
            const real sj = geo.sj_node(i, j);
            ux_node(i, j) = (geo.et_y_node(i, j) * un - geo.xi_y_node(i, j) * vn) / sj;
            uy_node(i, j) = (geo.xi_x_node(i, j) * vn - geo.et_x_node(i, j) * un) / sj;
        }
    }
}

void node_vorticity(const RunConditions& rc, const Geometry& geo, const GridField& uxi,
                    const GridField& veta, GridField& vort_node, FlowWork& work) {
    const int nx = rc.nx, ny = rc.ny;
    GridField& w1 = work.w1;  // ∂u/∂n
    GridField& w2 = work.w2;  // ∂v/∂s

    // With a single cell row there is no cross-stream difference of u: ∂u/∂n = 0.
    if (ny < 2) {
        for (int j = 0; j <= ny; ++j)
            for (int i = 1; i <= nx - 1; ++i) w1(i, j) = 0.0f;
    } else {
        for (int j = 1; j <= ny - 1; ++j)
            for (int i = 1; i <= nx - 1; ++i)
                w1(i, j) = (uxi(i, j + 1) - uxi(i, j)) / rc.deta * (geo.ret(i, j) + geo.ret(i, j + 1)) /
                           (geo.rxi_u(i, j) + geo.rxi_u(i, j + 1));
        copy_bank_rows(w1, ny, IndexRange{1, nx - 1});
    }

    for (int j = 0; j <= ny; ++j)
        for (int i = 1; i <= nx - 1; ++i)
            w2(i, j) = (veta(i + 1, j) - veta(i, j)) / rc.dxi * (geo.rxi(i, j) + geo.rxi(i + 1, j)) /
                       (geo.ret_v(i, j) + geo.ret_v(i + 1, j));

    for (int j = 0; j <= ny; ++j)
        for (int i = 1; i <= nx - 1; ++i) vort_node(i, j) = w2(i, j) - w1(i, j);

    // A single cell column has no interior node line to copy from.
    if (nx < 2) {
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) vort_node(i, j) = 0.0f;
        return;
    }
    if (rc.jrep == 1) {
        copy_periodic_columns(vort_node, nx, 0, ny);
    } else {
        copy_line_end_columns(vort_node, nx, node_rows(ny));
    }
}

}  // namespace alluvia
