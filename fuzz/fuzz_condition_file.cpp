// Fuzz target: the condition file through every lookup, and the driver's own
// sequence of forty lookups.
#include <string>
#include <vector>

#include "conditions/condition_file.hpp"
#include "conditions/free_format_items.hpp"
#include "driver/startup.hpp"
#include "fuzz_input.hpp"

using namespace alluvia;

namespace {

// Every lookup of one label.
void all_lookups(const std::string& file, const std::string& label) {
    fuzz::refused([&] { cond_real(file, label); });
    fuzz::refused([&] { cond_realList(file, label); });
    fuzz::refused([&] { cond_integer(file, label); });
    fuzz::refused([&] { cond_integerList(file, label); });
    fuzz::refused([&] { cond_logical(file, label); });
    fuzz::refused([&] { cond_string(file, label); });
    fuzz::refused([&] { cond_stringList(file, label); });
    fuzz::refused([&] { cond_file(file, label); });
    fuzz::refused([&] { cond_list_real(file, label); });
    fuzz::refused([&] { cond_list_integer(file, label); });
    fuzz::refused([&] { cond_list_string(file, label); });
    fuzz::refused([&] { cond_list_logical(file, label); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = fuzz::write_input("case.cnd", data, size);

    RunConditions rc;
    rc.condition_file = file;
    fuzz::refused([&] { read_conditions(rc); });

    // The labels of the input's first two lines, so that new labels can be found.
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> labels = {"dt", "gridfile"};
    std::size_t at = 0;
    for (int n = 0; n < 2 && at < text.size(); ++n) {
        const std::size_t end = text.find('\n', at);
        const auto items = split_free_format_line(text.substr(at, end - at));
        if (!items.empty()) labels.push_back(items.front().text);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    for (const std::string& label : labels) all_lookups(file, label);
    return 0;
}
