#include "driver/unbuilt_switches.hpp"

namespace alluvia {

namespace {

struct UnbuiltSwitch {
    const char* label;
    std::int32_t RunConditions::*value;
    bool (*requested)(std::int32_t value);
    const char* process;
};

// Remove an entry when its process lands.
constexpr UnbuiltSwitch kUnbuilt[] = {
    {"j_bank", &RunConditions::j_bank, [](std::int32_t v) { return v == 1; }, "bank erosion"},
    {"j_fill", &RunConditions::j_fill, [](std::int32_t v) { return v > 0; },
     "channel narrowing"},
    {"j_smg", &RunConditions::j_smg, [](std::int32_t v) { return v > 0; },
     "grid regeneration"},
};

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
