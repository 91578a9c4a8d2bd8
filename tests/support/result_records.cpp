/*
 * Reads result files from bytes in memory, and grid files from disk, into plain vectors. A cursor
 * steps through framed records, and the parser asks for them in the order header, names, grid,
 * outputs, since the header values decide which records follow. Departures are reported through
 * EXPECT, which does not stop the parsing.
 */
#include "support/result_records.hpp"

#include "common/framed_record.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace alluvia::test {

namespace {

// Holds a reference, so the bytes must outlive the cursor; a second cursor on them can look ahead
// without moving the first.
struct RecordCursor {
    const std::vector<std::uint8_t>& b;
    std::size_t at = 0;
    bool done() const { return at >= b.size(); }
    // The next record lies wholly inside the bytes.
    bool has_next() const {
        std::int32_t n = 0;
        if (at + 4 > b.size()) return false;
        std::memcpy(&n, &b[at], 4);
        // The 8 covers the two counts: a 20-byte payload at offset 0 needs 28 bytes, and the next
        // record starts at 28.
        return n >= 0 && at + 8 + static_cast<std::size_t>(n) <= b.size();
    }
    std::vector<std::uint8_t> next() {
        std::int32_t n = 0, m = 0;
        EXPECT_LE(at + 4, b.size());
        if (at + 4 > b.size()) return {};
        std::memcpy(&n, &b[at], 4);
        EXPECT_LE(at + 8 + static_cast<std::size_t>(n), b.size());
        // A negative count needs its own test because the cast sum wraps: -4 would give at + 4 and
        // seem to fit. Either way the cursor moves to the end, so done() becomes true.
        if (n < 0 || at + 8 + static_cast<std::size_t>(n) > b.size()) {
            at = b.size();
            return {};
        }
        std::vector<std::uint8_t> p(b.begin() + static_cast<long>(at) + 4,
                                    b.begin() + static_cast<long>(at) + 4 + n);
        std::memcpy(&m, &b[at + 4 + static_cast<std::size_t>(n)], 4);
        EXPECT_EQ(n, m);
        at += 8 + static_cast<std::size_t>(n);
        return p;
    }
};

std::int32_t i32_at(const std::vector<std::uint8_t>& p, std::size_t k) {
    std::int32_t v = 0;
    // A record too short for item k gives 0 instead of a read past its end.
    if (p.size() >= 4 * k + 4) std::memcpy(&v, &p[4 * k], 4);
    return v;
}
std::vector<double> doubles(const std::vector<std::uint8_t>& p, std::size_t first,
                            std::size_t count) {
    std::vector<double> v(count);
    if (p.size() >= 8 * (first + count)) std::memcpy(v.data(), p.data() + 8 * first, 8 * count);
    return v;
}

}  // namespace

ParsedResult parse_result(const std::vector<std::uint8_t>& bytes, bool cut) {
    ParsedResult r;
    RecordCursor c{bytes};
    const auto cond1 = c.next();
    EXPECT_EQ(cond1.size(), 20u);
    r.im = i32_at(cond1, 0);
    r.jm = i32_at(cond1, 1);
    r.km = i32_at(cond1, 2);
    r.grid_mode = i32_at(cond1, 3);
    r.iflag = i32_at(cond1, 4);
    const std::int32_t n = i32_at(c.next(), 0);
    for (int k = 0; k < n; ++k) {
        const auto item = c.next();
        if (item.size() < 4) break;
        // The last four bytes of an item are not part of the name: a 12-byte item gives 8
        // characters.
        r.names.emplace_back(item.begin(), item.end() - 4);
    }
    const std::size_t nodes = static_cast<std::size_t>(r.im) * static_cast<std::size_t>(r.jm);
    const std::size_t cells = static_cast<std::size_t>(r.im - 1) * static_cast<std::size_t>(r.jm - 1);
    auto grid_group = [&](ResultGrid& g) {
        const auto p = c.next();
        // 48 is six layers of 8-byte values; layers 0, 2, 4 and 5 are kept, as 1 and 3 are the
        // second x and y.
        EXPECT_EQ(p.size(), 48 * nodes);
        g.x = doubles(p, 0, nodes);
        g.y = doubles(p, 2 * nodes, nodes);
        g.zb = doubles(p, 4 * nodes, nodes);
        g.zs = doubles(p, 5 * nodes, nodes);
        // The extra record is present only with a non-zero iflag and holds four bytes per cell;
        // its size is checked and its content dropped.
        if (r.iflag != 0) {
            EXPECT_EQ(c.next().size(), 4 * cells);
        }
    };
    if (r.grid_mode == 0) grid_group(r.grid);
    while (!c.done()) {
        ResultOutput o;
        if (cut) {  // every record of the output must be there
            // The probe counts through the whole output before the real cursor moves. With three
            // names, grid_mode 1 and a non-zero iflag that is 1 + 6 + 2 = 9 records.
            RecordCursor probe{bytes, c.at};
            const std::size_t records =
                1 + 2 * r.names.size() + (r.grid_mode == 1 ? (r.iflag != 0 ? 2 : 1) : 0);
            std::size_t k = 0;
            for (; k < records && probe.has_next(); ++k) probe.next();
            if (k < records) break;
        }
        const auto t = c.next();
        EXPECT_EQ(t.size(), 8u);
        o.time = doubles(t, 0, 1)[0];
        if (r.grid_mode == 1) grid_group(o.grid);
        for (std::size_t k = 0; k < r.names.size(); ++k) {
            const auto label = c.next();
            EXPECT_EQ(std::string(label.begin(), label.end()), r.names[k]);
            const auto data = c.next();
            // The first item has two components of two layers each, hence 32 bytes per node, and
            // goes to vx and vy; the others have 16 and go to fields by name.
            if (k == 0) {
                EXPECT_EQ(data.size(), 32 * nodes);
                o.vx = doubles(data, 0, nodes);
                o.vy = doubles(data, 2 * nodes, nodes);
                EXPECT_EQ(o.vx, doubles(data, nodes, nodes));
            } else {
                EXPECT_EQ(data.size(), 16 * nodes);
                o.fields[r.names[k]] = doubles(data, 0, nodes);
                EXPECT_EQ(o.fields[r.names[k]], doubles(data, nodes, nodes));
            }
        }
        r.outputs.push_back(std::move(o));
    }
    return r;
}

namespace {

std::vector<Payload> read_records(const std::filesystem::path& file) {
    std::vector<Payload> records;
    std::FILE* in = std::fopen(file.c_str(), "rb");
    EXPECT_NE(in, nullptr) << file;
    if (!in) return records;
    Payload p;
    while (read_record(in, p, 1u << 28) == RecordStatus::ok) records.push_back(p);
    std::fclose(in);
    return records;
}

// Nodes per layer of a grid file's records, 0 when they are not a grid file.
std::size_t layer_size(const std::vector<Payload>& records) {
    if (records.size() < 2 || records[0].size() < 8) return 0;
    const std::size_t layer = static_cast<std::size_t>(get_i32(records[0].data())) *
                              static_cast<std::size_t>(get_i32(records[0].data() + 4));
    // The size of the second record must agree with the counts in the first; otherwise 0 tells the
    // caller to stop.
    return records[1].size() == 6 * layer * 8 ? layer : 0;
}

}  // namespace

ResultGrid read_grid_nodes(const std::filesystem::path& file, std::int32_t& im, std::int32_t& jm) {
    const std::vector<Payload> records = read_records(file);
    const std::size_t layer = layer_size(records);
    EXPECT_GT(layer, 0u) << file;
    ResultGrid g;
    // On this early return im and jm keep the caller's values.
    if (layer == 0) return g;
    im = get_i32(records[0].data());
    jm = get_i32(records[0].data() + 4);
    for (std::size_t n = 0; n < layer; ++n) {
        g.x.push_back(get_f64(records[1].data() + 8 * n));
        g.y.push_back(get_f64(records[1].data() + 8 * (2 * layer + n)));
        g.zb.push_back(get_f64(records[1].data() + 8 * (4 * layer + n)));
        g.zs.push_back(get_f64(records[1].data() + 8 * (5 * layer + n)));
    }
    return g;
}

}  // namespace alluvia::test
