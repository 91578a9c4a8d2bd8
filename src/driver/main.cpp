// alluvia: two-dimensional depth-averaged river flow on a boundary-fitted grid.
// Usage: alluvia [--quiet] [--progress] [--checkpoint-every T [--checkpoint FILE]]
//                [--restart FILE] [condition-file]   (alluvia --help)
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "common/fatal.hpp"
#include "common/version.hpp"
#include "driver/check_case.hpp"
#include "driver/run.hpp"
#include "driver/threads.hpp"

namespace {

// Exit status of a command line that cannot be understood.
constexpr int kUsageStatus = 2;

// Whether standard output and standard error are one file (one terminal, or
// 2>&1): then a message is printed once, else on both, so that a batch log of
// either stream keeps it.
bool one_output_file() {
    struct stat out, err;
    // A stream that cannot be examined, such as a closed one, counts as shared: the message then
    // goes to standard output only.
    if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return true;
    // Inode numbers repeat between file systems, so the device must match as well.
    return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

void print_message(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    // Flushed before standard error is written, so that on two streams the message leaves in a
    // fixed order and does not wait in a buffer.
    std::fflush(stdout);
    if (!one_output_file()) {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace

// A number of seconds that can be counted in steps: NaN and infinity are refused.
const CLI::Validator finite_positive(
    [](std::string& text) {
        // CLI11 takes an empty string as acceptance and other text as the error message. "abc"
        // fails the conversion, "nan" and "inf" the finite test, "0" and "-5" the last one.
        double v = 0.0;
        if (!CLI::detail::lexical_cast(text, v) || !std::isfinite(v) || !(v > 0.0))
            return "must be a finite number of seconds above 0, not " + text;
        return std::string();
    },
    "POSITIVE");

// Parsing and running have separate try blocks because their failures end differently: a bad
// command line returns kUsageStatus, while an exception from the run or the check is printed and
// falls through to the final return of 1.
int main(int argc, char** argv) {
    CLI::App app{
        "Two-dimensional depth-averaged river flow on a boundary-fitted grid.\n"
        "Reads the condition file, the grid and hydrograph files it names, and writes the\n"
        "result, snapshot and report files. A condition file named with a folder\n"
        "(runs/a/case.cnd) makes the run work in that folder: every file it names is read\n"
        "and written there. Without a file name the program asks for one.",
        "alluvia"};
    app.footer("Messages end the run with exit status 1; a normal end exits with 0.\n"
               "The inputs are described in docs/conditions.md and docs/files.md.");
    // A list rather than one string, so that surplus names get past the parser and can be quoted
    // back in the message below; it stays empty when no name is given.
    std::vector<std::string> names;
    alluvia::SolverOptions options;
    app.add_option("condition-file", names, "the calculation-condition file, e.g. case.cnd");
    app.add_flag("--quiet,-q", options.quiet,
                 "no banner and no output lines; warnings and messages are still printed");
    app.add_flag("--progress", options.progress_lines,
                 "a progress line on standard error every few seconds, also when it is not a "
                 "terminal (batch logs)");
    // The option is kept because --checkpoint refers to it: naming a checkpoint file without an
    // interval is a parse error.
    CLI::Option* every =
        app.add_option("--checkpoint-every", options.checkpoint_every,
                       "write a checkpoint every T simulated seconds, at the end of a step, to "
                       "\"checkpoint.d\" beside the outputs")
            ->type_name("T")
            ->check(finite_positive);
    app.add_option("--checkpoint", options.checkpoint_file,
                   "the file the checkpoints go to instead of \"checkpoint.d\"")
        ->type_name("FILE")
        ->needs(every);
    app.add_option("--restart", options.restart_file,
                   "continue the run from the checkpoint FILE: the result and snapshot files "
                   "are cut back to it and continued, as the uninterrupted run writes them")
        ->type_name("FILE");
    app.add_option("--netcdf", options.netcdf_file,
                   "also write a CF NetCDF-4 file of every output and of time 0, with the bed "
                   "shear, Shields number, bedload, concentration and turbulence fields "
                   "(instead of the condition \"nc_outfile\")")
        ->type_name("FILE");
    app.add_option("--threads", options.threads,
                   "threads of the computation (default: OMP_NUM_THREADS, else "
                   "SLURM_CPUS_PER_TASK, else the CPUs this process was granted by its "
                   "affinity mask and cgroup quota, at most 8); grids under 5000 cells use one. "
                   "Results do not depend on it")
        ->check(CLI::PositiveNumber);
    // Kept apart from the solver options, since it decides which function is called rather than
    // how the solver runs.
    bool check = false;
    app.add_flag("--check", check,
                 "read and check every input and run the set-up (in a scratch folder: no output is "
                 "written), then print the grid, the time step against its Courant limit, uniform "
                 "flow at the largest discharge and the estimated run time; exit 0, or 1 with the message");
    app.set_version_flag("--version", alluvia::version_line(), "the version and commit of the build");
    try {
        // CLI11 reports --help and --version as exceptions too. Their type Success derives from
        // ParseError, so its handler must stand first; in the other order asking for help would
        // end with status 2.
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help, --version
    } catch (const CLI::ParseError& e) {
        // Called for the message it prints; the library's own error code is dropped in favour of
        // the single usage status.
        app.exit(e);
        return kUsageStatus;
    }
    // Two names a.cnd and b.cnd give "not 2: a.cnd b.cnd"; each name brings its own leading space.
    if (names.size() > 1) {
        std::string given;
        for (const std::string& n : names) given += " " + n;
        std::fprintf(stderr, "alluvia: give one condition file, not %zu:%s\nRun with --help for more information.\n",
                     names.size(), given.c_str());
        return kUsageStatus;
    }

    // More than one name has been refused above, so this catches the missing one: a check does not
    // go on to ask for it.
    if (check && names.size() != 1) {
        std::fprintf(stderr, "alluvia: --check needs the condition file\nRun with --help for more information.\n");
        return kUsageStatus;
    }
    try {
        if (check) {
            // Returns only when the check succeeds; a failure arrives as an exception and ends
            // with status 1.
            alluvia::check_case(names[0], options, stdout);
            return 0;
        }
        return alluvia::run_solver(names, options);
    } catch (const alluvia::FatalError& e) {
        // Formatted by fatal_lines, which receives the whole exception and not just its text;
        // other exceptions get a plain error line.
        print_message(alluvia::fatal_lines(e));
    } catch (const std::exception& e) {
        print_message(std::string(" error: ") + e.what() + "\n");
    }
    // Reached only after one of the two handlers has printed its message.
    return 1;
}
