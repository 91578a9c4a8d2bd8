/*
 * Reads a result file back record by record and checks each against the layout the header
 * announces. open_result must come first: it fills the header that later sizes are computed from,
 * and ends the run if that part is damaged. next_output then delivers one output per call, and
 * read_all_outputs repeats it to the end. An output has no end mark, so next_output reads on until
 * it meets the next time record and parks what it took in a queue that take empties first. Damage
 * past the header is kept as text in the reader's error, which stops further reading.
 */
#include "results/result_reader.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "common/fatal.hpp"

namespace alluvia {

namespace {

// Labels are short texts (the driver's are at most 100 characters); a record far
// larger where a label or a time record belongs is damage, not a label.
constexpr std::size_t kLabelMax = 4096;
// Item counts from 0 to this value, both included, are accepted by open_result; a larger one is
// treated as damage before the loop over the items starts.
constexpr std::int32_t kItemsMax = 10000;

// Outcome of take. failed means the reader's error is already set; end_of_file sets no error,
// because only the caller knows whether the file may end there.
enum class Take { ok, end_of_file, failed };

// Measures by seeking to the end, then puts the position back, so it can be called between two
// reads. Gives -1 when the seek to the end fails.
long file_size_now(std::FILE* f) {
    const long here = std::ftell(f);
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return end;
}

// The place of a record as text: its number, counted from 1, its byte offset in the file and what
// it should have held.
std::string where(const ResultReader& r, std::size_t number, long offset,
                  const std::string& role) {
    return r.path + ": record " + std::to_string(number) + " at byte " +
           std::to_string(offset) + " (" + role + ")";
}

// Keeps only the first problem. Once error is set next_output refuses to read on, so the message
// stays with the record where the trouble began.
void fail(ResultReader& r, std::size_t number, long offset, const std::string& role,
          const std::string& problem) {
    if (r.error.empty()) r.error = where(r, number, offset, role) + ": " + problem;
}

// Why read_record refused the record that starts at `offset`.
std::string diagnose(ResultReader& r, RecordStatus s, long offset, std::size_t max) {
    std::int32_t count = 0;
    std::uint8_t head[4];
    // Only the status came back from read_record, so the leading count is read again for the
    // message. The file position is not put back where it was: nothing reads on after a failure.
    std::fseek(r.file, offset, SEEK_SET);
    const bool have_count = std::fread(head, 1, 4, r.file) == 4;
    if (have_count) count = get_i32(head);
    const long size = file_size_now(r.file);
    switch (s) {
        case RecordStatus::too_large:
            if (count < 0) return "its byte count " + std::to_string(count) + " is negative";
            return "its byte count " + std::to_string(count) + " exceeds the " +
                   std::to_string(max) + " bytes such a record can hold";
        case RecordStatus::truncated:
            if (!have_count) return "the file ends inside the record's byte count";
            // The 8 bytes are the two 4-byte counts around the payload. A record at byte 200 with
            // count 100 needs a file of at least 308 bytes; if the file is that long, the
            // remaining explanation is that the two counts differ.
            if (offset + 8 + static_cast<long>(count) > size)
                return "the file ends inside the record (byte count " + std::to_string(count) +
                       ", " + std::to_string(size - offset) + " bytes left)";
            return "its closing byte count differs from its leading count " +
                   std::to_string(count);
        default:
            return "the record could not be read";
    }
}

// Next record (a read-ahead one first). `max` bounds the payload; `role` names
// what the record should hold, for the message.
Take take(ResultReader& r, std::size_t max, RawRecord& rec, const std::string& role) {
    // Parked records were read under another limit, so the size is checked again against this
    // caller's. They keep the number and offset from their first reading, and records_read is not
    // raised a second time for them.
    if (!r.pending.empty()) {
        rec = std::move(r.pending.front());
        r.pending.pop_front();
        if (rec.payload.size() <= max) return Take::ok;
        fail(r, rec.number, rec.offset, role,
             "it holds " + std::to_string(rec.payload.size()) + " bytes, at most " +
                 std::to_string(max) + " expected");
        return Take::failed;
    }
    rec.number = r.records_read + 1;
    rec.offset = std::ftell(r.file);
    const RecordStatus s = read_record(r.file, rec.payload, max);
    if (s == RecordStatus::end_of_file) return Take::end_of_file;
    if (s != RecordStatus::ok) {
        fail(r, rec.number, rec.offset, role, diagnose(r, s, rec.offset, max));
        return Take::failed;
    }
    ++r.records_read;
    return Take::ok;
}

// Reads a record that must be present and exactly `size` bytes long.
bool take_exact(ResultReader& r, std::size_t size, RawRecord& rec, const std::string& role) {
    // The wanted size is also the limit, so a longer record is refused inside take; the comparison
    // further down catches the shorter ones.
    const Take t = take(r, size, rec, role);
    if (t == Take::end_of_file) {
        fail(r, r.records_read + 1, file_size_now(r.file), role,
             "the file ends where this record should begin");
        return false;
    }
    if (t == Take::failed) return false;
    if (rec.payload.size() != size) {
        fail(r, rec.number, rec.offset, role,
             "it holds " + std::to_string(rec.payload.size()) + " bytes, " +
                 std::to_string(size) + " expected");
        return false;
    }
    return true;
}

// `index` counts 4-byte values, not bytes. There is no bounds check here: callers first fix the
// payload size with take_exact.
std::int32_t i32_at(const Payload& p, std::size_t index) { return get_i32(p.data() + 4 * index); }

// `from` and `n` count doubles, not bytes. The bytes are copied as they lie, and `out` is resized
// to exactly n, so values of an earlier step do not remain.
void copy_f64(const Payload& p, std::size_t from, std::size_t n, std::vector<double>& out) {
    out.resize(n);
    if (n > 0) std::memcpy(out.data(), p.data() + 8 * from, 8 * n);
}

// Cells lie between nodes, hence one fewer in each direction. Two-dimensional results are written
// with km = 2, which leaves a single layer of cells; a direction with one node gives 0 cells.
std::size_t cell_count(const ResultHeader& h) {
    return static_cast<std::size_t>(h.im - 1) * static_cast<std::size_t>(h.jm - 1) *
           static_cast<std::size_t>(h.km - 1);
}

// Three coordinates of 8 bytes for each node. This is also the size of a three-component field,
// the largest field record accepted.
std::size_t grid_bytes(const ResultHeader& h) { return 24 * block_size(h); }

// grid-1 (X, Y, Z of every layer), then grid-2 (cell codes) when iflag ≠ 0.
bool read_grid(ResultReader& r, ResultGrid& g, const std::string& owner) {
    const ResultHeader& h = r.header;
    RawRecord rec;
    if (!take_exact(r, grid_bytes(h), rec, "node coordinates of " + owner)) return false;
    const std::size_t n = block_size(h);
    copy_f64(rec.payload, 0, n, g.x);
    copy_f64(rec.payload, n, n, g.y);
    copy_f64(rec.payload, 2 * n, n, g.z);
    // Emptied even when no codes follow, so that a grid object used again for the next output does
    // not keep old ones.
    g.cell_code.clear();
    if (h.iflag != 0) {
        const std::size_t cells = cell_count(h);
        if (!take_exact(r, 4 * cells, rec, "cell codes of " + owner)) return false;
        g.cell_code.resize(cells);
        for (std::size_t c = 0; c < cells; ++c) g.cell_code[c] = i32_at(rec.payload, c);
    }
    return true;
}

// Refuses control bytes and 0x7f. Bytes from 0x80 up pass, so UTF-8 labels count as text, and so
// does an empty payload.
bool is_text(const Payload& p) {
    for (const std::uint8_t b : p)
        if (b < 0x20 || b == 0x7f) return false;
    return true;
}

std::string as_text(const Payload& p) { return std::string(p.begin(), p.end()); }

// A field record holds 1, 2 or 3 blocks of im·jm·km values.
int field_components(const ResultHeader& h, std::size_t bytes) {
    // With im = 3, jm = 2, km = 2 a block is 12 values or 96 bytes: a record of 192 bytes has 2
    // components, one of 288 has 3, and one of 100 or 384 gives 0, meaning not a field.
    const std::size_t block = 8 * block_size(h);
    if (bytes == 0 || bytes % block != 0 || bytes / block > 3) return 0;
    return static_cast<int>(bytes / block);
}

// Whether `a` is a field label followed by its values `b`, rather than the time
// record of the next output followed by that output's first record. A time is 8
// bytes of a binary real; labels are text. In moving-grid mode a grid record has
// the size of a three-component field.
bool label_then_values(const ResultHeader& h, const Payload& a, const Payload& b) {
    // The size of `b` decides first: unless it is a whole number of blocks, `a` cannot be a label
    // with its values.
    if (field_components(h, b.size()) == 0) return false;
    if (a.size() != 8 || is_text(a)) return true;
    // Here `a` could be a time, so `b` is judged as the first record of a next output: a label
    // when the grid is fixed, a grid record when it moves.
    return !(is_text(b) || (h.grid_mode == 1 && b.size() == grid_bytes(h)));
}

// An 8-byte label of plain letters, such as "Velocity", is not taken for a time.
bool maybe_time(const Payload& a) { return a.size() == 8 && !is_text(a); }

std::string output_name(std::size_t n) { return "output " + std::to_string(n); }

}  // namespace

// The reader owns the file. next_output leaves it open at the end of the data, so it is closed
// here or by the next open_result.
ResultReader::~ResultReader() {
    if (file) std::fclose(file);
}

void open_result(ResultReader& r, const std::string& path) {
    // Closed before the reset below, which overwrites the handle along with the error, the
    // counters and the parked records of the previous file.
    if (r.file) std::fclose(r.file);
    r = ResultReader{};
    r.path = path;
    r.file = std::fopen(path.c_str(), "rb");
    if (!r.file) fatal("err: cannot open the result file " + path + ": " + std::strerror(errno));
    r.file_size = file_size_now(r.file);

    ResultHeader& h = r.header;
    RawRecord rec;
    // Without a valid header no later record size can be computed, so damage here ends the run
    // instead of being left in error for the caller.
    const auto header_failed = [&]() { fatal("err: " + r.error); };
    if (!take_exact(r, 20, rec, "sizes and modes of the conditions group")) header_failed();
    h.im = i32_at(rec.payload, 0);
    h.jm = i32_at(rec.payload, 1);
    h.km = i32_at(rec.payload, 2);
    h.grid_mode = i32_at(rec.payload, 3);
    h.iflag = i32_at(rec.payload, 4);
    // The grid record (24 bytes a node) must fit a 4-byte byte count; computed in
    // 128 bits, so that no product of the three counts can wrap.
    const auto grid_record = static_cast<unsigned __int128>(24) *
                             static_cast<unsigned __int128>(h.im < 0 ? 0 : h.im) *
                             static_cast<unsigned __int128>(h.jm < 0 ? 0 : h.jm) *
                             static_cast<unsigned __int128>(h.km < 0 ? 0 : h.km);
    // The largest grid that passes has 89478485 nodes: 24 times that is 2147483640, just below the
    // 4-byte limit of 2147483647. Later size products rely on this check and on the counts being
    // at least 1.
    if (h.im < 1 || h.jm < 1 || h.km < 1 ||
        grid_record > static_cast<unsigned __int128>(std::numeric_limits<std::int32_t>::max())) {
        fail(r, rec.number, rec.offset, "sizes and modes of the conditions group",
             "node counts im = " + std::to_string(h.im) + ", jm = " + std::to_string(h.jm) +
                 ", km = " + std::to_string(h.km) + " are not those of a grid");
        header_failed();
    }
    if (h.grid_mode != 0 && h.grid_mode != 1) {
        fail(r, rec.number, rec.offset, "sizes and modes of the conditions group",
             "grid mode " + std::to_string(h.grid_mode) + " is neither 0 nor 1");
        header_failed();
    }
    if (!take_exact(r, 4, rec, "item count of the conditions group")) header_failed();
    const std::int32_t n = i32_at(rec.payload, 0);
    if (n < 0 || n > kItemsMax) {
        fail(r, rec.number, rec.offset, "item count of the conditions group",
             "item count " + std::to_string(n) + " is out of range");
        header_failed();
    }
    for (std::int32_t k = 1; k <= n; ++k) {
        const std::string role = "output item " + std::to_string(k) + " of the conditions group";
        // Names differ in length, so take_exact does not fit; the record may hold a name of up to
        // kLabelMax bytes plus the 4-byte component count.
        const Take t = take(r, kLabelMax + 4, rec, role);
        if (t == Take::end_of_file)
            fail(r, r.records_read + 1, file_size_now(r.file), role,
                 "the file ends where this record should begin");
        if (t == Take::ok && rec.payload.size() < 4)
            fail(r, rec.number, rec.offset, role,
                 "it holds " + std::to_string(rec.payload.size()) + " bytes, at least 4 expected");
        if (!r.error.empty()) header_failed();
        // The name is whatever precedes the last 4 bytes: a 9-byte record holds a 5-character
        // name. The check for fewer than 4 bytes must come first, or this unsigned subtraction
        // would wrap.
        const std::size_t len = rec.payload.size() - 4;
        h.items.push_back({std::string(rec.payload.begin(), rec.payload.begin() + len),
                           get_i32(rec.payload.data() + len)});
    }
    // A fixed grid is stored once, ahead of the first time record, and kept in the header. A
    // moving grid is read by next_output into each step.
    if (h.grid_mode == 0) {
        if (!read_grid(r, h.grid, "the grid group")) header_failed();
        h.has_grid = true;
    }
}

bool next_output(ResultReader& r, ResultStep& step) {
    if (!r.error.empty() || r.at_end || !r.file) return false;
    const ResultHeader& h = r.header;
    const std::size_t number = r.steps_read + 1;
    const std::string name = output_name(number);
    step.fields.clear();

    RawRecord rec;
    const Take t = take(r, kLabelMax, rec, "the time record of " + name);
    // The end of the file is legitimate here, between two outputs, so no error is set and the
    // caller sees an ordinary end.
    if (t == Take::end_of_file) {
        r.at_end = true;
        return false;
    }
    if (t == Take::failed) return false;
    if (rec.payload.size() != 8) {
        fail(r, rec.number, rec.offset, "the time record of " + name,
             "it holds " + std::to_string(rec.payload.size()) + " bytes, 8 expected");
        return false;
    }
    step.time = get_f64(rec.payload.data());
    // When this is false the step's own grid is not touched, and the grid to use is the one in the
    // header.
    step.has_grid = h.grid_mode == 1;
    if (step.has_grid && !read_grid(r, step.grid, "the grid group of " + name)) return false;

    std::size_t groups = 0;
    for (;;) {
        RawRecord a;
        const Take ta = take(r, kLabelMax, a, "a field label of " + name + " or the next time record");
        if (ta == Take::failed) return false;
        if (ta == Take::end_of_file) {
            r.at_end = true;
            break;
        }
        RawRecord b;
        const std::string role = maybe_time(a.payload)
                                     ? "the record after the time record of " +
                                           output_name(number + 1)
                                     : "the values of \"" + as_text(a.payload) + "\" in " + name;
        // The limit covers both things that may follow: the values of a field of up to three
        // components, or the grid record of the next output in moving-grid mode.
        const Take tb = take(r, grid_bytes(h), b, role);
        if (tb == Take::ok && label_then_values(h, a.payload, b.payload)) {
            ResultField f;
            f.label = as_text(a.payload);
            f.components = field_components(h, b.payload.size());
            copy_f64(b.payload, 0, b.payload.size() / 8, f.values);
            step.fields.push_back(std::move(f));
            ++groups;
            continue;
        }
        // At least one group must have been read: a time record directly after this output's own
        // time or grid is an error, since an output without fields is not accepted.
        if (groups > 0 && maybe_time(a.payload)) {
            // `a` opens the next output: this one is complete. A failure inside
            // the next one is reported when that one is read.
            if (tb == Take::ok) {
                // Parked in file order, so the next call takes `a` as its time record and then `b`
                // as its grid record or first label.
                r.pending.push_back(std::move(a));
                r.pending.push_back(std::move(b));
            } else if (tb == Take::end_of_file) {
                // The error is set, yet this output is still returned as complete; the following
                // call returns false because of it.
                fail(r, a.number + 1, file_size_now(r.file), role,
                     "the file ends after the time record of " + output_name(number + 1));
            }
            break;
        }
        if (tb == Take::end_of_file)
            fail(r, a.number + 1, file_size_now(r.file), role,
                 "the file ends where this record should begin");
        else if (tb == Take::ok)
            fail(r, b.number, b.offset, role,
                 "it holds " + std::to_string(b.payload.size()) +
                     " bytes, not a whole number of fields of " +
                     std::to_string(8 * block_size(h)) + " bytes");
        return false;
    }
    // Only the end of the file leads here with no group read, since the other way out of the loop
    // requires one.
    if (groups == 0) {
        fail(r, r.records_read + 1, file_size_now(r.file), "the first field group of " + name,
             "the file ends after the time record of " + name);
        return false;
    }
    // Groups are flushed one by one, so a run killed mid-output leaves a last step
    // with fewer groups than the one before (or than the items announced).
    const std::size_t expected = r.steps_read > 0 ? r.last_group_count : h.items.size();
    // Checked only when the file has ended; an output followed by another may have any number of
    // groups above 0. If the previous output had 5 groups and this last one has 3, the message
    // names group 4 and the step is not counted.
    if (r.at_end && groups < expected) {
        fail(r, r.records_read + 1, file_size_now(r.file), "field group " +
                 std::to_string(groups + 1) + " of " + name,
             "the file ends after " + std::to_string(groups) + " of the " +
                 std::to_string(expected) + " field groups of this output");
        return false;
    }
    r.last_group_count = groups;
    ++r.steps_read;
    return true;
}

// Appends to `steps` without clearing it. The outputs before a damaged one stay in the list, so
// the result must be checked even when steps were delivered; it is empty when the file ended
// properly.
std::string read_all_outputs(ResultReader& r, std::vector<ResultStep>& steps) {
    for (;;) {
        ResultStep s;
        if (!next_output(r, s)) break;
        steps.push_back(std::move(s));
    }
    return r.error;
}

// Exact comparison, and the first match wins if a label occurs twice. Labels are written without
// trailing blanks, so `label` must have none either. The pointer refers into the step and is valid
// only while its fields are unchanged.
const ResultField* find_field(const ResultStep& s, const std::string& label) {
    for (const ResultField& f : s.fields)
        if (f.label == label) return &f;
    return nullptr;
}

}  // namespace alluvia
