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
#include "common/wet_dry.hpp"

namespace alluvia {

namespace {

// A face is wet when the mean depth of its two cells is.
inline bool face_wet(real h_a, real h_b, WetDry wd) { return wd.is_wet((h_a + h_b) * 0.5f); }

// Side-wall shear coef·|u|·u / r_sum of face velocity u; coef = ±2·cw carries
// the side of the wall (+ wall below / left of the node's face, − above / right).
inline real wall_shear(real two_cw, real u, real r_sum) {
    return two_cw * std::fabs(u) * u / r_sum;
}

// Shear at a node between faces A and B (A below / left of it), from its gradient
// form and the wall forms of A and B. at_obst: the node is an obstacle corner;
// next_free: the node beyond B is not one; prev_obst: the node beyond A is one.
// Every form is computed and one selected, so the row loops have no branch.
inline real select_shear(bool a_wet, bool b_wet, bool at_obst, bool next_free, bool prev_obst,
                          real gradient, real wall_a, real wall_b) {
    const bool use_b = ((!a_wet) & b_wet) | (a_wet & at_obst & next_free);
    const bool use_gradient = a_wet & b_wet & ((!at_obst) | ((!next_free) & prev_obst));
    const bool use_a = a_wet & (!use_b) & (!use_gradient);
    return use_gradient ? gradient : use_b ? wall_b : use_a ? wall_a : 0.0f;
}

// Constants of one diffusion step shared by its row kernels.
struct DiffusionStep {
    int nx, ny;
    real dt, dxi, deta;
    WetDry wd;
    real two_cw, m_two_cw;  // ±2·cw
};

// 1. Normal stress along ξ at the cells of row j.
ALLUVIA_MULTIVERSION
void txx_row(const DiffusionStep& s, const Geometry& geo, const GridField& nut_c,
             const GridField& u, GridField& txx, int j) {
    const int nx = s.nx;
    const real dxi = s.dxi;
    const real *ur = &u(0, j), *rx = &geo.rxi(0, j), *rxs = &geo.rxi(0, j - 1), *nc = &nut_c(0, j);
    real* t = &txx(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) t[i] = (ur[i] - ur[i - 1]) * (rx[i] + rxs[i]) * nc[i] * 0.5f / dxi;
}

// 2. Shear stress of uxi at the nodes of row j; faces A = (i, j) below, B = (i, j+1) above.
ALLUVIA_MULTIVERSION
void tyx_row(const DiffusionStep& s, const GridFields& grid, const Geometry& geo,
             const GridField& h, const GridField& nut_node, const GridField& u, GridField& tyx,
             int j) {
    const int nx = s.nx;
    const WetDry wd = s.wd;
    const real deta = s.deta, two_cw = s.two_cw, m_two_cw = s.m_two_cw;
    const real *hc = &h(0, j), *hn = &h(0, j + 1), *ua = &u(0, j), *ub = &u(0, j + 1);
    const real *rt = &geo.ret(0, j), *rtn = &geo.ret(0, j + 1), *nn = &nut_node(0, j);
    const real *rx = &geo.rxi(0, j), *rxs = &geo.rxi(0, j - 1);
    const std::int32_t *on = &grid.obst_node(0, j), *onn = &grid.obst_node(0, j + 1),
                       *ons = &grid.obst_node(0, j - 1);
    real* t = &tyx(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        const bool a_wet = face_wet(hc[i], hc[i + 1], wd);
        const bool b_wet = face_wet(hn[i], hn[i + 1], wd);
        const real gradient = (rtn[i] + rt[i]) * 0.5f * (ub[i] - ua[i]) * nn[i] / deta;
        const real wall_a = wall_shear(m_two_cw, ua[i], rxs[i] + rxs[i + 1]);
        const real wall_b = wall_shear(two_cw, ub[i], rx[i] + rx[i + 1]);
        t[i] = select_shear(a_wet, b_wet, on[i] == 1, onn[i] == 0, ons[i] != 0, gradient, wall_a,
                            wall_b);
    }
}

// 3. u update of row j.
ALLUVIA_MULTIVERSION
void u_update_row(const DiffusionStep& s, const Geometry& geo, const GridField& txx,
                  const GridField& tyx, GridField& u, int j) {
    const int nx = s.nx;
    const real dt = s.dt, dxi = s.dxi, deta = s.deta;
    const real *tc = &tyx(0, j), *ts = &tyx(0, j - 1), *tx = &txx(0, j);
    const real *rt = &geo.ret(0, j), *rx = &geo.rxi(0, j), *rxs = &geo.rxi(0, j - 1);
    real* ur = &u(0, j);
#pragma omp simd
    for (int i = 1; i <= nx - 1; ++i)
        ur[i] += dt * ((tc[i] - ts[i]) / deta * rt[i] +
                       (tx[i + 1] - tx[i]) / dxi * (rx[i] + rx[i + 1] + rxs[i] + rxs[i + 1]) * 0.25f);
}

// 4. Shear stress of veta at the nodes of row j; faces A = (i, j) left, B = (i+1, j) right.
ALLUVIA_MULTIVERSION
void txy_row(const DiffusionStep& s, const GridFields& grid, const Geometry& geo,
             const GridField& h, const GridField& nut_c, const GridField& v, GridField& txy, int j) {
    const int nx = s.nx;
    const WetDry wd = s.wd;
    const real dxi = s.dxi, two_cw = s.two_cw, m_two_cw = s.m_two_cw;
    const real *hc = &h(0, j), *hn = &h(0, j + 1), *vr = &v(0, j), *nc = &nut_c(0, j);
    const real *rx = &geo.rxi(0, j), *rt = &geo.ret(0, j), *rtn = &geo.ret(0, j + 1);
    const std::int32_t* on = &grid.obst_node(0, j);
    real* t = &txy(0, j);
#pragma omp simd
    for (int i = 1; i <= nx - 1; ++i) {
        const bool a_wet = face_wet(hc[i], hn[i], wd);
        const bool b_wet = face_wet(hc[i + 1], hn[i + 1], wd);
        // Cell value of the eddy viscosity.
        const real gradient = (rx[i] + rx[i + 1]) * (vr[i + 1] - vr[i]) * nc[i] / dxi * 0.5f;
        const real wall_a = wall_shear(m_two_cw, vr[i], rt[i - 1] + rtn[i - 1]);
        const real wall_b = wall_shear(two_cw, vr[i + 1], rt[i + 1] + rtn[i + 1]);
        t[i] = select_shear(a_wet, b_wet, on[i] == 1, on[i + 1] == 0, on[i - 1] != 0, gradient,
                            wall_a, wall_b);
    }
}

// 5. Normal stress along η at the cells of row j (node value of the eddy viscosity).
ALLUVIA_MULTIVERSION
void tyy_row(const DiffusionStep& s, const Geometry& geo, const GridField& nut_node,
             const GridField& v, GridField& tyy, int j) {
    const int nx = s.nx;
    const real deta = s.deta;
    const real *vr = &v(0, j), *vs = &v(0, j - 1), *rt = &geo.ret(0, j), *nn = &nut_node(0, j);
    real* t = &tyy(0, j);
#pragma omp simd
    for (int i = 2; i <= nx - 1; ++i)
        t[i] = (rt[i] + rt[i - 1]) * (vr[i] - vs[i]) * nn[i] / deta * 0.5f;
}

// 6. v update of row j.
ALLUVIA_MULTIVERSION
void v_update_row(const DiffusionStep& s, const Geometry& geo, const GridField& txy,
                  const GridField& tyy, GridField& v, int j) {
    const int nx = s.nx;
    const real dt = s.dt, dxi = s.dxi, deta = s.deta;
    const real *tc = &tyy(0, j), *tn = &tyy(0, j + 1), *tx = &txy(0, j);
    const real *rv = &geo.ret_v(0, j), *rx = &geo.rxi(0, j);
    real* vr = &v(0, j);
#pragma omp simd
    for (int i = 2; i <= nx - 1; ++i)
        vr[i] += dt * ((tn[i] - tc[i]) / deta * rv[i] + (tx[i] - tx[i - 1]) / dxi * rx[i]);
}

}  // namespace

void diffuse_velocity(real cw, const RunConditions& rc, const GridFields& grid,
                      const Geometry& geo, const GridField& nut_c, const GridField& nut_node,
                      FlowState& flow, FlowWork& work) {
    const DiffusionStep s{rc.nx, rc.ny, rc.dt, rc.dxi, rc.deta, WetDry(rc), 2.0f * cw, -2.0f * cw};
    const int nx = s.nx, ny = s.ny;
    const GridField& h = flow.h;
    GridField& u = flow.uxi_new;
    GridField& v = flow.veta_new;
    GridField& txx = work.txx;
    GridField& tyx = work.tyx;
    GridField& txy = work.txy;
    GridField& tyy = work.tyy;

    // Every stress loop completes (barrier) before the update that reads it.
    {
        parallel_rows(rc, 1, ny, [&](int j) { txx_row(s, geo, nut_c, u, txx, j); });
        parallel_rows(rc, 1, ny - 1, [&](int j) { tyx_row(s, grid, geo, h, nut_node, u, tyx, j); });
        // Bank rows.
        parallel_rows(rc, 1, nx, [&](int i) {
            tyx(i, ny) = wall_shear(s.m_two_cw, u(i, ny), geo.rxi(i, ny - 1) + geo.rxi(i + 1, ny - 1));
            tyx(i, 0) = wall_shear(s.two_cw, u(i, 1), geo.rxi(i, 1) + geo.rxi(i + 1, 1));
                });
        parallel_rows(rc, 1, ny, [&](int j) { u_update_row(s, geo, txx, tyx, u, j); });
        parallel_rows(rc, 1, ny - 1, [&](int j) { txy_row(s, grid, geo, h, nut_c, v, txy, j); });
        parallel_rows(rc, 1, ny, [&](int j) { tyy_row(s, geo, nut_node, v, tyy, j); });
        parallel_rows(rc, 1, ny - 1, [&](int j) { v_update_row(s, geo, txy, tyy, v, j); });
    }

    // 7. Periodic copies.
    if (rc.jrep == 1) {
        copy_periodic_columns(u, nx, 1, ny);
        copy_periodic_columns(v, nx, 1, ny - 1);
    }
}

}  // namespace alluvia
