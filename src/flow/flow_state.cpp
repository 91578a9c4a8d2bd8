// Copies between time levels and conversions from staggered faces to cell centres.
#include "flow/flow_state.hpp"

#include "common/grid_index.hpp"
#include "common/parallel.hpp"
#include "common/simd_blocks.hpp"
#include "common/wet_dry.hpp"

namespace alluvia {

// Hands the start of a step over to the next one: new face velocities are copied onto the
// start-of-step fields, and cell-centre velocities are rebuilt from the same new values. Cell
// values come in two stages, first the mean of the two opposite faces, zero in a dry cell, then
// the inverse metric transform to Cartesian components. The stages exist as separate whole-grid
// passes and fused in one row routine, and both forms share the same inline formulas. The returned
// FaceVelocity holds references into the flow state, so writing through it changes that state,
// which must outlive it.
FaceVelocity face_velocity(FaceAxis a, FlowState& flow) {
    if (a == FaceAxis::xi) return {a, flow.uxi_new, flow.gux, flow.guy, flow.uxi};
    return {a, flow.veta_new, flow.gvx, flow.gvy, flow.veta};
}

void copy_face_row(const RunConditions& rc, FaceAxis a, const GridField& src, GridField& dst,
                   int j) {
    // Bank faces j = 0 and j = ny carry no flow and are left as they are.
    const bool xi = a == FaceAxis::xi;
    const IndexRange cols = xi ? node_columns(rc.nx) : cell_columns(rc.nx);
    const IndexRange rows = xi ? cell_rows(rc.ny) : inner_v_rows(rc.ny);
    // Lets callers pass any row from 0 to ny for either axis: row 0 copies nothing, and row ny
    // copies u-faces but no v-faces.
    if (j < rows.first || j > rows.last) return;
    for (int i = cols.first; i <= cols.last; ++i) dst(i, j) = src(i, j);
}

void copy_faces(const RunConditions& rc, FaceAxis a, const GridField& src, GridField& dst) {
    parallel_rows(rc, 0, rc.ny, [&](int j) { copy_face_row(rc, a, src, dst, j); });
}

namespace {

// Mean of the two faces of a wet cell, 0 in a dry one.
inline real cell_mean(real a, real b, bool wet) { return wet ? (a + b) * 0.5f : 0.0f; }

// Inverse of U = ξ_x·ux + ξ_y·uy, V = η_x·ux + η_y·uy.
inline real cartesian_x(real u, real v, real ety, real xiy, real sj) { return (ety * u - xiy * v) / sj; }
// Both inverses hold only if sj is the determinant ξ_x·η_y − ξ_y·η_x and not zero. With ξ_x = 2,
// ξ_y = 1, η_x = 0, η_y = 4, sj is 8; ux = 3, uy = 5 give U = 11, V = 20, and back (44 − 20)/8 = 3
// and 40/8 = 5.
inline real cartesian_y(real u, real v, real xix, real etx, real sj) { return (xix * v - etx * u) / sj; }

}  // namespace

// The outputs must be other fields than u and v, because cell i still needs face i − 1 and row j
// needs v-face row j − 1.
ALLUVIA_MULTIVERSION
void face_to_cell_velocity(const RunConditions& rc, const GridField& u, const GridField& v,
                           GridField& uc, GridField& vc, const GridField& depth) {
    const int nx = rc.nx;
    const WetDry wd(rc);
    parallel_rows(rc, 1, rc.ny, [&](int j) {
        const real *ur = &u(0, j), *vr = &v(0, j), *vs = &v(0, j - 1), *d = &depth(0, j);
        real *ucr = &uc(0, j), *vcr = &vc(0, j);
#pragma omp simd
        for (int i = 1; i <= nx; ++i) {
            const bool wet = wd.is_wet(d[i]);
            ucr[i] = cell_mean(ur[i - 1], ur[i], wet);
            vcr[i] = cell_mean(vs[i], vr[i], wet);
        }
    });
}

ALLUVIA_MULTIVERSION
void cell_cartesian_velocity(const RunConditions& rc, const Geometry& geo, const GridField& uc,
                             const GridField& vc, GridField& ux, GridField& uy) {
    const int nx = rc.nx;
    parallel_rows(rc, 1, rc.ny, [&](int j) {
        const real *ucr = &uc(0, j), *vcr = &vc(0, j), *sj = &geo.sj(0, j), *ety = &geo.et_y(0, j),
                    *xiy = &geo.xi_y(0, j), *xix = &geo.xi_x(0, j), *etx = &geo.et_x(0, j);
        real *uxr = &ux(0, j), *uyr = &uy(0, j);
#pragma omp simd
        for (int i = 1; i <= nx; ++i) {
            const real u = ucr[i], v = vcr[i];
            uxr[i] = cartesian_x(u, v, ety[i], xiy[i], sj[i]);
            uyr[i] = cartesian_y(u, v, xix[i], etx[i], sj[i]);
        }
    });
}

// Reads row j − 1 of veta_new but writes only row j of the cell fields, so rows can run in any
// order or at once.
ALLUVIA_MULTIVERSION
void cell_velocities_row(const RunConditions& rc, const Geometry& geo, FlowState& f, int j) {
    const int nx = rc.nx;
    const WetDry wd(rc);
    const real *ur = &f.uxi_new(0, j), *vr = &f.veta_new(0, j), *vs = &f.veta_new(0, j - 1),
                *d = &f.h(0, j);
    const real *sj = &geo.sj(0, j), *ety = &geo.et_y(0, j), *xiy = &geo.xi_y(0, j),
                *xix = &geo.xi_x(0, j), *etx = &geo.et_x(0, j);
    real *ucr = &f.uxi_c(0, j), *vcr = &f.veta_c(0, j), *uxr = &f.ux_c(0, j), *uyr = &f.uy_c(0, j);
    for_each_in_blocks(1, nx, [&](int i, bool) ALLUVIA_INLINE_LAMBDA {
        const bool wet = wd.is_wet(d[i]);
        const real u = cell_mean(ur[i - 1], ur[i], wet), v = cell_mean(vs[i], vr[i], wet);
        ucr[i] = u;
        vcr[i] = v;
        uxr[i] = cartesian_x(u, v, ety[i], xiy[i], sj[i]);
        uyr[i] = cartesian_y(u, v, xix[i], etx[i], sj[i]);
    });
}

void start_next_step_row(const RunConditions& rc, const Geometry& geo, FlowState& f, int j) {
    // The copies write the start-of-step fields, which the conversions do not read.
    copy_face_row(rc, FaceAxis::xi, f.uxi_new, f.uxi, j);
    copy_face_row(rc, FaceAxis::eta, f.veta_new, f.veta, j);
    cell_velocities_row(rc, geo, f, j);
}

}  // namespace alluvia
