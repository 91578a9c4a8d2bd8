// The text a condition or hydrograph file gets for a real value.
#pragma once

#include <charconv>
#include <string>

namespace alluvia {

// Shortest text that reads back as the same double; always recognisable as a real.
inline std::string real_text(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

}  // namespace alluvia
