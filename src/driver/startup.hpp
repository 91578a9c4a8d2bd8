// Start-up: the condition-file name and the driver's condition lookups.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "common/run_conditions.hpp"

namespace alluvia {

// Exactly one argument is the name; otherwise the prompt "input filename: ?" and
// one free-format item from `in`. Keeps at most 100 characters.
std::string condition_file_name(const std::vector<std::string>& args, std::istream& in,
                                std::ostream& out);

// Lookups of the conditions before the grid is read (through "gridfile"), in order.
void read_conditions(RunConditions& rc);

}  // namespace alluvia
