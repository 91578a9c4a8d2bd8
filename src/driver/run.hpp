// The run as a whole: start-up, set-up, time loop.
#pragma once

#include <string>
#include <vector>

namespace alluvia {

inline constexpr const char* kBanner = "2d Solver Version 1.06 Last updated 2008/06/06";

// Command-line switches of the solver; the defaults are the plain run.
struct SolverOptions {
    bool quiet = false;           // no banner and no output lines; warnings and messages stay
    bool progress_lines = false;  // progress as whole lines on standard error, terminal or not
    double checkpoint_every = 0.0;  // simulated seconds between checkpoints; 0: none
    std::string checkpoint_file;    // where they go; empty: kCheckpointFile in the working folder
    std::string restart_file;       // a checkpoint to continue from; empty: a new run
    std::string netcdf_file;        // the NetCDF output instead of "nc_outfile"; empty: the label's
    int threads = 0;              // threads of the field operations; 0: OMP_NUM_THREADS or default
};

inline constexpr const char* kCheckpointFile = "checkpoint.d";

// Runs the solver with the condition-file arguments (exactly one names the file,
// otherwise the prompt). Returns the exit status; messages go to standard output.
int run_solver(const std::vector<std::string>& args, const SolverOptions& options = {});

}  // namespace alluvia
