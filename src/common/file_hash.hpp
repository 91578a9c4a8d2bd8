// FNV-1a 64 hash of a file's bytes, as "fnv1a64:<16 hex digits>": names the inputs
// a result was made from (exports, the NetCDF output).
#pragma once

#include <string>

namespace alluvia {

std::string file_hash(const std::string& file);  // "" when the file cannot be read

}  // namespace alluvia
