/*
 * Looks up labels and switch values in a Markdown page, scanning its lines anew for each query.
 * Table rows are split into cells, and the cells handed back are stripped of link and code marks.
 * Nothing is kept between calls, and a label or value that the page lacks gives empty text, not an
 * error.
 */
#include "report/conditions_doc.hpp"

#include <charconv>
#include <sstream>
#include <vector>

namespace alluvia::report {

namespace {

std::string trim(std::string s) {
    // For a text of blanks only, both searches give npos: this erase empties it, and npos + 1
    // wraps to 0 in the next.
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Markdown to plain text: [text](link) becomes text, backticks go.
std::string plain(const std::string& md) {
    std::string out;
    for (std::size_t k = 0; k < md.size(); ++k) {
        if (md[k] == '`') continue;
        if (md[k] == ']' && k + 1 < md.size() && md[k + 1] == '(') {
            const auto close = md.find(')', k);
            if (close != std::string::npos) {
                k = close;
                continue;
            }
        }
        if (md[k] == '[') continue;
        out += md[k];
    }
    return out;
}

// The cells of a table row "| a | b | c |".
std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> c;
    // Starts behind the leading bar; text after the last bar is dropped.
    std::size_t at = 1;
    while (at < line.size()) {
        const auto bar = line.find('|', at);
        if (bar == std::string::npos) break;
        c.push_back(trim(line.substr(at, bar - at)));
        at = bar + 1;
    }
    return c;
}

bool to_int(const std::string& t, long& v) {
    // The whole text must be a number: "2x" stops short of the end and fails.
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// Whether a value cell ("1", "2 or more", "0 or less", "negative", "4, 5, 6")
// covers the integer v.
bool covers(const std::string& cell, long v) {
    long n = 0;
    if (cell == "negative") return v < 0;
    if (const auto p = cell.find(" or more"); p != std::string::npos) return to_int(cell.substr(0, p), n) && v >= n;
    if (const auto p = cell.find(" or less"); p != std::string::npos) return to_int(cell.substr(0, p), n) && v <= n;
    std::istringstream in(cell);
    for (std::string item; std::getline(in, item, ',');)
        if (to_int(trim(item), n) && n == v) return true;
    return false;
}

}  // namespace

LabelDoc label_doc(std::string_view page, const std::string& label) {
    std::istringstream in{std::string(page)};
    const std::string head = "| `" + label + "` |";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(head, 0) != 0) continue;
        const auto c = cells(line);
        // Cells 2 to 4 are read below, so a shorter row is passed over.
        if (c.size() < 5) continue;
        return {plain(c[2]), plain(c[3]), plain(c[4])};
    }
    return {};
}

std::string switch_doc(std::string_view page, const std::string& label, const std::string& value) {
    long v = 0;
    // A value that is no whole number, such as "0.5", matches no row.
    if (!to_int(trim(value), v)) return "";
    std::istringstream in{std::string(page)};
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("### ", 0) == 0 || line.rfind("## ", 0) == 0) {
            // Any other heading of these two levels ends the section.
            inside = line == "### " + label;
            continue;
        }
        if (!inside || line.rfind("| ", 0) != 0) continue;
        const auto c = cells(line);
        if (c.size() >= 2 && covers(c[0], v)) {
            std::string text = plain(c[1]);
            // Further columns are joined on: cells "1", "a", "b" give "a; b".
            for (std::size_t k = 2; k < c.size(); ++k) text += "; " + plain(c[k]);
            return text;
        }
    }
    return "";
}

}  // namespace alluvia::report
