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

// Any prefix, given at install time, not at configure time: two prefixes (one with
// a blank), then the first one moved. The Python entry point finds its package and
// the solver beside it without PYTHONPATH.
TEST(Install, AnyPrefixAndAMovedInstallationRun) {
    namespace fs = std::filesystem;
    const fs::path build = fs::path(alluvia_bin()).parent_path();
    ScratchDir dir("install-prefixes");
    const auto runs = [&](const fs::path& prefix) {
        SCOPED_TRACE(prefix.string());
        const std::string bin = "'" + (prefix / "bin").string() + "/";
        const RunResult help = run_in(dir.path, "env -u PYTHONPATH " + bin + "alluvia-sweep' --help 2>&1");
        EXPECT_EQ(help.exit_code, 0) << help.output;
        EXPECT_EQ(help.output.rfind("usage: alluvia-sweep", 0), 0u) << help.output;
        for (const char* tool : {"alluvia", "alluvia-sweep"}) {
            const RunResult v = run_in(dir.path, "env -u PYTHONPATH " + bin + tool + "' --version 2>&1");
            EXPECT_EQ(v.exit_code, 0) << tool;
            EXPECT_EQ(v.output, version_line() + "\n") << tool;
        }
    };
    for (const char* prefix : {"first", "second prefix"}) {
        const RunResult r = run_in(dir.path, "cmake --install '" + build.string() + "' --prefix '" +
                                                 (dir / prefix).string() + "' 2>&1");
        ASSERT_EQ(r.exit_code, 0) << r.output;
        runs(dir / prefix);
    }
    fs::rename(dir / "first", dir / "moved");
    runs(dir / "moved");
}

}  // namespace alluvia::test
