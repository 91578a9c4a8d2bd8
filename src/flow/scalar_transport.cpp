#include "flow/scalar_transport.hpp"

#include <cstring>

#include "common/ghost_fill.hpp"
#include "common/grid_index.hpp"
#include "common/parallel.hpp"
#include "common/wet_dry.hpp"
#include "flow/advection_kernels.hpp"

namespace alluvia {

namespace {

// η-fluxes (F(j+1) − F(j))·ν̄/σ/Δη on the v-faces of row j; none through the
// banks (j = 0, ny) or into a dry cell.
ALLUVIA_MULTIVERSION
void eta_flux_row(const RunConditions& rc, const GridField& h, const GridField& nut_c, real sigma,
                  const GridField& F, GridField& fy, int j) {
    const int nx = rc.nx;
    const WetDry wd(rc);
    const real deta = rc.deta;
    const bool bank = (j == 0) | (j == rc.ny);
    const real *hc = &h(0, j), *hn = &h(0, j + 1), *nc = &nut_c(0, j), *nn = &nut_c(0, j + 1);
    const real *fc = &F(0, j), *fn = &F(0, j + 1);
    real* out = &fy(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        const real flux = (fn[i] - fc[i]) * 0.5f * (nc[i] + nn[i]) / sigma / deta;
        out[i] = (bank | wd.is_dry(hc[i]) | wd.is_dry(hn[i])) ? 0.0f : flux;
    }
}

// Diffusion update of row j, cells 2..nx−1. The ξ-fluxes of the row only read the
// row itself, so they are formed in a row buffer from its values before the update.
ALLUVIA_MULTIVERSION
void diffusion_update_row(const RunConditions& rc, const Geometry& geo, const GridField& h,
                          const GridField& nut_c, real sigma, const GridField& fy, GridField& F,
                          int j) {
    const int nx = rc.nx;
    const WetDry wd(rc);
    const real dt = rc.dt, dxi = rc.dxi, deta = rc.deta;
    const real *hc = &h(0, j), *nc = &nut_c(0, j), *fyc = &fy(0, j), *fys = &fy(0, j - 1);
    const real *rx = &geo.rxi(0, j), *rxs = &geo.rxi(0, j - 1), *rt = &geo.ret(0, j);
    real* f = &F(0, j);
    ALLUVIA_ROW_SCRATCH(real, fx, rc.nx + 2);  // ξ-fluxes on the u-faces 1..nx−1; none into a dry cell
#pragma omp simd
    for (int i = 1; i <= nx - 1; ++i) {
        const real flux = (f[i + 1] - f[i]) * 0.5f * (nc[i] + nc[i + 1]) / sigma / dxi;
        fx[i] = (wd.is_dry(hc[i]) | wd.is_dry(hc[i + 1])) ? 0.0f : flux;
    }
#pragma omp simd
    for (int i = 2; i <= nx - 1; ++i) {
        const real mxi = (rx[i] + rxs[i]) / 2.0f;
        const real met = (rt[i] + rt[i - 1]) / 2.0f;
        const real next = f[i] + dt * (mxi * mxi * (fx[i] - fx[i - 1]) / dxi +
                                        met * met * (fyc[i] - fys[i]) / deta);
        f[i] = wd.is_wet(hc[i]) ? next : 0.0f;
    }
}

}  // namespace

void scalar_diffusion(const RunConditions& rc, const Geometry& geo, const GridField& h,
                      const GridField& nut_c, real sigma, GridField& F, FlowWork& work) {
    GridField& fy = work.tyy;  // η-fluxes on v-faces
    // Every η-flux is formed before any row is updated.
    parallel_rows(rc, 0, rc.ny, [&](int j) { eta_flux_row(rc, h, nut_c, sigma, F, fy, j); });
    parallel_rows(rc, 1, rc.ny, [&](int j) { diffusion_update_row(rc, geo, h, nut_c, sigma, fy, F, j); });
}

namespace {

// Derivative update of row j: Gx on cells 2..nx−1 of every row, Gy on the cells
// of rows 2..ny−1.
ALLUVIA_MULTIVERSION
void gradient_update_row(const RunConditions& rc, const GridField& F, const GridField& F_start,
                         GridField& Gx, GridField& Gy, int j) {
    const int nx = rc.nx;
    const real dxi = rc.dxi, deta = rc.deta;
    const real *f = &F(0, j), *f0 = &F_start(0, j);
    real* gx = &Gx(0, j);
#pragma omp simd
    for (int i = 2; i <= nx - 1; ++i)
        gx[i] += ((f[i + 1] - f[i - 1]) - (f0[i + 1] - f0[i - 1])) * 0.5f / dxi;
    if (j < 2 || j > rc.ny - 1) return;
    const real *fn = &F(0, j + 1), *fs = &F(0, j - 1), *f0n = &F_start(0, j + 1),
                *f0s = &F_start(0, j - 1);
    real* gy = &Gy(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) gy[i] += ((fn[i] - fs[i]) - (f0n[i] - f0s[i])) * 0.5f / deta;
}

}  // namespace

void cip_gradient_update(const RunConditions& rc, const GridField& F, const GridField& F_start,
                         GridField& Gx, GridField& Gy) {
    parallel_rows(rc, 1, rc.ny, [&](int j) { gradient_update_row(rc, F, F_start, Gx, Gy, j); });
    if (rc.jrep == 1) {
        copy_periodic_columns(Gx, rc.nx, 1, rc.ny);
        copy_periodic_columns(Gy, rc.nx, 1, rc.ny);
    }
}

namespace {

// Cell values of row j: means of the two faces of each cell.
ALLUVIA_MULTIVERSION
void cell_transport_row(int nx, const GridField& uxi, const GridField& veta, GridField& uc,
                        GridField& vc, int j) {
    const real *u = &uxi(0, j), *v = &veta(0, j), *vs = &veta(0, j - 1);
    real *ucr = &uc(0, j), *vcr = &vc(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        ucr[i] = (u[i - 1] + u[i]) * 0.5f;
        vcr[i] = (vs[i] + v[i]) * 0.5f;
    }
}

// Cell-centre transport velocities (uc, vc) of the start-of-step face velocities.
// Ghost columns repeat their neighbours; beyond the banks uc repeats and vc is
// mirrored, so no scalar is carried through a bank.
void cell_transport(const RunConditions& rc, const GridField& uxi, const GridField& veta,
                    GridField& uc, GridField& vc) {
    const int nx = rc.nx, ny = rc.ny;
    parallel_fill(rc, uc, real(0));
    parallel_fill(rc, vc, real(0));
    parallel_rows(rc, 1, ny, [&](int j) { cell_transport_row(nx, uxi, veta, uc, vc, j); });
    copy_cell_end_columns(uc, nx, cell_rows(ny));
    copy_cell_end_columns(vc, nx, cell_rows(ny));
    copy_cell_bank_ghosts(uc, ny, cell_columns_with_ghosts(nx));
    mirror_cell_bank_ghosts(vc, ny, cell_columns_with_ghosts(nx));
}

AdvectRange cell_range(const RunConditions& rc) { return {rc.nx, rc.ny}; }

// F, Gx, Gy of row j zeroed in dry cells and, unless the scalar has either sign,
// where F went negative.
ALLUVIA_MULTIVERSION
void dry_cleanup_row(const RunConditions& rc, const GridField& h, GridField& F, GridField& Gx,
                     GridField& Gy, bool either_sign, int j) {
    const int nx = rc.nx;
    const WetDry wd(rc);
    const real* hc = &h(0, j);
    real *f = &F(0, j), *gx = &Gx(0, j), *gy = &Gy(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        const bool clear = wd.is_dry(hc[i]) | ((f[i] < 0.0f) & !either_sign);
        f[i] = clear ? 0.0f : f[i];
        gx[i] = clear ? 0.0f : gx[i];
        gy[i] = clear ? 0.0f : gy[i];
    }
}

ALLUVIA_MULTIVERSION
void obstacle_zero_row(const RunConditions& rc, const GridFields& grid, GridField& F, int j) {
    const int nx = rc.nx;
    const std::int32_t* ob = &grid.obst(0, j);
    real* f = &F(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) f[i] = ob[i] == 1 ? 0.0f : f[i];
}

}  // namespace

void cip_advection(const RunConditions& rc, const GridField& uxi, const GridField& veta,
                   GridField& F, GridField& Gx, GridField& Gy, const GridField& F_start,
                   FlowWork& work) {
    cell_transport(rc, uxi, veta, work.wu, work.wv);
    cip_step(rc, cell_range(rc), {work.wu, work.wv}, F_start, {F, Gx, Gy}, work);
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
    parallel_rows(rc, 1, rc.ny, [&](int j) { dry_cleanup_row(rc, h, F, Gx, Gy, false, j); });
}

void scalar_dry_zero(const RunConditions& rc, const GridField& h, GridField& F, GridField& Gx,
                     GridField& Gy) {
    parallel_rows(rc, 1, rc.ny, [&](int j) { dry_cleanup_row(rc, h, F, Gx, Gy, true, j); });
}

void scalar_boundary(const RunConditions& rc, const GridFields& grid, GridField& F) {
    const int nx = rc.nx, ny = rc.ny;
    if (rc.jrep == 1) copy_periodic_columns(F, nx, 1, ny, true);
    zero_cell_bank_ghosts(F, ny, cell_columns_with_ghosts(nx));
    parallel_rows(rc, 1, ny, [&](int j) { obstacle_zero_row(rc, grid, F, j); });
}

void scalar_copy(const RunConditions& rc, const GridField& src, GridField& dst) {
    // Whole rows of cells are contiguous in memory.
    const std::size_t bytes = static_cast<std::size_t>(rc.nx) * sizeof(real);
    parallel_rows(rc, 1, rc.ny, [&](int j) { std::memcpy(&dst(1, j), &src(1, j), bytes); });
}

}  // namespace alluvia
