// Everything a run holds: the conditions and every field, allocated once before
// the set-up and kept for the whole run (nothing is allocated in the time loop).
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "banks/grid_motion.hpp"
#include "common/run_conditions.hpp"
#include "driver/output_lock.hpp"
#include "driver/volume_budget.hpp"
#include "flow/flow_state.hpp"
#include "grid/channel_analysis.hpp"
#include "grid/datum.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_file.hpp"
#include "grid/grid_metrics.hpp"
#include "initial/hydrograph.hpp"
#include "results/netcdf_output.hpp"
#include "results/node_fields.hpp"
#include "results/result_file.hpp"
#include "sediment/bed.hpp"
#include "sediment/sediment_state.hpp"
#include "turbulence/turbulence_state.hpp"

namespace alluvia {

struct Model {
    RunConditions rc;
    Datum datum;  // origin and vertical datum; only the inputs and outputs use it
    GridFields grid;
    Geometry geo;
    Channel channel;
    Bed bed;
    GridMotion motion;
    FlowState flow;
    Turbulence turb;
    Sediment sed;
    FlowWork work;
    NodeFields nodes;
    Hydrograph hyd;
    VolumeBudget budget;
    // water_volume of flow.h as the last step left it, on the grid it left: the
    // next step starts from it instead of summing the same cells again. Empty
    // until a step has run (a new run, a restart).
    std::optional<double> water_now;
};

// The items written to the result file at every output, in this order; the
// first is the vector item.
inline constexpr int kOutputItems = 8;
inline const char* const kOutputLabels[kOutputItems] = {
    "Velocity Vector",   "Velocity",   "Water Depth", "Water Surface Elevation", "Bed Elevation",
    "Deviation of Bed Elevation", "Discharge", "Vorticity"};
inline constexpr int kOutputDims[kOutputItems] = {2, 1, 1, 1, 1, 1, 1, 1};

// Files open from the set-up to the end of the run; closed on every way out.
struct RunFiles {
    OutputLocks locks;  // held from before the outputs are opened to the end of the run
    std::FILE* snapshot = nullptr;
    std::FILE* metrics = nullptr;  // "metrics.d" from its opening until write_metrics takes it
    ResultFile result;
    // The reader's arrays. At the outputs x and y carry the field groups, all four node
    // arrays and the cell codes a moving grid's grid group; a fixed grid's set-up
    // releases zb, zs and the cell codes once its grid group is written.
    GridFileData grid_file;
    NetcdfOutput netcdf;  // open only when the run writes one

    RunFiles() = default;
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;
    ~RunFiles();
};

}  // namespace alluvia
