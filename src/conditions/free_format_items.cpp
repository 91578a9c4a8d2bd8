/*
 * Scans one text line from left to right into items, and turns the text of an item into a real, an
 * integer or a logical. The splitter reports no errors: a missing closing delimiter or an empty
 * value is only flagged on the item. The conversions see text alone, without quotes or flags, and
 * answer a text they cannot use with std::nullopt.
 */
#include "conditions/free_format_items.hpp"

#include <charconv>
#include <limits>
#include <system_error>

namespace alluvia {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_blanks(std::string_view s, std::size_t pos) {
    while (pos < s.size() && is_blank(s[pos])) ++pos;
    return pos;
}

// Number of leading decimal digits of s from pos.
std::size_t count_digits(std::string_view s, std::size_t pos) {
    std::size_t n = 0;
    while (pos + n < s.size() && is_digit(s[pos + n])) ++n;
    return n;
}

}  // namespace

std::string FreeItem::shown() const {
    // A doubled delimiter is not doubled again, so the item written 'it''s' is shown as 'it's'.
    if (delimiter == 0) return text;
    std::string s(1, delimiter);
    s += text;
    if (!unterminated) s += delimiter;
    return s;
}

std::vector<FreeItem> split_free_format_line(std::string_view line) {
    std::vector<FreeItem> items;
    std::size_t pos = skip_blanks(line, 0);
    while (pos < line.size()) {
        const char c = line[pos];
        // pos stands on a non-blank character at the top of each round. A slash inside quotes does
        // not get here, because the quoted branch below consumes it.
        if (c == '/') break;
        if (c == ',') {  // a separator with no item before it
            FreeItem null_item;
            null_item.null = true;
            items.push_back(std::move(null_item));
            pos = skip_blanks(line, pos + 1);
            continue;
        }
        FreeItem item;
        if (c == '\'' || c == '"') {
            item.delimiter = c;
            ++pos;
            item.unterminated = true;
            while (pos < line.size()) {
                if (line[pos] == c) {
                    if (pos + 1 < line.size() && line[pos + 1] == c) {
                        item.text += c;
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    item.unterminated = false;
                    break;
                }
                item.text += line[pos++];
            }
        } else {
            const std::size_t start = pos;
            while (pos < line.size() && !is_blank(line[pos]) && line[pos] != ',' &&
                   line[pos] != '/')
                ++pos;
            item.text = std::string(line.substr(start, pos - start));
        }
        const bool stop = item.unterminated;
        items.push_back(std::move(item));
        if (stop) break;
        pos = skip_blanks(line, pos);
        // One comma after an item belongs to that item. In a,,b the first comma is taken here and
        // the second, met at the top of the loop, gives the null item; a comma at the end of the
        // line adds no item.
        if (pos < line.size() && line[pos] == ',') pos = skip_blanks(line, pos + 1);
    }
    return items;
}

std::optional<double> parse_real_item(std::string_view text) {
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Normalised copy for from_chars: no sign, exponent letter 'e'.
    std::string body;
    const std::size_t int_digits = count_digits(text, pos);
    body.append(text.substr(pos, int_digits));
    pos += int_digits;
    std::size_t frac_digits = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        frac_digits = count_digits(text, pos);
        body += '.';
        body.append(text.substr(pos, frac_digits));
        pos += frac_digits;
    }
    // Digits on one side of the point are enough: 5. and .5 pass, a lone point or sign does not.
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E' || text[pos] == 'd' ||
                              text[pos] == 'D')) {
        // from_chars knows no 'd' exponent, so 1.5D+03 is handed over as 1.5e+03. An exponent
        // letter without digits, as in 2e, is refused.
        ++pos;
        body += 'e';
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) body += text[pos++];
        const std::size_t exp_digits = count_digits(text, pos);
        if (exp_digits == 0) return std::nullopt;
        body.append(text.substr(pos, exp_digits));
        pos += exp_digits;
    }
    if (pos != text.size()) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // A value beyond the range of a double, such as 1e999, is an error of from_chars and is
    // refused, not turned into infinity.
    if (ec != std::errc{} || end != body.data() + body.size()) return std::nullopt;
    return negative ? -value : value;
}

std::optional<std::int32_t> parse_integer_item(std::string_view text) {
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const std::size_t digits = count_digits(text, pos);
    if (digits == 0 || pos + digits != text.size()) return std::nullopt;
    std::int64_t magnitude = 0;
    // The limit is 2147483648, one above the largest value, so that -2147483648 gets through;
    // +2147483648 passes the loop and is refused after it. Testing after each digit also keeps a
    // long text from overflowing magnitude.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (std::size_t k = pos; k < text.size(); ++k) {
        magnitude = magnitude * 10 + (text[k] - '0');
        if (magnitude > limit) return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<bool> parse_logical_item(std::string_view text) {
    std::size_t pos = 0;
    if (pos < text.size() && text[pos] == '.') ++pos;
    if (pos >= text.size()) return std::nullopt;
    switch (text[pos]) {
        case 'T':
        case 't':
            return true;
        case 'F':
        case 'f':
            return false;
        default:
            return std::nullopt;
    }
}

}  // namespace alluvia
