// Calculation-condition file: typed label lookups. Each lookup opens the file,
// searches it from the top for the first line carrying the label, reads the
// value, closes the file and returns the value; nothing is kept between lookups.
// Trailing blanks of the file name and the label are ignored; labels and keywords
// are case-sensitive, significant to 256 characters. Every failure ends the run
// (FatalError): missing file, label not found, wrong type keyword on the first line
// of the label, value missing from its line, value not of the lookup's type; each
// message but the missing file's carries the label and the file as its context.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace alluvia {

inline constexpr std::size_t kConditionTextWidth = 256;

// What a message about one condition names: `label "tuk" in case.cnd`.
std::string label_context(std::string_view file, std::string_view label);

// Whether some line of the file carries `label` (an optional condition is looked
// up only when it does).
bool cond_present(std::string_view file, std::string_view label);

double cond_real(std::string_view file, std::string_view label);
double cond_realList(std::string_view file, std::string_view label);
std::int32_t cond_integer(std::string_view file, std::string_view label);
std::int32_t cond_integerList(std::string_view file, std::string_view label);
bool cond_logical(std::string_view file, std::string_view label);
// Texts are exactly 256 characters, blank-padded.
std::string cond_string(std::string_view file, std::string_view label);
std::string cond_stringList(std::string_view file, std::string_view label);
std::string cond_file(std::string_view file, std::string_view label);

// List entries: label, "list", n, element keyword, then n values (over lines).
template <class T>
struct CondList {
    std::int32_t n = 0;       // the count as written in the file
    std::vector<T> values;    // max(n, 0) values
};
CondList<double> cond_list_real(std::string_view file, std::string_view label);
CondList<std::int32_t> cond_list_integer(std::string_view file, std::string_view label);
CondList<std::string> cond_list_string(std::string_view file, std::string_view label);
CondList<bool> cond_list_logical(std::string_view file, std::string_view label);

}  // namespace alluvia
