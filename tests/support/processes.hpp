// Running the real binaries through the shell.
#pragma once

#include <filesystem>
#include <string>

namespace alluvia::test {

struct RunResult {
    int exit_code = -1;
    std::string output;  // standard output
};
// Runs `command` through the shell inside `dir`, capturing standard output
// (standard error goes to /dev/null unless the command redirects it).
RunResult run_in(const std::filesystem::path& dir, const std::string& command);
// Paths of the built binaries.
std::string alluvia_bin();
std::string alluvia_case_bin();

// Runs alluvia-case with `args` into `dir` (" --out . --force" is appended).
RunResult generate_case(const std::filesystem::path& dir, const std::string& args);

}  // namespace alluvia::test
