/*
 * Builds expected byte strings by adding each value at the end of one vector and returning the
 * object, so that calls chain and a finished payload can be framed as a record.
 */
#include "support/bytes.hpp"

#include <cstring>

namespace alluvia::test {

namespace {
template <class T>
void put_le(std::vector<std::uint8_t>& b, T v) {
    const std::size_t at = b.size();
    b.resize(at + sizeof(T));
    std::memcpy(b.data() + at, &v, sizeof(T));  // the build machines are little-endian
}
}  // namespace

Bytes& Bytes::i32(std::int32_t v) { put_le(b, v); return *this; }
Bytes& Bytes::f32(float v) { put_le(b, v); return *this; }
Bytes& Bytes::f64(double v) { put_le(b, v); return *this; }
Bytes& Bytes::text(const std::string& s) {
    const std::size_t at = b.size();
    b.resize(at + s.size());
    if (!s.empty()) std::memcpy(b.data() + at, s.data(), s.size());
    return *this;
}
Bytes& Bytes::append(const Bytes& other) {
    const std::size_t at = b.size();
    b.resize(at + other.b.size());
    // An empty vector may give a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!other.b.empty()) std::memcpy(b.data() + at, other.b.data(), other.b.size());
    return *this;
}
// A 20-byte payload becomes 28 bytes, as each count takes four.
Bytes Bytes::record(const Bytes& payload) {
    Bytes r;
    r.i32(static_cast<std::int32_t>(payload.b.size())).append(payload).i32(static_cast<std::int32_t>(payload.b.size()));
    return r;
}

}  // namespace alluvia::test
