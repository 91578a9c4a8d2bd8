// Switches whose processes this build does not compute yet. Each one a case
// asks for gives a one-line warning at start-up; the run goes on without it.
#pragma once

#include <string>
#include <vector>

#include "common/run_conditions.hpp"

namespace alluvia {

// One warning line per requested switch of the table in unbuilt_switches.cpp.
std::vector<std::string> unbuilt_switch_warnings(const RunConditions& rc);

}  // namespace alluvia
