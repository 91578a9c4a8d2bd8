#include "driver/run.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "common/version.hpp"
#include "driver/checkpoint.hpp"
#include "driver/model.hpp"
#include "driver/run_setup.hpp"
#include "driver/startup.hpp"
#include "driver/threads.hpp"
#include "driver/time_loop.hpp"
#include "driver/time_step_check.hpp"
#include "driver/unbuilt_switches.hpp"

namespace alluvia {

namespace {

// A file named on the command line is found from the folder the program started in,
// also when the run then works in the condition file's folder.
std::string from_start_folder(const std::string& name) {
    return name.empty() ? name : std::filesystem::absolute(name).string();
}

// The grid's coordinate reference system: the WKT of the .prj beside the grid file.
std::string grid_crs(const std::string& grid_file) {
    std::filesystem::path prj(grid_file);
    prj.replace_extension(".prj");
    std::ifstream in(prj);
    if (!in) return "";
    std::ostringstream text;
    text << in.rdbuf();
    std::string wkt = text.str();
    while (!wkt.empty() && std::isspace(static_cast<unsigned char>(wkt.back()))) wkt.pop_back();
    return wkt;
}

// The NetCDF output; a continued run continues its records after the checkpoint.
void open_run_netcdf(Model& m, RunFiles& files, const LoopPosition& start, bool continued) {
    const std::string& path = m.rc.nc_file;
    const bool existing = continued && std::filesystem::exists(path);
    open_netcdf(files.netcdf, path, m.rc, files.grid_file, grid_crs(m.rc.grid_file),
                version_line(), existing, continued ? netcdf_records_before(start.istep, m.rc) : 0);
}

}  // namespace

int run_solver(const std::vector<std::string>& args, const SolverOptions& options) {
    if (!options.quiet) {
        std::printf(" %s\n", kBanner);
        std::fflush(stdout);
    }
    const std::string checkpoint_file = from_start_folder(options.checkpoint_file);
    const std::string restart_file = from_start_folder(options.restart_file);
    const std::string netcdf_file = from_start_folder(options.netcdf_file);
    use_threads(choose_threads(options.threads));
    // The set-up makes the fields in the grid's shape once it has read the grid; until
    // then they hold the smallest shape, so that no memory of another size stays resident.
    auto m = [] {
        const ScopedFieldShape smallest(0, 0);
        return std::make_unique<Model>();
    }();
    m->rc.condition_file =
        enter_condition_folder(condition_file_name(args, std::cin, std::cout));
    read_conditions(m->rc);
    // Warnings go to standard error: the console lines keep their layout for scripts.
    for (const std::string& line : unbuilt_switch_warnings(m->rc))
        std::fprintf(stderr, "%s\n", line.c_str());

    // Everything about a checkpoint is checked before the set-up writes a byte.
    std::optional<CheckpointPlan> plan;
    if (options.checkpoint_every > 0.0) {
        m->rc.checkpoint_file = checkpoint_file.empty() ? kCheckpointFile : checkpoint_file;
        plan = checkpoint_plan(m->rc, options.checkpoint_every, m->rc.checkpoint_file);
    }
    std::optional<Checkpoint> restart;
    InputHashes inputs;
    if (!restart_file.empty()) {
        inputs = hash_inputs(m->rc);
        restart = read_checkpoint(restart_file, options.restart_file, m->rc, inputs);
    }

    RunFiles files;
    run_setup(*m, files, restart ? ExistingFile::keep : ExistingFile::replace);
    const CourantEstimate courant = estimate_courant(m->rc, m->grid, m->geo, m->flow, m->hyd);
    m->rc.courant_setup = std::fmax(courant.along, courant.across);
    const std::string dt_warning = courant_warning(courant, m->rc.dt, courant_limit(m->rc));
    if (!dt_warning.empty()) std::fprintf(stderr, "%s\n", dt_warning.c_str());

    LoopPosition start;
    if (restart) {
        start = restore_checkpoint(*restart, *m, files);
        // The outputs' hashes continue from the bytes the checkpoint proved.
        if (plan) {
            plan->result_prefix = restart->result_prefix;
            plan->snapshot_prefix = restart->snapshot_prefix;
        }
        restart.reset();
        if (!options.quiet)
            std::fprintf(stderr, " continuing from %s after step %d, time %.3f s\n",
                         options.restart_file.c_str(), start.istep,
                         static_cast<double>(start.istep) * static_cast<double>(m->rc.dt));
    }
    if (plan) plan->inputs = restart_file.empty() ? hash_inputs(m->rc) : inputs;
    if (!netcdf_file.empty()) m->rc.nc_file = netcdf_file;
    if (!m->rc.nc_file.empty()) open_run_netcdf(*m, files, start, !restart_file.empty());

    Progress progress(stderr, m->rc.nstep_end + 2,
                      static_cast<double>(m->rc.nstep_end) * m->rc.dt,
                      options.progress_lines ? ProgressMode::lines : ProgressMode::terminal,
                      start.istep);
    time_loop(*m, files, options.quiet ? nullptr : stdout, progress, start,
              plan ? &*plan : nullptr);
    return 0;
}

}  // namespace alluvia
