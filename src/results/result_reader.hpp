// Reading a result file back: the inverse of the writer in result_file.hpp.
//
// The reader streams the file one output step at a time. Values come back exactly
// as they were written: every layered array keeps all its km layers, node (i, j, k)
// of a layer block at (i−1) + (j−1)·im + (k−1)·im·jm (i, j, k counted from 1).
//
// A damaged or truncated file never throws from next_output: reading stops, the
// steps before the damaged one stay available, and `error` names the record
// (its number from 1, its byte offset, what it was expected to hold). A step is
// complete when the record after it is the next time record, or when the file
// ends after it with no fewer field groups than the step before (the first step:
// than the items of the conditions group).
//
// Nothing is sized from the header alone: every array is filled from a record that
// was read, and a record is never allocated beyond the bytes left in the file. The
// header's node counts are refused unless one grid record of them fits a 4-byte
// count. A caller sizing its own arrays from the header does so after next_output
// has handed out a step (then they are bounded by the file's length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "common/framed_record.hpp"

namespace alluvia {

struct ResultItem {
    std::string name;        // without trailing blanks
    std::int32_t dims = 0;   // 1 scalar, 2 vector
};

// One grid group: X, Y, Z with km layers each; cell codes (im−1)·(jm−1)·(km−1)
// when the file's iflag is not 0, empty otherwise.
struct ResultGrid {
    std::vector<double> x, y, z;
    std::vector<std::int32_t> cell_code;
};

// One labelled field group: `components` blocks of im·jm·km values in file order
// (a two-dimensional vector holds u then v, each on both layers).
struct ResultField {
    std::string label;
    std::int32_t components = 0;
    std::vector<double> values;
};

struct ResultStep {
    double time = 0.0;                // s, as written by the time record
    bool has_grid = false;            // moving-grid mode: the grid of this output
    ResultGrid grid;
    std::vector<ResultField> fields;  // in file order
};

// The conditions group, and in fixed-grid mode the one grid group.
struct ResultHeader {
    std::int32_t im = 0, jm = 0, km = 0, grid_mode = 0, iflag = 0;
    std::vector<ResultItem> items;
    bool has_grid = false;  // fixed-grid mode: true after a successful open
    ResultGrid grid;
};

struct RawRecord {
    std::size_t number = 0;   // from 1
    long offset = 0;          // byte offset of its leading count
    Payload payload;
};

struct ResultReader {
    std::FILE* file = nullptr;
    std::string path;
    long file_size = 0;
    ResultHeader header;
    std::size_t records_read = 0;
    std::size_t steps_read = 0;   // complete output steps handed out so far
    std::size_t last_group_count = 0;  // field groups of the last step handed out
    std::deque<RawRecord> pending;  // records read ahead and not yet used
    std::string error;            // empty while the file reads cleanly
    bool at_end = false;
    ~ResultReader();
};

// Opens the file and reads the conditions group (and the fixed grid). Ends the run
// (FatalError) when the file cannot be opened or its header is not readable, with
// the record named in the message.
void open_result(ResultReader& r, const std::string& path);

// Reads the next output step into `step`. False at the clean end of the file or
// when the step is damaged or cut short (then `error` is set and the step is not
// handed out).
bool next_output(ResultReader& r, ResultStep& step);

// Reads the whole file: every complete step, in order. Returns the error text
// ("" when the file was read to its clean end).
std::string read_all_outputs(ResultReader& r, std::vector<ResultStep>& steps);

// Node count of one layer, and the number of values of one layered block.
inline std::size_t layer_size(const ResultHeader& h) {
    return static_cast<std::size_t>(h.im) * static_cast<std::size_t>(h.jm);
}
inline std::size_t block_size(const ResultHeader& h) {
    return layer_size(h) * static_cast<std::size_t>(h.km);
}

// Component c (from 0) of layer k (from 1) of a field: im·jm values.
inline const double* field_layer(const ResultHeader& h, const ResultField& f, int c, int k) {
    return f.values.data() + static_cast<std::size_t>(c) * block_size(h) +
           static_cast<std::size_t>(k - 1) * layer_size(h);
}

// The grid in force for a step: its own in moving-grid mode, the fixed one otherwise.
inline const ResultGrid& step_grid(const ResultHeader& h, const ResultStep& s) {
    return s.has_grid ? s.grid : h.grid;
}

// The field group of a step with this label, or nullptr.
const ResultField* find_field(const ResultStep& s, const std::string& label);

}  // namespace alluvia
