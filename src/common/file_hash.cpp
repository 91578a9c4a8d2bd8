/*
 * Folds a file's bytes into one 64-bit value, a 64 KiB block at a time, so memory use does not
 * grow with the file.
 */
#include "common/file_hash.hpp"

#include <cstdint>
#include <cstdio>
#include <fstream>

namespace alluvia {

std::string file_hash(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "";
    std::uint64_t h = 0xcbf29ce484222325ull;
    char buf[65536];
    // A short last block fails the read but leaves gcount above 0, so its bytes still count.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        for (std::streamsize k = 0; k < in.gcount(); ++k) {
            h ^= static_cast<unsigned char>(buf[k]);
            h *= 0x100000001b3ull;
        }
        if (!in) break;
    }
    char text[32];
    std::snprintf(text, sizeof text, "fnv1a64:%016llx", static_cast<unsigned long long>(h));
    return text;
}

}  // namespace alluvia
