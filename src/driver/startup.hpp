// Start-up: the condition-file name, the working folder and the driver's
// condition lookups.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "common/real.hpp"
#include "common/run_conditions.hpp"

namespace alluvia {

// Exactly one argument is the name; otherwise the prompt "input filename: ?" and
// one free-format item from `in`. Keeps at most 100 characters.
std::string condition_file_name(const std::vector<std::string>& args, std::istream& in,
                                std::ostream& out);

// A condition file named with a folder ("runs/a/case.cnd") makes that folder the
// working folder, so that every file the conditions name is read and written beside
// it; returns the name within it ("case.cnd"). A bare name is returned unchanged.
std::string enter_condition_folder(const std::string& name);

// The lookup each condition is read with (its type keyword in the condition file).
enum class Lookup { real, integer, integer_list, file };
const char* lookup_keyword(Lookup lookup);

// One condition: its label, lookup and where its value is kept (none: read and
// checked, the value is not used).
struct ConditionLabel {
    const char* label;
    Lookup lookup;
    real RunConditions::*real_value = nullptr;
    std::int32_t RunConditions::*integer_value = nullptr;
    std::string RunConditions::*name_value = nullptr;
    double RunConditions::*read_value = nullptr;  // a real also kept as read, 8 bytes
};

// Every condition the driver looks up, in lookup order. The first
// kStartupLookups (through "gridfile") are read by read_conditions; the result,
// snapshot and hydrograph file names follow during the set-up.
inline constexpr std::size_t kConditionCount = 40;
inline constexpr std::size_t kStartupLookups = 37;
extern const std::array<ConditionLabel, kConditionCount> kConditionLabels;

// Optional conditions, looked up after the others: a file without the label keeps
// the default of RunConditions; a label present is read like any other.
inline constexpr std::size_t kOptionalCount = 4;
extern const std::array<ConditionLabel, kOptionalCount> kOptionalLabels;

// Lookups 1..kStartupLookups, in order, then the optional ones.
void read_conditions(RunConditions& rc);

}  // namespace alluvia
