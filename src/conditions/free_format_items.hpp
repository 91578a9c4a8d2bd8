// Free-format items of one text line, as the condition file writes them:
//   - items are separated by blanks or by one comma (blanks around it allowed);
//     leading blanks are ignored; a slash ends the items of the line;
//   - an item enclosed in apostrophes or quotation marks may hold blanks, commas and
//     slashes; a doubled delimiter inside stands for one delimiter character;
//   - an unquoted item ends at the first blank, comma, slash or end of line;
//   - two commas in a row (or a comma before the first item) give a null item.
// Tabs and carriage returns count as blanks. Repeat counts ("3*1.0") are not
// recognised: such an item is plain text and is not a number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace alluvia {

struct FreeItem {
    std::string text;           // without its delimiters; doubled delimiters made single
    char delimiter = 0;         // '\'' or '"' for a quoted item, 0 otherwise
    bool null = false;          // empty value between two commas
    bool unterminated = false;  // quoted item without its closing delimiter
    // The item as it would be shown in a message.
    std::string shown() const;
};

std::vector<FreeItem> split_free_format_line(std::string_view line);

// Value conversions; std::nullopt when the text is not a value of the type.
// Real: [sign] digits [. [digits]] | [sign] . digits, then optional exponent
// E/D (either case) [sign] digits; must fit an 8-byte real.
std::optional<double> parse_real_item(std::string_view text);
// Integer: [sign] digits within the 4-byte signed range.
std::optional<std::int32_t> parse_integer_item(std::string_view text);
// Logical: [.] then T or F in either case; the rest is ignored.
std::optional<bool> parse_logical_item(std::string_view text);

}  // namespace alluvia
