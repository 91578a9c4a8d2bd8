// Explicit eddy-viscosity diffusion of the contravariant face velocities.
//
// Normal stresses at cell centres (Txx from uxi_new, Tyy from veta_new), shear
// stresses at nodes (Tyx from the η-difference of uxi_new, Txy from the
// ξ-difference of veta_new). Where a shear node lies at a bank, next to a dry
// face or at an obstacle corner, the quadratic side-wall shear ±2·cw·|u|·u
// replaces the gradient form. Updates: uxi_new on u-faces i = 1..nx-1, j = 1..ny;
// veta_new on v-faces i = 2..nx-1, j = 1..ny-1.
//
// Both velocities run through the same row kernels, written in the frame of the
// face: a point (n, t) lies n faces along the velocity's normal and t across it
// (U: n along i, t along j; V: the other way round), read through FrameRows.
// XiFrame and EtaFrame give the direction and the few things in which U and V
// differ: the rounding order of the same products, the metric of the
// normal-stress term of the update and where the wall form of the far face takes
// its metric (kept as they are, so that results stay the same to the bit).
#include "flow/momentum_diffusion.hpp"

#include <cmath>

#include "common/grid_index.hpp"
#include "common/parallel.hpp"
#include "common/row_view.hpp"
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

// The fields of one face velocity's diffusion and the columns each kernel
// writes; the normal stresses cover rows 1..ny, the shear rows 1..ny−1 and the
// update rows 1..update_rows_last.
struct FaceDiffusion {
    GridField& f;                   // the velocity, updated
    GridField& normal;              // normal stress at cells (Txx, Tyy)
    GridField& shear;               // shear stress at nodes (Tyx, Txy)
    const GridField& r_n;           // metric of the normal direction (rxi, ret)
    const GridField& r_t;           // metric across it (ret, rxi)
    const GridField& r_update;      // metric of the normal-stress term of the update (rxi, ret_v)
    const GridField& nut_normal;    // eddy viscosity of the normal stress
    const GridField& nut_shear;     // eddy viscosity of the shear stress
    real d_n, d_t;                  // spacings along and across the normal
    IndexRange normal_cols, shear_cols, update_cols;
    int update_rows_last;
};

// U on the u-faces: n along i, t along j.
struct XiFrame {
    static constexpr bool kNormalAlongI = true;
    // The wall form of face B takes the metric of the node row (t = 0).
    static constexpr int kWallB = 0;
    static real normal_stress(real r, real du, real nut, real d) { return du * r * nut * 0.5f / d; }
    static real shear_gradient(real r0, real r1, real du, real nut, real d) {
        return (r1 + r0) * 0.5f * du * nut / d;
    }
    // The normal-stress term of the update: q·(mean of the four normal metrics
    // at the face's end nodes).
    template <class Rows>
    static real normal_term(real q, const Rows& m, int i) {
        return q * (m(0, 0, i) + m(1, 0, i) + m(0, -1, i) + m(1, -1, i)) * 0.25f;
    }
    static real change(real normal, real shear) { return shear + normal; }  // η-term first
};

// V on the v-faces: n along j, t along i.
struct EtaFrame {
    static constexpr bool kNormalAlongI = false;
    // The wall form of face B takes the metric beyond B (t = 1).
    static constexpr int kWallB = 1;
    static real normal_stress(real r, real du, real nut, real d) { return r * du * nut / d * 0.5f; }
    static real shear_gradient(real r0, real r1, real du, real nut, real d) {
        return (r0 + r1) * du * nut / d * 0.5f;
    }
    // The normal-stress term of the update: q·(the face's own metric).
    template <class Rows>
    static real normal_term(real q, const Rows& m, int i) {
        return q * m(0, 0, i);
    }
    static real change(real normal, real shear) { return normal + shear; }  // η-term first
};

// 1. Normal stress at the cells of row j: ν·(r(0,0) + r(0,−1))/2·(f(0,0) − f(−1,0))/Δn,
// the cell lying between the faces (−1, 0) and (0, 0).
template <class Frame>
ALLUVIA_MULTIVERSION void normal_stress_row(const FaceDiffusion& d, int j) {
    using Rows = FrameRows<Frame>;
    const Rows f{d.f, j}, r{d.r_n, j};
    const real* nut = &d.nut_normal(0, j);
    const real dn = d.d_n;
    const IndexRange cols = d.normal_cols;
    real* t = &d.normal(0, j);
#pragma omp simd
    for (int i = cols.first; i <= cols.last; ++i)
        t[i] = Frame::normal_stress(r(0, 0, i) + r(0, -1, i), f(0, 0, i) - f(-1, 0, i), nut[i], dn);
}

// 2. Shear stress at the nodes of row j, between face A = (0, 0) and face B = (0, 1);
// the cells of A are (0, 0), (1, 0), those of B (0, 1), (1, 1).
template <class Frame>
ALLUVIA_MULTIVERSION void shear_stress_row(const DiffusionStep& s, const GridFields& grid,
                                           const GridField& h, const FaceDiffusion& d, int j) {
    using Rows = FrameRows<Frame>;
    const WetDry wd = s.wd;
    const real d_across = d.d_t, two_cw = s.two_cw, m_two_cw = s.m_two_cw;
    constexpr int kB = Frame::kWallB;
    const Rows hr{h, j}, f{d.f, j}, g{d.r_t, j}, r{d.r_n, j};
    const FrameRows<Frame, std::int32_t> on{grid.obst_node, j};
    const real* nut = &d.nut_shear(0, j);
    const IndexRange cols = d.shear_cols;
    real* t = &d.shear(0, j);
#pragma omp simd
    for (int i = cols.first; i <= cols.last; ++i) {
        const bool a_wet = face_wet(hr(0, 0, i), hr(1, 0, i), wd);
        const bool b_wet = face_wet(hr(0, 1, i), hr(1, 1, i), wd);
        const real fa = f(0, 0, i), fb = f(0, 1, i);
        const real gradient = Frame::shear_gradient(g(0, 0, i), g(0, 1, i), fb - fa, nut[i], d_across);
        const real wall_a = wall_shear(m_two_cw, fa, r(0, -1, i) + r(1, -1, i));
        const real wall_b = wall_shear(two_cw, fb, r(0, kB, i) + r(1, kB, i));
        t[i] = select_shear(a_wet, b_wet, on(0, 0, i) == 1, on(0, 1, i) == 0, on(0, -1, i) != 0,
                            gradient, wall_a, wall_b);
    }
}

// 3. Update of the faces of row j by the divergence of the stresses: the normal
// stress of the cells (1, 0) and (0, 0) on either side of the face, the shear of
// the nodes (0, 0) and (0, −1) at its ends.
template <class Frame>
ALLUVIA_MULTIVERSION void update_row(const DiffusionStep& s, const FaceDiffusion& d, int j) {
    using Rows = FrameRows<Frame>;
    const real dt = s.dt, dn = d.d_n, d_across = d.d_t;
    const Rows tn{d.normal, j}, ts{d.shear, j}, m{d.r_update, j};
    const real* rt = &d.r_t(0, j);
    const IndexRange cols = d.update_cols;
    real* f = &d.f(0, j);
#pragma omp simd
    for (int i = cols.first; i <= cols.last; ++i) {
        const real shear = (ts(0, 0, i) - ts(0, -1, i)) / d_across * rt[i];
        const real normal = Frame::normal_term((tn(1, 0, i) - tn(0, 0, i)) / dn, m, i);
        f[i] += dt * Frame::change(normal, shear);
    }
}

template <class Frame>
void stresses(const RunConditions& rc, const DiffusionStep& s, const GridFields& grid,
              const GridField& h, const FaceDiffusion& d) {
    parallel_rows(rc, 1, s.ny, [&](int j) { normal_stress_row<Frame>(d, j); });
    parallel_rows(rc, 1, s.ny - 1, [&](int j) { shear_stress_row<Frame>(s, grid, h, d, j); });
}

template <class Frame>
void update(const RunConditions& rc, const DiffusionStep& s, const FaceDiffusion& d) {
    parallel_rows(rc, 1, d.update_rows_last, [&](int j) { update_row<Frame>(s, d, j); });
}

}  // namespace

void diffuse_velocity(real cw, const RunConditions& rc, const GridFields& grid,
                      const Geometry& geo, const GridField& nut_c, const GridField& nut_node,
                      FlowState& flow, FlowWork& work) {
    const DiffusionStep s{rc.nx, rc.ny, rc.dt, rc.dxi, rc.deta, WetDry(rc), 2.0f * cw, -2.0f * cw};
    const int nx = s.nx, ny = s.ny;
    const FaceDiffusion u{flow.uxi_new, work.txx, work.tyx, geo.rxi, geo.ret, geo.rxi,
                          nut_c, nut_node, s.dxi, s.deta,
                          {1, nx}, {1, nx}, {1, nx - 1}, ny};
    const FaceDiffusion v{flow.veta_new, work.tyy, work.txy, geo.ret, geo.rxi, geo.ret_v,
                          nut_node, nut_c, s.deta, s.dxi,
                          {2, nx - 1}, {1, nx - 1}, {2, nx - 1}, ny - 1};

    // Every stress loop completes (barrier) before the update that reads it.
    stresses<XiFrame>(rc, s, grid, flow.h, u);
    // The U shear on the bank node rows: the wall form of the bank faces.
    parallel_rows(rc, 1, nx, [&](int i) {
        const GridField& uf = u.f;
        work.tyx(i, ny) = wall_shear(s.m_two_cw, uf(i, ny), geo.rxi(i, ny - 1) + geo.rxi(i + 1, ny - 1));
        work.tyx(i, 0) = wall_shear(s.two_cw, uf(i, 1), geo.rxi(i, 1) + geo.rxi(i + 1, 1));
    });
    update<XiFrame>(rc, s, u);
    stresses<EtaFrame>(rc, s, grid, flow.h, v);
    update<EtaFrame>(rc, s, v);

    // 7. Periodic copies.
    if (rc.jrep == 1) {
        copy_periodic_columns(flow.uxi_new, nx, 1, ny);
        copy_periodic_columns(flow.veta_new, nx, 1, ny - 1);
    }
}

}  // namespace alluvia
