// Hydrograph table and the boundary water levels of every row.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/run_conditions.hpp"
#include "grid/channel_analysis.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"

namespace alluvia {

inline constexpr int kHydrographRows = 501;

struct Hydrograph {
    std::array<real, kHydrographRows> hyd_t{};      // s from the first row
    std::array<real, kHydrographRows> hyd_q{};      // m³/s
    std::array<real, kHydrographRows> hyd_hup{};    // upstream level, m
    std::array<real, kHydrographRows> hyd_hdown{};  // downstream level, m
    std::int32_t nq = -1;                            // index of the last row
};

// Reads the hydrograph file (hours, discharge[, downstream level]) into `hyd`; the
// downstream levels are stored measured from the vertical datum z0.
void read_hydrograph(std::string_view file_name, std::int32_t j_wl, Hydrograph& hyd,
                     double z0 = 0.0);

// Fills hyd_hup and (j_wl 0 or 1) hyd_hdown, may replace `slope`, writes "tqh.d"
// with the levels as absolute elevations (datum z0 added back).
void boundary_levels(Hydrograph& hyd, real& slope, const RunConditions& rc,
                     const GridFields& grid, const Geometry& geo, const Channel& ch,
                     const GridField& eta, double z0 = 0.0);

// Linear interpolation of column `col` at time t (row 0 for t ≤ 0, row nq past the end).
real interpolate_hydrograph(const Hydrograph& hyd, const std::array<real, kHydrographRows>& col,
                             double t);

}  // namespace alluvia
