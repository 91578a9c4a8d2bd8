#include "sediment/bed_evolution.hpp"

#include <algorithm>
#include <cmath>

#include "common/ghost_fill.hpp"
#include "common/grid_index.hpp"
#include "common/parallel.hpp"
#include "common/wet_dry.hpp"

namespace alluvia {

namespace {

// Limits the pair of fluxes (lo on the face below, hi on the face above) of a
// non-erodible cell at its start level: outflow on both sides or inflow on both
// sides stops; otherwise the outflow equals the inflow. Face fluxes are scaled by
// 2/(J_cell + J_neighbour), so the Jacobians of the two neighbours enter.
void limit_pair(real& hi, real& lo, real j_c, real j_hi, real j_lo) {
    if (hi >= 0.0f && lo < 0.0f) {
        hi = lo = 0.0f;
    } else if (hi >= 0.0f) {
        hi = lo * (j_c + j_hi) / (j_c + j_lo);
    } else if (lo > 0.0f) {
        hi = lo = 0.0f;
    } else {
        lo = hi * (j_c + j_lo) / (j_c + j_hi);
    }
}

// Ghost columns of a bed increment: periodic copies, or none at the inflow
// (the first cell column never changes) and a copy at the outflow column.
void bed_increment_ghosts(const RunConditions& rc, GridField& d) {
    const int nx = rc.nx, ny = rc.ny;
    if (rc.jrep == 1) {
        copy_periodic_columns(d, nx, 1, ny, true);
        return;
    }
    for (int j = 1; j <= ny; ++j) d(0, j) = d(1, j) = 0.0f;
    copy_outflow_column(d, nx, cell_rows(ny));
}

// dz on the cells of row j from the divergence of the bedload (and the exchange);
// non-erodible cells at their start level keep it.
ALLUVIA_MULTIVERSION
void bed_change_row(const RunConditions& rc, const GridFields& grid, const Geometry& geo,
                    const Sediment& sed, real slambda, SuspendedExchange exchange, Bed& bed,
                    int j) {
    const int nx = rc.nx;
    const real dt = rc.dt, dxi = rc.dxi, deta = rc.deta;
    const real keep = dt / (1.0f - slambda);
    const real wf = exchange.wf;
    const real *J = &geo.sj(0, j), *Jn = &geo.sj(0, j + 1), *Js = &geo.sj(0, j - 1);
    const real *qx = &sed.qbxi(0, j), *qy = &sed.qbet(0, j), *qys = &sed.qbet(0, j - 1);
    const real *qsu = &sed.qsu(0, j), *cb = &sed.conc_b(0, j), *eta0 = &bed.eta0(0, j);
    const std::int32_t* fix = &grid.fixbed(0, j);
    real *eta = &bed.eta(0, j), *rest = &bed.eta_rest(0, j), *dz = &bed.dz(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        const real Jc = J[i];
        const real div = 2.0f * (qx[i] / (J[i + 1] + Jc) - qx[i - 1] / (J[i - 1] + Jc)) / dxi +
                          2.0f * (qy[i] / (Jn[i] + Jc) - qys[i] / (Js[i] + Jc)) / deta;
        dz[i] = -(Jc * dt / (1.0f - slambda)) * div;
    }
    // A loop of its own: a select on the flag would hold the loop back from vectorising.
    if (exchange.active)
#pragma omp simd
        for (int i = 1; i <= nx; ++i) dz[i] -= (qsu[i] - wf * cb[i]) * keep;
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        const real e = eta[i], r = rest[i], e0 = eta0[i];
        const bool held = (fix[i] == 1) & !(held_bed(e, r) > static_cast<double>(e0));
        dz[i] = held ? 0.0f : dz[i];
        eta[i] = held ? e0 : e;
        rest[i] = held ? 0.0f : r;
    }
}

// eta and h on the cells of row j from dz, the water surface held.
ALLUVIA_MULTIVERSION
void bed_move_row(const RunConditions& rc, const GridFields& grid, Bed& bed, FlowState& flow,
                  int j) {
    const int nx = rc.nx;
    const WetDry wd(rc);
    const real hmin = rc.hmin;
    const std::int32_t* fix = &grid.fixbed(0, j);
    const real *eta0 = &bed.eta0(0, j), *hs = &flow.hs(0, j);
    real *eta = &bed.eta(0, j), *rest = &bed.eta_rest(0, j), *dz = &bed.dz(0, j),
          *h = &flow.h(0, j);
#pragma omp simd
    for (int i = 1; i <= nx; ++i) {
        // The held elevations, in 8 bytes.
        const double e = held_bed(eta[i], rest[i]), e0 = eta0[i], s = hs[i];
        double z = e + static_cast<double>(dz[i]);
        // A non-erodible cell never goes below its start level, the outflow
        // column (which takes its neighbour's change) included.
        const bool floor = (fix[i] == 1) & (z < e0);
        z = floor ? e0 : z;
        dz[i] = floor ? static_cast<real>(z - e) : dz[i];
        // The depth in 4 bytes decides, so that a wet cell's stored depth exceeds hmin.
        const real d = static_cast<real>(s - z);
        const bool wet = wd.is_wet(d) | (d != d);  // a NaN depth is kept
        h[i] = wet ? d : hmin;
        z = wet ? z : s - static_cast<double>(hmin);
        hold_bed(z, eta[i], rest[i]);
    }
}

// Columns of cells collapse independently; a block of columns is swept together,
// row after row, so that each column sees its rows in the order of one sweep.
constexpr int kCollapseBlock = 32;

// Whether a cell of h[i0..i1] is dry: rows without one have nothing to collapse.
inline bool any_dry(const real* h, int i0, int i1, WetDry wd) {
    int dry = 0;
#pragma omp simd reduction(| : dry)
    for (int i = i0; i <= i1; ++i) dry |= wd.is_dry(h[i]);
    return dry != 0;
}

// The angle of repose (tan) and the most a face pair moves in one step, m.
struct CollapseSlope {
    real tantc;
    real limit;
};

// Collapse of the dry cells of columns i0..i1 (see lateral_collapse): first the
// face pairs from the high-j bank down, each dry higher cell j+1 against j, then
// from the low-j bank up, each dry higher cell j against j+1. The slopes are
// those of the bed before the call.
ALLUVIA_MULTIVERSION
void collapse_columns(const RunConditions& rc, const Geometry& geo, const GridField& h,
                      const CollapseSlope& slope, const GridField& eta, GridField& dzc,
                      IndexRange columns) {
    const int ny = rc.ny, i0 = columns.first, i1 = columns.last;
    const real tantc = slope.tantc, limit = slope.limit;
    const WetDry wd(rc);
    for (int j = ny - 1; j >= 1; --j) {
        const real *e = &eta(0, j), *en = &eta(0, j + 1), *dn = &geo.dnc(0, j);
        const real* hn = &h(0, j + 1);
        real *z = &dzc(0, j), *zn = &dzc(0, j + 1);
        if (!any_dry(hn, i0, i1, wd)) continue;
#pragma omp simd
        for (int i = i0; i <= i1; ++i) {
            const bool moves = wd.is_dry(hn[i]) & ((en[i] - e[i]) / dn[i] > tantc);
            const real d = std::min(0.5f * ((en[i] - e[i]) - dn[i] * tantc), limit);
            const real a = zn[i], b = z[i];
            zn[i] = moves ? a - d : a;
            z[i] = moves ? b + d : b;
        }
    }
    for (int j = 1; j <= ny - 1; ++j) {
        const real *e = &eta(0, j), *en = &eta(0, j + 1), *dn = &geo.dnc(0, j);
        const real* hc = &h(0, j);
        real *z = &dzc(0, j), *zn = &dzc(0, j + 1);
        if (!any_dry(hc, i0, i1, wd)) continue;
#pragma omp simd
        for (int i = i0; i <= i1; ++i) {
            const bool moves = wd.is_dry(hc[i]) & (-((en[i] - e[i]) / dn[i]) > tantc);
            const real d = std::min(0.5f * ((e[i] - en[i]) - dn[i] * tantc), limit);
            const real a = z[i], b = zn[i];
            z[i] = moves ? a - d : a;
            zn[i] = moves ? b + d : b;
        }
    }
}

}  // namespace

void fixed_bed_limiter(const RunConditions& rc, const GridFields& grid, const Geometry& geo,
                       const Bed& bed, Sediment& sed) {
    const GridField& J = geo.sj;
    for (int i = 2; i <= rc.nx; ++i)
        for (int j = 1; j <= rc.ny; ++j) {
            if (grid.fixbed(i, j) != 1 ||
                held_bed(bed.eta(i, j), bed.eta_rest(i, j)) > bed.eta0(i, j))
                continue;
            limit_pair(sed.qbxi(i, j), sed.qbxi(i - 1, j), J(i, j), J(i + 1, j), J(i - 1, j));
            limit_pair(sed.qbet(i, j), sed.qbet(i, j - 1), J(i, j), J(i, j + 1), J(i, j - 1));
            // The banks carry no bedload: a limited bank-row cell may only pass on
            // what arrives through its other face, never send it through the bank.
            if (j == 1) sed.qbet(i, 0) = 0.0f;
            if (j == rc.ny) sed.qbet(i, rc.ny) = 0.0f;
        }
}

void bed_update(const RunConditions& rc, const GridFields& grid, const Geometry& geo,
                const Sediment& sed, SuspendedExchange exchange, Bed& bed, FlowState& flow) {
    const int nx = rc.nx, ny = rc.ny;
    const real slambda = rc.slambda;
    const std::int32_t j_bank = rc.j_bank;
    GridField& eta = bed.eta;
    parallel_rows(rc, 1, ny, [&](int j) { bed_change_row(rc, grid, geo, sed, slambda, exchange, bed, j); });
    bed_increment_ghosts(rc, bed.dz);

    const int j_first = j_bank == 1 ? 2 : 1, j_last = j_bank == 1 ? ny - 1 : ny;
    parallel_rows(rc, j_first, j_last, [&](int j) { bed_move_row(rc, grid, bed, flow, j); });

    if (rc.jrep == 1)
        for (int k = 0; k <= kPeriodicCopies; ++k) {
            const int g = k < kPeriodicCopies ? periodic_dst(k, nx) : nx + 1;
            const int s = k < kPeriodicCopies ? periodic_src(k, nx) : 4;
            for (int j = 1; j <= ny; ++j) {
                const double z = static_cast<double>(bed.eta0(g, j)) +
                                 held_bed(eta(s, j), bed.eta_rest(s, j)) - bed.eta0(s, j);
                hold_bed(z, eta(g, j), bed.eta_rest(g, j));
                flow.h(g, j) = flow.h(s, j);
                flow.hs(g, j) = flow.h(s, j) + eta(g, j);
            }
        }
}

void lateral_collapse(const RunConditions& rc, const Geometry& geo, const GridField& h,
                      real tantc, real limit, Bed& bed, GridField& dzc) {
    const int nx = rc.nx, ny = rc.ny;
    parallel_fill(rc, dzc, real(0));
    const int blocks = (nx + kCollapseBlock - 1) / kCollapseBlock;
    parallel_rows(rc, 0, blocks - 1, [&](int b) {
        const int i0 = 1 + b * kCollapseBlock;
        collapse_columns(rc, geo, h, {tantc, limit}, bed.eta, dzc,
                         {i0, std::min(nx, i0 + kCollapseBlock - 1)});
    });
    bed_increment_ghosts(rc, dzc);
    parallel_rows(rc, 1, ny, [&](int j) {
        for (int i = 1; i <= nx; ++i) {
            if (dzc(i, j) == 0.0f) continue;
            hold_bed(held_bed(bed.eta(i, j), bed.eta_rest(i, j)) + dzc(i, j), bed.eta(i, j),
                     bed.eta_rest(i, j));
            bed.dz(i, j) += dzc(i, j);
        }
    });
}

}  // namespace alluvia
