// Edits of a generated case's files: grid nodes and condition lines.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "support/files.hpp"

namespace alluvia::test {

// Rewrites the nodes of a grid file: f(i, j, x, y, bed, surface) for every node,
// i = 0..im−1, j = 0..jm−1.
void edit_grid_nodes(const std::filesystem::path& file,
                     const std::function<void(int, int, double&, double&, double&, double&)>& f);
// Moves every node of a grid file by (dx, dy) and its beds and surfaces by dz,
// leaving no-data beds (999 or more) as they are.
void shift_grid_file(const std::filesystem::path& file, double dx, double dy, double dz);

// Replaces the first line of `label` in dir/case.cnd by `line` (removes it when
// `line` is empty); fails the test when the label is not there.
void set_condition_line(const ScratchDir& dir, const std::string& label, const std::string& line);

}  // namespace alluvia::test
