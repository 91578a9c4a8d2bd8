// Grid file reader: framed records (header, coordinates in two layers, optional
// cell codes).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace alluvia {

// Grid as read from the file; node (i, j), i = 1..im, j = 1..jm, is element
// (i−1) + (j−1)·im of the node arrays; cell (i, j) is (i−1) + (j−1)·(im−1).
struct GridFileData {
    std::int32_t im = 0, jm = 0, iflag = 0;
    std::vector<double> x, y, zb, zs;
    std::vector<std::int32_t> cell_code;
};

// Reads and checks the grid file; raises zs to zb + min_depth where the depth is
// below min_depth.
GridFileData input_coordinates(std::string_view file_name, double min_depth);

}  // namespace alluvia
