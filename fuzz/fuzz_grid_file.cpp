// Fuzz target: the grid file reader and the set-up checks its values go through
// (datum, grid fields, cell areas, cell classes).
#include <memory>

#include "common/run_conditions.hpp"
#include "fuzz_input.hpp"
#include "grid/cell_area.hpp"
#include "grid/cell_classes.hpp"
#include "grid/datum.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_file.hpp"
#include "sediment/bed.hpp"

using namespace alluvia;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = fuzz::write_input("grid.dat", data, size);
    static const auto grid = std::make_unique<GridFields>();
    static const auto bed = std::make_unique<Bed>();
    fuzz::refused([&] {
        const GridFileData g = input_coordinates(file, 0.01);
        RunConditions rc;
        load_grid_fields(g, grid_datum(g), rc, *grid, bed->zb, bed->zb0);
        check_cell_areas(rc, *grid);
        classify_cells(rc, *grid);
    });
    return 0;
}
