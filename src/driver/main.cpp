// alluvia: two-dimensional depth-averaged river flow on a boundary-fitted grid.
// Usage: alluvia [--quiet] [--progress] [--checkpoint-every T [--checkpoint FILE]]
//                [--restart FILE] [condition-file]   (alluvia --help)
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "common/fatal.hpp"
#include "driver/run.hpp"
#include "driver/threads.hpp"

namespace {

// Exit status of a command line that cannot be understood.
constexpr int kUsageStatus = 2;

}  // namespace

int main(int argc, char** argv) {
    alluvia::bound_spin_waiting(argv);
    CLI::App app{
        "Two-dimensional depth-averaged river flow on a boundary-fitted grid.\n"
        "Reads the condition file, the grid and hydrograph files it names, and writes the\n"
        "result, snapshot and report files. A condition file named with a folder\n"
        "(runs/a/case.cnd) makes the run work in that folder: every file it names is read\n"
        "and written there. Without a file name the program asks for one.",
        "alluvia"};
    app.footer("Messages end the run with exit status 1; a normal end exits with 0.\n"
               "The inputs are described in docs/conditions.md and docs/files.md.");
    std::vector<std::string> names;
    alluvia::SolverOptions options;
    app.add_option("condition-file", names, "the calculation-condition file, e.g. case.cnd");
    app.add_flag("--quiet,-q", options.quiet,
                 "no banner and no output lines; warnings and messages are still printed");
    app.add_flag("--progress", options.progress_lines,
                 "a progress line on standard error every few seconds, also when it is not a "
                 "terminal (batch logs)");
    CLI::Option* every =
        app.add_option("--checkpoint-every", options.checkpoint_every,
                       "write a checkpoint every T simulated seconds, at the end of a step, to "
                       "\"checkpoint.d\" beside the outputs")
            ->type_name("T")
            ->check(CLI::PositiveNumber);
    app.add_option("--checkpoint", options.checkpoint_file,
                   "the file the checkpoints go to instead of \"checkpoint.d\"")
        ->type_name("FILE")
        ->needs(every);
    app.add_option("--restart", options.restart_file,
                   "continue the run from the checkpoint FILE: the result and snapshot files "
                   "are cut back to it and continued, as the uninterrupted run writes them")
        ->type_name("FILE");
    app.add_option("--threads", options.threads,
                   "most threads of the computation (default: OMP_NUM_THREADS, else the idle "
                   "processors, at most 8); grids under 5000 cells use one, and a run whose "
                   "threads are measured slower than one thread (a busy machine) uses one. "
                   "Results do not depend on it")
        ->check(CLI::PositiveNumber);
    app.set_version_flag("--version", std::string("alluvia: ") + alluvia::kBanner);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help, --version
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kUsageStatus;
    }

    try {
        return alluvia::run_solver(names, options);
    } catch (const alluvia::FatalError& e) {
        std::fputs(alluvia::fatal_lines(e).c_str(), stdout);
    } catch (const std::exception& e) {
        std::printf(" error: %s\n", e.what());
    }
    std::fflush(stdout);
    return 1;
}
