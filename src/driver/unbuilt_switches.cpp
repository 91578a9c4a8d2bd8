/*
 * Turns a table of switches into warning lines; while the table is empty the loop does nothing and
 * the list comes back empty.
 */
#include "driver/unbuilt_switches.hpp"

#include <array>

namespace alluvia {

namespace {

// One table row: value selects the RunConditions member to read, and requested decides from its
// number whether a line is due.
struct UnbuiltSwitch {
    const char* label;
    std::int32_t RunConditions::*value;
    bool (*requested)(std::int32_t value);
    const char* process;
};

// Remove an entry when its process lands; every switch has its process today.
constexpr std::array<UnbuiltSwitch, 0> kUnbuilt{};

}  // namespace

std::vector<std::string> unbuilt_switch_warnings(const RunConditions& rc) {
    std::vector<std::string> lines;
    for (const UnbuiltSwitch& s : kUnbuilt) {
        const std::int32_t v = rc.*s.value;
        if (s.requested(v))
            lines.push_back(std::string(" warning: ") + s.label + " = " + std::to_string(v) +
                            " asks for " + s.process +
                            ", which this build does not compute yet; the run goes on without it.");
    }
    return lines;
}

}  // namespace alluvia
