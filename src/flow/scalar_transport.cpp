#include "flow/scalar_transport.hpp"

#include "common/grid_index.hpp"
#include "common/parallel.hpp"
#include "flow/advection_kernels.hpp"

namespace alluvia {

namespace {

// η-fluxes (F(j+1) − F(j))·ν̄/σ/Δη on the v-faces of row j; none through the
// banks (j = 0, ny) or into a dry cell.
ALLUVIA_MULTIVERSION
void eta_flux_row(const RunConditions& rc, const GridField& h, const GridField& nut_c, float sigma,
                  const GridField& F, GridField& fy, int j) {
    const int nx = rc.nx;
    const float hmin = rc.hmin, deta = rc.deta;
    const bool bank = (j == 0) | (j == rc.ny);
    const float *hc = &h(0, j), *hn = &h(0, j + 1), *nc = &nut_c(0, j), *nn = &nut_c(0, j + 1);
    const float *fc = &F(0, j), *fn = &F(0, j + 1);
    float* out = &fy(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        const float flux = (fn[i] - fc[i]) * 0.5f * (nc[i] + nn[i]) / sigma / deta;
        out[i] = (bank | (hc[i] <= hmin) | (hn[i] <= hmin)) ? 0.0f : flux;
    }
}

// Diffusion update of row j, cells 2..nx−1. The ξ-fluxes of the row only read the
// row itself, so they are formed in a row buffer from its values before the update.
ALLUVIA_MULTIVERSION
void diffusion_update_row(const RunConditions& rc, const Geometry& geo, const GridField& h,
                          const GridField& nut_c, float sigma, const GridField& fy, GridField& F,
                          int j) {
    const int nx = rc.nx;
    const float hmin = rc.hmin, dt = rc.dt, dxi = rc.dxi, deta = rc.deta;
    const float *hc = &h(0, j), *nc = &nut_c(0, j), *fyc = &fy(0, j), *fys = &fy(0, j - 1);
    const float *rx = &geo.rxi(0, j), *rxs = &geo.rxi(0, j - 1), *rt = &geo.ret(0, j);
    float* f = &F(0, j);
    float fx[NI];  // ξ-fluxes on the u-faces 1..nx−1; none into a dry cell
#pragma omp simd
    for (int i = 1; i <= nx - 1; ++i) {
        const float flux = (f[i + 1] - f[i]) * 0.5f * (nc[i] + nc[i + 1]) / sigma / dxi;
        fx[i] = ((hc[i] <= hmin) | (hc[i + 1] <= hmin)) ? 0.0f : flux;
    }
#pragma omp simd
    for (int i = 2; i <= nx - 1; ++i) {
        const float mxi = (rx[i] + rxs[i]) / 2.0f;
        const float met = (rt[i] + rt[i - 1]) / 2.0f;
        const float next = f[i] + dt * (mxi * mxi * (fx[i] - fx[i - 1]) / dxi +
                                        met * met * (fyc[i] - fys[i]) / deta);
        f[i] = hc[i] > hmin ? next : 0.0f;
    }
}

}  // namespace

void scalar_diffusion(const RunConditions& rc, const Geometry& geo, const GridField& h,
                      const GridField& nut_c, float sigma, GridField& F, FlowWork& work) {
    GridField& fy = work.tyy;  // η-fluxes on v-faces
    // Every η-flux is formed before any row is updated.
    ALLUVIA_PARALLEL_ROWS
    for (int j = 0; j <= rc.ny; ++j) eta_flux_row(rc, h, nut_c, sigma, F, fy, j);
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= rc.ny; ++j) diffusion_update_row(rc, geo, h, nut_c, sigma, fy, F, j);
}

void cip_gradient_update(const RunConditions& rc, const GridField& F, const GridField& F_start,
                         GridField& Gx, GridField& Gy) {
    const int nx = rc.nx, ny = rc.ny;
    const float dxi = rc.dxi, deta = rc.deta;
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= ny; ++j)
        for (int i = 2; i <= nx - 1; ++i)
            Gx(i, j) += ((F(i + 1, j) - F(i - 1, j)) - (F_start(i + 1, j) - F_start(i - 1, j))) *
                        0.5f / dxi;
    ALLUVIA_PARALLEL_ROWS
    for (int j = 2; j <= ny - 1; ++j)
        for (int i = 1; i <= nx; ++i)
            Gy(i, j) += ((F(i, j + 1) - F(i, j - 1)) - (F_start(i, j + 1) - F_start(i, j - 1))) *
                        0.5f / deta;
    if (rc.jrep == 1) {
        copy_periodic_columns(Gx, nx, 1, ny);
        copy_periodic_columns(Gy, nx, 1, ny);
    }
}

namespace {

// Cell-centre transport velocities (uc, vc) of the start-of-step face velocities.
// Ghost columns repeat their neighbours; beyond the banks uc repeats and vc is
// mirrored, so no scalar is carried through a bank.
void cell_transport(const RunConditions& rc, const GridField& uxi, const GridField& veta,
                    GridField& uc, GridField& vc) {
    const int nx = rc.nx, ny = rc.ny;
    uc.fill(0.0f);
    vc.fill(0.0f);
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            uc(i, j) = (uxi(i - 1, j) + uxi(i, j)) * 0.5f;
            vc(i, j) = (veta(i, j - 1) + veta(i, j)) * 0.5f;
        }
    for (int j = 1; j <= ny; ++j) {
        uc(0, j) = uc(1, j);
        vc(0, j) = vc(1, j);
        uc(nx + 1, j) = uc(nx, j);
        vc(nx + 1, j) = vc(nx, j);
    }
    for (int i = 0; i <= nx + 1; ++i) {
        vc(i, 0) = -vc(i, 1);
        uc(i, 0) = uc(i, 1);
        uc(i, ny + 1) = uc(i, ny);
        vc(i, ny + 1) = -vc(i, ny);
    }
}

AdvectRange cell_range(const RunConditions& rc) { return {rc.nx, rc.ny}; }

}  // namespace

void cip_advection(const RunConditions& rc, const GridField& uxi, const GridField& veta,
                   GridField& F, GridField& Gx, GridField& Gy, const GridField& F_start,
                   FlowWork& work) {
    cell_transport(rc, uxi, veta, work.wu, work.wv);
    cip_step(rc, cell_range(rc), work.wu, work.wv, F_start, F, Gx, Gy, work);
}

void upwind_advection(const RunConditions& rc, const GridField& uxi, const GridField& veta,
                      GridField& F, GridField& Gx, GridField& Gy, FlowWork& work) {
    cell_transport(rc, uxi, veta, work.wu, work.wv);
    upwind_step(rc, cell_range(rc), work.wu, work.wv, F, Gx, Gy, work);
}

void advect_cell_scalar(const RunConditions& rc, const GridField& uxi, const GridField& veta,
                        CellScalar& s, FlowWork& work) {
    cip_gradient_update(rc, s.f_new, s.f, s.gx, s.gy);
    if (rc.j_cip == 1)
        upwind_advection(rc, uxi, veta, s.f_new, s.gx, s.gy, work);
    else
        cip_advection(rc, uxi, veta, s.f_new, s.gx, s.gy, s.f, work);
}

void scalar_dry_cleanup(const RunConditions& rc, const GridField& h, GridField& F, GridField& Gx,
                        GridField& Gy) {
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i)
            if (h(i, j) <= rc.hmin || F(i, j) < 0.0f) {
                F(i, j) = 0.0f;
                Gx(i, j) = 0.0f;
                Gy(i, j) = 0.0f;
            }
}

void scalar_boundary(const RunConditions& rc, const GridFields& grid, GridField& F) {
    const int nx = rc.nx, ny = rc.ny;
    if (rc.jrep == 1) copy_periodic_columns(F, nx, 1, ny, true);
    for (int i = 0; i <= nx + 1; ++i) {
        F(i, 0) = 0.0f;
        F(i, ny + 1) = 0.0f;
    }
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i)
            if (grid.obst(i, j) == 1) F(i, j) = 0.0f;
}

void scalar_copy(const RunConditions& rc, const GridField& src, GridField& dst) {
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i) dst(i, j) = src(i, j);
}

}  // namespace alluvia
