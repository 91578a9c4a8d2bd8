#include "common/framed_record.hpp"

#include <cstring>

namespace alluvia {

namespace {

// The build machines are little-endian; the bytes are copied as they are.
template <class T>
void put_raw(Payload& p, T v) {
    const std::size_t at = p.size();
    p.resize(at + sizeof(T));
    std::memcpy(p.data() + at, &v, sizeof(T));
}

}  // namespace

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
    std::memcpy(&v, at, sizeof v);
    return v;
}

double get_f64(const std::uint8_t* at) {
    double v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

bool write_record(std::FILE* file, const std::uint8_t* data, std::size_t n) {
    const auto count = static_cast<std::int32_t>(n);
    if (std::fwrite(&count, sizeof count, 1, file) != 1) return false;
    if (n > 0 && std::fwrite(data, 1, n, file) != n) return false;
    return std::fwrite(&count, sizeof count, 1, file) == 1;
}

RecordStatus read_record(std::FILE* file, Payload& payload, std::size_t max_bytes) {
    std::uint8_t head[4];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    if (got == 0) return RecordStatus::end_of_file;
    if (got < sizeof head) return RecordStatus::truncated;
    const std::int32_t count = get_i32(head);
    if (count < 0 || static_cast<std::size_t>(count) > max_bytes) return RecordStatus::too_large;
    payload.resize(static_cast<std::size_t>(count));
    if (count > 0 && std::fread(payload.data(), 1, payload.size(), file) != payload.size())
        return RecordStatus::truncated;
    std::uint8_t tail[4];
    if (std::fread(tail, 1, sizeof tail, file) != sizeof tail || get_i32(tail) != count)
        return RecordStatus::truncated;
    return RecordStatus::ok;
}

}  // namespace alluvia
