// The reference of the inputs: docs/conditions.md describes every label the
// driver looks up, with the type keyword it is read with; docs/files.md states
// the "no data" bed elevation; the README links both. The label list is the
// driver's own table.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>

#include "driver/startup.hpp"
#include "support.hpp"

namespace alluvia::test {

namespace {

const std::filesystem::path kSource = std::filesystem::path(TESTS_SOURCE_DIR).parent_path();

// Rows "| `label` | type | ..." of the markdown tables: label -> type.
std::map<std::string, std::string> documented_types(const std::string& text) {
    std::map<std::string, std::string> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("| `", 0) != 0) continue;
        const auto close = line.find('`', 3);
        const auto bar = line.find('|', close);
        const auto next = line.find('|', bar + 1);
        if (close == std::string::npos || bar == std::string::npos || next == std::string::npos)
            continue;
        std::string type = line.substr(bar + 1, next - bar - 1);
        type.erase(0, type.find_first_not_of(' '));
        type.erase(type.find_last_not_of(' ') + 1);
        rows.emplace(line.substr(3, close - 3), type);
    }
    return rows;
}

}  // namespace

TEST(Docs, EveryConditionLabelIsDescribedWithItsType) {
    const std::string text = read_text(kSource / "docs/conditions.md");
    ASSERT_FALSE(text.empty());
    const auto rows = documented_types(text);
    ASSERT_EQ(kConditionLabels.size(), 40u);
    for (const ConditionLabel& c : kConditionLabels) {
        SCOPED_TRACE(c.label);
        const auto it = rows.find(c.label);
        ASSERT_NE(it, rows.end()) << "no row for the label";
        EXPECT_EQ(it->second, lookup_keyword(c.lookup));
    }
    // The optional labels too, each with its type keyword.
    for (const ConditionLabel& c : kOptionalLabels) {
        SCOPED_TRACE(c.label);
        const auto it = rows.find(c.label);
        ASSERT_NE(it, rows.end()) << "no row for the optional label";
        EXPECT_EQ(it->second, lookup_keyword(c.lookup));
    }
    // Each switch with values of its own has its section.
    for (const char* sw : {"j_wl", "i_flow", "j_snu", "j_qbqs", "j_bank", "j_fill"})
        EXPECT_NE(text.find(std::string("### ") + sw + "\n"), std::string::npos) << sw;
}

TEST(Docs, FilesStateTheNoDataBedAndTheReadmeLinksBoth) {
    std::string files = read_text(kSource / "docs/files.md");
    std::replace(files.begin(), files.end(), '\n', ' ');
    EXPECT_NE(files.find("elevations of 999 or more mean \"no data\""), std::string::npos);
    EXPECT_NE(files.find("must therefore be given in a local vertical datum"), std::string::npos);
    for (const char* f : {"gridfile", "qhfile", "ruvo_outfile", "outfile", "metrics.d", "tqh.d",
                          "avhyd.d", "iniuh.d", "budget.d"})
        EXPECT_NE(files.find(f), std::string::npos) << f;
    const std::string readme = read_text(kSource / "README.md");
    EXPECT_NE(readme.find("(docs/conditions.md)"), std::string::npos);
    EXPECT_NE(readme.find("(docs/files.md)"), std::string::npos);
}

}  // namespace alluvia::test
