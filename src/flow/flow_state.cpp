// Copies between time levels and conversions from staggered faces to cell centres.
#include "flow/flow_state.hpp"

#include "common/grid_index.hpp"
#include "common/parallel.hpp"
#include "common/wet_dry.hpp"

namespace alluvia {

FaceVelocity face_velocity(FaceAxis a, FlowState& flow) {
    if (a == FaceAxis::xi) return {a, flow.uxi_new, flow.gux, flow.guy, flow.uxi};
    return {a, flow.veta_new, flow.gvx, flow.gvy, flow.veta};
}

void copy_faces(const RunConditions& rc, FaceAxis a, const GridField& src, GridField& dst) {
    // Bank faces j = 0 and j = ny carry no flow and are left as they are.
    const bool xi = a == FaceAxis::xi;
    const IndexRange cols = xi ? node_columns(rc.nx) : cell_columns(rc.nx);
    const IndexRange rows = xi ? cell_rows(rc.ny) : inner_v_rows(rc.ny);
    for (int j = rows.first; j <= rows.last; ++j)
        for (int i = cols.first; i <= cols.last; ++i) dst(i, j) = src(i, j);
}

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
            ucr[i] = wet ? (ur[i - 1] + ur[i]) * 0.5f : 0.0f;
            vcr[i] = wet ? (vs[i] + vr[i]) * 0.5f : 0.0f;
        }
    });
}

ALLUVIA_MULTIVERSION
void cell_cartesian_velocity(const RunConditions& rc, const Geometry& geo, const GridField& uc,
                             const GridField& vc, GridField& ux, GridField& uy) {
    const int nx = rc.nx;
    // Inverse of U = ξ_x·ux + ξ_y·uy, V = η_x·ux + η_y·uy.
    parallel_rows(rc, 1, rc.ny, [&](int j) {
        const real *ucr = &uc(0, j), *vcr = &vc(0, j), *sj = &geo.sj(0, j), *ety = &geo.et_y(0, j),
                    *xiy = &geo.xi_y(0, j), *xix = &geo.xi_x(0, j), *etx = &geo.et_x(0, j);
        real *uxr = &ux(0, j), *uyr = &uy(0, j);
#pragma omp simd
        for (int i = 1; i <= nx; ++i) {
            const real u = ucr[i], v = vcr[i];
            uxr[i] = (ety[i] * u - xiy[i] * v) / sj[i];
            uyr[i] = (xix[i] * v - etx[i] * u) / sj[i];
        }
    });
}

}  // namespace alluvia
