// Grid fields copied from the grid file, obstacle / fixed-bed classes from the
// cell codes, and the Manning roughness of cells and faces.
#include "grid/cell_classes.hpp"

#include <string>

#include "common/fatal.hpp"
#include "common/field.hpp"

namespace alluvia {

namespace {

// Roughness class of a cell code.
enum class Rough { grain, fixed, low, high, keep };

struct CodeClass {
    int obst;
    int fixbed;
    Rough rough;
};

// Cell-code table: 0 plain bed, 1 obstacle, 2 non-erodible, 3 low vegetation,
// 4..7 high vegetation on fixed bed, 8..10 plain, 11..13 low vegetation on fixed bed.
CodeClass code_class(int code) {
    switch (code) {
        case 0: return {0, 0, Rough::grain};
        case 1: return {1, 1, Rough::fixed};
        case 2: return {0, 1, Rough::fixed};
        case 3: return {0, 0, Rough::low};
        case 4: case 5: case 6: case 7: return {0, 1, Rough::high};
        case 8: case 9: case 10: return {0, 0, Rough::grain};
        case 11: case 12: case 13: return {0, 1, Rough::low};
        // An unlisted code acts as an erodible water cell; its roughness stays at what
        // assign_roughness filled in beforehand, rc.sn_g.
        default: return {0, 0, Rough::keep};
    }
}

}  // namespace

// Checks everything before writing, so a refused grid leaves rc and the fields untouched. The file
// arrays are flat with i running fastest; nodes land at indices from 0, cells at indices from 1,
// so cell (i, j) lies between node lines i − 1 and i.
void load_grid_fields(const GridFileData& file, const Datum& datum, RunConditions& rc,
                      GridFields& grid, GridField& zb, GridField& zb0) {
    const int im = file.im, jm = file.jm;
    if (im < 2 || jm < 2 || im > zb.ni - 1 || jm > zb.nj - 1)
        fatal("err: the grid does not fit the fields made for it. current im, jm = " +
              std::to_string(im) + ", " + std::to_string(jm));
    // Widened before multiplying, since the product of two 32-bit sizes could overflow.
    const auto nodes = static_cast<std::size_t>(im) * static_cast<std::size_t>(jm);
    const auto cells = static_cast<std::size_t>(im - 1) * static_cast<std::size_t>(jm - 1);
    if (file.x.size() < nodes || file.y.size() < nodes || file.zb.size() < nodes)
        fatal("err: grid node arrays are shorter than im x jm.");
    // A file without codes is accepted: every cell then gets code 0, plain bed.
    const bool has_codes = !file.cell_code.empty();
    if (has_codes && file.cell_code.size() < cells)
        fatal("err: grid cell codes are shorter than (im-1) x (jm-1).");

    rc.im = im;
    rc.jm = jm;
    rc.iflag = file.iflag;
    rc.nx = im - 1;
    rc.ny = jm - 1;
    for (int j = 1; j <= jm; ++j)
        for (int i = 1; i <= im; ++i) {
            // With im = 5, i = 3 and j = 2 give k = 2 + 1·5 = 7, stored at node (2, 1).
            const std::size_t k = static_cast<std::size_t>(i - 1) +
                                  static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(im);
            const double z = file.zb[k];
            grid.x(i - 1, j - 1) = datum.x_in(file.x[k]);
            grid.y(i - 1, j - 1) = datum.y_in(file.y[k]);
            // The marker is tested on the absolute value and must not be shifted: with z0 = 250 it
            // would turn into 749 and pass for a real bed in bed_analysis, which compares with
            // 999.
            zb(i - 1, j - 1) = z >= kNoBedElevation ? static_cast<real>(z) : datum.z_in(z);
            zb0(i - 1, j - 1) = zb(i - 1, j - 1);
        }
    for (int j = 1; j <= jm - 1; ++j)
        for (int i = 1; i <= im - 1; ++i) {
            // Cell rows are one shorter than node rows: with im = 5, i = 3 and j = 2 give k = 2 +
            // 1·4 = 6, stored at cell (3, 2).
            const std::size_t k = static_cast<std::size_t>(i - 1) +
                                  static_cast<std::size_t>(j - 1) *
                                      static_cast<std::size_t>(im - 1);
            grid.cell_code(i, j) = has_codes ? file.cell_code[k] : 0;
        }
}

void classify_cells(const RunConditions& rc, GridFields& grid) {
    const int nx = rc.nx, ny = rc.ny;
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            const CodeClass c = code_class(grid.cell_code(i, j));
            grid.obst(i, j) = c.obst;
            grid.fixbed(i, j) = c.fixbed;
        }
    // Cleared once up front because a node is shared by up to four cells: the loop below only sets
    // marks, so a plain cell cannot wipe out the mark of an obstacle beside it.
    grid.obst_node.fill(0);
    grid.any_obstacle = false;
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i)
            if (grid.cell_code(i, j) == 1) {
                grid.any_obstacle = true;
                grid.obst_node(i - 1, j - 1) = 1;
                grid.obst_node(i, j - 1) = 1;
                grid.obst_node(i - 1, j) = 1;
                grid.obst_node(i, j) = 1;
            }
}

// Works in three stages that depend on each other: cell values, then face values from the cells,
// then friction factors from the faces. Needs the cell codes in place when rc.j_drg is not 0.
void assign_roughness(const RunConditions& rc, GridFields& grid) {
    const int nx = rc.nx, ny = rc.ny;
    GridField& n = grid.manning;
    // Covers row 0 and column 0 as well, which the code table below never reaches, and is the
    // final value of all cells when rc.j_drg is 0.
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) n(i, j) = rc.sn_g;
    if (rc.j_drg != 0)
        for (int j = 1; j <= ny; ++j)
            for (int i = 1; i <= nx; ++i) switch (code_class(grid.cell_code(i, j)).rough) {
                    case Rough::grain: n(i, j) = rc.sn_g; break;
                    case Rough::fixed: n(i, j) = rc.sn_f; break;
                    case Rough::low: n(i, j) = rc.sn_l; break;
                    case Rough::high: n(i, j) = rc.sn_h; break;
                    case Rough::keep: break;
                }

    for (int j = 1; j <= ny; ++j) {
        // An end face has a cell on one side only and takes that cell's value whole; inner faces
        // take the mean of their two cells, so 0.02 and 0.04 give 0.03.
        grid.manning_u(0, j) = n(1, j);
        for (int i = 1; i <= nx - 1; ++i) grid.manning_u(i, j) = (n(i, j) + n(i + 1, j)) * 0.5f;
        grid.manning_u(nx, j) = n(nx, j);
    }
    for (int i = 1; i <= nx; ++i) {
        grid.manning_v(i, 0) = n(i, 1);
        for (int j = 1; j <= ny - 1; ++j) grid.manning_v(i, j) = (n(i, j) + n(i, j + 1)) * 0.5f;
        grid.manning_v(i, ny) = n(i, ny);
    }
    // Has to come last, as it reads both face arrays filled above.
    face_friction_factors(rc, grid);
}

// Squares the face coefficient, so the factor follows the square of the mean n, not the mean of
// the squares: n = 0.03 with g = 9.81 gives about 0.0088. Runs over the full stored extent of
// friction_u rather than rc.nx and rc.ny, so the four face arrays must share one shape. Must be
// called again whenever manning_u or manning_v changes.
void face_friction_factors(const RunConditions& rc, GridFields& grid) {
    for (int j = 0; j < grid.friction_u.nj; ++j)
        for (int i = 0; i < grid.friction_u.ni; ++i) {
            const real nu = grid.manning_u(i, j), nv = grid.manning_v(i, j);
            grid.friction_u(i, j) = rc.g * (nu * nu);
            grid.friction_v(i, j) = rc.g * (nv * nv);
        }
}

}  // namespace alluvia
