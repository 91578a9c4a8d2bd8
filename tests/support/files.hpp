// Scratch folders, the working directory, and whole files read and written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace alluvia::test {

// A fresh empty folder under the system temp folder, removed at destruction.
struct ScratchDir {
    std::filesystem::path path;
    explicit ScratchDir(const std::string& tag);
    ~ScratchDir();
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// The working directory is `dir` for the guard's lifetime (operations that write
// report files into the working directory).
struct WorkIn {
    std::filesystem::path previous;
    explicit WorkIn(const std::filesystem::path& dir);
    ~WorkIn();
    WorkIn(const WorkIn&) = delete;
    WorkIn& operator=(const WorkIn&) = delete;
};

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file);
std::string read_text(const std::filesystem::path& file);
// "fnv1a64:" and the FNV-1a 64 hash of a file's bytes in 16 hex digits.
std::string fnv1a64(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& text);

}  // namespace alluvia::test
