// The boundary-fitted grid of a surveyed channel: from two bank lines (and a
// centreline), or from surveyed cross-sections. Node (i, j), i = 0..nx downstream,
// j = 0..ny from the right bank to the left bank (looking downstream), as in the
// grid file; coordinates in the CRS of the inputs, in 8-byte reals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grid/survey.hpp"

namespace alluvia::grid_tool {

using survey::Xy;

struct ChannelGrid {
    int nx = 0, ny = 0;
    std::vector<double> x, y, zb;  // (nx+1)·(ny+1), i fastest
    std::size_t at(int i, int j) const { return static_cast<std::size_t>(i) + static_cast<std::size_t>(nx + 1) * j; }
    std::vector<Xy> nodes() const;
    std::vector<Xy> cell_centres() const;  // nx·ny, i fastest: the mean of the four corners
};

// Sections along the normals of the centreline (the mid-line of the banks when
// `centre` is null), evenly spaced along it, bank nodes where the normals meet the
// banks, nodes evenly spaced across; then `smooth` passes of the solver's grid
// regeneration (resampling, untangling, evening out of the bank nodes), after
// which the bank nodes are put back onto the bank lines. Banks that cross, a left
// bank on the right, or a grid that folds end the run naming the input.
ChannelGrid grid_from_banks(const survey::Line& left, const survey::Line& right,
                            const survey::Line* centre, int nx, int ny, int smooth);

// Node lines on every surveyed section and between them (the cells along shared out
// by the distance between sections), nodes at equal fractions of each section's
// length across; between sections positions and beds are interpolated along the
// channel at the same relative position across. Fewer than 2 sections, sections
// out of order or crossing end the run naming the file and the sections.
ChannelGrid grid_from_sections(const std::vector<survey::Section>& sections, const std::string& input,
                               int nx, int ny);

// Node beds of a grid from surveyed sections: each section is placed at its
// distance along the centre row, and a node takes the bed of the sections before
// and after it at its relative position across (the end sections beyond them).
void bed_from_sections(const std::vector<survey::Section>& sections, const std::string& input,
                       ChannelGrid& g);

// Every cell has a positive area (corners counter-clockwise: downstream, then to
// the left); otherwise the run ends naming the first cell that does not.
void check_cells(const ChannelGrid& g, const std::string& inputs);

}  // namespace alluvia::grid_tool
