// Every program names the project version and the commit it was built from, in
// one form: "alluvia 0.1.0 (a87fd1c2e3f4, 2026-12-25)".
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "common/version.hpp"
#include "support.hpp"

namespace alluvia::test {

namespace {

// Checks that the version, commit and date compiled into the library agree with the root
// CMakeLists.txt and CITATION.cff, and that each listed tool prints the same line.
const std::filesystem::path kSource = std::filesystem::path(TESTS_SOURCE_DIR).parent_path();

// The VERSION of project(...) in the root CMakeLists.txt.
std::string project_version() {
    const std::string text = read_text(kSource / "CMakeLists.txt");
    std::smatch m;
    // The capture takes digits and dots, so "project(alluvia VERSION 0.1.0" gives "0.1.0"; without
    // a match the result is empty.
    if (!std::regex_search(text, m, std::regex(R"(project\(alluvia VERSION ([0-9.]+))"))) return "";
    return m[1];
}

}  // namespace

TEST(Version, LineNamesTheProjectVersionCommitAndDate) {
    EXPECT_EQ(version(), project_version());
    // regex_match has to cover the whole string, so a full 40-digit hash fails here.
    EXPECT_TRUE(std::regex_match(commit(), std::regex("[0-9a-f]{12}(-dirty)?|unknown"))) << commit();
    EXPECT_TRUE(std::regex_match(commit_date(), std::regex(R"(\d{4}-\d\d-\d\d|unknown)"))) << commit_date();
    EXPECT_EQ(version_line(), std::string("alluvia ") + version() + " (" + commit() + ", " + commit_date() + ")");
    EXPECT_NE(build_description().find(';'), std::string::npos);
}

TEST(Version, CitationNamesTheProjectVersion) {
    // The newlines on both sides demand a whole line: neither a longer number nor a key that
    // merely ends in "version:" passes.
    EXPECT_NE(read_text(kSource / "CITATION.cff").find("\nversion: " + std::string(version()) + "\n"),
              std::string::npos);
}

TEST(Version, EveryToolPrintsIt) {
    // The tools are looked up in the folder of the alluvia program.
    const std::filesystem::path bin = std::filesystem::path(alluvia_bin()).parent_path();
    ScratchDir dir("version");
    for (const char* tool : {"alluvia", "alluvia-case", "alluvia-plot", "alluvia-export", "alluvia-report",
                             "alluvia-bench", "alluvia-sweep", "alluvia-grid"}) {
        SCOPED_TRACE(tool);
        const RunResult r = run_in(dir.path, (bin / tool).string() + " --version");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.output, version_line() + "\n");
    }
}

}  // namespace alluvia::test
