#include "driver/check_case.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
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

// Processor time of the calling thread, s: what it ran, not what a busy machine
// kept it waiting; the threads of a team wait for one another on this one.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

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
    const double setup_start = cpu_seconds();
    run_setup(*m, files);
    const double setup_seconds = cpu_seconds() - setup_start;
    const RunConditions& rc = m->rc;
    const CourantEstimate c = estimate_courant(rc, m->grid, m->geo, m->flow, m->hyd);
    RunConditions at_max = rc;
    reference_hydraulics(m->grid.manning(rc.nx, rc.jc), c.q_max, at_max);

    // A few steps timed: as many as take about 0.3 s, at most a quarter of an output
    // interval, so that the check is over before the run's first output would be.
    // The first half is not timed: it carries the flow out of its initial state.
    // The rest alternates blocks of steps held at the fewest and at the most
    // water-surface passes a step can make (lmin = lmax), which gives the cost of a
    // step with no pass and of one pass. A run's steps lie between those two costs
    // however its flow goes: a settled flow makes about lmin passes, a fast-moving
    // bed more. The figure given is the cost at the geometric middle of the passes,
    // right within the larger of its ratios to the two bounds.
    const std::int64_t passes = static_cast<std::int64_t>(rc.nstep_end) + 2;
    const std::int64_t most = std::max<std::int64_t>(4, std::min<std::int64_t>(passes, rc.nstep_out / 4));
    std::int64_t k = 0;
    const auto step = [&] { advance_pass(static_cast<std::int32_t>(k++), *m); };
    const double start = cpu_seconds();
    while (k < most / 2 && (k < 1 || cpu_seconds() - start < 0.15)) step();
    const int fewest = std::max(1, std::min(rc.lmin, rc.lmax)), lmin = rc.lmin, lmax = rc.lmax;
    // Blocks of about 0.04 s, 8 of them at most, in the steps left.
    const double warm_step = (cpu_seconds() - start) / static_cast<double>(k);
    const std::int64_t block = std::clamp<std::int64_t>(static_cast<std::int64_t>(0.0375 / std::max(warm_step, 1e-9)),
                                                        1, std::max<std::int64_t>(1, (most - k) / 8));
    double seconds[2] = {0.0, 0.0}, made[2] = {0.0, 0.0};  // at the fewest, at the most passes
    std::int64_t timed = 0;
    for (int round = 0; round < 4 && (round < 1 || cpu_seconds() - start < 0.3); ++round)
        for (int side = 1; side >= 0; --side) {
            m->rc.lmin = m->rc.lmax = side == 0 ? fewest : lmax;
            const std::int64_t p0 = m->budget.surface.passes;
            const double t0 = cpu_seconds();
            for (std::int64_t b = 0; b < block; ++b) step();
            seconds[side] += cpu_seconds() - t0;
            made[side] += static_cast<double>(m->budget.surface.passes - p0);
            timed += block;
        }
    m->rc.lmin = lmin;
    m->rc.lmax = lmax;
    // Cost of a step at n passes, a + b n, through the two measured points.
    const double half = static_cast<double>(timed) / 2.0;
    const double n0 = made[0] / half, n1 = made[1] / half, t0 = seconds[0] / half, t1 = seconds[1] / half;
    const double per_pass = n1 > n0 ? std::max(0.0, (t1 - t0) / (n1 - n0)) : 0.0;
    const double fixed = std::max(0.0, t0 - per_pass * n0);
    const double steps = static_cast<double>(passes);
    const double lower = setup_seconds + steps * (fixed + per_pass * fewest);
    const double upper = setup_seconds + steps * (fixed + per_pass * std::max(fewest, lmax));
    const double middle = std::sqrt(static_cast<double>(fewest) * std::max(fewest, lmax));
    const double estimate = setup_seconds + steps * (fixed + per_pass * middle);
    const double factor = std::max(upper / estimate, estimate / std::max(lower, 1e-9));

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
                 " estimated run time: %.2g s on %d thread%s, right within a factor %.2g: %.2g s if every step makes "
                 "%d water-surface pass%s, %.2g s if %d (processor time of %lld timed steps; a busy machine takes "
                 "longer)\n",
                 estimate, used, used == 1 ? "" : "s", factor, lower, fewest, fewest == 1 ? "" : "es", upper,
                 std::max(fewest, lmax), static_cast<long long>(timed));
    std::fflush(out);
}

}  // namespace alluvia
