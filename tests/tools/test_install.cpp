// cmake --install puts the programs, the Python entry point, the documentation
// and the version line under the prefix; the installed programs run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/version.hpp"
#include "support.hpp"

namespace alluvia::test {

TEST(Install, ProgramsDocsAndVersionUnderThePrefix) {
    namespace fs = std::filesystem;
    const fs::path build = fs::path(alluvia_bin()).parent_path();
    ScratchDir dir("install");
    const RunResult r = run_in(dir.path, "cmake --install '" + build.string() + "' --prefix '" +
                                             (dir / "prefix").string() + "' 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const fs::path bin = dir / "prefix/bin";
    for (const char* tool : {"alluvia", "alluvia-case", "alluvia-export", "alluvia-plot", "alluvia-report"}) {
        SCOPED_TRACE(tool);
        ASSERT_TRUE(fs::is_regular_file(bin / tool));
        if (std::string(tool) != "alluvia") {  // the solver's own --version: its console test
            const RunResult v = run_in(dir.path, "'" + (bin / tool).string() + "' --version");
            EXPECT_EQ(v.output, version_line() + "\n");
        }
    }
    EXPECT_TRUE(fs::is_regular_file(bin / "alluvia-sweep"));
    EXPECT_NE(fs::status(bin / "alluvia-sweep").permissions() & fs::perms::owner_exec, fs::perms::none);
    const fs::path doc = dir / "prefix/share/doc/alluvia";
    for (const char* f : {"README.md", "LICENSE", "CITATION.cff", "docs/conditions.md", "docs/files.md",
                          "docs/report-screenshot.png"})
        EXPECT_TRUE(fs::is_regular_file(doc / f)) << f;
    EXPECT_EQ(read_text(dir / "prefix/share/alluvia/alluvia-version.txt"), version_line() + "\n");
}

}  // namespace alluvia::test
