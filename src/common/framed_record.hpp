// Framed records, the unit of the grid file and the result file:
// a 4-byte little-endian byte count n, n bytes of payload, the same count again.
// Integers inside are 4-byte little-endian two's complement, reals 8-byte
// little-endian IEEE doubles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace alluvia {

using Payload = std::vector<std::uint8_t>;

// Little-endian encoding into a payload.
void put_i32(Payload& p, std::int32_t v);
void put_f64(Payload& p, double v);
void put_f32(Payload& p, float v);
void put_text(Payload& p, std::string_view s);
// n values appended in one piece.
void put_f64s(Payload& p, const double* v, std::size_t n);
void put_i32s(Payload& p, const std::int32_t* v, std::size_t n);

// Little-endian decoding from a byte position.
std::int32_t get_i32(const std::uint8_t* at);
double get_f64(const std::uint8_t* at);

// Writes one framed record; false when the platform write fails or the payload
// does not fit a 4-byte count.
bool write_record(std::FILE* file, const std::uint8_t* data, std::size_t n);
inline bool write_record(std::FILE* file, const Payload& p) {
    return write_record(file, p.data(), p.size());
}

enum class RecordStatus {
    ok,
    end_of_file,  // no record starts here
    truncated,    // the file ends inside the record, or the two counts differ
    too_large,    // the leading count is negative or exceeds the caller's limit
    too_short,    // the payload holds fewer bytes than the caller needs
};

// Reads one framed record into `payload`. Never allocates more than max_bytes,
// nor more than the rest of the file holds: a count beyond max_bytes is reported
// as too_large, a count beyond the end of the file as truncated, both before
// anything is allocated.
RecordStatus read_record(std::FILE* file, Payload& payload, std::size_t max_bytes);

// Reads one framed record of which only the first `need` payload bytes are kept
// in `payload` (exactly `need` bytes); longer payloads are accepted and their
// surplus skipped, shorter ones are too_short. Allocates `need` bytes at most.
RecordStatus read_record_prefix(std::FILE* file, Payload& payload, std::size_t need);

}  // namespace alluvia
