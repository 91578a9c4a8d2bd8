// Explicit eddy-viscosity diffusion of the contravariant face velocities.
//
// Normal stresses at cell centres (Txx from uxi_new, Tyy from veta_new), shear
// stresses at nodes (Tyx from the η-difference of uxi_new, Txy from the
// ξ-difference of veta_new). Where a shear node lies at a bank, next to a dry
// face or at an obstacle corner, the quadratic side-wall shear ±2·cw·|u|·u
// replaces the gradient form. Updates: uxi_new on u-faces i = 1..nx-1, j = 1..ny;
// veta_new on v-faces i = 2..nx-1, j = 1..ny-1.
#include "flow/momentum_diffusion.hpp"

#include <cmath>

#include "common/grid_index.hpp"
#include "common/parallel.hpp"

namespace alluvia {

namespace {

// A face is wet when the mean depth of its two cells exceeds hmin.
inline bool face_wet(float h_a, float h_b, float hmin) { return (h_a + h_b) * 0.5f > hmin; }

// Side-wall shear coef·|u|·u / r_sum of face velocity u; coef = ±2·cw carries
// the side of the wall (+ wall below / left of the node's face, − above / right).
inline float wall_shear(float two_cw, float u, float r_sum) {
    return two_cw * std::fabs(u) * u / r_sum;
}

// Choice of the shear at a node between faces A and B (A below / left of it).
// at_obst: the node is an obstacle corner; next_free: the node beyond B is not
// one; prev_obst: the node beyond A is one.
enum class Shear { gradient, wall_a, wall_b, none };

inline Shear select_shear(bool a_wet, bool b_wet, bool at_obst, bool next_free, bool prev_obst) {
    if (!a_wet) return b_wet ? Shear::wall_b : Shear::none;
    if (at_obst) {
        if (next_free) return Shear::wall_b;
        return (b_wet && prev_obst) ? Shear::gradient : Shear::wall_a;
    }
    return b_wet ? Shear::gradient : Shear::wall_a;
}

}  // namespace

void diffuse_velocity(float cw, const RunConditions& rc, const GridFields& grid,
                      const Geometry& geo, const GridField& nut_c, const GridField& nut_node,
                      FlowState& flow, FlowWork& work) {
    const int nx = rc.nx, ny = rc.ny;
    const float dt = rc.dt, dxi = rc.dxi, deta = rc.deta, hmin = rc.hmin;
    const float two_cw = 2.0f * cw, m_two_cw = -2.0f * cw;
    const GridField& rxi = geo.rxi;
    const GridField& ret = geo.ret;
    const GridField& ret_v = geo.ret_v;
    const GridField& h = flow.h;
    const IntField& on = grid.obst_node;
    GridField& u = flow.uxi_new;
    GridField& v = flow.veta_new;
    GridField& txx = work.txx;
    GridField& tyx = work.tyx;
    GridField& txy = work.txy;
    GridField& tyy = work.tyy;

    // Every stress loop completes (barrier) before the update that reads it.
#pragma omp parallel if (threaded_grid(rc))
    {
        // 1. Normal stress along ξ at cells.
#pragma omp for schedule(static)
        for (int j = 1; j <= ny; ++j)
            for (int i = 1; i <= nx; ++i)
                txx(i, j) = (u(i, j) - u(i - 1, j)) * (rxi(i, j) + rxi(i, j - 1)) * nut_c(i, j) * 0.5f / dxi;

        // 2. Shear stress of uxi at nodes; faces A = (i, j) below, B = (i, j+1) above.
#pragma omp for schedule(static)
        for (int j = 1; j <= ny - 1; ++j)
            for (int i = 1; i <= nx; ++i) {
                const bool a_wet = face_wet(h(i, j), h(i + 1, j), hmin);
                const bool b_wet = face_wet(h(i, j + 1), h(i + 1, j + 1), hmin);
                float t = 0.0f;
                switch (select_shear(a_wet, b_wet, on(i, j) == 1, on(i, j + 1) == 0, on(i, j - 1) != 0)) {
                    case Shear::gradient:
                        t = (ret(i, j + 1) + ret(i, j)) * 0.5f * (u(i, j + 1) - u(i, j)) * nut_node(i, j) / deta;
                        break;
                    case Shear::wall_a:
                        t = wall_shear(m_two_cw, u(i, j), rxi(i, j - 1) + rxi(i + 1, j - 1));
                        break;
                    case Shear::wall_b:
                        t = wall_shear(two_cw, u(i, j + 1), rxi(i, j) + rxi(i + 1, j));
                        break;
                    case Shear::none:
                        break;
                }
                tyx(i, j) = t;
            }
        // Bank rows.
#pragma omp for schedule(static)
        for (int i = 1; i <= nx; ++i) {
            tyx(i, ny) = wall_shear(m_two_cw, u(i, ny), rxi(i, ny - 1) + rxi(i + 1, ny - 1));
            tyx(i, 0) = wall_shear(two_cw, u(i, 1), rxi(i, 1) + rxi(i + 1, 1));
        }

        // 3. u update.
#pragma omp for schedule(static)
        for (int j = 1; j <= ny; ++j)
            for (int i = 1; i <= nx - 1; ++i)
                u(i, j) += dt * ((tyx(i, j) - tyx(i, j - 1)) / deta * ret(i, j) +
                                 (txx(i + 1, j) - txx(i, j)) / dxi *
                                     (rxi(i, j) + rxi(i + 1, j) + rxi(i, j - 1) + rxi(i + 1, j - 1)) * 0.25f);

        // 4. Shear stress of veta at nodes; faces A = (i, j) left, B = (i+1, j) right.
#pragma omp for schedule(static)
        for (int j = 1; j <= ny - 1; ++j)
            for (int i = 1; i <= nx - 1; ++i) {
                const bool a_wet = face_wet(h(i, j), h(i, j + 1), hmin);
                const bool b_wet = face_wet(h(i + 1, j), h(i + 1, j + 1), hmin);
                float t = 0.0f;
                switch (select_shear(a_wet, b_wet, on(i, j) == 1, on(i + 1, j) == 0, on(i - 1, j) != 0)) {
                    case Shear::gradient:
                        // Cell value of the eddy viscosity.
                        t = (rxi(i, j) + rxi(i + 1, j)) * (v(i + 1, j) - v(i, j)) * nut_c(i, j) / dxi * 0.5f;
                        break;
                    case Shear::wall_a:
                        t = wall_shear(m_two_cw, v(i, j), ret(i - 1, j) + ret(i - 1, j + 1));
                        break;
                    case Shear::wall_b:
                        t = wall_shear(two_cw, v(i + 1, j), ret(i + 1, j) + ret(i + 1, j + 1));
                        break;
                    case Shear::none:
                        break;
                }
                txy(i, j) = t;
            }

        // 5. Normal stress along η at cells (node value of the eddy viscosity).
#pragma omp for schedule(static)
        for (int j = 1; j <= ny; ++j)
            for (int i = 2; i <= nx - 1; ++i)
                tyy(i, j) = (ret(i, j) + ret(i - 1, j)) * (v(i, j) - v(i, j - 1)) * nut_node(i, j) / deta * 0.5f;

        // 6. v update.
#pragma omp for schedule(static)
        for (int j = 1; j <= ny - 1; ++j)
            for (int i = 2; i <= nx - 1; ++i)
                v(i, j) += dt * ((tyy(i, j + 1) - tyy(i, j)) / deta * ret_v(i, j) +
                                 (txy(i, j) - txy(i - 1, j)) / dxi * rxi(i, j));
    }

    // 7. Periodic copies.
    if (rc.jrep == 1) {
        copy_periodic_columns(u, nx, 1, ny);
        copy_periodic_columns(v, nx, 1, ny - 1);
    }
}

}  // namespace alluvia
