/*
 * Appends values to a byte vector and moves such vectors to and from a stdio stream between two
 * equal byte counts. Both readers take the leading count first, compare it with the bytes left in
 * the file before resizing the payload, and finish with the trailing count, so on ok the stream
 * stands at the next record. After another status the position is wherever reading stopped, and
 * the payload may already be overwritten.
 */
#include "common/framed_record.hpp"

#include <cstring>
#include <limits>

namespace alluvia {

namespace {

// The build machines are little-endian; the bytes are copied as they are.
template <class T>
void put_raw(Payload& p, T v) {
    const std::size_t at = p.size();
    p.resize(at + sizeof(T));
    std::memcpy(p.data() + at, &v, sizeof(T));
}

template <class T>
void put_raw_array(Payload& p, const T* v, std::size_t n) {
    // With no values v may be null, which memcpy must not be given even for 0 bytes.
    if (n == 0) return;
    const std::size_t at = p.size();
    p.resize(at + n * sizeof(T));
    std::memcpy(p.data() + at, v, n * sizeof(T));
}

// Bytes between the current position and the end of the file; the largest size_t
// when the stream cannot tell (not seekable).
std::size_t remaining_bytes(std::FILE* file) {
    const long here = std::ftell(file);
    // The largest value lets the callers' length checks pass, leaving a short fread to find the
    // end.
    if (here < 0) return std::numeric_limits<std::size_t>::max();
    if (std::fseek(file, 0, SEEK_END) != 0) return std::numeric_limits<std::size_t>::max();
    const long end = std::ftell(file);
    // Callers read on from the old position, so it has to be restored after the jump to the end.
    std::fseek(file, here, SEEK_SET);
    if (end < here) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(end - here);
}

// Advances past n bytes; false when the file ends first.
bool skip_bytes(std::FILE* file, std::size_t n) {
    if (n == 0) return true;
    // fseek can move past the end of a file without failing, so the length is checked first.
    if (remaining_bytes(file) < n) return false;
    if (n <= static_cast<std::size_t>(std::numeric_limits<long>::max()) &&
        std::fseek(file, static_cast<long>(n), SEEK_CUR) == 0)
        return true;
    // Where seeking fails, the bytes are read and dropped: 10000 go as 4096, 4096 and 1808.
    std::uint8_t buf[4096];
    while (n > 0) {
        const std::size_t chunk = n < sizeof buf ? n : sizeof buf;
        if (std::fread(buf, 1, chunk, file) != chunk) return false;
        n -= chunk;
    }
    return true;
}

// Leading count of a record: ok, end_of_file, truncated or too_large (negative).
RecordStatus read_count(std::FILE* file, std::int32_t& count) {
    std::uint8_t head[4];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    // No byte at all is the normal end between records; one to three are a count cut short.
    if (got == 0) return RecordStatus::end_of_file;
    if (got < sizeof head) return RecordStatus::truncated;
    count = get_i32(head);
    if (count < 0) return RecordStatus::too_large;
    return RecordStatus::ok;
}

RecordStatus read_tail(std::FILE* file, std::int32_t count) {
    std::uint8_t tail[4];
    if (std::fread(tail, 1, sizeof tail, file) != sizeof tail || get_i32(tail) != count)
        return RecordStatus::truncated;
    return RecordStatus::ok;
}

}  // namespace

void put_f64s(Payload& p, const double* v, std::size_t n) { put_raw_array(p, v, n); }
void put_i32s(Payload& p, const std::int32_t* v, std::size_t n) { put_raw_array(p, v, n); }

void put_i32(Payload& p, std::int32_t v) { put_raw(p, v); }
void put_f64(Payload& p, double v) { put_raw(p, v); }
void put_f32(Payload& p, float v) { put_raw(p, v); }
void put_text(Payload& p, std::string_view s) {
    const std::size_t at = p.size();
    p.resize(at + s.size());
    if (!s.empty()) std::memcpy(p.data() + at, s.data(), s.size());
}

std::int32_t get_i32(const std::uint8_t* at) {
    std::int32_t v;
    // Copied rather than cast, since a value may start at an offset not aligned for its type.
    std::memcpy(&v, at, sizeof v);
    return v;
}

double get_f64(const std::uint8_t* at) {
    double v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

bool write_record(std::FILE* file, const std::uint8_t* data, std::size_t n) {
    // Checked before anything is written: a size above 2147483647 would become a count that the
    // readers misread or refuse.
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
    const auto count = static_cast<std::int32_t>(n);
    if (std::fwrite(&count, sizeof count, 1, file) != 1) return false;
    if (n > 0 && std::fwrite(data, 1, n, file) != n) return false;
    return std::fwrite(&count, sizeof count, 1, file) == 1;
}

RecordStatus read_record(std::FILE* file, Payload& payload, std::size_t max_bytes) {
    std::int32_t count = 0;
    if (const RecordStatus s = read_count(file, count); s != RecordStatus::ok) return s;
    const auto n = static_cast<std::size_t>(count);
    // The limit is tested before the file length: with max_bytes 100, a count of 200 is too_large
    // even if only 50 bytes follow.
    if (n > max_bytes) return RecordStatus::too_large;
    // The remainder includes the trailing count, so a file ending right after the payload passes
    // here and fails in read_tail.
    if (n > remaining_bytes(file)) return RecordStatus::truncated;
    payload.resize(n);
    if (n > 0 && std::fread(payload.data(), 1, n, file) != n) return RecordStatus::truncated;
    return read_tail(file, count);
}

RecordStatus read_record_prefix(std::FILE* file, Payload& payload, std::size_t need) {
    std::int32_t count = 0;
    if (const RecordStatus s = read_count(file, count); s != RecordStatus::ok) return s;
    const auto n = static_cast<std::size_t>(count);
    if (n > remaining_bytes(file)) return RecordStatus::truncated;
    if (n < need) return RecordStatus::too_short;
    payload.resize(need);
    if (need > 0 && std::fread(payload.data(), 1, need, file) != need)
        return RecordStatus::truncated;
    // With need 8 and a count of 20, 12 surplus bytes are passed over to reach the trailing count.
    if (!skip_bytes(file, n - need)) return RecordStatus::truncated;
    return read_tail(file, count);
}

}  // namespace alluvia
