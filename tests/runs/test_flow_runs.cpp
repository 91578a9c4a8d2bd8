// Whole runs on generated cases: physical invariants of the flow solver and
// the formats of the files a run writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>

#include "driver/model.hpp"
#include "driver/run_setup.hpp"
#include "driver/startup.hpp"
#include "driver/time_loop.hpp"
#include "support.hpp"

namespace alluvia::test {

namespace {

void make_case(const ScratchDir& dir, const std::string& args) {
    const RunResult r = generate_case(dir.path, args);
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

RunResult run_alluvia(const ScratchDir& dir) {
    return run_in(dir.path, "'" + alluvia_bin() + "' case.cnd < /dev/null");
}

// Manning's normal depth of a wide rectangular channel with bed friction only.
double normal_depth(double q, double width, double slope, double n) {
    return std::pow(q * n / (width * std::sqrt(slope)), 0.6);
}
// Grain roughness of a diameter given in millimetres.
double grain_manning(double diam_mm) {
    return std::pow(diam_mm / 1000.0, 1.0 / 6.0) / (8.9 * std::sqrt(9.8));
}

// Mean over node line i of a node field (im × jm, i fastest).
double line_mean(const std::vector<double>& f, int im, int jm, int i) {
    double s = 0.0;
    for (int j = 0; j < jm; ++j) s += f[static_cast<std::size_t>(i + j * im)];
    return s / jm;
}

const char* kFlume = "flume --length 400 --width 20 --slope 0.001 --nx 40 --ny 6 --diam 1 "
                     "--discharge 20 --dt 1 --lmax 10";

}  // namespace

TEST(FlowRun, SteadyFlowReachesManningNormalDepth) {
    ScratchDir dir("flow");
    make_case(dir, std::string(kFlume) + " --duration 2400 --tuk 600 --j-wl 1 --i-flow 1");
    // Start from the normal flow of 10 m³/s and raise the inflow to 20 m³/s.
    write_text(dir / "hydro.txt", "0 10\n0.05 20\n0.6667 20\n");
    const RunResult r = run_alluvia(dir);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const ParsedResult res = parse_result(read_bytes(dir / "result.dat"));
    ASSERT_EQ(res.outputs.size(), 4u);
    const ResultOutput& last = res.outputs.back();
    const double hn = normal_depth(20.0, 20.0, 0.001, grain_manning(1.0));
    for (int i = res.im / 5; i < res.im - res.im / 5; ++i) {
        const double h = line_mean(last.fields.at("Water Depth"), res.im, res.jm, i);
        EXPECT_NEAR(h, hn, 0.02 * hn) << "node line " << i;
    }
    // Every section carries the inflow.
    for (int i = 0; i < res.im; ++i)
        EXPECT_NEAR(last.fields.at("Discharge")[static_cast<std::size_t>(i)], 20.0, 0.2)
            << "node line " << i;
}

TEST(FlowRun, PeriodicReachIsDrivenToTheNormalFlowOfTheInflow) {
    ScratchDir dir("flow");
    make_case(dir, "flume --jrep 1 --diam 30 --nx 20 --ny 4 --length 100 --width 10 "
                   "--duration 2400 --tuk 2400");
    // Start from the normal flow of 10 m³/s; the recirculating reach is driven to 20 m³/s.
    write_text(dir / "hydro.txt", "0 10\n0.02 20\n0.66667 20\n");
    const RunResult r = run_alluvia(dir);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const ParsedResult res = parse_result(read_bytes(dir / "result.dat"));
    ASSERT_EQ(res.outputs.size(), 1u);
    const ResultOutput& last = res.outputs.back();
    // The closed reach keeps a slowly damped seiche; its means are those of the
    // normal flow.
    const double hn = normal_depth(20.0, 10.0, 0.001, grain_manning(30.0));
    double depth = 0.0, discharge = 0.0;
    for (int i = 0; i < res.im; ++i) {
        depth += line_mean(last.fields.at("Water Depth"), res.im, res.jm, i) / res.im;
        discharge += last.fields.at("Discharge")[static_cast<std::size_t>(i)] / res.im;
    }
    EXPECT_NEAR(depth, hn, 0.03 * hn);
    EXPECT_NEAR(discharge, 20.0, 0.4);
}

TEST(FlowRun, StraightChannelStaysSymmetric) {
    ScratchDir dir("flow");
    make_case(dir, std::string(kFlume) + " --duration 1200 --tuk 600 --j-wl 1 --i-flow 0");
    const RunResult r = run_alluvia(dir);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const ParsedResult res = parse_result(read_bytes(dir / "result.dat"));
    ASSERT_FALSE(res.outputs.empty());
    const ResultOutput& last = res.outputs.back();
    const auto& ws = last.fields.at("Water Surface Elevation");
    for (int j = 0; j < res.jm; ++j)
        for (int i = 0; i < res.im; ++i) {
            const auto a = static_cast<std::size_t>(i + j * res.im);
            const auto b = static_cast<std::size_t>(i + (res.jm - 1 - j) * res.im);
            EXPECT_NEAR(ws[a], ws[b], 1e-4) << i << "," << j;
            EXPECT_NEAR(last.vy[a], 0.0, 1e-3) << i << "," << j;
        }
}

TEST(FlowRun, HighDownstreamLevelGivesTheBackwaterProfile) {
    ScratchDir dir("flow");
    // A mild rough channel (normal depth 0.65 m, Froude number 0.6) whose outlet
    // level of 1.5 m backs the water up far upstream: an M1 curve.
    make_case(dir, "flume --length 1000 --width 20 --slope 0.002 --nx 50 --ny 6 --diam 50 "
                   "--discharge 20 --dt 0.5 --lmax 10 --duration 2400 --tuk 2400 --j-wl 2 "
                   "--i-flow 2");
    write_text(dir / "hydro.txt", "0 20 1.5\n1 20 1.5\n");
    const RunResult r = run_alluvia(dir);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // Section levels of the backwater profile computed at set-up.
    std::istringstream ini(read_text(dir / "iniuh.d"));
    std::vector<double> wl;
    for (std::string line; std::getline(ini, line);) wl.push_back(std::stod(line.substr(32, 8)));
    const ParsedResult res = parse_result(read_bytes(dir / "result.dat"));
    ASSERT_EQ(res.outputs.size(), 1u);
    const auto& ws = res.outputs.back().fields.at("Water Surface Elevation");
    ASSERT_EQ(wl.size(), static_cast<std::size_t>(res.im - 1));
    EXPECT_GT(wl.front() - wl.back(), 1.0);  // a curved profile, not a level pool
    for (int i = 2; i < res.im - 3; ++i) {
        const double profile = 0.5 * (wl[static_cast<std::size_t>(i - 1)] + wl[static_cast<std::size_t>(i)]);
        EXPECT_NEAR(line_mean(ws, res.im, res.jm, i), profile, 0.005) << "node line " << i;
    }
}

TEST(FlowRun, FlowAroundAnObstacleStaysBoundedAndCarriesTheInflow) {
    ScratchDir dir("flow");
    // A block of 2 × 2 cells in the middle of a 10 m flume; CIP advection.
    make_case(dir, "flume --diam 30 --obstacle 20:21:5:6 --duration 600 --tuk 300");
    const RunResult r = run_alluvia(dir);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const ParsedResult res = parse_result(read_bytes(dir / "result.dat"));
    ASSERT_EQ(res.outputs.size(), 2u);
    const ResultOutput& last = res.outputs.back();
    // The wake oscillates; the sections still carry the inflow within a few per cent.
    for (int i = 0; i < res.im; ++i)
        EXPECT_NEAR(last.fields.at("Discharge")[static_cast<std::size_t>(i)], 20.0, 0.6) << i;
    // No flow through the block: the depth-averaged speed at its inner nodes is zero.
    const auto& speed = last.fields.at("Velocity");
    EXPECT_EQ(speed[static_cast<std::size_t>(20 + 5 * res.im)], 0.0);
}

TEST(FlowRun, SameCaseTwiceGivesIdenticalFiles) {
    ScratchDir a("flow"), b("flow");
    for (const ScratchDir* d : {&a, &b}) {
        make_case(*d, "meander --duration 120 --tuk 30");
        ASSERT_EQ(run_alluvia(*d).exit_code, 0);
    }
    EXPECT_EQ(read_bytes(a / "result.dat"), read_bytes(b / "result.dat"));
    EXPECT_EQ(read_bytes(a / "flow.dat"), read_bytes(b / "flow.dat"));
}

TEST(FlowRun, OutputScheduleConsoleAndSnapshotLengths) {
    for (int mode : {0, 1}) {
        ScratchDir dir("flow");
        make_case(dir, "flume --nx 10 --ny 4 --length 50 --width 5 --dt 1 --tuk 10 --j-bank " +
                           std::to_string(2 * mode));
        write_text(dir / "hydro.txt", "0 5\n" + std::to_string(35.0 / 3600.0) + " 5\n");
        const RunResult r = run_alluvia(dir);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        // Banner then one line per output at 10, 20 and 30 s: f10.3 then two f10.4.
        std::istringstream lines(r.output);
        std::string line;
        std::getline(lines, line);
        std::vector<std::string> times;
        std::string last;
        while (std::getline(lines, line)) {
            // The run ends with the line of the water-surface iteration.
            if (line.rfind(" water-surface iteration: ", 0) == 0) {
                EXPECT_FALSE(std::getline(lines, line)) << line;
                break;
            }
            last = line;
            EXPECT_TRUE(std::regex_match(line, std::regex(R"([ -]*\d+\.\d{3}( *-?\d+\.\d{4}){2})")))
                << line;
            EXPECT_EQ(line.size(), 30u) << line;
            times.push_back(line.substr(0, 10));
        }
        EXPECT_EQ(times, (std::vector<std::string>{"    10.000", "    20.000", "    30.000"}));
        EXPECT_EQ(last.substr(10, 10), "    5.0000");

        const ParsedResult res = parse_result(read_bytes(dir / "result.dat"));
        EXPECT_EQ(res.grid_mode, mode);
        ASSERT_EQ(res.outputs.size(), 3u);
        EXPECT_EQ(res.outputs[2].time, 30.0);

        const std::size_t nodes = 11 * 5, snap = 12 + 4 * 11 + 16 * nodes + 8 * nodes * mode;
        EXPECT_EQ(read_bytes(dir / "flow.dat").size(), 16 + 4 * 40 + 12 * nodes + 3 * snap);
    }
}

TEST(FlowRun, ThirtyFiveSecondHydrographMakes37Passes) {
    InProcessRun run("flume --nx 10 --ny 4 --length 50 --width 5 --dt 1 --tuk 10");
    write_text("hydro.txt", "0 5\n" + std::to_string(35.0 / 3600.0) + " 5\n");
    run_setup(run.model(), run.files());
    EXPECT_EQ(run.model().rc.nstep_end, 35);
    std::FILE* console = std::fopen("console.txt", "w");
    Progress quiet(nullptr, 1, 1.0);
    EXPECT_EQ(time_loop(run.model(), run.files(), console, quiet), 37);
    std::fclose(console);
}

// advance_pass is the time loop's pass without its outputs: as many passes on a
// rising hydrograph leave the flow and the bed of the whole run, bit for bit,
// with the downstream level fixed and with it following the discharge.
TEST(FlowRun, PassesWithoutOutputsLeaveTheStateOfTheTimeLoop) {
    for (const std::string level : {"--j-wl 0 --h-down 0.9", "--j-wl 1"}) {
        const std::string args = "flume --nx 10 --ny 4 --length 50 --width 5 --dt 1 --tuk 10 " + level;
        const std::string rising = "0 3\n" + std::to_string(30.0 / 3600.0) + " 6\n";
        auto loop = std::make_unique<InProcessRun>(args);
        write_text("hydro.txt", rising);
        run_setup(loop->model(), loop->files());
        Progress quiet(nullptr, 1, 1.0);
        const std::int32_t passes = time_loop(loop->model(), loop->files(), nullptr, quiet);
        auto bare = std::make_unique<InProcessRun>(args);
        write_text("hydro.txt", rising);
        run_setup(bare->model(), bare->files());
        for (std::int32_t p = 0; p < passes; ++p) advance_pass(p, bare->model());
        const Model &a = loop->model(), &b = bare->model();
        EXPECT_TRUE(same_flow_state(a.flow, b.flow)) << level;
        EXPECT_EQ(a.bed.eta.v, b.bed.eta.v) << level;
        EXPECT_EQ(a.budget.surface.passes, b.budget.surface.passes) << level;
    }
}

TEST(FlowRun, FacesAroundAnObstacleCarryNeitherVelocityNorGradient) {
    InProcessRun run("flume --diam 30 --obstacle 20:21:5:6 --duration 60");
    Model& m = run.model();
    run_setup(m, run.files());
    const RunConditions& rc = m.rc;
    for (int p = 0; p < 200; ++p) advance_pass(p, m);
    const IntField& on = m.grid.obst_node;
    int blocked = 0;
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 0; i <= rc.nx; ++i)
            if (on(i, j) == 1 && on(i, j - 1) == 1) {
                ++blocked;
                EXPECT_EQ(m.flow.uxi(i, j), 0.0f) << i << "," << j;
                EXPECT_EQ(m.flow.gux(i, j), 0.0f) << i << "," << j;
                EXPECT_EQ(m.flow.guy(i, j), 0.0f) << i << "," << j;
            }
    for (int j = 0; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i)
            if (on(i, j) == 1 && on(i - 1, j) == 1) {
                ++blocked;
                EXPECT_EQ(m.flow.veta(i, j), 0.0f) << i << "," << j;
                EXPECT_EQ(m.flow.gvx(i, j), 0.0f) << i << "," << j;
                EXPECT_EQ(m.flow.gvy(i, j), 0.0f) << i << "," << j;
            }
    EXPECT_EQ(blocked, 12);  // the four sides and the two inner lines of the 2 × 2 block
}

TEST(FlowRun, WaterVolumeBalanceCloses) {
    InProcessRun run("flume --length 400 --width 20 --slope 0.001 --nx 40 --ny 6 --dt 1 "
                     "--lmax 10 --j-wl 1 --i-flow 1");
    // A rising hydrograph fills the channel.
    write_text("hydro.txt", "0 10\n0.1 30\n0.2 30\n");
    Model& m = run.model();
    run_setup(m, run.files());
    const RunConditions& rc = m.rc;
    // Storage of the computed cells 1..nx−1 (column nx is the imposed boundary).
    auto storage = [&] {
        double v = 0.0;
        for (int j = 1; j <= rc.ny; ++j)
            for (int i = 1; i <= rc.nx - 1; ++i)
                v += static_cast<double>(m.flow.h(i, j)) * rc.dxi * rc.deta / m.geo.sj(i, j);
        return v;
    };
    const double v0 = storage();
    double net_inflow = 0.0, inflow = 0.0;
    for (int p = 0; p < 720; ++p) {
        advance_pass(p, m);
        double q_in = 0.0, q_out = 0.0;
        for (int j = 1; j <= rc.ny; ++j) {
            q_in += m.flow.qface_u(0, j);
            q_out += m.flow.qface_u(rc.nx - 1, j);
        }
        net_inflow += (q_in - q_out) * rc.dt;
        inflow += q_in * rc.dt;
    }
    const double change = storage() - v0;
    EXPECT_GT(change, 0.05 * inflow);  // the rise is stored, not only passed on
    EXPECT_NEAR(change, net_inflow, 0.01 * inflow);
}

// The result file is flushed after every group: cut at any point (a run killed,
// a disk that filled up), it keeps every complete output step readable.
TEST(ResultFileCut, EveryCompleteOutputStepStaysReadable) {
    ScratchDir dir("cut");
    make_case(dir, "flume --nx 20 --ny 4 --duration 60 --tuk 10");
    ASSERT_EQ(run_alluvia(dir).exit_code, 0);
    const std::vector<std::uint8_t> full = read_bytes(dir / "result.dat");
    const ParsedResult whole = parse_result(full);
    ASSERT_EQ(whole.outputs.size(), 6u);
    // Every output step has the same size on a fixed grid.
    std::vector<std::size_t> ends;  // end of every record
    for (std::size_t at = 0; at < full.size();) {
        std::int32_t n;
        std::memcpy(&n, &full[at], 4);
        at += 8 + static_cast<std::size_t>(n);
        ends.push_back(at);
    }
    const std::size_t step = (full.size() - ends[ends.size() - 1 - 17 * 6]) / 6;
    const std::size_t header = full.size() - 6 * step;
    ASSERT_EQ(header + 6 * step, full.size());

    std::vector<std::size_t> cuts;
    std::size_t previous = 0;
    for (std::size_t e : ends) {
        for (std::size_t c : {previous + 1, previous + 3, (previous + e) / 2, e - 1, e})
            if (c >= header && c <= full.size()) cuts.push_back(c);
        previous = e;
    }
    for (std::size_t c : cuts) {
        const std::vector<std::uint8_t> part(full.begin(), full.begin() + static_cast<long>(c));
        const ParsedResult r = parse_result(part, true);
        const std::size_t complete = (c - header) / step;
        ASSERT_EQ(r.outputs.size(), complete) << "cut at " << c;
        for (std::size_t k = 0; k < complete; ++k) {
            EXPECT_EQ(r.outputs[k].time, whole.outputs[k].time);
            EXPECT_EQ(r.outputs[k].fields, whole.outputs[k].fields) << "cut at " << c;
        }
    }
}

TEST(ResultFileCut, RunKilledWhileWritingKeepsItsOutputs) {
    ScratchDir dir("kill");
    // Outputs every 4 steps of a long run: the kill lands in the middle of writing.
    make_case(dir, "meander --duration 600 --dt 0.125 --tuk 0.5");
    // "true;" ends the "cd dir &&" of run_in, so that only the solver runs in the background.
    const RunResult r = run_in(
        dir.path, "true; '" + alluvia_bin() + "' case.cnd > /dev/null & pid=$!; "
                  "for n in $(seq 600); do s=$(stat -c %s result.dat 2>/dev/null || echo 0); "
                  "[ \"$s\" -gt 2000000 ] && break; sleep 0.05; done; "
                  "kill -9 $pid; wait $pid; echo $?");
    EXPECT_EQ(r.output, "137\n");  // ended by SIGKILL, not by itself
    const ParsedResult kept = parse_result(read_bytes(dir / "result.dat"), true);
    ASSERT_GE(kept.outputs.size(), 3u);
    for (std::size_t k = 0; k < kept.outputs.size(); ++k) {
        EXPECT_EQ(kept.outputs[k].time, 0.5 * static_cast<double>(k + 1));
        for (const auto& [name, values] : kept.outputs[k].fields)
            for (double v : values) ASSERT_TRUE(std::isfinite(v)) << name;
    }
}

}  // namespace alluvia::test
