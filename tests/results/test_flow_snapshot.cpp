/*
 * Compares flow snapshot files with byte streams and lengths worked out by hand. Tiny fills a
 * grid, a bed and flow fields with values computed from their indices, record() bundles them with
 * a time and a q_in, and the tests pass that to the writer after a header. The integer first_done
 * travels from call to call: it starts at 0, the first snapshot sets it to 1, and the grid block
 * with the start bed goes out with that first snapshot alone. A final test checks that a full
 * device ends in a FatalError.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "common/fatal.hpp"
#include "results/flow_snapshot.hpp"
#include "support.hpp"

namespace alluvia {
namespace {

using test::Bytes;

// A 2 × 1 grid whose every field holds distinct, exactly representable values.
struct Tiny {
    RunConditions rc;
    std::unique_ptr<GridFields> grid = std::make_unique<GridFields>();
    std::unique_ptr<Bed> bed = std::make_unique<Bed>();
    LineField q;
    std::unique_ptr<GridField> ux = std::make_unique<GridField>();
    std::unique_ptr<GridField> uy = std::make_unique<GridField>();
    std::unique_ptr<GridField> h = std::make_unique<GridField>();

    Tiny(int nx, int ny) {
        rc.nx = nx;
        rc.ny = ny;
        // The loops fill the ghosts at nx + 1 and ny + 1 too, although the file holds nodes 0..nx
        // and 0..ny. A writer that runs one column too far then emits a recognisable wrong value.
        for (int j = 0; j <= ny + 1; ++j)
            for (int i = 0; i <= nx + 1; ++i) {
                // Gives column and row as digits, so (2, 1) is 12. Values stay distinct while i is
                // below 10; on the 300 × 50 grid (10, 0) and (0, 1) are both 10, and that test
                // compares the length and the last value.
                const float k = static_cast<float>(i + 10 * j);
                grid->x(i, j) = 2.0f * static_cast<float>(i);
                grid->y(i, j) = 0.5f * static_cast<float>(j);
                bed->zb(i, j) = 100.0f + k;
                bed->zb0(i, j) = 200.0f + k;  // the start bed, apart from the bed of a time
                grid->cell_code(i, j) = 1000 + i + 10 * j;
                (*ux)(i, j) = 0.25f + k;
                (*uy)(i, j) = -0.125f - k;
                (*h)(i, j) = 0.75f + k;
            }
        for (int i = 0; i <= nx + 1; ++i) q(i) = 20.0f + static_cast<float>(i);
    }
};

// Takes the fields of t as they stand at the call, so a bed change between two calls shows in the
// next snapshot.
SnapshotRecord record(const Tiny& t, double time, real q_in) {
    return {time, q_in, t.q, *t.ux, *t.uy, *t.h, t.bed->zb, t.bed->zb0};
}

// Every node value of a field, i fastest.
template <class F>
void add_nodes(Bytes& b, int nx, int ny, F value) {
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) b.f32(value(i, j));
}

std::FILE* open_or_die(const std::filesystem::path& p) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot open " + p.string());
    return f;
}

TEST(FlowSnapshot, HeaderAndTwoSnapshotsByteExact) {
    for (std::int32_t grid_mode : {0, 1}) {
        SCOPED_TRACE(grid_mode);
        // Built afresh for each grid mode, because the body lowers the bed at (1, 1) and the
        // expected bytes start from the unmoved one.
        Tiny t(2, 1);
        test::ScratchDir dir("snapshot");
        std::FILE* f = open_or_die(dir / "flow.dat");
        std::int32_t first_done = 0;
        write_snapshot_header(f, t.rc, *t.grid);
        write_flow_snapshot(f, t.rc, *t.grid, record(t, 30.0, 20.5f), first_done, grid_mode);
        EXPECT_EQ(first_done, 1);
        // The bed moves and the time carries more than float precision.
        t.bed->zb(1, 1) = -7.0f;
        write_flow_snapshot(f, t.rc, *t.grid, record(t, 60.000000001, 19.0f), first_done, grid_mode);
        EXPECT_EQ(first_done, 1);
        // Closing hands buffered bytes to the file before it is read back below.
        std::fclose(f);

        Bytes e;
        // Four integers, led by nx = 2 and ny = 1, then one code per inner cell; ghost codes such
        // as 1010 stay out.
        e.i32(2).i32(1).i32(0).i32(1);
        e.i32(1011).i32(1012);  // cells (1, 1), (2, 1)
        // First snapshot: grid block, with the start bed; each snapshot then carries
        // the bed of its time.
        e.f32(0.0f).f32(2.0f).f32(4.0f).f32(0.0f).f32(2.0f).f32(4.0f);
        e.f32(0.0f).f32(0.0f).f32(0.0f).f32(0.5f).f32(0.5f).f32(0.5f);
        e.f32(200.0f).f32(201.0f).f32(202.0f).f32(210.0f).f32(211.0f).f32(212.0f);
        // Order within a snapshot: time in double, then in float q_in, the line q, ux, uy, h and
        // bed. Here that is 8 + 4 + 12 + 4 · 24 = 120 bytes. The bed at (1, 1) is a parameter as
        // the one node value that differs between the two snapshots.
        const auto snapshot = [&](double time, float q_in, float zb11) {
            e.f64(time).f32(q_in);
            e.f32(20.0f).f32(21.0f).f32(22.0f);
            e.f32(0.25f).f32(1.25f).f32(2.25f).f32(10.25f).f32(11.25f).f32(12.25f);
            e.f32(-0.125f).f32(-1.125f).f32(-2.125f).f32(-10.125f).f32(-11.125f).f32(-12.125f);
            // Mode 1 repeats x and y in each snapshot, between the velocities and the depth, which
            // adds 48 bytes here.
            if (grid_mode == 1) {
                e.f32(0.0f).f32(2.0f).f32(4.0f).f32(0.0f).f32(2.0f).f32(4.0f);
                e.f32(0.0f).f32(0.0f).f32(0.0f).f32(0.5f).f32(0.5f).f32(0.5f);
            }
            e.f32(0.75f).f32(1.75f).f32(2.75f).f32(10.75f).f32(11.75f).f32(12.75f);
            e.f32(100.0f).f32(101.0f).f32(102.0f).f32(110.0f).f32(zb11).f32(112.0f);
        };
        snapshot(30.0, 20.5f, 111.0f);
        // The nearest float to this time is 60, so the comparison fails if the time is narrowed on
        // its way to the file.
        snapshot(60.000000001, 19.0f, -7.0f);
        EXPECT_EQ(test::read_bytes(dir / "flow.dat"), e.b);
    }
}

TEST(FlowSnapshot, SnapshotLengthsForBothGridModes) {
    const int nx = 5, ny = 3;
    const std::size_t nodes = (nx + 1) * (ny + 1);
    for (std::int32_t grid_mode : {0, 1}) {
        SCOPED_TRACE(grid_mode);
        Tiny t(nx, ny);
        test::ScratchDir dir("snaplen");
        std::FILE* f = open_or_die(dir / "flow.dat");
        std::int32_t first_done = 0;
        write_snapshot_header(f, t.rc, *t.grid);
        // The length is read from the file system, which does not see bytes still in the stdio
        // buffer.
        std::fflush(f);
        const auto size = [&] { return std::filesystem::file_size(dir / "flow.dat"); };
        const std::size_t header = size();
        EXPECT_EQ(header, 16 + 4 * nx * ny);
        // For 24 nodes this is 12 + 24 + 384 = 420 bytes in mode 0 and 612 in mode 1.
        const std::size_t per = 12 + 4 * (nx + 1) + 4 * 4 * nodes + (grid_mode == 1 ? 2 * 4 * nodes : 0);
        write_flow_snapshot(f, t.rc, *t.grid, record(t, 0.0, 1.0f), first_done, grid_mode);
        // There is no fflush before this size, so the snapshot writer must itself have passed its
        // bytes on. In mode 0 the sum is 76 + 288 + 420 = 784.
        EXPECT_EQ(size(), header + 3 * 4 * nodes + per);
        write_flow_snapshot(f, t.rc, *t.grid, record(t, 1.0, 1.0f), first_done, grid_mode);
        write_flow_snapshot(f, t.rc, *t.grid, record(t, 2.0, 1.0f), first_done, grid_mode);
        EXPECT_EQ(size(), header + 3 * 4 * nodes + 3 * per);
        std::fclose(f);
    }
}

TEST(FlowSnapshot, GridLargerThanABlockIsWrittenWhole) {
    constexpr int IM_MAX = 300, JM_MAX = 50;  // more than one 64 KiB block
    Tiny t(IM_MAX, JM_MAX);
    test::ScratchDir dir("snapbig");
    std::FILE* f = open_or_die(dir / "flow.dat");
    std::int32_t first_done = 0;
    write_snapshot_header(f, t.rc, *t.grid);
    write_flow_snapshot(f, t.rc, *t.grid, record(t, 0.0, 1.0f), first_done, 1);
    std::fclose(f);
    const std::size_t nodes = (IM_MAX + 1) * (JM_MAX + 1);
    const auto bytes = test::read_bytes(dir / "flow.dat");
    // One field is 15351 nodes or 61404 bytes, while the whole file is 613868 bytes.
    ASSERT_EQ(bytes.size(), 16 + 4 * IM_MAX * JM_MAX + 12 * nodes + 12 + 4 * (IM_MAX + 1) + 24 * nodes);
    // Last value: zb of node (nx, ny).
    Bytes last;
    // Its value is 100 + 300 + 500 = 900; finding it at the end shows that the last, partly filled
    // block was written.
    last.f32(t.bed->zb(IM_MAX, JM_MAX));
    EXPECT_TRUE(std::equal(last.b.begin(), last.b.end(), bytes.end() - 4));
}

TEST(FlowSnapshot, FullDiskEndsTheRun) {
    Tiny t(3, 2);
    std::FILE* f = std::fopen("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    // /dev/full opens normally and refuses the data. The 40-byte header fits in a stdio buffer, so
    // the throw shows that the writer does not leave the error for a later call.
    EXPECT_THROW(write_snapshot_header(f, t.rc, *t.grid), FatalError);
    // Resets the error flag left by the header, so that the failure below comes from the
    // snapshot's own write.
    std::clearerr(f);
    std::int32_t first_done = 0;
    try {
        write_flow_snapshot(f, t.rc, *t.grid, record(t, 0.0, 1.0f), first_done, 0);
        ADD_FAILURE() << "no error reported";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "err: write error on the flow snapshot file.");
    }
    std::fclose(f);
}

}  // namespace
}  // namespace alluvia
