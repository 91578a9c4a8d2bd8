// Version and provenance of this build: the project version, the commit of the
// source tree (taken at build time, "-dirty" when tracked files had uncommitted
// changes, "unknown" without git history) and its date.
#pragma once

#include <string>

namespace alluvia {

// "0.1.0"
const char* version();
// "a87fd1c2e3f4" (12 hex digits), "a87fd1c2e3f4-dirty" or "unknown"
const char* commit();
// Commit date, "2026-12-25" or "unknown"
const char* commit_date();
// "alluvia 0.1.0 (a87fd1c2e3f4, 2026-12-25)": what --version prints on every tool.
std::string version_line();
// Compiler, build type and compile flags: "GNU 12.2.0; Release; -O3 -DNDEBUG -Wall ...".
// With version_line() it names the build that wrote a file.
std::string build_description();

}  // namespace alluvia
