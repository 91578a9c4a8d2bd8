// Small in-memory rectangular grids for the kernel tests.
#pragma once

#include <memory>

#include "common/run_conditions.hpp"
#include "grid/grid_fields.hpp"
#include "sediment/bed.hpp"

namespace alluvia::test {

// A rectangular grid of nx × ny intervals with spacing dx along x and dy along y,
// node bed falling with `slope` along x (bed.zb = bed.zb0 = z_up − slope·x), no obstacles, manning = n.
// rc gets nx, ny, dxi, deta, jc, im, jm and the given jrep.
struct SmallGrid {
    RunConditions rc;
    std::unique_ptr<GridFields> grid = std::make_unique<GridFields>();
    std::unique_ptr<Bed> bed = std::make_unique<Bed>();  // zb, zb0 set; eta etc. left zero
};
// Grid sizes of an nx × ny interval grid: nx, ny, im, jm, dxi, deta, jc, jrep.
RunConditions grid_conditions(int nx, int ny, int jrep = 0);
SmallGrid make_rect_grid(int nx, int ny, float dx, float dy, float slope = 0.0f,
                         float z_up = 0.0f, float n = 0.03f, int jrep = 0);

}  // namespace alluvia::test
