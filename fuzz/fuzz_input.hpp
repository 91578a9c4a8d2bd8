// Shared by the fuzz targets: the readers open files by name, so every input is
// written to a scratch file of this process first. Only the run-ending FatalError
// is an accepted outcome; anything else escapes and fails the fuzz run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "common/fatal.hpp"

namespace alluvia::fuzz {

// The scratch file `name` in the temporary folder, holding `data`.
inline std::string write_input(const char* name, const std::uint8_t* data, std::size_t size) {
    static const std::string folder = [] {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("alluvia-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        return dir.string();
    }();
    const std::string path = folder + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) __builtin_trap();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) __builtin_trap();
    std::fclose(f);
    return path;
}

// Runs f; a FatalError (the reader refusing its input) is a normal outcome.
template <class F>
bool refused(F&& f) {
    try {
        f();
        return false;
    } catch (const FatalError&) {
        return true;
    }
}

}  // namespace alluvia::fuzz
