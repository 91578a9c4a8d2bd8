// What docs/conditions.md says about each label and each switch value, read from
// the text of that page (built into the program).
#pragma once

#include <string>
#include <string_view>

namespace alluvia::report {

// docs/conditions.md as it stood when the program was built.
std::string_view conditions_page();

struct LabelDoc {
    std::string unit, allowed, meaning;  // plain text, markdown links and backticks removed
};
// The row of `label` in the page's table of labels; empty fields when it has none.
LabelDoc label_doc(std::string_view page, const std::string& label);
// What the value `value` of the switch `label` does, from the page's section
// "### label" (rows "0", "2 or more", "0 or less", "negative", "4, 5, 6"); "" when
// the page has no section or no row for it.
std::string switch_doc(std::string_view page, const std::string& label, const std::string& value);

}  // namespace alluvia::report
