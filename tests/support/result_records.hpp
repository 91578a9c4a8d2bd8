// Result files and grid files read back record by record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace alluvia::test {

// A result file read record by record in the order the pre/post-processor
// expects (layer 1 of every item; the test fails on any departure from that order).
struct ResultGrid {
    std::vector<double> x, y, zb, zs;  // node values, im × jm, i fastest
};
struct ResultOutput {
    double time = 0.0;
    ResultGrid grid;  // moving-grid mode only
    std::map<std::string, std::vector<double>> fields;
    std::vector<double> vx, vy;
};
struct ParsedResult {
    std::int32_t im = 0, jm = 0, km = 0, grid_mode = 0, iflag = 0;
    std::vector<std::string> names;
    ResultGrid grid;  // fixed-grid mode
    std::vector<ResultOutput> outputs;
};
// With `cut`, the bytes may end anywhere after the grid group (a run killed while
// writing): the output whose records are not all there is dropped.
ParsedResult parse_result(const std::vector<std::uint8_t>& bytes, bool cut = false);

// The bed-layer node coordinates of a grid file, im × jm, i fastest.
ResultGrid read_grid_nodes(const std::filesystem::path& file, std::int32_t& im, std::int32_t& jm);

}  // namespace alluvia::test
