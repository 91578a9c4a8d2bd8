/*
 * Looks up one labelled entry of a condition file per call and returns its value converted to the
 * wanted type. Each lookup opens the file afresh and scans from the top, so calls depend neither
 * on one another nor on the order of the entries. The label picks the line, the type keyword is
 * checked, and only then does a converter read the value. Scalar and list lookups share these
 * steps and the converters. A missing label, a wrong keyword or an unreadable value ends the run
 * through fatal; only cond_present reports absence as a result.
 */
#include "conditions/condition_file.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>

#include "common/fatal.hpp"
#include "common/padded_text.hpp"
#include "conditions/free_format_items.hpp"

namespace alluvia {

namespace {

// Labels and keywords: the first 256 characters, without trailing blanks.
std::string_view significant(std::string_view s) {
    // The cut comes before the trim, so blanks left at the end by the cut go too. Labels that
    // differ only beyond the cut count as equal.
    return trim_trailing(s.substr(0, std::min(s.size(), kConditionTextWidth)));
}

// An item counts as a label or keyword only if it was read completely.
bool item_is(const FreeItem& item, std::string_view keyword) {
    return !item.null && !item.unterminated && significant(item.text) == keyword;
}

std::ifstream open_condition_file(std::string_view file) {
    const std::string name(trim_trailing(file));
    std::error_code ec;
    // The error_code form does not throw, so a path that cannot be queried still ends in one of
    // the messages below.
    const auto status = std::filesystem::status(name, ec);
    if (!std::filesystem::exists(status)) fatal("err: condition file not found: " + name);
    std::ifstream in;
    // On Linux a directory can be opened as a stream and fails only when read, which would look
    // like a missing label. Left unopened, it gets the message below.
    if (!std::filesystem::is_directory(status)) in.open(name);
    if (!in.is_open()) fatal("err: cannot open condition file: " + name);
    return in;
}

// Items of the first line whose label item is `label`; the stream is left just
// after that line, so that list values can continue on the following lines.
std::vector<FreeItem> find_entry(std::istream& in, std::string_view label) {
    std::string line;
    while (std::getline(in, line)) {
        auto items = split_free_format_line(line);
        // The first matching line wins; a later entry with the same label is never reached.
        if (!items.empty() && item_is(items[0], label)) return items;
    }
    // The function has no value to return from here, so it relies on fatal not returning.
    fatal("err:specified label is not found.");
}

// The type item of the entry must be `keyword`; `where` names the label and file.
void require_type(const std::vector<FreeItem>& items, std::size_t k, std::string_view keyword,
                  const std::string& label, const std::string& where) {
    // k is 1 for the type of an entry and 3 for the element type of a list. Absent, unreadable and
    // different keywords are told apart in this order, so each gets its own message.
    if (items.size() <= k || items[k].null) fatal("err: type keyword is missing for label " + label);
    if (items[k].unterminated)
        fatal("err: cannot read the type keyword of label " + label + ": " + items[k].shown());
    if (significant(items[k].text) != keyword)
        fatal("err:different type is specified.",
              where + ": the type is \"" + std::string(significant(items[k].text)) +
                  "\", the solver reads it as \"" + std::string(keyword) + "\"");
}

[[noreturn]] void unreadable(const std::string& label, const FreeItem& item) {
    fatal("err: cannot read the value of label " + label + ": " + item.shown());
}

// Converters from one value item; each ends the run on an unreadable item.
double real_value(const FreeItem& item, const std::string& label) {
    // An item with a delimiter is refused even when its text would parse as a number. The integer
    // and logical converters keep the same rule.
    if (item.delimiter == 0)
        if (auto v = parse_real_item(item.text)) return *v;
    unreadable(label, item);
}

std::int32_t integer_value(const FreeItem& item, const std::string& label) {
    if (item.delimiter == 0)
        if (auto v = parse_integer_item(item.text)) return *v;
    unreadable(label, item);
}

bool logical_value(const FreeItem& item, const std::string& label) {
    if (item.delimiter == 0)
        if (auto v = parse_logical_item(item.text)) return *v;
    unreadable(label, item);
}

std::string text_value(const FreeItem& item, const std::string& label) {
    if (item.unterminated) unreadable(label, item);
    // Text is accepted with or without a delimiter and comes back padded to the fixed width, so
    // callers that need the bare text must trim it.
    return pad_to(item.text, kConditionTextWidth);
}

const FreeItem& value_item(const std::vector<FreeItem>& items, std::size_t k,
                           const std::string& label) {
    // The converters do not test for null items, so each value passes through here first. The
    // reference returned points into items and is valid only until that vector is changed.
    if (items.size() <= k || items[k].null) fatal("err: value is missing for label " + label);
    return items[k];
}

// The caller's label is cut and trimmed like the items of the file, so it may arrive padded with
// blanks.
std::string requested_label(std::string_view label) { return std::string(significant(label)); }

template <class T>
using Converter = T (*)(const FreeItem&, const std::string&);

// Entry: label, keyword, value — all on one line.
template <class T>
T scalar_lookup(std::string_view file, std::string_view label_arg, std::string_view keyword,
                Converter<T> convert) {
    const std::string label = requested_label(label_arg);
    auto in = open_condition_file(file);
    const std::string where = label_context(file, label);
    return with_context(where, [&] {
        const auto items = find_entry(in, label);
        // Items 0, 1 and 2 are label, keyword and value; further items on the line are ignored.
        require_type(items, 1, keyword, label, where);
        return convert(value_item(items, 2, label), label);
    });
}

// Larger counts are refused before any memory is asked for.
constexpr std::int32_t kMaxListCount = 100'000'000;

[[noreturn]] void allocation_failed() {
    fatal("error : fail to allocate stat=" + std::to_string(ENOMEM));
}

// The list entry of `label`: "list", n and the element keyword on its first line,
// then n values that may continue over the following lines.
template <class T>
CondList<T> list_entry(std::istream& in, const std::string& label, const std::string& where,
                       std::string_view element_keyword, Converter<T> convert) {
    auto items = find_entry(in, label);
    require_type(items, 1, "list", label, where);
    if (items.size() <= 2 || items[2].null) fatal("err: count is missing for label " + label);
    // An empty optional stands both for a delimited count and for one that does not parse.
    const auto count = items[2].delimiter == 0 ? parse_integer_item(items[2].text) : std::nullopt;
    if (!count) fatal("err: cannot read the count of label " + label + ": " + items[2].shown());
    if (items.size() <= 3 || items[3].null)
        fatal("err: element keyword is missing for label " + label);
    require_type(items, 3, element_keyword, label, where);

    CondList<T> list;
    list.n = *count;
    // A zero or negative count gives an empty list without reading any value, but list.n keeps the
    // number as read: for −3, wanted is 0 and n stays −3.
    const auto wanted = static_cast<std::size_t>(std::max(list.n, 0));
    if (list.n > kMaxListCount) allocation_failed();
    // Reserve only what the first line holds; further values grow the list as they
    // are read, so a count far beyond the file's contents costs no memory.
    const std::size_t on_first_line = items.size() > 4 ? items.size() - 4 : 0;
    try {
        list.values.reserve(std::min(wanted, on_first_line));
    } catch (const std::bad_alloc&) {
        allocation_failed();
    }
    // Values start after label, "list", count and element keyword. With count 5 and two values on
    // the first line, k runs over 4 and 5, then the next line supplies the other three from k = 0.
    // Items beyond the count are ignored.
    std::size_t k = 4;
    std::string line;
    while (list.values.size() < wanted) {
        if (k < items.size()) {
            // A null item among the values ends the run; it is not skipped.
            list.values.push_back(convert(value_item(items, k, label), label));
            ++k;
            continue;
        }
        // A line without items adds nothing, and the loop simply reads on to the next one.
        if (!std::getline(in, line))
            fatal("err: condition file ends before all " + std::to_string(list.n) +
                  " values of label " + label + " were read");
        items = split_free_format_line(line);
        k = 0;
    }
    return list;
}

template <class T>
CondList<T> list_lookup(std::string_view file, std::string_view label_arg,
                        std::string_view element_keyword, Converter<T> convert) {
    const std::string label = requested_label(label_arg);
    auto in = open_condition_file(file);
    const std::string where = label_context(file, label);
    return with_context(where,
                        [&] { return list_entry<T>(in, label, where, element_keyword, convert); });
}

}  // namespace

std::string label_context(std::string_view file, std::string_view label) {
    return "label \"" + std::string(significant(label)) + "\" in " + std::string(trim_trailing(file));
}

// Tests the label only, not the type or value, so a later lookup can still end the run. A file
// that cannot be opened ends it here too.
bool cond_present(std::string_view file, std::string_view label_arg) {
    const std::string label = requested_label(label_arg);
    auto in = open_condition_file(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto items = split_free_format_line(line);
        if (!items.empty() && item_is(items[0], label)) return true;
    }
    return false;
}

double cond_real(std::string_view file, std::string_view label) {
    return scalar_lookup<double>(file, label, "real", real_value);
}
// Despite the keyword "realList", this reads a single value from the label's own line, as
// cond_integerList and cond_stringList do for theirs. Entries with a count go through the
// cond_list_ functions.
double cond_realList(std::string_view file, std::string_view label) {
    return scalar_lookup<double>(file, label, "realList", real_value);
}
std::int32_t cond_integer(std::string_view file, std::string_view label) {
    return scalar_lookup<std::int32_t>(file, label, "integer", integer_value);
}
std::int32_t cond_integerList(std::string_view file, std::string_view label) {
    return scalar_lookup<std::int32_t>(file, label, "integerList", integer_value);
}
bool cond_logical(std::string_view file, std::string_view label) {
    return scalar_lookup<bool>(file, label, "logical", logical_value);
}
std::string cond_string(std::string_view file, std::string_view label) {
    return scalar_lookup<std::string>(file, label, "string", text_value);
}
std::string cond_stringList(std::string_view file, std::string_view label) {
    return scalar_lookup<std::string>(file, label, "stringList", text_value);
}
std::string cond_file(std::string_view file, std::string_view label) {
    return scalar_lookup<std::string>(file, label, "file", text_value);
}

CondList<double> cond_list_real(std::string_view file, std::string_view label) {
    return list_lookup<double>(file, label, "real", real_value);
}
CondList<std::int32_t> cond_list_integer(std::string_view file, std::string_view label) {
    return list_lookup<std::int32_t>(file, label, "integer", integer_value);
}
// Each element is padded to the fixed width, as in cond_string.
CondList<std::string> cond_list_string(std::string_view file, std::string_view label) {
    return list_lookup<std::string>(file, label, "string", text_value);
}
CondList<bool> cond_list_logical(std::string_view file, std::string_view label) {
    return list_lookup<bool>(file, label, "logical", logical_value);
}

}  // namespace alluvia
