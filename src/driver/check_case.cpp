#include "driver/check_case.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/fatal.hpp"
#include "common/padded_text.hpp"
#include "common/parallel.hpp"
#include "conditions/condition_file.hpp"
#include "driver/file_names.hpp"
#include "driver/model.hpp"
#include "driver/run_setup.hpp"
#include "driver/startup.hpp"
#include "driver/threads.hpp"
#include "driver/time_loop.hpp"
#include "driver/time_step_check.hpp"
#include "driver/unbuilt_switches.hpp"
#include "initial/reference_hydraulics.hpp"

namespace fs = std::filesystem;

namespace alluvia {

namespace {

// A scratch folder that the set-up writes its outputs into; removed, and the
// working folder restored, on every way out.
struct ScratchFolder {
    fs::path back, path;
    ScratchFolder() : back(fs::current_path()) {
        std::string t = (fs::temp_directory_path() / "alluvia-check-XXXXXX").string();
        if (!mkdtemp(t.data())) fatal("err: --check cannot make a scratch folder in " + fs::temp_directory_path().string());
        path = t;
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::current_path(back, ec);
        fs::remove_all(path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

std::string read_all(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Length along the centre node row and mean section width of the grid, m.
void grid_extent(const RunConditions& rc, const GridFields& g, double& length, double& width) {
    length = width = 0.0;
    for (int i = 1; i <= rc.nx; ++i)
        length += std::hypot(g.x(i, rc.jc) - g.x(i - 1, rc.jc), g.y(i, rc.jc) - g.y(i - 1, rc.jc));
    for (int i = 0; i <= rc.nx; ++i)
        for (int j = 1; j <= rc.ny; ++j)
            width += std::hypot(g.x(i, j) - g.x(i, j - 1), g.y(i, j) - g.y(i, j - 1)) / (rc.nx + 1);
}

}  // namespace

void check_case(const std::string& condition_file, const SolverOptions& options, std::FILE* out) {
    const int threads = choose_threads(options.threads);
    use_threads(threads);
    // The inputs as the run reads them, in the case's folder.
    auto m = std::make_unique<Model>();
    RunConditions& rc0 = m->rc;
    rc0.condition_file = enter_condition_folder(name_field(condition_file));
    read_conditions(rc0);
    for (const std::string& line : unbuilt_switch_warnings(rc0)) std::fprintf(stderr, "%s\n", line.c_str());
    const std::string f = rc0.condition_file;
    rc0.result_file = name_field(cond_file(f, "ruvo_outfile"));
    rc0.snapshot_file = name_field(cond_file(f, "outfile"));
    rc0.hydrograph_file = name_field(cond_file(f, "qhfile"));
    check_file_names(rc0);

    // The set-up in a scratch folder: the condition file copied there with its
    // inputs named by their full paths and its outputs by plain names; the first
    // line of a label is the one read.
    const std::string grid = fs::absolute(rc0.grid_file).string();
    const std::string hydrograph = fs::absolute(rc0.hydrograph_file).string();
    const std::string text = read_all(f);
    ScratchFolder scratch;
    {
        std::ofstream copy(scratch.path / f, std::ios::binary);
        copy << "gridfile file " << quoted(grid) << "\nqhfile file " << quoted(hydrograph)
             << "\nruvo_outfile file 'result.dat'\noutfile file 'flow.dat'\n"
             << text;
        if (!copy) fatal("err: --check cannot write into its scratch folder " + scratch.path.string());
    }
    fs::current_path(scratch.path);
    m = std::make_unique<Model>();  // rc0 is gone from here on
    m->rc.condition_file = f;
    read_conditions(m->rc);
    RunFiles files;
    run_setup(*m, files);
    const RunConditions& rc = m->rc;
    const CourantEstimate c = estimate_courant(rc, m->grid, m->geo, m->flow, m->hyd);
    RunConditions at_max = rc;
    reference_hydraulics(m->grid.manning(rc.nx, rc.jc), c.q_max, at_max);

    // A few steps timed: as many as take about 0.3 s, at most a quarter of an output
    // interval, so that the check is over before the run's first output would be.
    // The first half of them is not timed: the flow leaves its initial state with
    // more water-surface iterations per step than the run needs later.
    const std::int64_t passes = static_cast<std::int64_t>(rc.nstep_end) + 2;
    const std::int64_t most = std::max<std::int64_t>(4, std::min<std::int64_t>(passes, rc.nstep_out / 4));
    const auto step = [&](std::int64_t k) { advance_pass(static_cast<std::int32_t>(k), *m); };
    auto start = std::chrono::steady_clock::now();
    const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    std::int64_t warm = 0;
    while (warm < most / 2 && (warm < 1 || since() < 0.15)) step(warm++);
    start = std::chrono::steady_clock::now();
    const std::int64_t passes_before = m->budget.surface.passes;
    double seconds = 0.0;
    std::int64_t timed = 0;
    while (warm + timed < most && (timed < 2 || seconds < 0.15)) {
        step(warm + timed++);
        seconds = since();
    }
    // The timed steps, leaving the initial flow, take the most water-surface
    // passes: an upper estimate. Once the flow settles a step may need as few as
    // min(lmin, lmax) passes, each costing about the same: a lower one.
    const double timed_passes =
        static_cast<double>(std::max<std::int64_t>(1, m->budget.surface.passes - passes_before));
    const double per_step = timed_passes / static_cast<double>(timed);
    const double upper = seconds / static_cast<double>(timed) * static_cast<double>(passes);
    const double fewest = std::max(1, std::min(rc.lmin, rc.lmax));
    const double lower = upper * std::min(1.0, fewest / per_step);

    double length = 0, width = 0;
    grid_extent(rc, m->grid, length, width);
    const real courant = std::max(c.along, c.across);
    std::fprintf(out, " check of %s: inputs read and checked, set-up done; nothing was run or written.\n",
                 condition_file.c_str());
    std::fprintf(out, " grid: %d x %d nodes (%d x %d cells), %.4g m along the centre row j = %d, %.4g m mean width\n",
                 rc.im, rc.jm, rc.nx, rc.ny, length, rc.jc, width);
    std::fprintf(out,
                 " time step: dt = %g s; wave Courant number at the largest discharge %.4g m3/s: %.3g along, "
                 "%.3g across (limit %g)%s",
                 static_cast<double>(rc.dt), static_cast<double>(c.q_max), static_cast<double>(c.along),
                 static_cast<double>(c.across), static_cast<double>(kCourantLimit),
                 courant > kCourantLimit ? ": TOO LARGE" : "");
    if (courant > 0.0f)
        std::fprintf(out, "; dt may be up to %.3g s\n", static_cast<double>(rc.dt * kCourantLimit / courant));
    else
        std::fprintf(out, "\n");
    std::fprintf(out,
                 " uniform flow at %.4g m3/s in the reference section: normal depth %.4g m, velocity %.4g m/s, "
                 "Froude number %.3g, Shields number %.3g (critical %.3g)\n",
                 static_cast<double>(c.q_max), static_cast<double>(at_max.h0), static_cast<double>(at_max.u0),
                 static_cast<double>(at_max.fr0), static_cast<double>(at_max.tst), static_cast<double>(at_max.tsc));
    std::fprintf(out, " steps: %lld of %g s (%.4g s of hydrograph), an output every %d steps (%g s)\n",
                 static_cast<long long>(passes), static_cast<double>(rc.dt),
                 static_cast<double>(rc.nstep_end) * static_cast<double>(rc.dt), rc.nstep_out,
                 static_cast<double>(rc.nstep_out) * static_cast<double>(rc.dt));
    const int used = rc.nx * rc.ny >= kThreadedCells ? threads : 1;
    std::fprintf(out,
                 " estimated run time: %.2g .. %.2g s on %d thread%s (%lld steps timed near the start, at %.3g "
                 "water-surface passes per step; a settled flow needs fewer)\n",
                 lower, upper, used, used == 1 ? "" : "s", static_cast<long long>(timed), per_step);
    std::fflush(out);
}

}  // namespace alluvia
