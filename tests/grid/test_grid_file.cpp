/*
 * Builds grid files byte by byte, reads them back through input_coordinates and compares the
 * result exactly. A file is a header record, a coordinate record and, when iflag is 1, a cell-code
 * record, each framed by a byte count before and after its payload. Valid files check the layout,
 * the minimum depth and the value limits; malformed ones run through a parameterised test that
 * compares the whole fatal message. The last test drives read_record directly, to separate its
 * status codes and to show that a false count causes no large allocation.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/fatal.hpp"
#include "common/framed_record.hpp"
#include "common/padded_text.hpp"
#include "grid/grid_file.hpp"
#include "support.hpp"

namespace alluvia {
namespace {

using test::fatal_message;

using test::Bytes;
using test::ScratchDir;

// Binary mode keeps bytes equal to a newline from being translated. The stream closes on return,
// so the reader sees the complete file.
void write_bytes(const std::filesystem::path& file, const Bytes& b) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.b.data()), static_cast<std::streamsize>(b.b.size()));
}

Bytes header(std::int32_t im, std::int32_t jm, std::int32_t nz, std::int32_t iflag) {
    return Bytes::record(Bytes().i32(im).i32(jm).i32(nz).i32(iflag));
}

// A 3 × 2 node grid; node (i, j) at (i−1) + (j−1)·3.
const std::vector<double> kX = {0.0, 1.0, 2.0, 0.0, 1.0, 2.0};
// Row 1 of three nodes lies at y = 0, row 2 at 1.5; i runs fastest.
const std::vector<double> kY = {0.0, 0.0, 0.0, 1.5, 1.5, 1.5};
const std::vector<double> kZb = {10.0, 9.5, 9.0, 10.25, 9.75, 9.25};
// Depths are 1.0 in the first row and 0.875 in the second, so reading with a minimum depth of 0
// leaves these surfaces unchanged.
const std::vector<double> kZs = {11.0, 10.5, 10.0, 11.125, 10.625, 10.125};

Bytes values(const std::vector<double>& a) {
    Bytes b;
    for (double v : a) b.f64(v);
    return b;
}

// Coordinate payload X, Y, Z with two layers each; layer 2 of X and Y holds
// values the reader must not use.
Bytes coords_payload(const std::vector<double>& zb, const std::vector<double>& zs) {
    // Six values make one layer of 3 × 2 nodes. −99 is a valid finite coordinate, so a reader
    // taking the wrong layer is not refused but fails the comparison with kX or kY.
    const std::vector<double> junk(6, -99.0);
    return Bytes()
        .append(values(kX)).append(values(junk))
        .append(values(kY)).append(values(junk))
        .append(values(zb)).append(values(zs));
}

TEST(GridFile, ReadsCoordinatesAndCellCodesIgnoringTrailingData) {
    ScratchDir dir("grid-read");
    Bytes file = header(3, 2, 2, 1);
    file.append(Bytes::record(coords_payload(kZb, kZs).f64(123.0)))  // longer payload
        .append(Bytes::record(Bytes().i32(4).i32(-2).i32(77)))       // longer payload
        .append(Bytes::record(Bytes().i32(1)))                       // trailing record
        .append(Bytes().i32(9999));                                  // trailing garbage
    write_bytes(dir / "grid.dat", file);

    // The driver passes a 100-character field; a call after the first works as well.
    for (int call = 0; call < 2; ++call) {
        // The path is followed by padding up to 300 characters, and the file must still be found,
        // so the padding may not become part of its name.
        const GridFileData g = input_coordinates(pad_to((dir / "grid.dat").string(), 300), 0.0);
        EXPECT_EQ(g.im, 3);
        EXPECT_EQ(g.jm, 2);
        EXPECT_EQ(g.iflag, 1);
        EXPECT_EQ(g.x, kX);
        EXPECT_EQ(g.y, kY);
        EXPECT_EQ(g.zb, kZb);
        EXPECT_EQ(g.zs, kZs);
        // 3 × 2 nodes enclose (3 − 1)·(2 − 1) = 2 cells, so two codes are taken and the third
        // value, 77, is dropped.
        EXPECT_EQ(g.cell_code, (std::vector<std::int32_t>{4, -2}));
    }
}

TEST(GridFile, WithoutCellCodeRecordCodesAreZero) {
    ScratchDir dir("grid-noflag");
    // Just the value 1 announces a third record. These files end after the coordinates, so
    // treating 2 or −1 as a set flag would end in the "record 3 is missing" error instead of zero
    // codes.
    for (std::int32_t iflag : {0, 2, -1}) {
        write_bytes(dir / "grid.dat",
                    header(3, 2, 2, iflag).append(Bytes::record(coords_payload(kZb, kZs))));
        const GridFileData g = input_coordinates((dir / "grid.dat").string(), 0.0);
        EXPECT_EQ(g.iflag, iflag);
        EXPECT_EQ(g.cell_code, (std::vector<std::int32_t>{0, 0})) << "iflag " << iflag;
        EXPECT_EQ(g.zs, kZs);
    }
}

TEST(GridFile, MinimumDepthRaisesOnlyShallowerNodes) {
    ScratchDir dir("grid-mindepth");
    // zb + (zs − zb) differs from zs here, so a non-strict comparison would move it.
    const double equal_zb = 0.03, equal_zs = 0.296, min_equal = equal_zs - equal_zb;
    // Guards the premise of the fourth case: if the rounded sum came back to equal_zs, raising the
    // node and leaving it alone would look the same.
    ASSERT_NE(equal_zb + min_equal, equal_zs);

    struct Case {
        double zb, zs, min_depth, expect;
    };
    const Case cases[] = {
        {1.0, 0.999, 0.01, 1.0 + 0.01},              // 0.001 below the bed
        {1.0, 1.0, 0.01, 1.0 + 0.01},                // dry
        {1.0, 1.5, 0.01, 1.5},                       // deep enough
        {equal_zb, equal_zs, min_equal, equal_zs},   // exactly the minimum: untouched
        {2.0, 1.0, 0.0, 2.0},                        // zero minimum still lifts a negative depth
    };
    for (const Case& c : cases) {
        // The other five nodes have a depth of 1, more than any minimum in the table, and must
        // stay at 6. Element 4 is the middle node of the second row.
        std::vector<double> zb(6, 5.0), zs(6, 6.0);
        zb[4] = c.zb;
        zs[4] = c.zs;
        write_bytes(dir / "grid.dat", header(3, 2, 2, 0).append(Bytes::record(coords_payload(zb, zs))));
        const GridFileData g = input_coordinates((dir / "grid.dat").string(), c.min_depth);
        EXPECT_EQ(g.zs[4], c.expect) << "zb " << c.zb << " zs " << c.zs;
        EXPECT_EQ(g.zb[4], c.zb);
        EXPECT_EQ(g.zs[0], 6.0);
    }
}

TEST(GridFile, MissingFileReportsTheErrorNumber) {
    ScratchDir dir("grid-missing");
    EXPECT_EQ(fatal_message([&] { input_coordinates((dir / "none.dat").string(), 0.0); }),
              "err: file open error. error number is " + std::to_string(ENOENT));
}

// The name becomes the suffix of the generated test, so it must be unique and made of letters,
// digits and underscores. The message is compared in full, not as a fragment.
struct BadFile {
    const char* name;
    Bytes contents;
    std::string message;
};

class GridFileRefusal : public ::testing::TestWithParam<BadFile> {};

TEST_P(GridFileRefusal, EndsTheRunWithItsMessage) {
    ScratchDir dir("grid-bad");
    write_bytes(dir / "grid.dat", GetParam().contents);
    EXPECT_EQ(fatal_message([&] { input_coordinates((dir / "grid.dat").string(), 0.0); }),
              GetParam().message);
}

Bytes good_coords() { return Bytes::record(coords_payload(kZb, kZs)); }

// The coordinate record with one value replaced: array 0 X, 1 Y, 2 bed, 3 water
// surface, at node element n.
Bytes coords_with(int array, std::size_t n, double v) {
    // Copies are changed, so the shared constant arrays stay intact for the other cases.
    std::vector<double> a[4] = {kX, kY, kZb, kZs};
    a[array][n] = v;
    const std::vector<double> junk(6, -99.0);
    return Bytes::record(Bytes()
                             .append(values(a[0])).append(values(junk))
                             .append(values(a[1])).append(values(junk))
                             .append(values(a[2])).append(values(a[3])));
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(GridFile, NoDataBedsAndTheLargestCoordinatesAreRead) {
    ScratchDir dir("grid-limits");
    // The limit is inclusive: 1e8 passes in either sign, while 1.5e8 is refused below. A bed of
    // 999 is kept as it is, not rejected or replaced.
    for (const auto& [array, v] : {std::pair{2, 999.0}, {2, 1.0e8}, {0, -1.0e8}, {3, 1.0e8}}) {
        write_bytes(dir / "grid.dat", header(3, 2, 2, 0).append(coords_with(array, 4, v)));
        const GridFileData g = input_coordinates((dir / "grid.dat").string(), 0.0);
        // Just the replaced array is compared, because a bed of 999 or 1e8 lies above its surface
        // of 10.625 and so lifts that surface as well.
        const double got[4] = {g.x[4], g.y[4], g.zb[4], g.zs[4]};
        EXPECT_EQ(got[array], v);
    }
}

// Drops bytes from the end. The drop must not exceed the size, since the unsigned difference would
// wrap to a huge length.
Bytes cut(Bytes b, std::size_t drop) {
    b.b.resize(b.b.size() - drop);
    return b;
}

// The full coordinate payload is 36 doubles, 288 bytes. "short_coords" frames 280 bytes with
// matching counts, so the record is intact but too small for the grid. "coords_cut_by_end" loses
// the closing 4-byte count and the last double, while "counts_differ" swaps just the closing count
// for 7. "too_long" has 100002 nodes, hence 100001 cells, one over the limit. In the value cases
// element n is node (n mod 3, n / 3): element 4 is reported as (1, 1), element 2 as (2, 0).
INSTANTIATE_TEST_SUITE_P(
    Cases, GridFileRefusal,
    ::testing::Values(
        // nz is checked before anything else is read: no coordinate record needed.
        BadFile{"nz3", header(3, 2, 3, 0), "err: nz must be 2. current nz = 3"},
        // The size is refused before a coordinate record of that size is read.
        BadFile{"too_long", header(100002, 2, 2, 0),
                "err: the grid is too long: at most 100000 cells along the channel."},
        BadFile{"too_large", header(50000, 20000, 2, 0),
                "err: the grid is too large for the memory of this machine."},
        BadFile{"huge", header(2000000000, 2000000000, 2, 0),
                "err: the grid is too large: its positions overflow 32-bit indices."},
        BadFile{"single_line", header(1, 2, 2, 0),
                "err: grid file is too small: im = 1, jm = 2 (at least 2 x 2 nodes)"},
        BadFile{"no_rows", header(3, 0, 2, 0),
                "err: grid file is too small: im = 3, jm = 0 (at least 2 x 2 nodes)"},
        BadFile{"empty_file", Bytes(), "err: grid file record 1 is missing"},
        BadFile{"short_header", Bytes::record(Bytes().i32(3).i32(2).i32(2)),
                "err: grid file record 1 is shorter than its contents need"},
        BadFile{"no_coords", header(3, 2, 2, 0), "err: grid file record 2 is missing"},
        BadFile{"short_coords",
                header(3, 2, 2, 0).append(Bytes::record(cut(coords_payload(kZb, kZs), 8))),
                "err: grid file record 2 is shorter than its contents need"},
        BadFile{"coords_cut_by_end", cut(header(3, 2, 2, 0).append(good_coords()), 12),
                "err: grid file record 2 is cut off or its two byte counts differ"},
        BadFile{"huge_count", header(3, 2, 2, 0).append(Bytes().i32(0x7fffffff).f64(1.0)),
                "err: grid file record 2 is cut off or its two byte counts differ"},
        BadFile{"negative_count", header(3, 2, 2, 0).append(Bytes().i32(-8).f64(1.0)),
                "err: grid file record 2 has an invalid byte count"},
        BadFile{"counts_differ",
                header(3, 2, 2, 0).append(cut(good_coords(), 4)).append(Bytes().i32(7)),
                "err: grid file record 2 is cut off or its two byte counts differ"},
        BadFile{"no_cell_codes", header(3, 2, 2, 1).append(good_coords()),
                "err: grid file record 3 is missing"},
        // Non-finite or absurd values, named by the solver's node indices (from 0).
        BadFile{"nan_x", header(3, 2, 2, 0).append(coords_with(0, 4, kNaN)),
                "err: grid file node (1, 1) (i, j counted from 0): X = nan is not a finite value of at most 1e8 m "
                "in magnitude."},
        BadFile{"infinite_y", header(3, 2, 2, 0).append(coords_with(1, 2, -kInf)),
                "err: grid file node (2, 0) (i, j counted from 0): Y = -inf is not a finite value of at most 1e8 m "
                "in magnitude."},
        BadFile{"huge_bed", header(3, 2, 2, 0).append(coords_with(2, 0, 1.5e8)),
                "err: grid file node (0, 0) (i, j counted from 0): bed elevation = 1.5e+08 is not a finite value of "
                "at most 1e8 m in magnitude."},
        BadFile{"nan_surface", header(3, 2, 2, 0).append(coords_with(3, 5, kNaN)),
                "err: grid file node (2, 1) (i, j counted from 0): water-surface elevation = nan is not a finite "
                "value of at most 1e8 m in magnitude."},
        BadFile{"short_cell_codes",
                header(3, 2, 2, 1).append(good_coords()).append(Bytes::record(Bytes().i32(1))),
                "err: grid file record 3 is shorter than its contents need"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FramedRecord, CountBeyondTheFileIsRefusedBeforeAllocating) {
    ScratchDir dir("framed");
    // The first count claims 2^30 bytes in a file of 20. It is below the limit of 2^31 passed to
    // read_record, so the refusal has to come from the file's real length.
    write_bytes(dir / "r.dat", Bytes().i32(1 << 30).i32(0).append(Bytes::record(Bytes().i32(5))));
    std::FILE* f = std::fopen((dir / "r.dat").string().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Payload p;
    EXPECT_EQ(read_record(f, p, std::size_t{1} << 31), RecordStatus::truncated);
    // The small capacity shows that the buffer was not grown to the claimed size before the
    // refusal.
    EXPECT_LT(p.capacity(), 1024u);
    std::fclose(f);

    // The first payload is exactly as long as the limit of 8 and must be accepted. The second is
    // empty, which is a valid record: it returns ok and clears the values left in p, and only the
    // read after it reports end_of_file.
    write_bytes(dir / "r.dat", Bytes::record(Bytes().i32(5).i32(6)).append(Bytes::record(Bytes())));
    f = std::fopen((dir / "r.dat").string().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_record(f, p, 8), RecordStatus::ok);
    EXPECT_EQ(p, (Bytes().i32(5).i32(6).b));
    EXPECT_EQ(read_record(f, p, 8), RecordStatus::ok);
    EXPECT_TRUE(p.empty());
    EXPECT_EQ(read_record(f, p, 8), RecordStatus::end_of_file);
    std::fclose(f);
}

}  // namespace
}  // namespace alluvia
