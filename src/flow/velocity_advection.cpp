// Advection of the contravariant face velocities.
//
// uxi_new is advected on u-faces i = 1..nx-1, j = 1..ny; veta_new on v-faces
// i = 1..nx, j = 1..ny-1. The transport velocities (Wu, Wv) are taken from the
// start-of-step fields uxi, veta plus the transverse grid velocity eta_t. Both
// schemes are Jacobi-like: every point reads the values from before the call and
// the results go through the work fields f_star, fx_star, fy_star.
#include "flow/velocity_advection.hpp"

#include <algorithm>
#include <cmath>

#include "common/ghost_fill.hpp"
#include "common/grid_index.hpp"
#include "common/parallel.hpp"
#include "common/wet_dry.hpp"
#include "flow/advection_kernels.hpp"

namespace alluvia {

namespace {

// The faces of an axis the advection computes, i = 1..i_last, j = 1..j_last, and
// the step (di, dj) from a face's first cell to its second: u-face (i, j)
// separates cells (i, j) and (i+1, j), v-face (i, j) cells (i, j) and (i, j+1).
struct FaceStencil {
    AdvectRange r;
    int di, dj;
};

FaceStencil face_stencil(const RunConditions& rc, FaceAxis a) {
    if (a == FaceAxis::xi) return {{rc.nx - 1, rc.ny}, 1, 0};
    return {{rc.nx, rc.ny - 1}, 0, 1};
}

// Zeroes storage row j of two fields (padding included).
void zero_rows(GridField& a, GridField& b, int j) {
    const std::size_t n = static_cast<std::size_t>(a.stride);
    std::fill_n(&a(0, j), n, 0.0f);
    std::fill_n(&b(0, j), n, 0.0f);
}

// Transport velocities at u-faces, with the margins read by the derivative
// correction: columns 0, nx and rows 0, ny+1 repeat their neighbours.
void u_transport(const RunConditions& rc, const GridField& u, const GridField& v,
                 const GridField& et, GridField& wu, GridField& wv) {
    const int nx = rc.nx, ny = rc.ny;
    parallel_rows(rc, 0, wu.nj - 1, [&](int j) {
        zero_rows(wu, wv, j);
        if (j < 1 || j > ny) return;
        const real *uc = &u(0, j), *vc = &v(0, j), *vs = &v(0, j - 1), *ec = &et(0, j),
                   *es = &et(0, j - 1);
        real *wuc = &wu(0, j), *wvc = &wv(0, j);
#pragma omp simd
        for (int i = 1; i <= nx - 1; ++i) {
            wuc[i] = uc[i];
            wvc[i] = (vc[i] + vc[i + 1] + vs[i] + vs[i + 1]) * 0.25f + (ec[i] + es[i]) * 0.5f;
        }
    });
    for (GridField* w : {&wu, &wv}) {
        copy_line_end_columns(*w, nx, cell_rows(ny));
        copy_cell_bank_ghosts(*w, ny, node_columns(nx));
    }
}

// Transport velocities at v-faces; margins: columns 0, nx+1 repeat their
// neighbours, on the bank rows Wu repeats the first interior row and Wv is 0.
void v_transport(const RunConditions& rc, const GridField& u, const GridField& v,
                 const GridField& et, GridField& wu, GridField& wv) {
    const int nx = rc.nx, ny = rc.ny;
    parallel_rows(rc, 0, wu.nj - 1, [&](int j) {
        zero_rows(wu, wv, j);
        if (j < 1 || j > ny - 1) return;
        const real *uc = &u(0, j), *un = &u(0, j + 1), *vc = &v(0, j), *ec = &et(0, j);
        real *wuc = &wu(0, j), *wvc = &wv(0, j);
#pragma omp simd
        for (int i = 1; i <= nx; ++i) {
            wuc[i] = (uc[i] + uc[i - 1] + un[i] + un[i - 1]) * 0.25f;
            wvc[i] = vc[i] + (ec[i] + ec[i - 1]) * 0.5f;
        }
    });
    copy_cell_end_columns(wu, nx, inner_v_rows(ny));
    copy_cell_end_columns(wv, nx, inner_v_rows(ny));
    copy_bank_rows(wu, ny, node_columns(nx));
    zero_bank_rows(wv, ny, node_columns(nx));
}

// A face between cells L (below index) and R: cleared when both are dry or when
// its velocity u would carry water out of a dry cell.
inline bool drains_dry_cell(real h_l, real h_r, real u, WetDry wd) {
    const bool dl = wd.is_dry(h_l), dr = wd.is_dry(h_r);
    return (dl & dr) | (dl & (u > 0.0f)) | (dr & (u < 0.0f));
}

// Row j of clear_dry_faces: the selects store every face, cleared or as it was.
ALLUVIA_MULTIVERSION
void clear_dry_faces_row(const RunConditions& rc, const GridField& h, FaceVelocity c, int j) {
    const WetDry wd(rc);
    const FaceStencil st = face_stencil(rc, c.axis);
    const real *hl = &h(0, j), *hr = &h(st.di, j + st.dj);
    real *f = &c.f(0, j), *fx = &c.fx(0, j), *fy = &c.fy(0, j);
#pragma omp simd
    for (int i = 1; i <= st.r.i_last; ++i) {
        const bool clear = drains_dry_cell(hl[i], hr[i], f[i], wd);
        f[i] = clear ? 0.0f : f[i];
        fx[i] = clear ? 0.0f : fx[i];
        fy[i] = clear ? 0.0f : fy[i];
    }
}

// g += the change of the central difference of f along (di, dj) over 2·d from
// f_old to f_new, on columns `cols` of row j.
void add_central_change(const GridField& f_new, const GridField& f_old, int di, int dj, real d,
                        IndexRange cols, int j, GridField& g) {
    for (int i = cols.first; i <= cols.last; ++i)
        g(i, j) += ((f_new(i + di, j + dj) - f_new(i - di, j - dj)) -
                    (f_old(i + di, j + dj) - f_old(i - di, j - dj))) *
                   0.5f / d;
}

// The update of c.fx and c.fy on face row j (nothing beyond the axis' rows).
void gradient_row(const RunConditions& rc, FaceVelocity c, int j) {
    const AdvectRange r = face_stencil(rc, c.axis).r;
    if (j < 1 || j > r.j_last) return;
    const bool xi = c.axis == FaceAxis::xi;
    const IndexRange cols{1, r.i_last};
    const IndexRange x_cols = xi ? cols : IndexRange{2, r.i_last - 1};
    const IndexRange y_rows = xi ? IndexRange{2, r.j_last - 1} : IndexRange{1, r.j_last};
    add_central_change(c.f, c.start, 1, 0, rc.dxi, x_cols, j, c.fx);
    if (j >= y_rows.first && j <= y_rows.last)
        add_central_change(c.f, c.start, 0, 1, rc.deta, cols, j, c.fy);
}

void wrap_gradients(const RunConditions& rc, FaceVelocity c) {
    if (rc.jrep == 1) {
        copy_periodic_columns(c.fx, rc.nx, 1, rc.ny);
        copy_periodic_columns(c.fy, rc.nx, 1, rc.ny);
    }
}

}  // namespace

// The derivative across the faces' normal skips the first and last line of the
// faces (the rows at the banks for U, the end columns for V), where its central
// difference would reach beyond them.
void update_gradients(const RunConditions& rc, FaceVelocity c) {
    parallel_rows(rc, 1, face_stencil(rc, c.axis).r.j_last, [&](int j) { gradient_row(rc, c, j); });
    wrap_gradients(rc, c);
}

void update_gradients(const RunConditions& rc, FaceVelocity u, FaceVelocity v) {
    // Each row reads and writes the fields of its own axis only.
    parallel_rows(rc, 1, rc.ny, [&](int j) {
        gradient_row(rc, u, j);
        gradient_row(rc, v, j);
    });
    wrap_gradients(rc, u);
    wrap_gradients(rc, v);
}

void advect_face_velocity(const RunConditions& rc, const GridField& uxi, const GridField& veta,
                          const GridField& eta_t, FaceVelocity c, FlowWork& work) {
    const AdvectRange r = face_stencil(rc, c.axis).r;
    if (c.axis == FaceAxis::xi)
        u_transport(rc, uxi, veta, eta_t, work.wu, work.wv);
    else
        v_transport(rc, uxi, veta, eta_t, work.wu, work.wv);
    if (rc.j_cip == 1)
        upwind_step(rc, r, work.wu, work.wv, c.f, c.fx, c.fy, work);
    else
        cip_step(rc, r, {work.wu, work.wv}, c.start, {c.f, c.fx, c.fy}, work);
}

void clear_dry_faces(const RunConditions& rc, const GridField& h, FaceVelocity c) {
    parallel_rows(rc, 1, face_stencil(rc, c.axis).r.j_last,
                  [&](int j) { clear_dry_faces_row(rc, h, c, j); });
}

}  // namespace alluvia
