// Copies between time levels and conversions from staggered faces to cell centres.
#include "flow/flow_state.hpp"

namespace alluvia {

void copy_u_faces(const RunConditions& rc, const GridField& src, GridField& dst) {
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 0; i <= rc.nx; ++i) dst(i, j) = src(i, j);
}

void copy_v_faces(const RunConditions& rc, const GridField& src, GridField& dst) {
    // Bank faces j = 0 and j = ny carry no flow and are left as they are.
    for (int j = 1; j <= rc.ny - 1; ++j)
        for (int i = 1; i <= rc.nx; ++i) dst(i, j) = src(i, j);
}

void face_to_cell_velocity(const RunConditions& rc, const GridField& u, const GridField& v,
                           GridField& uc, GridField& vc, const GridField& depth) {
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i) {
            if (depth(i, j) > rc.hmin) {
                uc(i, j) = (u(i - 1, j) + u(i, j)) * 0.5f;
                vc(i, j) = (v(i, j - 1) + v(i, j)) * 0.5f;
            } else {
                uc(i, j) = 0.0f;
                vc(i, j) = 0.0f;
            }
        }
}

void cell_cartesian_velocity(const RunConditions& rc, const Geometry& geo, const GridField& uc,
                             const GridField& vc, GridField& ux, GridField& uy) {
    // Inverse of U = ξ_x·ux + ξ_y·uy, V = η_x·ux + η_y·uy.
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i) {
            const float u = uc(i, j), v = vc(i, j), sj = geo.sj(i, j);
            ux(i, j) = (geo.et_y(i, j) * u - geo.xi_y(i, j) * v) / sj;
            uy(i, j) = (geo.xi_x(i, j) * v - geo.et_x(i, j) * u) / sj;
        }
}

}  // namespace alluvia
