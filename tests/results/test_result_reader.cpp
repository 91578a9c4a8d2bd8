// The result-file reader: exact round trips through the writer, agreement with the
// snapshot file of real runs in both grid modes, and refusal of cut and damaged
// files with the record named while the outputs before stay readable.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "common/fatal.hpp"
#include "common/padded_text.hpp"
#include "common/real.hpp"
#include "results/result_file.hpp"
#include "results/result_reader.hpp"
#include "support.hpp"

namespace alluvia {
namespace {

using test::fatal_message;
using test::read_bytes;
using test::run_in;
using test::ScratchDir;

// Writes result files with known contents, reads them back through open_result and
// read_all_outputs, and compares values without tolerance. write_small_file returns the values it
// wrote for the round trips, while the cut and damage tests take its file as raw bytes, alter them
// and write them out again. Those tests rely on each record being a 4-byte count, the payload and
// the count again, which map_records walks to find where a reader should stop. open_result has to
// come first in each test, since it fills the header by which layers and grids are located. The
// last test runs the solver itself and holds its result file against a separately decoded
// snapshot.
void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
    // Opening this way empties an existing file, so the tests can write the same path again and
    // again without bytes left over from a longer version. Binary mode keeps the record counts
    // true on platforms that translate line ends.
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<double> random_values(std::mt19937& gen, std::size_t n) {
    std::uniform_real_distribution<double> d(-100.0, 100.0);
    std::vector<double> v(n);
    for (double& x : v) x = d(gen);
    return v;
}

// What a small two-dimensional file was written from.
struct Written {
    // 4 × 3 nodes give 12 values per layer and 3 × 2 = 6 cells, the length of the cell codes set
    // in write_small_file. The byte counts and offsets in the damage tests depend on these sizes.
    int im = 4, jm = 3;
    std::vector<std::string> names = {"Velocity Vector", "Velocity", "Water Depth"};
    // One entry per name: 2 for the vector, 1 for a scalar. Names and dims go into the conditions
    // records in this order, and the outputs follow the same order.
    std::vector<std::int32_t> dims = {2, 1, 1};
    struct Step {
        double time;
        std::vector<double> x, y, zb, zs, u, v, speed, depth;
    };
    std::vector<Step> steps;
    std::vector<std::int32_t> cells;
};

// Mode 0 writes the grid once, ahead of the first time record; mode 1 writes it after each time
// record. The returned Written repeats the fixed grid in each step, so a caller can compare step
// by step without regard to the mode.
Written write_small_file(const std::filesystem::path& path, int mode, int iflag, int nsteps) {
    Written w;
    // A fixed seed makes the file the same on every run with the same library, so a failure can be
    // repeated.
    std::mt19937 gen(7 + mode);
    const std::size_t n = static_cast<std::size_t>(w.im * w.jm);
    w.cells = {1, 0, -3, 2, 5, 0};
    ResultFile rf;
    // The path and the names are padded with pad_to before they reach the writer, yet the tests
    // expect the unpadded names back from the reader.
    open_output(rf, pad_to(path.string(), 300), mode);
    std::vector<std::string> padded;
    for (const auto& s : w.names) padded.push_back(pad_to(s, 100));
    output_cond2d(rf, w.im, w.jm, iflag, 3, padded, w.dims);
    for (int s = 0; s < nsteps; ++s) {
        Written::Step st;
        // Gives 60.125, 120.125 and 180.125. Eighths are exact in binary, so the times can be
        // compared for equality.
        st.time = 60.0 * (s + 1) + 0.125;
        for (auto* a : {&st.x, &st.y, &st.zb, &st.zs, &st.u, &st.v, &st.speed, &st.depth})
            *a = random_values(gen, n);
        // Fresh coordinates were drawn just above for this step too; they are replaced by those of
        // step 0, the only ones that reach a mode 0 file.
        if (mode == 0 && s > 0) {  // one grid for the whole run
            st.x = w.steps[0].x;
            st.y = w.steps[0].y;
            st.zb = w.steps[0].zb;
            st.zs = w.steps[0].zs;
        }
        if (mode == 0 && s == 0)
            output_grid2d(rf, w.im, w.jm, st.x.data(), st.y.data(), st.zb.data(), st.zs.data(),
                          iflag, w.cells.data());
        // The time record opens an output. In mode 1 the grid must come after it to belong to that
        // output.
        output_time(rf, st.time);
        if (mode == 1)
            output_grid2d(rf, w.im, w.jm, st.x.data(), st.y.data(), st.zb.data(), st.zs.data(),
                          iflag, w.cells.data());
        output_vec2d(rf, padded[0], w.im, w.jm, st.u.data(), st.v.data());
        output_scl2d(rf, padded[1], w.im, w.jm, st.speed.data());
        output_scl2d(rf, padded[2], w.im, w.jm, st.depth.data());
        // The move comes last because the output calls above still read from the arrays of st.
        w.steps.push_back(std::move(st));
    }
    // The file is closed before returning, so callers can read its bytes at once.
    close_output(rf);
    return w;
}

// Cuts out layer k, counted from 1, of a node array stored layer after layer. With 12 nodes per
// layer, k = 2 gives elements 12 to 23.
std::vector<double> layer(const ResultHeader& h, const std::vector<double>& a, int k) {
    const std::size_t n = layer_size(h);
    return std::vector<double>(a.begin() + static_cast<long>((k - 1) * n),
                               a.begin() + static_cast<long>(k * n));
}
// Copies one component on one layer into a vector so that it compares directly with what was
// written. Components count from 0 but layers from 1, as the calls below show.
std::vector<double> block(const ResultHeader& h, const ResultField& f, int c, int k) {
    const double* p = field_layer(h, f, c, k);
    return std::vector<double>(p, p + layer_size(h));
}

struct ModeCase {
    int mode, iflag;
};
class RoundTrip : public ::testing::TestWithParam<ModeCase> {};

// The grid is expected in exactly one place: in the header for mode 0, in each step for mode 1.
// step_grid hides the difference, so the value checks are the same for both.
TEST_P(RoundTrip, ReaderGivesBackExactlyWhatTheWriterWrote) {
    const auto [mode, iflag] = GetParam();
    ScratchDir dir("reader-rt");
    const Written w = write_small_file(dir / "r.dat", mode, iflag, 3);
    ResultReader r;
    open_result(r, (dir / "r.dat").string());
    const ResultHeader& h = r.header;
    EXPECT_EQ(h.im, w.im);
    EXPECT_EQ(h.jm, w.jm);
    // The two-dimensional writer was given no layer count; its files come back with two layers,
    // bed elevation on the first and water surface on the second, and with x, y and the fields
    // repeated on both.
    EXPECT_EQ(h.km, 2);
    EXPECT_EQ(h.grid_mode, mode);
    EXPECT_EQ(h.iflag, iflag);
    // An ASSERT, not an EXPECT, because the loop below indexes the items and must not run on a
    // shorter list.
    ASSERT_EQ(h.items.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(h.items[k].name, w.names[k]);
        EXPECT_EQ(h.items[k].dims, w.dims[k]);
    }
    EXPECT_EQ(h.has_grid, mode == 0);

    std::vector<ResultStep> steps;
    // An empty string means that the reader reached the end of the file without an error.
    EXPECT_EQ(read_all_outputs(r, steps), "");
    ASSERT_EQ(steps.size(), 3u);
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const ResultStep& st = steps[s];
        const Written::Step& ws = w.steps[s];
        EXPECT_EQ(st.time, ws.time);
        EXPECT_EQ(st.has_grid, mode == 1);
        const ResultGrid& g = step_grid(h, st);
        for (int k = 1; k <= 2; ++k) {
            EXPECT_EQ(layer(h, g.x, k), ws.x);
            EXPECT_EQ(layer(h, g.y, k), ws.y);
        }
        EXPECT_EQ(layer(h, g.z, 1), ws.zb);
        EXPECT_EQ(layer(h, g.z, 2), ws.zs);
        // With iflag 0 the file carries no cell codes, and the reader must leave the vector empty.
        EXPECT_EQ(g.cell_code, iflag ? w.cells : std::vector<std::int32_t>{});
        ASSERT_EQ(st.fields.size(), 3u);
        EXPECT_EQ(st.fields[0].label, "Velocity Vector");
        EXPECT_EQ(st.fields[0].components, 2);  // u, u, v, v: two components on two layers
        EXPECT_EQ(st.fields[1].components, 1);
        for (int k = 1; k <= 2; ++k) {
            EXPECT_EQ(block(h, st.fields[0], 0, k), ws.u) << "layer " << k;
            EXPECT_EQ(block(h, st.fields[0], 1, k), ws.v) << "layer " << k;
            EXPECT_EQ(block(h, st.fields[1], 0, k), ws.speed);
            EXPECT_EQ(block(h, st.fields[2], 0, k), ws.depth);
        }
        // The address is compared, not the contents: find_field must point into the step it was
        // given. An unknown label gives a null pointer.
        EXPECT_EQ(find_field(st, "Water Depth"), &st.fields[2]);
        EXPECT_EQ(find_field(st, "Vorticity"), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(BothModes, RoundTrip,
                         ::testing::Values(ModeCase{0, 1}, ModeCase{0, 0}, ModeCase{1, 1},
                                           ModeCase{1, 0}));

// Layered twins: km = 3 layers and a three-component vector come back as written.
TEST(ResultReader, LayeredFileWithThreeComponentVectors) {
    ScratchDir dir("reader-3d");
    std::mt19937 gen(3);
    const int im = 3, jm = 2, km = 3;
    const std::size_t n = im * jm * km;
    const auto x = random_values(gen, n), y = random_values(gen, n), z = random_values(gen, n);
    const auto u = random_values(gen, n), v = random_values(gen, n), w = random_values(gen, n);
    // One code per cell: 2 × 1 × 2 = 4 for 3 × 2 × 3 nodes.
    const std::vector<std::int32_t> cells = {1, 2, 3, 4};
    for (int mode : {0, 1}) {
        const auto path = dir / ("m" + std::to_string(mode));
        ResultFile rf;
        open_output(rf, path.string(), mode);
        // The conditions announce one item, V, while each step below writes two fields, both
        // labelled Velocity. The reader must therefore take the fields from the records of the
        // step, not from the item list, and keep equal labels apart.
        output_cond3d(rf, im, jm, km, 1, 1, {"V"}, {3});
        for (int s = 0; s < 2; ++s) {
            if (mode == 0 && s == 0) output_grid3d(rf, im, jm, km, x.data(), y.data(), z.data(), 1, cells.data());
            output_time(rf, s);
            if (mode == 1) output_grid3d(rf, im, jm, km, x.data(), y.data(), z.data(), 1, cells.data());
            output_vec3d(rf, "Velocity", im, jm, km, u.data(), v.data(), w.data());
            output_scl3d(rf, "Velocity", im, jm, km, w.data());
        }
        close_output(rf);
        ResultReader r;
        open_result(r, path.string());
        std::vector<ResultStep> steps;
        EXPECT_EQ(read_all_outputs(r, steps), "") << mode;
        ASSERT_EQ(steps.size(), 2u);
        for (const ResultStep& st : steps) {
            const ResultGrid& g = step_grid(r.header, st);
            EXPECT_EQ(g.x, x);
            EXPECT_EQ(g.z, z);
            EXPECT_EQ(g.cell_code, cells);
            ASSERT_EQ(st.fields.size(), 2u);
            EXPECT_EQ(st.fields[0].components, 3);
            // Expected order of a vector's values: all 18 of u, then v, then w, 54 in total.
            std::vector<double> all = u;
            all.insert(all.end(), v.begin(), v.end());
            all.insert(all.end(), w.begin(), w.end());
            EXPECT_EQ(st.fields[0].values, all);
            EXPECT_EQ(st.fields[1].values, w);
        }
    }
}

// Record boundaries of a file, and which records are time records.
struct RecordMap {
    // Holds one entry more than is_time, so start[k + 1] is the end of record k for the last
    // record as well.
    std::vector<std::size_t> start;  // and one past the last record
    std::vector<bool> is_time;
};
// Walks the file by the leading counts alone, so it needs an undamaged file. Records are numbered
// from 0 here but from 1 in the reader's messages.
RecordMap map_records(const std::vector<std::uint8_t>& b, std::size_t header_records,
                      std::size_t records_per_step) {
    RecordMap m;
    std::size_t at = 0;
    while (at < b.size()) {
        std::int32_t n;
        std::memcpy(&n, &b[at], 4);
        m.start.push_back(at);
        const std::size_t k = m.start.size() - 1;
        // With 7 header records and 7 per step, the time records are k = 7, 14 and 21.
        m.is_time.push_back(k >= header_records && (k - header_records) % records_per_step == 0);
        // The payload plus the two 4-byte counts around it.
        at += 8 + static_cast<std::size_t>(n);
    }
    m.start.push_back(at);
    return m;
}

// Cut at every byte: the header refuses with the record named; afterwards every
// output whose successor's time record is whole (or which ends the cut file
// exactly) is read, and the error names the first incomplete record.
TEST(ResultReader, FileCutAtEveryByteKeepsTheOutputsBeforeTheCut) {
    for (const int mode : {0, 1}) {
        ScratchDir dir("reader-cut");
        write_small_file(dir / "full", mode, 1, 3);
        const auto bytes = read_bytes(dir / "full");
        // Two records and one per item for the conditions, then two for the grid if it is fixed.
        // Mode 0 has 7 header records and 7 per step, 28 in all; mode 1 has 5 and 9, 32 in all.
        const std::size_t header_records = 2 + 3 + (mode == 0 ? 2 : 0);
        const std::size_t per_step = 1 + (mode == 1 ? 2 : 0) + 6;
        const RecordMap m = map_records(bytes, header_records, per_step);
        // Checks the record arithmetic against the real file first, since every expectation below
        // is derived from it.
        ASSERT_EQ(m.start.size() - 1, header_records + 3 * per_step);
        const auto path = dir / "cut";
        // The full length is left out, which also ends the search for k below: the last entry of
        // start is always greater than cut.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            write_bytes(path, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
            std::size_t k = 0;  // first record not wholly in the cut file
            while (m.start[k + 1] <= cut) ++k;
            // Record 1 fills bytes 0 to 27, so a cut at 30 must give "record 2 at byte 28 (". The
            // closing " (" keeps byte 28 from matching 280.
            const std::string named = "record " + std::to_string(k + 1) + " at byte " +
                                      std::to_string(m.start[k]) + " (";
            SCOPED_TRACE("mode " + std::to_string(mode) + " cut " + std::to_string(cut));
            ResultReader r;
            if (k < header_records) {
                const std::string msg = fatal_message([&] { open_result(r, path.string()); });
                EXPECT_NE(msg.find(named), std::string::npos) << msg;
                EXPECT_EQ(msg.rfind("err: " + path.string(), 0), 0u) << msg;
                continue;
            }
            open_result(r, path.string());
            std::vector<ResultStep> steps;
            const std::string err = read_all_outputs(r, steps);
            // The cut falls exactly before a time record, so the file ends with a whole output, or
            // with the header alone. That counts as a normal end: no error, even with no steps.
            const bool at_time = m.is_time[k] && m.start[k] == cut;
            std::size_t expect_steps = 0;
            for (std::size_t s = 1; s < 3; ++s) {  // step s is kept when step s+1's time is whole
                // Index of the time record that follows step s. In mode 0 step 1 is kept once
                // record index 14 is whole or the file ends right before it. Two bytes into that
                // record, step 1 is lost although its own records are whole, because the reader
                // cannot yet tell another field label from the next time.
                const std::size_t next_time = header_records + s * per_step;
                if (next_time < k || (next_time == k && at_time)) expect_steps = s;
            }
            EXPECT_EQ(steps.size(), expect_steps) << err;
            if (at_time) {
                EXPECT_EQ(err, "");
            } else {
                EXPECT_NE(err.find(named), std::string::npos) << err;
            }
        }
    }
}

// One 4-byte count to overwrite in the mode 0 file, with the text the error must contain and the
// number of outputs that must survive.
struct Damage {
    const char* what;
    std::size_t record;         // from 1
    int where;                  // 0 leading count, 1 closing count
    std::int32_t value;
    const char* message;
    std::size_t steps_kept;
};

class Damaged : public ::testing::TestWithParam<Damage> {};

TEST_P(Damaged, RefusedWithTheRecordNamed) {
    const Damage d = GetParam();
    ScratchDir dir("reader-damage");
    write_small_file(dir / "full", 0, 1, 3);
    auto bytes = read_bytes(dir / "full");
    // Mode 0 with three items: 7 header records and 7 per output, so the outputs begin at records
    // 8, 15 and 22.
    const RecordMap m = map_records(bytes, 7, 7);
    // The closing count is the last 4 bytes of a record, just before the start of the next one.
    const std::size_t at = d.where == 0 ? m.start[d.record - 1] : m.start[d.record] - 4;
    std::memcpy(&bytes[at], &d.value, 4);
    write_bytes(dir / "bad", bytes);
    ResultReader r;
    std::string err = fatal_message([&] { open_result(r, (dir / "bad").string()); });
    std::vector<ResultStep> steps;
    // Damage in records 1 to 7 already stops open_result. Only when that raised nothing are the
    // outputs read, and the error then comes from there. In the "time" case record 22 is damaged
    // and only output 1 survives, since output 2 is complete only once the record after it has
    // been read.
    if (err.empty()) err = read_all_outputs(r, steps);
    const std::string named = "record " + std::to_string(d.record) + " at byte " +
                              std::to_string(m.start[d.record - 1]) + " (";
    EXPECT_NE(err.find(named), std::string::npos) << err;
    EXPECT_NE(err.find(d.message), std::string::npos) << err;
    EXPECT_EQ(steps.size(), d.steps_kept) << err;
}

// Records: 1-5 conditions, 6-7 grid, then per output 7 (time, 3 × label + values).
INSTANTIATE_TEST_SUITE_P(
    Cases, Damaged,
    ::testing::Values(
        Damage{"cond1", 1, 0, 16, "(sizes and modes of the conditions group): its closing byte count differs from its leading count 16", 0},
        Damage{"grid", 6, 1, 77, "(node coordinates of the grid group): its closing byte count differs", 0},
        Damage{"neg", 16, 0, -5, "its byte count -5 is negative", 1},
        Damage{"values", 19, 1, 0, "its closing byte count differs from its leading count 192", 1},
        Damage{"huge label", 23, 0, 1 << 30, "exceeds the 576 bytes such a record can hold", 2},
        Damage{"time", 22, 0, 12, "(a field label of output 2 or the next time record): its closing byte count differs", 1}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "huge label"
        // becomes huge_label.
        std::string s = info.param.what;
        for (char& c : s)
            if (c == ' ') c = '_';
        return s;
    });

TEST(ResultReader, HeaderValuesOutOfRangeAreRefused) {
    ScratchDir dir("reader-hdr");
    write_small_file(dir / "full", 0, 1, 1);
    const auto bytes = read_bytes(dir / "full");
    struct Case {
        std::size_t offset;  // payload position of the integer replaced
        std::int32_t value;
        const char* message;
    };
    // Record 1 starts at byte 0 with its count, so im is at 4 and the grid mode at 4 + 12 = 16.
    // Its 20-byte payload and two counts make 28 bytes, which puts the item count at 28 + 4 = 32.
    for (const Case c : {Case{4 + 12, 2, "grid mode 2 is neither 0 nor 1"},
                         Case{4, 0, "node counts im = 0, jm = 3, km = 2 are not those of a grid"},
                         Case{28 + 4, -1, "item count -1 is out of range"}}) {
        // Each case starts from the intact bytes. The record counts stay correct, so only the
        // check of the value itself can refuse the file.
        auto b = bytes;
        std::memcpy(&b[c.offset], &c.value, 4);
        write_bytes(dir / "bad", b);
        ResultReader r;
        const std::string msg = fatal_message([&] { open_result(r, (dir / "bad").string()); });
        EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
    }
    ResultReader r;
    EXPECT_EQ(fatal_message([&] { open_result(r, (dir / "missing").string()); }).rfind(
                  "err: cannot open the result file " + (dir / "missing").string(), 0),
              0u);
}

// The little-endian 4-byte values of the snapshot file, from a byte position.
struct Snapshot {
    int nx = 0, ny = 0;
    std::vector<float> x, y, zb0;
    struct Step {
        double time;
        // x and y are filled only for a moving grid and stay empty otherwise.
        std::vector<float> ux, uy, x, y, h, zb;
    };
    std::vector<Step> steps;
};
// Decodes by position alone, so grid_mode must match the file and the bytes must end with a whole
// step. For nx = 20, ny = 4 there are 105 nodes: the head takes 16 + 320 + 1260 = 1596 bytes and a
// step 12 + 84 + 1680 = 1776, or 840 more with a moving grid.
Snapshot read_snapshot(const std::vector<std::uint8_t>& b, int grid_mode) {
    Snapshot s;
    std::size_t at = 0;
    // Both readers advance the shared position, so the order of the calls below is the order of
    // the file. memcpy is used because a value may start at an address unsuited to its type.
    const auto i32 = [&] { std::int32_t v; std::memcpy(&v, &b[at], 4); at += 4; return v; };
    const auto f32s = [&](std::size_t n) {
        std::vector<float> v(n);
        std::memcpy(v.data(), &b[at], 4 * n);
        at += 4 * n;
        return v;
    };
    s.nx = i32();
    s.ny = i32();
    at += 8 + 4 * static_cast<std::size_t>(s.nx * s.ny);
    const std::size_t nodes = static_cast<std::size_t>((s.nx + 1) * (s.ny + 1));
    s.x = f32s(nodes);
    s.y = f32s(nodes);
    s.zb0 = f32s(nodes);
    while (at < b.size()) {
        Snapshot::Step st;
        std::memcpy(&st.time, &b[at], 8);
        // Steps over the 8 bytes of the time just read, 4 further bytes and one 4-byte value per
        // node line, none of which is compared here.
        at += 12 + 4 * static_cast<std::size_t>(s.nx + 1);
        st.ux = f32s(nodes);
        st.uy = f32s(nodes);
        // The moved coordinates sit between the velocities and the depth; reading them in the
        // wrong mode would shift everything after them.
        if (grid_mode == 1) {
            st.x = f32s(nodes);
            st.y = f32s(nodes);
        }
        st.h = f32s(nodes);
        st.zb = f32s(nodes);
        s.steps.push_back(std::move(st));
    }
    return s;
}

// Widening is exact, so two widened arrays are equal only if the 4-byte values were.
std::vector<double> widen(const std::vector<float>& v) { return {v.begin(), v.end()}; }
std::vector<float> narrow(const std::vector<double>& v) {
    std::vector<float> f(v.size());
    for (std::size_t k = 0; k < v.size(); ++k) f[k] = static_cast<float>(v[k]);
    return f;
}
// A field of the result file as the snapshot holds it: rounded once to 4 bytes (a
// 4-byte build's values are 4-byte reals already and are compared as they are).
std::vector<double> as_snapshot(const std::vector<double>& v) {
    // In a 4-byte build the values pass unrounded, so one that is not exactly a 4-byte real would
    // fail the comparison instead of being rounded into agreement.
    return std::is_same_v<real, float> ? v : widen(narrow(v));
}

class RealRun : public ::testing::TestWithParam<int> {};

// A generated meander run in each grid mode: the result file read back agrees
// value for value with the snapshot file written beside it.
TEST_P(RealRun, ResultFileAgreesWithTheSnapshotFile) {
    const int j_bank = GetParam();
    ScratchDir dir("reader-run");
    // The two programs are joined by &&, so the solver starts only if the case was generated, and
    // the one exit code covers both.
    const auto made = run_in(dir.path, "'" + test::alluvia_case_bin() +
                                           "' meander --bends 1 --nx 20 --ny 4 --duration 120 "
                                           "--tuk 30 --j-bank " + std::to_string(j_bank) +
                                           " --out . && '" + test::alluvia_bin() + "' case.cnd");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    // A nonzero j-bank makes the run write its grid with each output; here 0 gives the fixed grid
    // and 2 the moving one.
    const int grid_mode = j_bank != 0 ? 1 : 0;
    const Snapshot snap = read_snapshot(read_bytes(dir / "flow.dat"), grid_mode);
    ResultReader r;
    open_result(r, (dir / "result.dat").string());
    EXPECT_EQ(r.header.grid_mode, grid_mode);
    EXPECT_EQ(r.header.im, snap.nx + 1);
    EXPECT_EQ(r.header.items.size(), 8u);
    std::vector<ResultStep> steps;
    EXPECT_EQ(read_all_outputs(r, steps), "");
    // Equal lengths are required before the loop indexes both lists; 120 s with an output every 30
    // s makes the 4 checked next.
    ASSERT_EQ(steps.size(), snap.steps.size());
    ASSERT_EQ(steps.size(), 4u);
    const ResultHeader& h = r.header;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const ResultStep& st = steps[s];
        const Snapshot::Step& ss = snap.steps[s];
        EXPECT_EQ(st.time, ss.time);
        const ResultGrid& g = step_grid(h, st);
        // The fixed grid is the grid file's own reals; the snapshot keeps 4-byte copies.
        EXPECT_EQ(narrow(layer(h, g.x, 1)), grid_mode == 1 ? ss.x : snap.x);
        EXPECT_EQ(narrow(layer(h, g.y, 1)), grid_mode == 1 ? ss.y : snap.y);
        ASSERT_EQ(st.fields.size(), 8u);
        const ResultField* vec = find_field(st, "Velocity Vector");
        // Stops the test here if the label is missing, because the pointer is dereferenced in the
        // next lines.
        ASSERT_NE(vec, nullptr);
        EXPECT_EQ(as_snapshot(block(h, *vec, 0, 1)), widen(ss.ux));
        EXPECT_EQ(as_snapshot(block(h, *vec, 1, 1)), widen(ss.uy));
        EXPECT_EQ(as_snapshot(block(h, *find_field(st, "Water Depth"), 0, 1)), widen(ss.h));
        EXPECT_EQ(as_snapshot(block(h, *find_field(st, "Bed Elevation"), 0, 1)), widen(ss.zb));
    }
}

INSTANTIATE_TEST_SUITE_P(FixedAndMovingGrid, RealRun, ::testing::Values(0, 2));

}  // namespace
}  // namespace alluvia
