#include "results/flow_snapshot.hpp"

#include <array>
#include <bit>

#include "common/fatal.hpp"

namespace alluvia {

namespace {

// One block of the file, encoded little-endian in a buffer large enough for the
// largest block (one value per node of the largest grid) and written with one fwrite.
class BlockWriter {
public:
    explicit BlockWriter(std::FILE* file) : file_(file) {}

    void i32(std::int32_t v) { put32(static_cast<std::uint32_t>(v)); }
    void f32(float v) { put32(std::bit_cast<std::uint32_t>(v)); }
    void f64(double v) {
        const auto u = std::bit_cast<std::uint64_t>(v);
        put32(static_cast<std::uint32_t>(u));
        put32(static_cast<std::uint32_t>(u >> 32));
    }
    // Every node value, i = 0..nx fastest, j = 0..ny.
    void nodes(const GridField& f, int nx, int ny) {
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) f32(f(i, j));
    }
    // The same with `offset` added in double before the one rounding to 4 bytes.
    template <class T>
    void nodes(const Field2<T>& f, double offset, int nx, int ny) {
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i)
                f32(static_cast<float>(static_cast<double>(f(i, j)) + offset));
    }
    void flush_block() {
        if (n_ > 0 && std::fwrite(buf_.data(), 1, n_, file_) != n_) fail();
        n_ = 0;
    }
    // Pushes the buffered bytes to the file so that a full disk is noticed now.
    void finish() {
        flush_block();
        if (std::fflush(file_) != 0 || std::ferror(file_)) fail();
    }

private:
    static constexpr std::size_t kCapacity = std::size_t{1} << 16;  // bytes, whatever the grid

    void put32(std::uint32_t u) {
        if (n_ + 4 > kCapacity) flush_block();
        buf_[n_] = static_cast<unsigned char>(u);
        buf_[n_ + 1] = static_cast<unsigned char>(u >> 8);
        buf_[n_ + 2] = static_cast<unsigned char>(u >> 16);
        buf_[n_ + 3] = static_cast<unsigned char>(u >> 24);
        n_ += 4;
    }
    [[noreturn]] static void fail() { fatal("err: write error on the flow snapshot file."); }

    std::FILE* file_;
    std::array<unsigned char, kCapacity> buf_;
    std::size_t n_ = 0;
};

}  // namespace

void write_snapshot_header(std::FILE* file, const RunConditions& rc, const GridFields& grid) {
    const int nx = rc.nx, ny = rc.ny;
    BlockWriter w(file);
    w.i32(nx);
    w.i32(ny);
    w.i32(0);
    w.i32(ny);
    w.flush_block();
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) w.i32(grid.cell_code(i, j));
    w.finish();
}

void write_flow_snapshot(std::FILE* file, const RunConditions& rc, const GridFields& grid,
                         const SnapshotRecord& s, std::int32_t& first_done,
                         std::int32_t grid_mode, const Datum& datum) {
    const int nx = rc.nx, ny = rc.ny;
    BlockWriter w(file);
    const auto node_block = [&](const GridField& f) {
        w.nodes(f, nx, ny);
        w.flush_block();
    };
    const auto shifted_block = [&](const auto& f, double offset) {
        w.nodes(f, offset, nx, ny);
        w.flush_block();
    };

    if (first_done == 0) {
        first_done = 1;
        shifted_block(grid.x, datum.x0);
        shifted_block(grid.y, datum.y0);
        shifted_block(s.start_bed, datum.z0);
    }

    w.f64(s.time);
    w.f32(s.q_in);
    w.flush_block();
    for (int i = 0; i <= nx; ++i) w.f32(s.Q(i));
    w.flush_block();
    node_block(s.ux_node);
    node_block(s.uy_node);

    if (grid_mode == 1) {
        shifted_block(grid.x, datum.x0);
        shifted_block(grid.y, datum.y0);
    }

    node_block(s.h_node);
    shifted_block(s.node_bed, datum.z0);
    w.finish();
}

}  // namespace alluvia
