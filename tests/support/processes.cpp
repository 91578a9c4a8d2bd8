/*
 * Runs shell commands in a chosen folder through a pipe and collects their output and exit code.
 */
#include "support/processes.hpp"

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace alluvia::test {

RunResult run_in(const std::filesystem::path& dir, const std::string& command) {
    // The quotes keep a path with spaces in one piece, and && skips the command when the folder
    // cannot be entered.
    const std::string full = "cd '" + dir.string() + "' && " + command;
    RunResult r;
    FILE* p = popen(full.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    const int status = pclose(p);
    // A shell ended by a signal has no exit status and gives -1, as does a failed popen.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string alluvia_bin() { return ALLUVIA_BIN; }
std::string alluvia_case_bin() { return ALLUVIA_CASE_BIN; }

RunResult generate_case(const std::filesystem::path& dir, const std::string& args) {
    // --force: the cases choose their time steps, some above the generator's own limit.
    return run_in(dir, "'" + alluvia_case_bin() + "' " + args + " --out . --force");
}

}  // namespace alluvia::test
