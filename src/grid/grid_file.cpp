#include "grid/grid_file.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/fatal.hpp"
#include "common/field.hpp"
#include "common/framed_record.hpp"
#include "common/input_file.hpp"
#include "common/padded_text.hpp"

namespace alluvia {

namespace {

struct GridSize {
    std::int32_t im = 0, jm = 0, nz = 0, iflag = 0;
};

// Closes the grid file on every way out of the reader.
struct FileCloser {
    std::FILE* f;
    ~FileCloser() {
        if (f) std::fclose(f);
    }
};

// Coordinates and elevations beyond this magnitude, m, are not a river grid; with
// NaN and infinity they would only surface later as a failed flow computation.
constexpr double kMaxCoordinate = 1.0e8;

// A raw value of node n as read from the file; named by the solver's node indices
// (counted from 0, as the result tools count; the file counts from 1).
void check_node_value(double v, const char* what, std::size_t n, std::int32_t im) {
    if (v >= -kMaxCoordinate && v <= kMaxCoordinate) return;  // false for NaN
    char text[160];
    std::snprintf(text, sizeof text,
                  "err: grid file node (%d, %d) (i, j counted from 0): %s = %g is not a finite "
                  "value of at most 1e8 m in magnitude.",
                  static_cast<int>(n % static_cast<std::size_t>(im)),
                  static_cast<int>(n / static_cast<std::size_t>(im)), what, v);
    fatal(text);
}

[[noreturn]] void record_error(int number, RecordStatus status) {
    const std::string rec = "err: grid file record " + std::to_string(number);
    switch (status) {
        case RecordStatus::end_of_file: fatal(rec + " is missing");
        case RecordStatus::too_short: fatal(rec + " is shorter than its contents need");
        case RecordStatus::too_large: fatal(rec + " has an invalid byte count");
        case RecordStatus::truncated:
        case RecordStatus::ok: break;
    }
    fatal(rec + " is cut off or its two byte counts differ");
}

void read_exactly(std::FILE* file, int number, Payload& payload, std::size_t need) {
    const RecordStatus s = read_record_prefix(file, payload, need);
    if (s != RecordStatus::ok) record_error(number, s);
}

// Header record: im, jm, nz, iflag. nz is checked first; the size checks keep
// every later allocation within the machine's memory.
GridSize getcoordsize(std::FILE* file, Payload& payload) {
    read_exactly(file, 1, payload, 16);
    GridSize g;
    g.im = get_i32(payload.data());
    g.jm = get_i32(payload.data() + 4);
    g.nz = get_i32(payload.data() + 8);
    g.iflag = get_i32(payload.data() + 12);
    if (g.nz != 2) fatal("err: nz must be 2. current nz = " + std::to_string(g.nz));
    const std::string sizes = "im = " + std::to_string(g.im) + ", jm = " + std::to_string(g.jm);
    if (g.im < 2 || g.jm < 2)
        fatal("err: grid file is too small: " + sizes + " (at least 2 x 2 nodes)");
    check_grid_size(g.im, g.jm);
    return g;
}

// Coordinate record X, Y, Z (each im × jm × 2, i fastest), then the cell codes
// when iflag = 1. Layer 1 of X, Y gives the positions, layer 1 of Z the bed and
// layer 2 the water surface.
void getcoord(std::FILE* file, const GridSize& g, Payload& payload, GridFileData& out) {
    const std::size_t nodes = static_cast<std::size_t>(g.im) * static_cast<std::size_t>(g.jm);
    const std::size_t cells =
        static_cast<std::size_t>(g.im - 1) * static_cast<std::size_t>(g.jm - 1);
    const std::size_t layer = nodes * 8;  // bytes of one layer of one array

    read_exactly(file, 2, payload, 3 * 2 * layer);
    out.x.resize(nodes);
    out.y.resize(nodes);
    out.zb.resize(nodes);
    out.zs.resize(nodes);
    const std::uint8_t* X = payload.data();
    const std::uint8_t* Y = X + 2 * layer;
    const std::uint8_t* Z = Y + 2 * layer;
    for (std::size_t n = 0; n < nodes; ++n) {
        out.x[n] = get_f64(X + 8 * n);
        out.y[n] = get_f64(Y + 8 * n);
        out.zb[n] = get_f64(Z + 8 * n);
        out.zs[n] = get_f64(Z + layer + 8 * n);
        // Beds of 999 or more (no bed known) are within the bound and pass as they are.
        check_node_value(out.x[n], "X", n, g.im);
        check_node_value(out.y[n], "Y", n, g.im);
        check_node_value(out.zb[n], "bed elevation", n, g.im);
        check_node_value(out.zs[n], "water-surface elevation", n, g.im);
    }

    out.cell_code.assign(cells, 0);
    if (g.iflag == 1) {
        read_exactly(file, 3, payload, 4 * cells);
        for (std::size_t n = 0; n < cells; ++n) out.cell_code[n] = get_i32(payload.data() + 4 * n);
    }
}

// Raises the water surface to keep min_depth of water; a NaN depth stays as it is.
void keep_min_depth(GridFileData& g, double min_depth) {
    for (std::size_t n = 0; n < g.zs.size(); ++n) {
        if (g.zs[n] - g.zb[n] < min_depth) g.zs[n] = g.zb[n] + min_depth;
    }
}

}  // namespace

GridFileData input_coordinates(std::string_view file_name, double min_depth) {
    const std::string name(trim_trailing(file_name));
    std::uint64_t size = 0;
    std::FILE* file = open_input_or_fail(name, "grid file", [](int error) {
        return "err: file open error. error number is " + std::to_string(error);
    }, size);
    FileCloser closer{file};

    Payload payload;
    const GridSize g = getcoordsize(file, payload);
    GridFileData out;
    out.im = g.im;
    out.jm = g.jm;
    out.iflag = g.iflag;
    getcoord(file, g, payload, out);
    std::fclose(file);
    closer.f = nullptr;

    keep_min_depth(out, min_depth);
    return out;
}

}  // namespace alluvia
