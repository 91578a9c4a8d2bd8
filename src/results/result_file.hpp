// Result file for the pre/post-processor: framed records in an enforced order.
//
//   grid_mode 0: conditions, grid, then per output a time record and field groups
//   grid_mode 1: conditions, then per output a time record, a grid group and field groups
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/framed_record.hpp"

namespace alluvia {

// Writer state: the open file, the grid mode and the last completed operation.
struct ResultFile {
    std::FILE* file = nullptr;
    std::string name;            // as opened, for messages
    std::int32_t grid_mode = 0;
    std::string last_operation;  // empty before open_output
    Payload scratch;             // the small records (conditions, labels, times), reused;
                                 // the field records go out from the caller's arrays
};

// Every writing operation checks the order first, then that a file is open; it
// writes its group, flushes the file and records its own name. A failing write
// ends the run.
// Node fields are im × jm doubles, node (i, j) at (i−1) + (j−1)·im; cell fields
// (im−1) × (jm−1) integers.
// What open_output does with an existing file of that name: replace it (a new run),
// or keep it and write over it from its start (a run continued from a checkpoint,
// which rewrites the same opening groups and then cuts the file back to its length
// at the checkpoint).
enum class ExistingFile { replace, keep };
void open_output(ResultFile& rf, std::string_view file_name, std::int32_t grid_mode,
                 ExistingFile existing = ExistingFile::replace);
void output_cond2d(ResultFile& rf, std::int32_t im, std::int32_t jm, std::int32_t iflag,
                   std::int32_t n, const std::vector<std::string>& names,
                   const std::vector<std::int32_t>& dims);
void output_grid2d(ResultFile& rf, std::int32_t im, std::int32_t jm, const double* x,
                   const double* y, const double* zb, const double* zs, std::int32_t iflag,
                   const std::int32_t* cell_code);
void output_time(ResultFile& rf, double t);
void output_vec2d(ResultFile& rf, std::string_view label, std::int32_t im, std::int32_t jm,
                  const double* u, const double* v);
void output_scl2d(ResultFile& rf, std::string_view label, std::int32_t im, std::int32_t jm,
                  const double* f);
void close_output(ResultFile& rf);

// Layered twins: fields im × jm × km (k slowest), cell codes (im−1) × (jm−1) × (km−1).
void output_cond3d(ResultFile& rf, std::int32_t im, std::int32_t jm, std::int32_t km,
                   std::int32_t iflag, std::int32_t n, const std::vector<std::string>& names,
                   const std::vector<std::int32_t>& dims);
void output_grid3d(ResultFile& rf, std::int32_t im, std::int32_t jm, std::int32_t km,
                   const double* x, const double* y, const double* z, std::int32_t iflag,
                   const std::int32_t* cell_code);
void output_vec3d(ResultFile& rf, std::string_view label, std::int32_t im, std::int32_t jm,
                  std::int32_t km, const double* u, const double* v, const double* w);
void output_scl3d(ResultFile& rf, std::string_view label, std::int32_t im, std::int32_t jm,
                  std::int32_t km, const double* f);

}  // namespace alluvia
