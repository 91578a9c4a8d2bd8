/*
 * Builds rectangular grids in memory for tests. make_rect_grid takes its sizes from
 * grid_conditions, lays out node coordinates and a bed sloping along x, and calls
 * face_friction_factors last, once coordinates and roughness are in place.
 */
#include "support/small_grid.hpp"

#include "grid/cell_classes.hpp"

namespace alluvia::test {

RunConditions grid_conditions(int nx, int ny, int jrep) {
    RunConditions rc;
    rc.nx = nx;
    rc.ny = ny;
    // Nodes outnumber intervals by one each way.
    rc.im = nx + 1;
    rc.jm = ny + 1;
    rc.dxi = 1.0f / static_cast<float>(nx);
    rc.deta = 1.0f / static_cast<float>(ny);
    // Integer division: ny = 5 gives jc = 2.
    rc.jc = ny / 2;
    rc.jrep = jrep;
    return rc;
}

SmallGrid make_rect_grid(int nx, int ny, float dx, float dy, float slope, float z_up, float n,
                         int jrep) {
    SmallGrid s;
    s.rc = grid_conditions(nx, ny, jrep);
    GridFields& g = *s.grid;
    Bed& bed = *s.bed;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            g.x(i, j) = static_cast<float>(i) * dx;
            g.y(i, j) = static_cast<float>(j) * dy;
            bed.zb(i, j) = z_up - slope * g.x(i, j);
            bed.zb0(i, j) = bed.zb(i, j);
        }
    g.manning.fill(n);
    g.manning_u.fill(n);
    g.manning_v.fill(n);
    face_friction_factors(s.rc, g);
    return s;
}

}  // namespace alluvia::test
