// Benchmark of the full time step on the largest grid (301 × 51 nodes): a
// generated meander, CIP advection, lmax = 10. Prints cell-steps per second.
// Usage: alluvia-bench [passes]   (run from the build folder, beside alluvia-case)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "common/fatal.hpp"
#include "driver/model.hpp"
#include "driver/run_setup.hpp"
#include "driver/startup.hpp"
#include "driver/time_loop.hpp"
#include "initial/hydrograph.hpp"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using namespace alluvia;
    int passes = 2000;
    CLI::App app{"Benchmark of the full time step on the largest grid (301 x 51 nodes).",
                 "alluvia-bench"};
    app.add_option("passes", passes, "number of time-loop passes")->capture_default_str()
        ->check(CLI::PositiveNumber);
    CLI11_PARSE(app, argc, argv);
    const fs::path tool = fs::absolute(fs::path(argv[0])).parent_path() / "alluvia-case";
    const fs::path dir = fs::temp_directory_path() / "alluvia-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string gen = "'" + tool.string() + "' meander --nx 300 --ny 50 --lmax 10 --j-cip 0 --out '" +
                            dir.string() + "' > /dev/null";
    if (std::system(gen.c_str()) != 0) {
        std::printf(" error: could not generate the benchmark case with %s\n", tool.c_str());
        return 1;
    }
    const fs::path here = fs::current_path();
    fs::current_path(dir);
    try {
        auto m = std::make_unique<Model>();
        m->rc.condition_file = "case.cnd";
        read_conditions(m->rc);
        RunFiles files;
        run_setup(*m, files);
        const RunConditions& rc = m->rc;
        const float q = m->hyd.hyd_q[0], hs_up = m->hyd.hyd_hup[0];
        const float hs_down = rc.h_down >= -100.0f ? rc.h_down : m->hyd.hyd_hdown[0];
        const auto start = std::chrono::steady_clock::now();
        for (int p = 0; p < passes; ++p) {
            apply_boundary_values(q, hs_up, hs_down, *m);
            advance_step(p * static_cast<double>(rc.dt), p, q, *m);
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cells = static_cast<double>(rc.nx) * rc.ny;
        std::printf(" grid %d x %d nodes, lmax %d, %s advection, %d steps in %.3f s\n", rc.im, rc.jm,
                    rc.lmax, rc.j_cip == 1 ? "upwind" : "CIP", passes, s);
        std::printf(" %.0f steps/s, %.3e cell-steps/s\n", passes / s, passes * cells / s);
    } catch (const FatalError& e) {
        std::printf(" %s\n", e.what());
        fs::current_path(here);
        return 1;
    }
    fs::current_path(here);
    fs::remove_all(dir);
    return 0;
}
