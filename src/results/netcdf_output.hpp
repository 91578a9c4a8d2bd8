// The research output: a CF-1.8 NetCDF-4 file of the node items of the result file
// and the cell fields of shear, bedload, suspension and turbulence, one record per
// output time and one at time 0, flushed after every record.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/field.hpp"
#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"
#include "grid/datum.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"
#include "results/node_fields.hpp"
#include "sediment/bed.hpp"
#include "sediment/sediment_state.hpp"
#include "turbulence/turbulence_state.hpp"

namespace alluvia {

// Density of water in the bed shear stress τ = ρ u*², kg/m³.
inline constexpr float kWaterDensity = 1000.0f;

// A field of the file: its variable and what fills it.
struct NetcdfField {
    int var = -1;
    int source = 0;  // which field (netcdf_output.cpp)
    bool node = false;
};

struct NetcdfOutput {
    int ncid = -1;
    std::string path;  // for messages
    int var_time = -1, var_x = -1, var_y = -1;
    std::size_t record = 0;  // the next record
    bool moving = false;     // node coordinates per record (moving grid)
    int im = 0, jm = 0, nx = 0, ny = 0;
    std::vector<NetcdfField> fields;
    std::vector<float> buffer;    // one record of one field, made at set-up
    std::vector<double> coords;   // node x or y of one record
    std::vector<double> grid_x, grid_y;  // a fixed grid's nodes as the grid file gives them
    // Node values of the record at time 0, apart from the run's own node fields.
    NodeFields nodes0;
    GridField zb0;

    NetcdfOutput() = default;
    NetcdfOutput(const NetcdfOutput&) = delete;
    NetcdfOutput& operator=(const NetcdfOutput&) = delete;
    ~NetcdfOutput();
};

// Creates the file from the grid file's coordinates `input` (or, continuing a run, opens it and continues at record
// `first_record`) and defines every field the run computes. `crs_wkt` is the grid's
// coordinate reference system ("" when it has none); `history` names the program.
void open_netcdf(NetcdfOutput& nc, const std::string& path, const RunConditions& rc,
                 const GridFileData& input, const std::string& crs_wkt, const std::string& history,
                 bool continue_file, std::size_t first_record);

// The run's state a record is made of (a group of references, passed by value;
// each member has its own type, so that no two can change places).
struct NetcdfState {
    const GridFields& grid;
    const Geometry& geo;
    const Bed& bed;
    const FlowState& flow;
    const Turbulence& turb;
    const Sediment& sed;
};

// One record: the node fields (as the result file has them: nf and bed.zb at an
// output) and the cell fields of the present state, then a flush.
void write_netcdf(NetcdfOutput& nc, double time, const RunConditions& rc, const Datum& datum,
                  NetcdfState state, const NodeFields& nf);

// The record at time 0: node fields computed into the writer's own fields, so that
// the run's fields are not touched. work.w1, work.w2 are scratch.
void write_netcdf_start(NetcdfOutput& nc, const RunConditions& rc, const Datum& datum,
                        NetcdfState state, FlowWork& work);

void close_netcdf(NetcdfOutput& nc);

// Records of a run continued after step `istep` (time 0 and every output before).
std::size_t netcdf_records_before(std::int32_t istep, const RunConditions& rc);

}  // namespace alluvia
