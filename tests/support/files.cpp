/*
 * Gives tests a folder and a working directory that are undone by destructors, and reads, writes
 * and hashes whole files in binary mode, so that no line ending is translated.
 */
#include "support/files.hpp"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace alluvia::test {

ScratchDir::ScratchDir(const std::string& tag) {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() /
           ("alluvia-" + tag + "-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path);
}

ScratchDir::~ScratchDir() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// The old directory is stored in the initialiser list, before the change, so that the destructor
// can return to it.
WorkIn::WorkIn(const std::filesystem::path& dir) : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}
WorkIn::~WorkIn() { std::filesystem::current_path(previous); }

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string fnv1a64(const std::filesystem::path& file) {
    std::uint64_t fnv = 0xcbf29ce484222325ull;
    // FNV-1a takes the exclusive or first and multiplies second; the product wraps modulo 2^64.
    for (const std::uint8_t b : read_bytes(file)) fnv = (fnv ^ b) * 0x100000001b3ull;
    char text[32];
    std::snprintf(text, sizeof text, "fnv1a64:%016llx", static_cast<unsigned long long>(fnv));
    return text;
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

}  // namespace alluvia::test
