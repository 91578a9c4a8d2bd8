// Blank-padded fixed-width text: names and labels are held in fields of a fixed
// width padded with blanks; every consumer ignores trailing blanks.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace alluvia {

// Text without its trailing blanks.
inline std::string_view trim_trailing(std::string_view s) {
    const auto end = s.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1);
}

// Left-justified in a field of `width` characters: cut or padded with blanks.
inline std::string pad_to(std::string_view s, std::size_t width) {
    std::string out(s.substr(0, width));
    out.resize(width, ' ');
    return out;
}

// A file name as the driver keeps it: at most 100 characters, trailing blanks removed.
inline constexpr std::size_t kNameWidth = 100;
inline std::string name_field(std::string_view text) {
    return std::string(trim_trailing(text.substr(0, std::min(text.size(), kNameWidth))));
}

}  // namespace alluvia
