// Advection kernels shared by the face velocities and the cell scalars: the
// two-dimensional CIP scheme (cubic interpolated propagation with the cross terms
// of the two-dimensional cubic) and a first-order upwind scheme, on the
// computational grid of spacings Δξ = dxi, Δη = deta. Both are Jacobi-like: every
// point reads the values from before the call and the results go through the
// provisional work fields f_star, fx_star, fy_star.
#include "flow/advection_kernels.hpp"

#include <cmath>

#include "common/parallel.hpp"
#include "common/row_view.hpp"
#include "common/simd_blocks.hpp"

namespace alluvia {

namespace {

// Powers of the signed upwind spacings DX = ±dxi, DY = ±deta. Float products
// are sign-symmetric, so the negative-direction values are the exact negatives.
struct CipSpacing {
    real dx, dx2, dx3;  // dxi, dxi², dxi³
    real dy, dy2, dy3;  // deta, deta², deta³
    real dx_dy2;        // dxi·deta²
    real dx2_dy;        // dxi²·deta
};

CipSpacing cip_spacing(const RunConditions& rc) {
    CipSpacing s;
    s.dx = rc.dxi;
    s.dx2 = s.dx * s.dx;
    s.dx3 = s.dx2 * s.dx;
    s.dy = rc.deta;
    s.dy2 = s.dy * s.dy;
    s.dy3 = s.dy2 * s.dy;
    s.dx_dy2 = s.dx * s.dy2;
    s.dx2_dy = s.dx2 * s.dy;
    return s;
}

}  // namespace

namespace {

// Provisional CIP values of row j: the upwind neighbour of each point is chosen by
// selects between both sides, so the loop has no branch and vectorises.
ALLUVIA_MULTIVERSION
void cip_row(const RunConditions& rc, const AdvectRange r, const CipSpacing& sp, TransportVelocity w,
             ConstCipTriple t, FlowWork& work, int j) {
    const real dt = rc.dt;
    const real *U_ = &w.wu(0, j), *V_ = &w.wv(0, j);
    const Rows3 f{t.f, j}, fx{t.fx, j}, fy{t.fy, j};
    real *fs = &work.f_star(0, j), *fxs = &work.fx_star(0, j), *fys = &work.fy_star(0, j);
    for_each_in_blocks(1, r.i_last, [&](int i, bool) ALLUVIA_INLINE_LAMBDA {
        const real U = U_[i], V = V_[i];
        const real xx = -dt * U, yy = -dt * V;
        const bool pos_x = U >= 0.0f, pos_y = V >= 0.0f;
        // DX = sx·dxi and its powers; odd powers carry the sign of sx.
        const real DX = pos_x ? sp.dx : -sp.dx;
        const real DY = pos_y ? sp.dy : -sp.dy;
        const real DX2 = sp.dx2, DY2 = sp.dy2;
        const real DX3 = pos_x ? sp.dx3 : -sp.dx3;
        const real DY3 = pos_y ? sp.dy3 : -sp.dy3;
        const real DX_DY2 = pos_x ? sp.dx_dy2 : -sp.dx_dy2;
        const real DX2_DY = pos_y ? sp.dx2_dy : -sp.dx2_dy;

        // Values at the upwind points im = i ∓ 1, jm = j ∓ 1.
        const real f0 = f.c[i], fx0 = fx.c[i], fy0 = fy.c[i];
        const real fim = pos_x ? f.c[i - 1] : f.c[i + 1];
        const real fxim = pos_x ? fx.c[i - 1] : fx.c[i + 1];
        const real fyim = pos_x ? fy.c[i - 1] : fy.c[i + 1];
        const real fjm = pos_y ? f.s[i] : f.n[i];
        const real fxjm = pos_y ? fx.s[i] : fx.n[i];
        const real fyjm = pos_y ? fy.s[i] : fy.n[i];
        const real fimjm_s = pos_x ? f.s[i - 1] : f.s[i + 1];
        const real fimjm_n = pos_x ? f.n[i - 1] : f.n[i + 1];
        const real fimjm = pos_y ? fimjm_s : fimjm_n;

        const real a1 = ((fx0 + fxim) * DX - 2.0f * (f0 - fim)) / DX3;
        const real e1 = (3.0f * (fim - f0) + (2.0f * fx0 + fxim) * DX) / DX2;
        const real b1 = ((fy0 + fyjm) * DY - 2.0f * (f0 - fjm)) / DY3;
        const real f1 = (3.0f * (fjm - f0) + (2.0f * fy0 + fyjm) * DY) / DY2;
        const real T = f0 - fim - fjm + fimjm;
        const real Tq = fyim - fy0;
        const real d1 = (-T - Tq * DY) / DX_DY2;
        const real c1 = (-T - (fxjm - fx0) * DX) / DX2_DY;
        const real g1 = (-Tq + c1 * DX2) / DX;

        fs[i] = ((a1 * xx + c1 * yy + e1) * xx + g1 * yy + fx0) * xx +
                ((b1 * yy + d1 * xx + f1) * yy + fy0) * yy + f0;
        fxs[i] = (3.0f * a1 * xx + 2.0f * (c1 * yy + e1)) * xx + (d1 * yy + g1) * yy + fx0;
        fys[i] = (3.0f * b1 * yy + 2.0f * (d1 * xx + f1)) * yy + (c1 * xx + g1) * xx + fy0;
    });
}

// Write-back of row j; the derivatives lose the stretching of the start-of-step
// gradient by the gradient of the transport velocity.
ALLUVIA_MULTIVERSION
void cip_write_back_row(const RunConditions& rc, const AdvectRange r, TransportVelocity w,
                        const GridField& start, CipTriple t, const FlowWork& work, int j) {
    const real dt = rc.dt, dxi = rc.dxi, deta = rc.deta;
    const Rows3 s{start, j}, wu{w.wu, j}, wv{w.wv, j};
    const real* __restrict fs_c = &work.f_star(0, j);
    const real* __restrict fxs_c = &work.fx_star(0, j);
    const real* __restrict fys_c = &work.fy_star(0, j);
    real* __restrict f_c = &t.f(0, j);
    real* __restrict fx_c = &t.fx(0, j);
    real* __restrict fy_c = &t.fy(0, j);
#pragma omp simd
    for (int i = 1; i <= r.i_last; ++i) {
        const real sx = (s.c[i + 1] - s.c[i - 1]) * 0.5f / dxi;
        const real sy = (s.n[i] - s.s[i]) * 0.5f / deta;
        fx_c[i] = fxs_c[i] - ((wv.c[i + 1] - wv.c[i - 1]) * sy + (wu.c[i + 1] - wu.c[i - 1]) * sx) *
                                 0.5f * dt / dxi;
        fy_c[i] = fys_c[i] - ((wv.n[i] - wv.s[i]) * sy + (wu.n[i] - wu.s[i]) * sx) * 0.5f * dt / deta;
        f_c[i] = fs_c[i];
    }
}

}  // namespace

// One CIP step of the triple t with start-of-step field s over `r`: every row's
// provisional values are complete before any row is written back.
void cip_step(const RunConditions& rc, const AdvectRange r, TransportVelocity w, const GridField& s,
              CipTriple t, FlowWork& work) {
    const CipSpacing sp = cip_spacing(rc);
    const ConstCipTriple old{t.f, t.fx, t.fy};
    parallel_rows(rc, 1, r.j_last, [&](int j) { cip_row(rc, r, sp, w, old, work, j); });
    parallel_rows(rc, 1, r.j_last, [&](int j) { cip_write_back_row(rc, r, w, s, t, work, j); });
}

// First-order upwind step of f over `r`; fx, fy become the central differences
// of the new field, with F* = 0 just outside the range.
void upwind_step(const RunConditions& rc, const AdvectRange r, const GridField& wu, const GridField& wv,
                 GridField& f, GridField& fx, GridField& fy, FlowWork& work) {
    const real dt = rc.dt;
    const real two_dxi = 2.0f * rc.dxi, two_deta = 2.0f * rc.deta;
    GridField& fs = work.f_star;

    {
        // The work field is shared between the u and v ranges: clear the ring
        // around this range that the derivative stencil reads.
        {
            for (int j = 1; j <= r.j_last; ++j) {
                fs(0, j) = 0.0f;
                fs(r.i_last + 1, j) = 0.0f;
            }
            for (int i = 1; i <= r.i_last; ++i) {
                fs(i, 0) = 0.0f;
                fs(i, r.j_last + 1) = 0.0f;
            }
        }
        parallel_rows(rc, 1, r.j_last, [&](int j) {
                const Rows3 fr{f, j};
                const real *U_ = &wu(0, j), *V_ = &wv(0, j);
                real* s = &fs(0, j);
                for (int i = 1; i <= r.i_last; ++i) {
                    const real U = U_[i], V = V_[i];
                    const real au = std::fabs(U), av = std::fabs(V);
                    const real c = fr.c[i];
                    const real ty = ((c - fr.s[i]) * (V + av) + (fr.n[i] - c) * (V - av)) / two_deta;
                    const real tx =
                        ((c - fr.c[i - 1]) * (U + au) + (fr.c[i + 1] - c) * (U - au)) / two_dxi;
                    s[i] = c - dt * (ty + tx);
                }
        });
        parallel_rows(rc, 1, r.j_last, [&](int j) {
                const Rows3 s{fs, j};
                real *f_c = &f(0, j), *fx_c = &fx(0, j), *fy_c = &fy(0, j);
                for (int i = 1; i <= r.i_last; ++i) {
                    fx_c[i] = (s.c[i + 1] - s.c[i - 1]) / two_dxi;
                    fy_c[i] = (s.n[i] - s.s[i]) / two_deta;
                    f_c[i] = s.c[i];
                }
        });
    }
}

}  // namespace alluvia
