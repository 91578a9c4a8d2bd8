// Boundary values of the flow fields: inflow section, downstream level, free
// outflow, periodic ends, banks, obstacle cells and dry cells.
#include "flow/boundary_conditions.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "common/ghost_fill.hpp"
#include "common/grid_index.hpp"
#include "common/parallel.hpp"
#include "common/wet_dry.hpp"
#include "flow/friction_law.hpp"

namespace alluvia {

void distribute_inflow(real hs_up, real q_in, real slope, const RunConditions& rc,
                       const GridFields& grid, const Geometry& geo, const GridField& eta,
                       FlowState& flow) {
    if (!(q_in > 0.0f)) return;
    const int ny = rc.ny;
    // Inflow depth d(j) and uniform-flow (Manning) velocity v(j) of the first cell column.
    ALLUVIA_ROW_SCRATCH(real, d, ny + 2);
    ALLUVIA_ROW_SCRATCH(real, v, ny + 2);
    ALLUVIA_ROW_SCRATCH(real, q, ny + 2);
    for (int j = 0; j <= ny + 1; ++j) d[j] = v[j] = q[j] = 0.0f;
    const real sqrt_slope = std::sqrt(slope);
    real s = 0.0f;
    for (int j = 1; j <= ny; ++j) {
        d[j] = std::max(hs_up - eta(1, j), real(0));
        v[j] = manning_depth_factor(d[j]) / grid.manning(1, j) * sqrt_slope;
        q[j] = grid.obst(1, j) == 0 ? geo.dn(0, j) * d[j] * v[j] : 0.0f;
        flow.qface_u(0, j) = q[j];
        s += q[j];
    }
    if (!(s > 0.0f)) {
        // No wet open inflow cell: nothing can carry q_in, the section stays closed.
        for (int j = 1; j <= ny; ++j) {
            flow.uxi(0, j) = flow.uxi_new(0, j) = 0.0f;
            flow.qface_u(0, j) = 0.0f;
            flow.flux_u(0, j) = 0.0f;
        }
        flow.Q(0) = 0.0f;
        return;
    }
    // Scale the uniform-flow distribution so that its total is q_in.
    const real r = s / q_in;
    real total = 0.0f;
    for (int j = 1; j <= ny; ++j) {
        const real u = grid.obst(1, j) == 0 ? v[j] / r * geo.rxi_u(0, j) : 0.0f;
        flow.uxi(0, j) = flow.uxi_new(0, j) = u;
        flow.qface_u(0, j) = q[j] / r;
        flow.flux_u(0, j) = d[j] * u / geo.sj(1, j);
        total += flow.qface_u(0, j);
    }
    flow.Q(0) = total;
}

void set_downstream_level(real hs_down, const RunConditions& rc, const GridFields& grid,
                          const GridField& eta, FlowState& flow) {
    const int nx = rc.nx;
    const WetDry wd(rc);
    for (int j = 1; j <= rc.ny; ++j) {
        if (grid.obst(nx, j) != 0) continue;
        real d = hs_down - eta(nx, j);
        if (wd.is_below_floor(d)) d = 0.0f;
        flow.h(nx, j) = d;
        flow.hs(nx, j) = flow.hs_old(nx, j) = d + eta(nx, j);
    }
}

namespace {
// Gives cell (io, jo) the water level of cell (i, j) over its own bed.
inline void mirror_level(GridField& hs, GridField& h, const GridField& eta, int i, int j, int io,
                         int jo) {
    hs(io, jo) = hs(i, j);
    h(io, jo) = hs(i, j) - eta(io, jo);
}
}  // namespace

void bound_depth(const RunConditions& rc, const GridFields& grid, GridField& hs, GridField& h,
                 const GridField& eta) {
    const int nx = rc.nx, ny = rc.ny;
    if (rc.jrep == 1) {
        // Periodic depth; the surface follows the local bed of each copied column.
        copy_periodic_columns(h, nx, 1, ny, true);
        const int cols[5] = {0, 1, nx - 1, nx, nx + 1};
        for (int j = 1; j <= ny; ++j)
            for (int c : cols) hs(c, j) = h(c, j) + eta(c, j);
    } else {
        // Free outflow: level of the last computed column.
        for (int j = 1; j <= ny; ++j)
            for (int i = nx; i <= nx + 1; ++i) {
                hs(i, j) = hs(nx - 1, j);
                h(i, j) = hs(nx - 1, j) - eta(i, j);
            }
    }
    copy_row(hs, ny + 1, ny, cell_columns_with_ghosts(nx));

    // Obstacles: sweep i outer, j inner, ascending; first matching rule only.
    if (!grid.any_obstacle) return;
    const IntField& obst = grid.obst;
    for (int i = 1; i <= nx; ++i)
        for (int j = 1; j <= ny; ++j) {
            if (obst(i, j) == 1)
                h(i, j) = 0.0f;
            else if (i < nx && obst(i + 1, j) == 1)
                mirror_level(hs, h, eta, i, j, i + 1, j);
            else if (i > 1 && obst(i - 1, j) == 1)
                mirror_level(hs, h, eta, i, j, i - 1, j);
            else if (j < ny && obst(i, j + 1) == 1)
                mirror_level(hs, h, eta, i, j, i, j + 1);
            else if (j > 1 && obst(i, j - 1) == 1)
                mirror_level(hs, h, eta, i, j, i, j - 1);
        }
}

namespace {

// Zero on the u-faces whose two end nodes both belong to obstacles (as selects,
// so that the sweeps vectorise).
void zero_blocked_u_faces(const RunConditions& rc, const GridFields& grid, GridField& u) {
    if (!grid.any_obstacle) return;
    const int nx = rc.nx;
    for (int j = 1; j <= rc.ny; ++j) {
        const std::int32_t *on = &grid.obst_node(0, j), *on_s = &grid.obst_node(0, j - 1);
        real* ur = &u(0, j);
#pragma omp simd
        for (int i = 0; i <= nx; ++i) {
            const real x = ur[i];
            ur[i] = (on[i] == 1) & (on_s[i] == 1) ? 0.0f : x;
        }
    }
}

// Zero on the v-faces whose two end nodes both belong to obstacles.
void zero_blocked_v_faces(const RunConditions& rc, const GridFields& grid, GridField& v) {
    if (!grid.any_obstacle) return;
    const int nx = rc.nx;
    for (int j = 0; j <= rc.ny; ++j) {
        const std::int32_t* on = &grid.obst_node(0, j);
        real* vr = &v(0, j);
#pragma omp simd
        for (int i = 1; i <= nx; ++i) {
            const real x = vr[i];
            vr[i] = (on[i] == 1) & (on[i - 1] == 1) ? 0.0f : x;
        }
    }
}

}  // namespace

void bound_u(const RunConditions& rc, const GridFields& grid, GridField& u) {
    const int nx = rc.nx, ny = rc.ny;
    if (rc.jrep == 0) {
        // Outflow only: no inflow through the downstream section.
        for (int j = 1; j <= ny; ++j) {
            const real up = u(nx - 1, j);
            u(nx, j) = up >= 0.0f ? up : 0.0f;
        }
    } else {
        copy_periodic_columns(u, nx, 1, ny);
    }
    // A face whose two end nodes both belong to obstacles carries no flow.
    zero_blocked_u_faces(rc, grid, u);
}

void bound_v(const RunConditions& rc, const GridFields& grid, GridField& v) {
    const int nx = rc.nx, ny = rc.ny;
    if (rc.jrep == 0) {
        copy_outflow_column(v, nx, inner_v_rows(ny));
    } else {
        copy_periodic_columns(v, nx, 1, ny - 1);
    }
    zero_blocked_v_faces(rc, grid, v);
}

void clear_blocked_gradients(const RunConditions& rc, const GridFields& grid, FlowState& flow) {
    zero_blocked_u_faces(rc, grid, flow.gux);
    zero_blocked_u_faces(rc, grid, flow.guy);
    zero_blocked_v_faces(rc, grid, flow.gvx);
    zero_blocked_v_faces(rc, grid, flow.gvy);
}

void wrap_periodic(const RunConditions& rc, GridField& a) {
    copy_periodic_columns(a, rc.nx, 1, rc.ny);
}

void bound_cell_pair(const RunConditions& rc, const GridFields& grid, GridField& a, GridField& b) {
    const int nx = rc.nx, ny = rc.ny;
    if (rc.jrep == 1) {
        copy_periodic_columns(a, nx, 1, ny, true);
        copy_periodic_columns(b, nx, 1, ny, true);
    }
    zero_cell_bank_ghosts(a, ny, cell_columns_with_ghosts(nx));
    zero_cell_bank_ghosts(b, ny, cell_columns_with_ghosts(nx));
    parallel_rows(rc, 1, ny, [&](int j) {
        for (int i = 1; i <= nx; ++i)
            if (grid.obst(i, j) == 1) a(i, j) = b(i, j) = 0.0f;
    });
}

namespace {

// Row j's own half of fix_dry_cells, in selects: dry[i] from h before any change
// (cell i's test reads only its own depth); face i of u takes the limit of cell i
// (≤ 0) and then that of cell i + 1 (≥ 0), as a walk along the row would give it.
// Returns the row's dry cells.
ALLUVIA_MULTIVERSION
std::int32_t fix_dry_row(const RunConditions& rc, const GridFields& grid, const GridField& eta,
                         FlowState& f, int j) {
    const int nx = rc.nx;
    const WetDry wd(rc);
    const real hmin = rc.hmin;
    const std::int32_t* ob = &grid.obst(0, j);
    const real* e = &eta(0, j);
    real *h = &f.h(0, j), *hs = &f.hs(0, j), *u = &f.uxi_new(0, j), *v = &f.veta_new(0, j);
    ALLUVIA_ROW_SCRATCH(std::int32_t, dry, nx + 2);
    dry[0] = dry[nx + 1] = 0;
    std::int32_t count = 0;
#pragma omp simd reduction(+ : count)
    for (int i = 1; i <= nx; ++i) {
        const bool d = (ob[i] != 1) & !wd.is_wet(h[i]);
        dry[i] = d;
        count += d;
        hs[i] = d ? e[i] + hmin : hs[i];
        h[i] = d ? hmin : h[i];
        v[i] = d ? std::min(v[i], real(0)) : v[i];
    }
    if (count == 0) return 0;
#pragma omp simd
    for (int i = 0; i <= nx; ++i) {
        const real a = dry[i] ? std::min(u[i], real(0)) : u[i];
        u[i] = dry[i + 1] ? std::max(a, real(0)) : a;
    }
    return count;
}

// The v-faces of row j − 1 below row j's dry cells.
ALLUVIA_MULTIVERSION
void fix_dry_faces_below(const RunConditions& rc, const GridFields& grid, FlowState& f, int j) {
    const WetDry wd(rc);
    const std::int32_t* ob = &grid.obst(0, j);
    const real* h = &f.h(0, j);
    real* v = &f.veta_new(0, j - 1);
#pragma omp simd
    for (int i = 1; i <= rc.nx; ++i) {
        const bool d = (ob[i] != 1) & !wd.is_wet(h[i]);
        v[i] = d ? std::max(v[i], real(0)) : v[i];
    }
}

}  // namespace

std::int32_t fix_dry_cells(const RunConditions& rc, const GridFields& grid, const GridField& eta,
                           FlowState& f) {
    std::atomic<std::int32_t> dry{0};  // a sum of integers: the same in any order
    // A dry cell may only receive water through its four faces. Row j's cells
    // limit the v-faces of row j − 1 too: that half runs after every row's own
    // half, so each face sees its two limits in the same order on any thread.
    parallel_rows(rc, 1, rc.ny, [&](int j) {
        const std::int32_t count = fix_dry_row(rc, grid, eta, f, j);
        if (count > 0) dry.fetch_add(count, std::memory_order_relaxed);
    });
    parallel_rows(rc, 1, rc.ny, [&](int j) { fix_dry_faces_below(rc, grid, f, j); });
    return dry.load(std::memory_order_relaxed);
}

}  // namespace alluvia
