// Benchmark of the full time step on a generated meander of nx × ny cells
// (default 300 × 50), CIP advection, lmax = 10. Prints cell-steps per second of
//   flow: the flow alone (constant eddy viscosity, no sediment);
//   full: k-ε closure, bedload and suspended load, the bed moving from the start;
// each on one thread and on the default threads, the median of several runs (a
// shared machine varies from run to run), and the passes of the water-surface
// iteration per step.
// Usage: alluvia-bench [passes] [--mode flow|full|both] [--runs N] [--nx N] [--ny N]
//        (run from the build folder, beside alluvia-case)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "common/fatal.hpp"
#include "common/field.hpp"
#include "common/version.hpp"
#include "driver/model.hpp"
#include "driver/run_setup.hpp"
#include "driver/startup.hpp"
#include "driver/threads.hpp"
#include "driver/time_loop.hpp"

namespace {

namespace fs = std::filesystem;
using namespace alluvia;

struct BenchCase {
    const char* name;
    const char* options;  // alluvia-case options beside the common ones
};
constexpr BenchCase kFlow{"flow-only", "--j-snu 0 --j-qbqs 0"};
constexpr BenchCase kFull{"full-physics", "--j-snu 2 --j-qbqs 2"};

// The benchmark meander at any size keeps the cells and the shape of the 300 × 50
// one (10 m wide, 100 m wavelength, 2 bends, 20 m³/s): width and wavelength grow
// with ny, the number of bends with nx, the discharge with the width. The depth,
// speed and time step then stay those of the default grid.
struct BenchGrid {
    int nx = 300, ny = 50;
};

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string grid_options(const BenchGrid& g) {
    const double across = g.ny / 50.0, along = g.nx / 300.0;
    return "--nx " + std::to_string(g.nx) + " --ny " + std::to_string(g.ny) + " --width " +
           number(10.0 * across) + " --wavelength " + number(100.0 * across) + " --bends " +
           number(2.0 * along / across) + " --discharge " + number(20.0 * across);
}

bool cells_finite(const RunConditions& rc, const GridField& f) {
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i)
            if (!std::isfinite(f(i, j))) return false;
    return true;
}

// One timed run of `passes` passes of the case in the current folder: cell-steps
// per second, or a negative value (with a message) when it did not stay finite.
double timed_run(const BenchCase& bc, int passes, bool describe) {
    auto m = std::make_unique<Model>();
    m->rc.condition_file = "case.cnd";
    read_conditions(m->rc);
    RunFiles files;
    run_setup(*m, files);
    const RunConditions& rc = m->rc;
    const auto start = std::chrono::steady_clock::now();
    for (int p = 0; p < passes; ++p) advance_pass(p, *m);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cells = static_cast<double>(rc.nx) * rc.ny;
    if (describe) {
        float bed_change = 0.0f;
        for (int j = 1; j <= rc.ny; ++j)
            for (int i = 1; i <= rc.nx; ++i)
                bed_change = std::fmax(bed_change, std::fabs(m->bed.eta(i, j) - m->bed.eta0(i, j)));
        std::printf(" %s: grid %d x %d nodes, lmax %d, %s advection, j_snu %d, j_qbqs %d, "
                    "%d steps per run\n",
                    bc.name, rc.im, rc.jm, rc.lmax, rc.j_cip == 1 ? "upwind" : "CIP", rc.j_snu,
                    rc.j_qbqs, passes);
        if (rc.j_qbqs != 0) std::printf(" bed change up to %.3g m\n", bed_change);
        const SurfaceIterationCount& c = m->budget.surface;
        std::printf(" water-surface iteration: %.2f passes per step, %lld of %lld steps "
                    "unconverged at lmax\n",
                    passes_per_step(c), static_cast<long long>(c.unconverged),
                    static_cast<long long>(c.steps));
    }
    // A diverged state is no figure of the solver.
    const bool ok = cells_finite(rc, m->flow.h) && cells_finite(rc, m->bed.eta) &&
                    (rc.j_snu != 2 || (cells_finite(rc, m->turb.k.f) && cells_finite(rc, m->turb.eps.f))) &&
                    (rc.j_qbqs < 2 || cells_finite(rc, m->sed.conc.f));
    if (!ok) {
        std::printf(" error: the %s computation diverged\n", bc.name);
        return -1.0;
    }
    return passes * cells / s;
}

// Generates the case in `dir` and prints the median figure of `runs` runs on one
// thread and on `threads`. Returns false (with a message) when the case could not
// be made or the computation did not stay finite.
bool bench(const BenchCase& bc, const BenchGrid& grid, const fs::path& tool, const fs::path& dir,
           int passes, int runs, int threads) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string gen = "'" + tool.string() + "' meander " + grid_options(grid) +
                            " --lmax 10 --j-cip 0 " + bc.options + " --out '" + dir.string() +
                            "' > /dev/null";
    if (std::system(gen.c_str()) != 0) {
        std::printf(" error: could not generate the benchmark case with %s\n", tool.c_str());
        return false;
    }
    const fs::path here = fs::current_path();
    fs::current_path(dir);
    bool ok = true;
    try {
        for (const int team : {1, threads}) {
            use_threads(team);
            std::vector<double> rates;
            for (int r = 0; r < runs && ok; ++r) {
                rates.push_back(timed_run(bc, passes, team == 1 && r == 0));
                ok = rates.back() > 0.0;
            }
            if (!ok) break;
            std::sort(rates.begin(), rates.end());
            std::printf(" %s: %2d thread%s %.3e cell-steps/s (median of %d, %.3e .. %.3e)\n",
                        bc.name, team, team == 1 ? " " : "s", rates[rates.size() / 2], runs,
                        rates.front(), rates.back());
            std::fflush(stdout);
            if (threads == 1) break;
        }
    } catch (const FatalError& e) {
        std::printf(" %s\n", e.what());
        ok = false;
    }
    fs::current_path(here);
    if (ok) fs::remove_all(dir);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int passes = 300, runs = 5;
    std::string mode = "both";
    BenchGrid grid;
    CLI::App app{"Benchmark of the full time step on a generated meander of nx x ny cells.",
                 "alluvia-bench"};
    app.set_version_flag("--version", version_line(), "the version and commit of the build");
    app.add_option("passes", passes, "number of time-loop passes of each run")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--mode", mode,
                   "flow: the flow alone; full: k-epsilon, bedload and suspended load, moving bed; "
                   "both: flow, then full")
        ->capture_default_str()
        ->check(CLI::IsMember({"flow", "full", "both"}));
    app.add_option("--runs", runs, "runs of each figure; the median is printed")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--nx", grid.nx,
                   "cells along the channel; the meander gets more bends of the same cells")
        ->capture_default_str()
        ->check(CLI::Range(2, kMaxIntervalsI));
    app.add_option("--ny", grid.ny,
                   "cells across the channel; width, wavelength and discharge grow with it")
        ->capture_default_str()
        ->check(CLI::Range(1, std::numeric_limits<int>::max()));
    CLI11_PARSE(app, argc, argv);
    const fs::path tool = fs::absolute(fs::path(argv[0])).parent_path() / "alluvia-case";
    // One folder per process: benchmarks may run side by side.
    const fs::path dir = fs::temp_directory_path() / ("alluvia-bench-" + std::to_string(getpid()));
    const int threads = choose_threads(0);
    bool ok = true;
    if (mode != "full") ok = bench(kFlow, grid, tool, dir, passes, runs, threads);
    if (ok && mode != "flow") ok = bench(kFull, grid, tool, dir, passes, runs, threads);
    return ok ? 0 : 1;
}
