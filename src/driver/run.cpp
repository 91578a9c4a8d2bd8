#include "driver/run.hpp"

#include <cstdio>
#include <iostream>
#include <memory>

#include "driver/model.hpp"
#include "driver/run_setup.hpp"
#include "driver/startup.hpp"
#include "driver/time_loop.hpp"
#include "driver/time_step_check.hpp"
#include "driver/unbuilt_switches.hpp"

namespace alluvia {

int run_solver(const std::vector<std::string>& args, const SolverOptions& options) {
    if (!options.quiet) {
        std::printf(" %s\n", kBanner);
        std::fflush(stdout);
    }
    auto m = std::make_unique<Model>();  // ~8 MB of fields, once per run
    m->rc.condition_file =
        enter_condition_folder(condition_file_name(args, std::cin, std::cout));
    read_conditions(m->rc);
    // Warnings go to standard error: the console lines keep their layout for scripts.
    for (const std::string& line : unbuilt_switch_warnings(m->rc))
        std::fprintf(stderr, "%s\n", line.c_str());
    RunFiles files;
    run_setup(*m, files);
    const std::string dt_warning =
        courant_warning(estimate_courant(m->rc, m->grid, m->geo, m->flow, m->hyd), m->rc.dt);
    if (!dt_warning.empty()) std::fprintf(stderr, "%s\n", dt_warning.c_str());
    Progress progress(stderr, m->rc.nstep_end + 2,
                      static_cast<double>(m->rc.nstep_end) * m->rc.dt,
                      options.progress_lines ? ProgressMode::lines : ProgressMode::terminal);
    time_loop(*m, files, options.quiet ? nullptr : stdout, progress);
    return 0;
}

}  // namespace alluvia
