// Little-endian byte building for hand-computed expectations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace alluvia::test {

struct Bytes {
    std::vector<std::uint8_t> b;
    Bytes& i32(std::int32_t v);
    Bytes& f32(float v);
    Bytes& f64(double v);
    Bytes& text(const std::string& s);
    Bytes& append(const Bytes& other);
    // The payload framed as a record: count, payload, count.
    static Bytes record(const Bytes& payload);
};

}  // namespace alluvia::test
