// Opening an input file whose length bounds what is read from it. A device, a
// FIFO or a folder has no such length (/dev/zero never ends, a FIFO blocks the
// opening until a writer comes), so only regular files are opened.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace alluvia {

enum class InputOpen {
    ok,
    cannot_open,  // errno tells why
    not_regular,  // exists, but is not a regular file
};

// Opens `name` for reading in binary mode. On ok, `file` is open and `size` holds
// the file's length in bytes at the opening; otherwise `file` is null.
InputOpen open_input_file(const std::string& name, std::FILE*& file, std::uint64_t& size);

// The same, ending the run when the file cannot be used: with the message
// cannot_open(errno) when it cannot be opened, and "err: <what> is not a regular
// file: <name>" when it is not a regular file; the context names the file.
std::FILE* open_input_or_fail(const std::string& name, const std::string& what,
                              const std::function<std::string(int)>& cannot_open,
                              std::uint64_t& size);

}  // namespace alluvia
