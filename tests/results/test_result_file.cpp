/*
 * Checks the result file writer in two ways: by comparing the file with expected bytes assembled
 * by hand, and by calling its operations in and out of order. One ResultFile carries the open
 * stream and the name of the last accepted operation. A run opens the file, writes the conditions,
 * then grid and time in the order set by the grid mode, then fields, and closes. A refused call
 * raises a fatal error whose text fatal_message returns, an empty text meaning success, and must
 * leave both the file and last_operation as they were.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/fatal.hpp"
#include "common/padded_text.hpp"
#include "results/result_file.hpp"
#include "support.hpp"

namespace alluvia {
namespace {

using test::fatal_message;

using test::Bytes;
using test::read_bytes;
using test::ScratchDir;

struct OpenFileGuard {  // closes a file left open by a test that ended the "run"
    // A reference, so the guard is declared after its writer: locals are destroyed in reverse
    // order, and the stream is then closed while the writer still exists.
    ResultFile& rf;
    ~OpenFileGuard() {
        // close_output leaves the pointer null, so a file closed in the normal way is not closed a
        // second time here.
        if (rf.file) std::fclose(rf.file);
    }
};

// A 3 × 2 node grid, node (i, j) at (i−1) + (j−1)·3.
const std::vector<double> kX = {0.0, 1.0, 2.0, 0.0, 1.0, 2.0};
const std::vector<double> kY = {0.0, 0.0, 0.0, 1.5, 1.5, 1.5};
const std::vector<double> kZb = {10.0, 9.5, 9.0, 10.25, 9.75, 9.25};
const std::vector<double> kZs = {11.0, 10.5, 10.0, 11.125, 10.625, 10.125};
// One code per cell: 3 × 2 nodes enclose 2 × 1 cells. The negative code shows that the sign
// survives.
const std::vector<std::int32_t> kCells = {5, -7};
const std::vector<double> kU = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
const std::vector<double> kV = {-1.0, -2.0, -3.0, -4.0, -5.0, -6.0};

// Encodes the values as doubles, so six of them take 48 bytes.
Bytes six(const std::vector<double>& a) {
    Bytes b;
    for (double v : a) b.f64(v);
    return b;
}

// The expected bytes grow with each call and the file is reread while still open, so a group left
// in a buffer fails at its own check and not just at the end.
TEST(ResultFile, FixedGridRunIsByteExactAndFlushedAfterEveryGroup) {
    ScratchDir dir("rf-fixed");
    const auto path = dir / "out.rsl";
    ResultFile rf;
    OpenFileGuard guard{rf};
    // Names arrive padded with blanks to 100 characters and are expected without them. The blank
    // middle name leaves a record holding nothing but its dimension, 1.
    const std::vector<std::string> names = {pad_to("Velocity Vector", 100), pad_to("", 100),
                                            pad_to("Velocity", 100)};
    const std::vector<std::int32_t> dims = {2, 1, 1};

    Bytes expect;
    open_output(rf, pad_to(path.string(), 300), 0);
    EXPECT_TRUE(read_bytes(path).empty());

    // The caller gives no layer count, yet the first record is expected to hold 3, 2, 2: a plane
    // grid is stored as two layers. The 0 after them is the grid mode given to open_output, the 1
    // the cell code flag.
    output_cond2d(rf, 3, 2, 1, 3, names, dims);
    expect.append(Bytes::record(Bytes().i32(3).i32(2).i32(2).i32(0).i32(1)))
        .append(Bytes::record(Bytes().i32(3)))
        .append(Bytes::record(Bytes().text("Velocity Vector").i32(2)))
        .append(Bytes::record(Bytes().i32(1)))
        .append(Bytes::record(Bytes().text("Velocity").i32(1)));
    EXPECT_EQ(read_bytes(path), expect.b);

    // Each of x and y is written twice, once per layer, while the heights differ: the lower layer
    // takes kZb, the upper kZs. That makes 6 blocks of 48 bytes, or 288.
    output_grid2d(rf, 3, 2, kX.data(), kY.data(), kZb.data(), kZs.data(), 1, kCells.data());
    const Bytes grid1 = Bytes()
                            .append(six(kX)).append(six(kX))
                            .append(six(kY)).append(six(kY))
                            .append(six(kZb)).append(six(kZs));
    ASSERT_EQ(grid1.b.size(), 288u);
    expect.append(Bytes::record(grid1)).append(Bytes::record(Bytes().i32(5).i32(-7)));
    EXPECT_EQ(read_bytes(path), expect.b);

    output_time(rf, 12.5);
    expect.append(Bytes::record(Bytes().f64(12.5)));
    EXPECT_EQ(read_bytes(path), expect.b);

    // Both layers receive the same components: all of u twice, then all of v twice, with no third
    // component.
    output_vec2d(rf, names[0], 3, 2, kU.data(), kV.data());
    expect.append(Bytes::record(Bytes().text("Velocity Vector")))
        .append(Bytes::record(Bytes().append(six(kU)).append(six(kU)).append(six(kV)).append(six(kV))));
    EXPECT_EQ(read_bytes(path), expect.b);

    // A scalar is doubled in the same way, 2 · 6 values of 8 bytes giving 96.
    output_scl2d(rf, names[2], 3, 2, kZs.data());
    const Bytes scl2 = Bytes().append(six(kZs)).append(six(kZs));
    ASSERT_EQ(scl2.b.size(), 96u);
    expect.append(Bytes::record(Bytes().text("Velocity"))).append(Bytes::record(scl2));
    EXPECT_EQ(read_bytes(path), expect.b);

    // Closing adds no bytes; the last comparison repeats the content seen before it.
    close_output(rf);
    EXPECT_EQ(rf.file, nullptr);
    EXPECT_EQ(rf.last_operation, "close_output");
    EXPECT_EQ(read_bytes(path), expect.b);
}

TEST(ResultFile, MovingGridWithoutCellCodesAndBlankLabel) {
    ScratchDir dir("rf-moving");
    const auto path = dir / "out.rsl";
    ResultFile rf;
    OpenFileGuard guard{rf};
    // Grid mode 1: the time comes before the grid, and each time would be followed by a grid of
    // its own.
    open_output(rf, path.string(), 1);
    output_cond2d(rf, 3, 2, 0, 1, {"Water Depth"}, {1});
    output_time(rf, 0.25);
    // The flag 0 suppresses the cell record even though a valid kCells pointer is passed.
    output_grid2d(rf, 3, 2, kX.data(), kY.data(), kZb.data(), kZs.data(), 0, kCells.data());
    // Trimming leaves no characters, but the label record is still written: a length of 0 before
    // and after an empty payload, which keeps the label and value records paired.
    output_scl2d(rf, std::string(100, ' '), 3, 2, kU.data());
    close_output(rf);

    Bytes expect;
    expect.append(Bytes::record(Bytes().i32(3).i32(2).i32(2).i32(1).i32(0)))
        .append(Bytes::record(Bytes().i32(1)))
        .append(Bytes::record(Bytes().text("Water Depth").i32(1)))
        .append(Bytes::record(Bytes().f64(0.25)))
        .append(Bytes::record(Bytes().append(six(kX)).append(six(kX)).append(six(kY))
                                  .append(six(kY)).append(six(kZb)).append(six(kZs))))
        .append(Bytes().i32(0).i32(0))  // label of blanks: empty payload
        .append(Bytes::record(Bytes().append(six(kU)).append(six(kU))));
    EXPECT_EQ(read_bytes(path), expect.b);
}

// The layered calls store the arrays once, with the layer count given by the caller, unlike the
// plane calls that double theirs.
TEST(ResultFile, LayeredTwinsPassTheCallersLayersThrough) {
    ScratchDir dir("rf-3d");
    const auto path = dir / "out.rsl";
    ResultFile rf;
    OpenFileGuard guard{rf};
    // 2 × 2 nodes, 3 layers: 12 points; cells 1 × 1 × 2.
    std::vector<double> x(12), y(12), z(12), w(12);
    // Each array has its own range (0..11, 100..111, 200..211 and 0 down to -11), so swapped
    // arguments or a shifted index change the bytes.
    for (int n = 0; n < 12; ++n) {
        x[n] = n;
        y[n] = 100 + n;
        z[n] = 200 + n;
        w[n] = -n;
    }
    const std::vector<std::int32_t> cells = {3, 4};
    open_output(rf, path.string(), 0);
    output_cond3d(rf, 2, 2, 3, 1, 1, {"Velocity Vector"}, {3});
    output_grid3d(rf, 2, 2, 3, x.data(), y.data(), z.data(), 1, cells.data());
    output_time(rf, 1.0);
    output_vec3d(rf, "V", 2, 2, 3, x.data(), y.data(), w.data());
    // The label's trailing blank is dropped; the expected record holds the single letter S.
    output_scl3d(rf, "S ", 2, 2, 3, w.data());
    close_output(rf);

    auto block = [](const std::vector<double>& a) {
        Bytes b;
        for (double v : a) b.f64(v);
        return b;
    };
    Bytes expect;
    expect.append(Bytes::record(Bytes().i32(2).i32(2).i32(3).i32(0).i32(1)))
        .append(Bytes::record(Bytes().i32(1)))
        .append(Bytes::record(Bytes().text("Velocity Vector").i32(3)))
        .append(Bytes::record(Bytes().append(block(x)).append(block(y)).append(block(z))))
        .append(Bytes::record(Bytes().i32(3).i32(4)))
        .append(Bytes::record(Bytes().f64(1.0)))
        .append(Bytes::record(Bytes().text("V")))
        .append(Bytes::record(Bytes().append(block(x)).append(block(y)).append(block(w))))
        .append(Bytes::record(Bytes().text("S")))
        .append(Bytes::record(block(w)));
    EXPECT_EQ(read_bytes(path), expect.b);
}

// Order rule: each case runs a sequence of operations on a fresh writer and
// expects, per operation, '.' accepted, 'O' the order message, 'N' the
// not-opened message. A refused operation must leave the file untouched.
enum Op { open, cond2, grid2, time, vec2, scl2, cond3, grid3, vec3, scl3, close };

// The outcome has one character per operation, which the test asserts before it runs the case. The
// mode goes to each open in the sequence.
struct OrderCase {
    const char* name;
    int mode;
    std::vector<Op> ops;
    std::string outcome;
};

class ResultOrder : public ::testing::TestWithParam<OrderCase> {};

// Runs the operations on one writer without stopping at a refusal, so later entries also show that
// the refused call left the order state usable.
TEST_P(ResultOrder, FollowsTheOrderRule) {
    const OrderCase& c = GetParam();
    ScratchDir dir("rf-order");
    const auto path = dir / "out.rsl";
    ResultFile rf;
    OpenFileGuard guard{rf};
    const std::vector<double> f(12, 1.0);  // large enough for 3 × 2 and 3 × 2 × 2
    const std::vector<std::int32_t> cells(4, 1);
    ASSERT_EQ(c.ops.size(), c.outcome.size());
    for (std::size_t s = 0; s < c.ops.size(); ++s) {
        // Before the first open there is no file yet; that counts as size 0, and a refused call
        // must not create content either.
        const auto size_before = std::filesystem::exists(path) ? read_bytes(path).size() : 0u;
        const std::string last_before = rf.last_operation;
        const std::string msg = fatal_message([&] {
            switch (c.ops[s]) {
                case open: open_output(rf, path.string(), c.mode); break;
                case cond2: output_cond2d(rf, 3, 2, 1, 1, {"A"}, {1}); break;
                case grid2: output_grid2d(rf, 3, 2, f.data(), f.data(), f.data(), f.data(), 1, cells.data()); break;
                case time: output_time(rf, 1.0); break;
                case vec2: output_vec2d(rf, "V", 3, 2, f.data(), f.data()); break;
                case scl2: output_scl2d(rf, "S", 3, 2, f.data()); break;
                case cond3: output_cond3d(rf, 3, 2, 2, 1, 1, {"A"}, {1}); break;
                case grid3: output_grid3d(rf, 3, 2, 2, f.data(), f.data(), f.data(), 1, cells.data()); break;
                case vec3: output_vec3d(rf, "V", 3, 2, 2, f.data(), f.data(), f.data()); break;
                case scl3: output_scl3d(rf, "S", 3, 2, 2, f.data()); break;
                case close: close_output(rf); break;
            }
        });
        // Any other message maps to '?', which no outcome contains, so an unexpected error fails
        // the case and its text is printed.
        const char got = msg.empty() ? '.'
                         : msg == "error: writing order for output file is wrong." ? 'O'
                         : msg == "error: output file is not opened."              ? 'N'
                                                                                   : '?';
        EXPECT_EQ(got, c.outcome[s]) << c.name << ", operation " << s << ": " << msg;
        if (!msg.empty()) {
            // Had a refused call recorded its name, the order check of the following operation
            // would start from the wrong place.
            EXPECT_EQ(rf.last_operation, last_before) << c.name << ", operation " << s;
            const auto size_after = std::filesystem::exists(path) ? read_bytes(path).size() : 0u;
            EXPECT_EQ(size_after, size_before) << c.name << ", operation " << s;
        }
    }
}

// With a fixed grid the grid comes once, between conditions and first time; with a moving grid
// each time is followed by its grid. In fixed_two_times the second time is refused since no field
// followed the first, yet scl2 is then accepted because the refusal changed nothing. Plane and
// layered calls may not be mixed, as in vec2d_after_scl3d. Closing depends on an open file and not
// on the order: after_close ends in 'N', where the field and time before it gave 'O'.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultOrder,
    ::testing::Values(
        OrderCase{"fixed_full_run", 0, {open, cond2, grid2, time, scl2, time, vec2, close}, "........"},
        OrderCase{"fixed_second_grid", 0, {open, cond2, grid2, time, grid2}, "....O"},
        OrderCase{"fixed_field_before_time", 0, {open, cond2, grid2, vec2}, "...O"},
        OrderCase{"fixed_time_before_grid", 0, {open, cond2, time}, "..O"},
        OrderCase{"fixed_two_times", 0, {open, cond2, grid2, time, time, scl2}, "....O."},
        OrderCase{"moving_full_run", 1, {open, cond2, time, grid2, vec2, scl2, time, grid2, scl2, close}, ".........."},
        OrderCase{"moving_grid_after_cond", 1, {open, cond2, grid2}, "..O"},
        OrderCase{"moving_two_times", 1, {open, cond2, time, time}, "...O"},
        OrderCase{"moving_time_after_grid", 1, {open, cond2, time, grid2, time}, "....O"},
        OrderCase{"moving_field_before_grid", 1, {open, cond2, time, scl2}, "...O"},
        OrderCase{"vec2d_after_scl3d", 0, {open, cond3, grid3, time, scl3, vec2}, ".....O"},
        OrderCase{"time_after_scl3d", 0, {open, cond3, grid3, time, scl3, time, vec3}, "......."},
        OrderCase{"moving_layered", 1, {open, cond3, time, grid3, vec3, scl3, time, grid3, grid2}, "........O"},
        OrderCase{"before_open_reports_order", 0, {scl2, cond2, open, cond2}, "OO.."},
        OrderCase{"conditions_twice", 0, {open, cond2, cond2, cond3}, "..OO"},
        OrderCase{"after_close", 0, {open, cond2, grid2, time, scl2, close, scl2, time, close}, "......OON"},
        OrderCase{"close_without_open", 0, {close}, "N"},
        OrderCase{"close_right_after_open", 1, {open, close, close}, "..N"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResultFile, OpenFileCheckComesAfterTheOrderCheck) {
    ScratchDir dir("rf-notopen");
    ResultFile rf;
    OpenFileGuard guard{rf};
    // This first open succeeds and sets the order state that the failed reopen below keeps.
    open_output(rf, (dir / "a.rsl").string(), 0);
    // A failed reopen leaves the order at "open_output" with no file.
    EXPECT_EQ(fatal_message([&] { open_output(rf, (dir / "no" / "b.rsl").string(), 0); }),
              "err: err number is " + std::to_string(ENOENT));
    // The folder "no" does not exist, hence ENOENT, and the writer is left without a stream.
    EXPECT_EQ(rf.file, nullptr);
    // Conditions may follow an open, so this call passes the order check and stops at the missing
    // file.
    EXPECT_EQ(fatal_message([&] { output_cond2d(rf, 3, 2, 0, 0, {}, {}); }),
              "error: output file is not opened.");
    // A time may not follow an open directly. With both faults present the order message wins,
    // which fixes the sequence of the two checks.
    EXPECT_EQ(fatal_message([&] { output_time(rf, 1.0); }),
              "error: writing order for output file is wrong.");
}

TEST(ResultFile, UnknownGridModeOpensNothing) {
    ScratchDir dir("rf-mode");
    ResultFile rf;
    // Both passes use the same writer: a refused mode leaves it as new, with no stream and an
    // empty last_operation.
    for (int mode : {2, -1}) {
        EXPECT_EQ(fatal_message([&] { open_output(rf, (dir / "out.rsl").string(), mode); }),
                  "error: unknown grid mode.");
        // The mode has to be checked before the path is opened, since opening for writing would
        // already create the file.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.rsl"));
        EXPECT_EQ(rf.file, nullptr);
        EXPECT_EQ(rf.last_operation, "");
    }
}

TEST(ResultFile, OpenReplacesAnExistingFileAndIgnoresTrailingBlanks) {
    ScratchDir dir("rf-replace");
    const auto path = dir / "out.rsl";
    test::write_text(path, "old contents of a previous run");
    ResultFile rf;
    // Padded names reach the writer with blanks at the end. They are cut before opening, so the
    // existing file is the one replaced.
    open_output(rf, path.string() + "     ", 0);
    close_output(rf);
    EXPECT_TRUE(std::filesystem::exists(path));
    // Opening empties the old file at once, and with no group written before the close it stays at
    // 0 bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_FALSE(std::filesystem::exists(path.string() + "     "));
}

TEST(ResultFile, FailingWriteEndsTheRun) {
    // The device exists on Linux but not on all systems; without it a failing write cannot be
    // provoked this way.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ResultFile rf;
    OpenFileGuard guard{rf};
    open_output(rf, "/dev/full", 0);
    // The opening succeeds because no data is sent yet. The conditions group is small enough to
    // sit in a buffer, so the error appears in this call because the writer flushes after the
    // group.
    EXPECT_EQ(fatal_message([&] { output_cond2d(rf, 3, 2, 0, 1, {"Velocity"}, {1}); }),
              "error: writing the output file failed.");
    // The name of an operation is recorded after its bytes are written, so a failed write does not
    // count as done.
    EXPECT_EQ(rf.last_operation, "open_output");
}

TEST(ResultFile, ItemCountBeyondTheNamesIsRefused) {
    ScratchDir dir("rf-count");
    const auto path = dir / "out.rsl";
    ResultFile rf;
    OpenFileGuard guard{rf};
    open_output(rf, path.string(), 0);
    // The count says 2 while one name and one dimension are given. Taking the count at its word
    // would index past the end of both vectors.
    EXPECT_EQ(fatal_message([&] { output_cond2d(rf, 3, 2, 0, 2, {"Velocity"}, {1}); }),
              "error: output item count does not match the names and dimensions given.");
    EXPECT_EQ(rf.last_operation, "open_output");
    // The refusal comes before the first record; otherwise the file would keep the start of a
    // conditions group announcing items that never follow.
    EXPECT_TRUE(read_bytes(path).empty());
}

}  // namespace
}  // namespace alluvia
