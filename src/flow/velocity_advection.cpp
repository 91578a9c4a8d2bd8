// Advection of the contravariant face velocities.
//
// uxi_new is advected on u-faces i = 1..nx-1, j = 1..ny; veta_new on v-faces
// i = 1..nx, j = 1..ny-1. The transport velocities (Wu, Wv) are taken from the
// start-of-step fields uxi, veta plus the transverse grid velocity eta_t. Both
// schemes are Jacobi-like: every point reads the values from before the call and
// the results go through the work fields f_star, fx_star, fy_star.
#include "flow/velocity_advection.hpp"

#include <cmath>

#include "common/ghost_fill.hpp"
#include "common/grid_index.hpp"
#include "common/wet_dry.hpp"
#include "flow/advection_kernels.hpp"

namespace alluvia {

namespace {

AdvectRange u_range(const RunConditions& rc) { return {rc.nx - 1, rc.ny}; }
AdvectRange v_range(const RunConditions& rc) { return {rc.nx, rc.ny - 1}; }

// Transport velocities at u-faces, with the margins read by the derivative
// correction: columns 0, nx and rows 0, ny+1 repeat their neighbours.
void u_transport(const RunConditions& rc, const GridField& u, const GridField& v,
                 const GridField& et, GridField& wu, GridField& wv) {
    const int nx = rc.nx, ny = rc.ny;
    wu.fill(0.0f);
    wv.fill(0.0f);
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx - 1; ++i) {
            wu(i, j) = u(i, j);
            wv(i, j) = (v(i, j) + v(i + 1, j) + v(i, j - 1) + v(i + 1, j - 1)) * 0.25f +
                       (et(i, j) + et(i, j - 1)) * 0.5f;
        }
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
    wu.fill(0.0f);
    wv.fill(0.0f);
    for (int j = 1; j <= ny - 1; ++j)
        for (int i = 1; i <= nx; ++i) {
            wu(i, j) = (u(i, j) + u(i - 1, j) + u(i, j + 1) + u(i - 1, j + 1)) * 0.25f;
            wv(i, j) = v(i, j) + (et(i, j) + et(i - 1, j)) * 0.5f;
        }
    copy_cell_end_columns(wu, nx, inner_v_rows(ny));
    copy_cell_end_columns(wv, nx, inner_v_rows(ny));
    copy_bank_rows(wu, ny, node_columns(nx));
    zero_bank_rows(wv, ny, node_columns(nx));
}

// A face between cells L (below index) and R: cleared when both are dry or when
// its velocity u would carry water out of a dry cell.
inline bool drains_dry_cell(real h_l, real h_r, real u, WetDry wd) {
    const bool dl = wd.is_dry(h_l), dr = wd.is_dry(h_r);
    return (dl && dr) || (dl && u > 0.0f) || (dr && u < 0.0f);
}

}  // namespace

void update_u_gradients(const RunConditions& rc, const GridField& uxi_new, const GridField& uxi,
                        GridField& gux, GridField& guy) {
    const int nx = rc.nx, ny = rc.ny;
    const real dxi = rc.dxi, deta = rc.deta;
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx - 1; ++i)
            gux(i, j) += ((uxi_new(i + 1, j) - uxi_new(i - 1, j)) - (uxi(i + 1, j) - uxi(i - 1, j))) *
                         0.5f / dxi;
    for (int j = 2; j <= ny - 1; ++j)
        for (int i = 1; i <= nx - 1; ++i)
            guy(i, j) += ((uxi_new(i, j + 1) - uxi_new(i, j - 1)) - (uxi(i, j + 1) - uxi(i, j - 1))) *
                         0.5f / deta;
    if (rc.jrep == 1) {
        copy_periodic_columns(gux, nx, 1, ny);
        copy_periodic_columns(guy, nx, 1, ny);
    }
}

void update_v_gradients(const RunConditions& rc, const GridField& veta_new, const GridField& veta,
                        GridField& gvx, GridField& gvy) {
    const int nx = rc.nx, ny = rc.ny;
    const real dxi = rc.dxi, deta = rc.deta;
    for (int j = 1; j <= ny - 1; ++j) {
        for (int i = 2; i <= nx - 1; ++i)
            gvx(i, j) +=
                ((veta_new(i + 1, j) - veta_new(i - 1, j)) - (veta(i + 1, j) - veta(i - 1, j))) *
                0.5f / dxi;
        for (int i = 1; i <= nx; ++i)
            gvy(i, j) +=
                ((veta_new(i, j + 1) - veta_new(i, j - 1)) - (veta(i, j + 1) - veta(i, j - 1))) *
                0.5f / deta;
    }
    if (rc.jrep == 1) {
        copy_periodic_columns(gvx, nx, 1, ny);
        copy_periodic_columns(gvy, nx, 1, ny);
    }
}

void advect_u_cip(const RunConditions& rc, const GridField& uxi, const GridField& veta,
                  const GridField& eta_t, GridField& uxi_new, GridField& gux, GridField& guy,
                  FlowWork& work) {
    u_transport(rc, uxi, veta, eta_t, work.wu, work.wv);
    cip_step(rc, u_range(rc), {work.wu, work.wv}, uxi, {uxi_new, gux, guy}, work);
}

void advect_v_cip(const RunConditions& rc, const GridField& uxi, const GridField& veta,
                  const GridField& eta_t, GridField& veta_new, GridField& gvx, GridField& gvy,
                  FlowWork& work) {
    v_transport(rc, uxi, veta, eta_t, work.wu, work.wv);
    cip_step(rc, v_range(rc), {work.wu, work.wv}, veta, {veta_new, gvx, gvy}, work);
}

void advect_u_upwind(const RunConditions& rc, const GridField& uxi, const GridField& veta,
                     const GridField& eta_t, GridField& uxi_new, GridField& gux, GridField& guy,
                     FlowWork& work) {
    u_transport(rc, uxi, veta, eta_t, work.wu, work.wv);
    upwind_step(rc, u_range(rc), work.wu, work.wv, uxi_new, gux, guy, work);
}

void advect_v_upwind(const RunConditions& rc, const GridField& uxi, const GridField& veta,
                     const GridField& eta_t, GridField& veta_new, GridField& gvx, GridField& gvy,
                     FlowWork& work) {
    v_transport(rc, uxi, veta, eta_t, work.wu, work.wv);
    upwind_step(rc, v_range(rc), work.wu, work.wv, veta_new, gvx, gvy, work);
}

void dry_face_u(const RunConditions& rc, GridField& uxi_new, const GridField& h, GridField& gux,
                GridField& guy) {
    const WetDry wd(rc);
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx - 1; ++i)
            if (drains_dry_cell(h(i, j), h(i + 1, j), uxi_new(i, j), wd)) {
                uxi_new(i, j) = 0.0f;
                gux(i, j) = 0.0f;
                guy(i, j) = 0.0f;
            }
}

void dry_face_v(const RunConditions& rc, GridField& veta_new, const GridField& h, GridField& gvx,
                GridField& gvy) {
    const WetDry wd(rc);
    for (int j = 1; j <= rc.ny - 1; ++j)
        for (int i = 1; i <= rc.nx; ++i)
            if (drains_dry_cell(h(i, j), h(i, j + 1), veta_new(i, j), wd)) {
                veta_new(i, j) = 0.0f;
                gvx(i, j) = 0.0f;
                gvy(i, j) = 0.0f;
            }
}

}  // namespace alluvia
