#include "results/result_file.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <span>

#include "common/fatal.hpp"
#include "common/padded_text.hpp"

namespace alluvia {

namespace {

constexpr std::string_view kOpen = "open_output";
constexpr std::string_view kCond2d = "output_cond2d";
constexpr std::string_view kCond3d = "output_cond3d";
constexpr std::string_view kGrid2d = "output_grid2d";
constexpr std::string_view kGrid3d = "output_grid3d";
constexpr std::string_view kTime = "output_time";
constexpr std::string_view kVec2d = "output_vec2d";
constexpr std::string_view kScl2d = "output_scl2d";
constexpr std::string_view kVec3d = "output_vec3d";
constexpr std::string_view kScl3d = "output_scl3d";
constexpr std::string_view kClose = "close_output";

bool one_of(std::string_view last, std::initializer_list<std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), last) != allowed.end();
}

// Whether `op` may follow `last` in the given grid mode. Mode 0 writes the grid
// once after the conditions; mode 1 writes it after every time record. An output
// step never ends without a field group.
bool order_allows(std::string_view op, std::int32_t mode, std::string_view last) {
    const bool fixed = mode == 0;
    if (op == kCond2d || op == kCond3d) return last == kOpen;
    if (op == kGrid2d) return last == (fixed ? kCond2d : kTime);
    if (op == kGrid3d) return last == (fixed ? kCond3d : kTime);
    if (op == kTime) {
        return fixed ? one_of(last, {kGrid2d, kVec2d, kScl2d, kGrid3d, kVec3d, kScl3d})
                     : one_of(last, {kCond2d, kVec2d, kScl2d, kCond3d, kVec3d, kScl3d});
    }
    if (op == kVec2d || op == kScl2d) return one_of(last, {fixed ? kTime : kGrid2d, kVec2d, kScl2d});
    if (op == kVec3d || op == kScl3d) return one_of(last, {fixed ? kTime : kGrid3d, kVec3d, kScl3d});
    return false;
}

// Order check, then open-file check; nothing is written when either fails.
void begin(const ResultFile& rf, std::string_view op) {
    if (!order_allows(op, rf.grid_mode, rf.last_operation))
        fatal("error: writing order for output file is wrong.",
              "result file " + rf.name + ": " + std::string(op) + " after " + rf.last_operation);
    if (!rf.file) fatal("error: output file is not opened.");
}

[[noreturn]] void write_failed(const ResultFile& rf) {
    const int error = errno;
    fatal("error: writing the output file failed.",
          rf.name + (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
}

void write(ResultFile& rf, const Payload& p) {
    if (!write_record(rf.file, p)) write_failed(rf);
}

// Bytes of the caller's array that make one piece of a record's payload.
struct Block {
    const void* data;
    std::size_t bytes;
};

// One framed record whose payload is the given blocks in order, written straight
// from the caller's arrays: the bytes of one assembled payload without a copy of it
// (the arrays hold little-endian values, as the build machines do).
void write_blocks(ResultFile& rf, std::span<const Block> blocks) {
    static_assert(std::endian::native == std::endian::little,
                  "the arrays go to the file as they lie in memory");
    std::size_t n = 0;
    for (const Block& b : blocks) n += b.bytes;
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) write_failed(rf);
    const auto count = static_cast<std::int32_t>(n);
    bool ok = std::fwrite(&count, sizeof count, 1, rf.file) == 1;
    for (const Block& b : blocks)
        ok = ok && (b.bytes == 0 || std::fwrite(b.data, 1, b.bytes, rf.file) == b.bytes);
    if (!ok || std::fwrite(&count, sizeof count, 1, rf.file) != 1) write_failed(rf);
}

// Flushed after every group so that each completed group is on disk.
void finish(ResultFile& rf, std::string_view op) {
    if (std::fflush(rf.file) != 0 || std::ferror(rf.file)) write_failed(rf);
    rf.last_operation = op;
}

std::size_t count(std::int32_t n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

void check_sizes(std::int32_t im, std::int32_t jm, std::int32_t km) {
    if (im < 1 || jm < 1 || km < 1) fatal("error: output field sizes must be positive.");
}

// cond-1 .. cond-(n+2): sizes and modes, the item count, then each item's name
// without trailing blanks followed by its number of components.
void write_cond(ResultFile& rf, std::int32_t im, std::int32_t jm, std::int32_t km,
                std::int32_t iflag, std::int32_t n, const std::vector<std::string>& names,
                const std::vector<std::int32_t>& dims) {
    if (n < 0 || names.size() < count(n) || dims.size() < count(n))
        fatal("error: output item count does not match the names and dimensions given.");
    Payload& p = rf.scratch;
    p.clear();
    for (const std::int32_t v : {im, jm, km, rf.grid_mode, iflag}) put_i32(p, v);
    write(rf, p);
    p.clear();
    put_i32(p, n);
    write(rf, p);
    for (std::size_t k = 0; k < count(n); ++k) {
        p.clear();
        put_text(p, trim_trailing(names[k]));
        put_i32(p, dims[k]);
        write(rf, p);
    }
}

void write_label(ResultFile& rf, std::string_view label) {
    rf.scratch.clear();
    put_text(rf.scratch, trim_trailing(label));
    write(rf, rf.scratch);
}

void write_cell_codes(ResultFile& rf, const std::int32_t* cell_code, std::size_t n) {
    const Block codes{cell_code, 4 * n};
    write_blocks(rf, {&codes, 1});
}

}  // namespace

void open_output(ResultFile& rf, std::string_view file_name, std::int32_t grid_mode,
                 ExistingFile existing) {
    if (grid_mode != 0 && grid_mode != 1) fatal("error: unknown grid mode.");
    rf.grid_mode = grid_mode;
    if (rf.file) {  // one result file at a time: the previous one is completed first
        std::fclose(rf.file);
        rf.file = nullptr;
    }
    const std::string name(trim_trailing(file_name));
    rf.file = std::fopen(name.c_str(), existing == ExistingFile::keep ? "r+b" : "wb");
    rf.name = name;
    if (!rf.file) {
        const int error = errno;
        fatal("err: err number is " + std::to_string(error), name + ": " + std::strerror(error));
    }
    rf.last_operation = kOpen;
}

void output_cond2d(ResultFile& rf, std::int32_t im, std::int32_t jm, std::int32_t iflag,
                   std::int32_t n, const std::vector<std::string>& names,
                   const std::vector<std::int32_t>& dims) {
    begin(rf, kCond2d);
    write_cond(rf, im, jm, 2, iflag, n, names, dims);
    finish(rf, kCond2d);
}

void output_cond3d(ResultFile& rf, std::int32_t im, std::int32_t jm, std::int32_t km,
                   std::int32_t iflag, std::int32_t n, const std::vector<std::string>& names,
                   const std::vector<std::int32_t>& dims) {
    begin(rf, kCond3d);
    write_cond(rf, im, jm, km, iflag, n, names, dims);
    finish(rf, kCond3d);
}

// grid-1: X, Y, Z of two layers (positions repeated, Z = bed then water surface);
// grid-2: the cell codes when iflag ≠ 0.
void output_grid2d(ResultFile& rf, std::int32_t im, std::int32_t jm, const double* x,
                   const double* y, const double* zb, const double* zs, std::int32_t iflag,
                   const std::int32_t* cell_code) {
    begin(rf, kGrid2d);
    check_sizes(im, jm, 1);
    const std::size_t layer = 8 * count(im) * count(jm);
    const Block layers[] = {{x, layer}, {x, layer}, {y, layer}, {y, layer}, {zb, layer}, {zs, layer}};
    write_blocks(rf, layers);
    if (iflag != 0) write_cell_codes(rf, cell_code, count(im - 1) * count(jm - 1));
    finish(rf, kGrid2d);
}

void output_grid3d(ResultFile& rf, std::int32_t im, std::int32_t jm, std::int32_t km,
                   const double* x, const double* y, const double* z, std::int32_t iflag,
                   const std::int32_t* cell_code) {
    begin(rf, kGrid3d);
    check_sizes(im, jm, km);
    const std::size_t bytes = 8 * count(im) * count(jm) * count(km);
    const Block arrays[] = {{x, bytes}, {y, bytes}, {z, bytes}};
    write_blocks(rf, arrays);
    if (iflag != 0)
        write_cell_codes(rf, cell_code, count(im - 1) * count(jm - 1) * count(km - 1));
    finish(rf, kGrid3d);
}

void output_time(ResultFile& rf, double t) {
    begin(rf, kTime);
    rf.scratch.clear();
    put_f64(rf.scratch, t);
    write(rf, rf.scratch);
    finish(rf, kTime);
}

namespace {

// A labelled field group: the label record, then one record holding the given
// blocks of im × jm × km values in order.
void write_field_group(ResultFile& rf, std::string_view op, std::string_view label,
                       std::int32_t im, std::int32_t jm, std::int32_t km,
                       std::initializer_list<const double*> blocks) {
    begin(rf, op);
    check_sizes(im, jm, km);
    write_label(rf, label);
    const std::size_t bytes = 8 * count(im) * count(jm) * count(km);
    std::array<Block, 4> parts{};
    std::size_t n = 0;
    for (const double* block : blocks) parts[n++] = {block, bytes};
    write_blocks(rf, std::span(parts.data(), n));
    finish(rf, op);
}

}  // namespace

// vec-1: the label; vec-2: u, u, v, v (each component on both layers).
void output_vec2d(ResultFile& rf, std::string_view label, std::int32_t im, std::int32_t jm,
                  const double* u, const double* v) {
    write_field_group(rf, kVec2d, label, im, jm, 1, {u, u, v, v});
}

// scl-1: the label; scl-2: f on both layers.
void output_scl2d(ResultFile& rf, std::string_view label, std::int32_t im, std::int32_t jm,
                  const double* f) {
    write_field_group(rf, kScl2d, label, im, jm, 1, {f, f});
}

void output_vec3d(ResultFile& rf, std::string_view label, std::int32_t im, std::int32_t jm,
                  std::int32_t km, const double* u, const double* v, const double* w) {
    write_field_group(rf, kVec3d, label, im, jm, km, {u, v, w});
}

void output_scl3d(ResultFile& rf, std::string_view label, std::int32_t im, std::int32_t jm,
                  std::int32_t km, const double* f) {
    write_field_group(rf, kScl3d, label, im, jm, km, {f});
}

void close_output(ResultFile& rf) {
    if (!rf.file) fatal("error: output file is not opened.");
    const int rc = std::fclose(rf.file);
    rf.file = nullptr;
    if (rc != 0) write_failed(rf);
    rf.last_operation = kClose;
}

}  // namespace alluvia
