// Physical invariants of whole runs on small generated cases: a steady
// discharge through a fixed bed gives a steady flow, the last bits of the node
// coordinates do not change it, and the water-surface iteration reports what it
// did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support.hpp"

namespace alluvia::test {

namespace {

// The solver on the case of a folder, standard error kept in err.txt.
RunResult solve(const ScratchDir& dir) {
    return run_in(dir.path, "'" + alluvia_bin() + "' case.cnd 2> err.txt < /dev/null");
}

void add_condition(const ScratchDir& dir, const std::string& line) {
    std::ofstream(dir / "case.cnd", std::ios::app) << line << "\n";
}

double largest(const std::vector<double>& v) {
    double m = 0.0;
    for (const double x : v) m = std::max(m, std::fabs(x));
    return m;
}

// Largest difference of two node fields over the largest magnitude of the
// first.
double relative_change(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0.0;
    for (std::size_t n = 0; n < a.size(); ++n) d = std::max(d, std::fabs(b[n] - a[n]));
    return d / largest(a);
}

const char* kMeander = "meander --bends 2";

}  // namespace

TEST(Steadiness, ConstantDischargeThroughAFixedBedMeanderSettlesToASteadyFlow) {
    ScratchDir dir("steady");
    ASSERT_EQ(
        generate_case(dir.path, std::string(kMeander) + " --duration 1200 --tuk 10").exit_code, 0);
    const RunResult r = solve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const ParsedResult res = parse_result(read_bytes(dir / "result.dat"));
    ASSERT_GE(res.outputs.size(), 100u);
    // Every one of the last ten outputs, 10 s apart, within 1e-5 of the speed
    // scale.
    for (std::size_t k = res.outputs.size() - 10; k < res.outputs.size(); ++k) {
        const double c = relative_change(res.outputs[k - 1].fields.at("Velocity"),
                                         res.outputs[k].fields.at("Velocity"));
        EXPECT_LT(c, 1e-5) << "output at " << res.outputs[k].time << " s";
    }
}

TEST(Steadiness, EveryNodeMovedByTenMicrometresChangesTheFlowByLessThan1e4) {
    ScratchDir base("nudge-base"), moved("nudge-moved");
    for (const ScratchDir* d : {&base, &moved})
        ASSERT_EQ(
            generate_case(d->path, std::string(kMeander) + " --duration 1800 --tuk 1800").exit_code,
            0);
    shift_grid_file(moved / "grid.dat", 1e-5, 1e-5, 0.0);
    ASSERT_EQ(solve(base).exit_code, 0);
    ASSERT_EQ(solve(moved).exit_code, 0);
    const ParsedResult a = parse_result(read_bytes(base / "result.dat"));
    const ParsedResult b = parse_result(read_bytes(moved / "result.dat"));
    ASSERT_EQ(a.outputs.size(), 1u);
    ASSERT_EQ(b.outputs.size(), 1u);
    EXPECT_LT(
        relative_change(a.outputs[0].fields.at("Velocity"), b.outputs[0].fields.at("Velocity")),
        1e-4);
}

// The console's last line and the last line of "budget.d" count the steps that
// reached lmax unconverged: none at the default tolerance, some when two passes
// must bring every surface change below 1e-12 m; lmin = lmax = 3 makes exactly
// three passes a step.
TEST(SurfaceIteration, UnconvergedStepsAreCountedOnTheConsoleAndInTheBudget) {
    struct Case {
        const char* extra;     // condition lines put ahead of the file's (the first
                               // line of a label counts)
        bool unconverged;      // some steps, or none
        const char* lmax_tol;  // "lmax = 10 (tol_ws = 1e-05 m)"
        const char* passes;    // passes per step, or "" for any
    };
    const Case cases[] = {
        {"", false, "10 (tol_ws = 1e-05 m)", ""},
        {"lmax integer 2\ntol_ws real 1e-12", true, "2 (tol_ws = 1e-12 m)", "2.00"},
        {"lmin integer 3\nlmax integer 3\ntol_ws real 1.0", false, "3 (tol_ws = 1 m)", "3.00"},
    };
    const std::regex summary(R"( water-surface iteration: (\d+) of (\d+) steps unconverged at )"
                             R"(lmax = (.*), (\d+\.\d\d) passes per step\n)");
    for (const Case& c : cases) {
        ScratchDir dir("iteration");
        ASSERT_EQ(generate_case(dir.path, "flume --duration 60 --tuk 20").exit_code, 0);
        const std::string text = read_text(dir / "case.cnd");
        write_text(dir / "case.cnd", std::string(c.extra) + (*c.extra ? "\n" : "") + text);
        const RunResult r = solve(dir);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const std::string last = r.output.substr(r.output.rfind('\n', r.output.size() - 2) + 1);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(last, m, summary)) << last;
        EXPECT_EQ(m[1] != "0", c.unconverged) << last;
        EXPECT_EQ(m[3], c.lmax_tol) << last;
        if (*c.passes) {
            EXPECT_EQ(m[4], c.passes) << last;
        }
        const std::string budget = read_text(dir / "budget.d");
        EXPECT_EQ(budget.substr(budget.rfind('\n', budget.size() - 2) + 1), last);
    }
}

TEST(SurfaceIteration, OptionalLabelsOutsideTheirRangeAreRefused) {
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"lmin integer 0", " err: lmin must be at least 1. lmin = 0"},
        {"tol_ws real 0", " err: tol_ws must be a positive length in metres."},
        {"tol_ws real -1e-5", " err: tol_ws must be a positive length in metres."}};
    for (const Case& c : cases) {
        ScratchDir dir("iteration");
        ASSERT_EQ(generate_case(dir.path, "flume --duration 60 --tuk 20").exit_code, 0);
        add_condition(dir, c.line);
        const RunResult r = solve(dir);
        EXPECT_EQ(r.exit_code, 1) << c.line;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

}  // namespace alluvia::test

namespace alluvia::test {

namespace {

// A value of "budget.d": the number at the end of the first line that starts with
// `label` after the heading `part` ("water" or "sediment").
double budget_value(const std::string& budget, const std::string& part, const std::string& label) {
    const std::size_t from = budget.find(" " + part + ",");
    const std::size_t at = budget.find(" " + label + " ", from);
    EXPECT_NE(at, std::string::npos) << label;
    const std::size_t end = budget.find('\n', at);
    return std::stod(budget.substr(at + label.size() + 1, end - at - label.size() - 1));
}

// Aggradation behind a base level raised 0.5 m above the normal-depth level at the
// outlet of a bedload flume, with the whole case raised by `datum` metres.
void make_aggradation(const ScratchDir& dir, const std::string& dt, double datum) {
    ASSERT_EQ(generate_case(dir.path, "flume --length 400 --nx 100 --ny 4 --slope 0.001 "
                                      "--discharge 10 --j-qbqs 1 --duration 1800 --tuk 900 "
                                      "--j-wl 0 --dt " + dt)
                  .exit_code,
              0);
    const std::string cnd = read_text(dir / "case.cnd");
    const std::size_t at = cnd.find("h_down real ");
    ASSERT_NE(at, std::string::npos);
    const double level = std::stod(cnd.substr(at + 12)) + 0.5 + datum;
    char line[64];
    std::snprintf(line, sizeof line, "h_down real %.10f", level);
    set_condition_line(dir, "h_down", line);
    shift_grid_file(dir / "grid.dat", 0.0, 0.0, datum);
}

}  // namespace

// Every grain of the deposit is accounted for: the bed volume change equals the
// net bedload through the two sections, the rounding term of "budget.d" is at the
// rounding of its own sums, at either time step and either datum.
TEST(BedPrecision, AggradationBalancesItsSedimentAtAnyTimeStepAndDatum) {
    struct Case {
        const char* dt;
        double datum;
    };
    for (const Case c : {Case{"0.25", 0.0}, Case{"0.25", 0.9}, Case{"0.5", 0.0}, Case{"0.5", 0.9}}) {
        ScratchDir dir("aggradation");
        make_aggradation(dir, c.dt, c.datum);
        ASSERT_EQ(solve(dir).exit_code, 0);
        const std::string b = read_text(dir / "budget.d");
        const double change = budget_value(b, "sediment", "bed volume change");
        const double net = budget_value(b, "sediment", "bedload through the inflow section") -
                           budget_value(b, "sediment", "bedload through the outflow section");
        const double rounding =
            budget_value(b, "sediment", "made by rounding, depth floor, fixed-bed resets");
        ASSERT_GT(change, 1.0) << "the base level makes a deposit";
        EXPECT_NEAR(change, net, 1e-6 * net) << c.dt << " " << c.datum;
        EXPECT_LT(std::fabs(rounding), 1e-6 * change) << c.dt << " " << c.datum;
    }
}

// The same case raised by 0.9 m (where 4-byte reals are spaced 6e-8 m, against
// 7.5e-9 m at 0.1 m) moves its bed alike.
TEST(BedPrecision, ACaseRaisedByADatumEvolvesAlike) {
    ScratchDir base("datum-0"), raised("datum-09");
    make_aggradation(base, "0.25", 0.0);
    make_aggradation(raised, "0.25", 0.9);
    ASSERT_EQ(solve(base).exit_code, 0);
    ASSERT_EQ(solve(raised).exit_code, 0);
    const ParsedResult a = parse_result(read_bytes(base / "result.dat"));
    const ParsedResult b = parse_result(read_bytes(raised / "result.dat"));
    ASSERT_EQ(a.outputs.size(), 2u);
    ASSERT_EQ(b.outputs.size(), a.outputs.size());
    const std::vector<double>& da = a.outputs.back().fields.at("Deviation of Bed Elevation");
    const std::vector<double>& db = b.outputs.back().fields.at("Deviation of Bed Elevation");
    EXPECT_LT(relative_change(da, db), 1e-3);
    const double va = budget_value(read_text(base / "budget.d"), "sediment", "bed volume change");
    const double vb = budget_value(read_text(raised / "budget.d"), "sediment", "bed volume change");
    EXPECT_NEAR(vb, va, 1e-4 * va);
}

// A sinusoidal bed wave 10 m long and 1 % of the depth high moves at the celerity
// of the linear theory of its own closure, at the datum and 0.9 m above it.
// Theory: quasi-steady 1-D flow over the wave (Manning friction, continuity
// u' = −U h'/h) gives h'/η = −1/((1 − F²) + i·a), a = (10/3)·S/(k·h); bedload
// qb(τ*), τ* = U²n²/(s·d·h^(1/3)), so qb' = −(7/3)·(τ*·dqb/dτ*)·h'/h and the
// celerity Re(qb')/((1 − λ)·η) = (7/3)·b·qb·(1 − F²)/((1 − λ)·h·((1 − F²)² + a²)),
// b = d ln qb/d ln τ* of Ashida–Michiue = 3/2 + r/(1 − r) + √r/(2(1 − √r)),
// r = τ*c/τ*. The bed's slope pull only damps the wave. Measured: the phase of the
// wave's Fourier coefficient along the middle node line, fitted over the outputs
// from 200 s on (past the start of the flow).
TEST(BedPrecision, ABedWaveMovesAtItsLinearTheoryCelerityAtAnyDatum) {
    const double g = 9.8, s = 1.65, lambda = 0.4, d = 1e-3, slope = 1e-3, h0 = 0.2;
    const double tsc = 0.034;  // Iwagaki, 1 mm sand: u*c² = 0.034·s·g·d
    const double n = std::pow(d, 1.0 / 6.0) / (8.9 * std::sqrt(g));  // grain roughness
    const double q = std::pow(h0, 5.0 / 3.0) * std::sqrt(slope) / n;
    const double pi = std::acos(-1.0), wavelength = 10.0, k = 2.0 * pi / wavelength;
    const int period = 100;  // node lines in one wavelength
    char args[256];
    std::snprintf(args, sizeof args,
                  "flume --length 10.3 --width 1 --nx 103 --ny 2 --slope 0.001 --diam 1 "
                  "--discharge %.9g --duration 1000 --tuk 100 --jrep 1 --j-snu 1 --j-qbqs 1",
                  q);
    double celerity[2] = {0.0, 0.0};
    const double datums[2] = {0.0, 0.9};
    for (int c = 0; c < 2; ++c) {
        ScratchDir dir("bed-wave");
        ASSERT_EQ(generate_case(dir.path, args).exit_code, 0);
        std::int32_t im = 0, jm = 0;
        const std::vector<double> bed0 = read_grid_nodes(dir / "grid.dat", im, jm).zb;
        ASSERT_EQ(im, 104);
        const double x0 = 0.2;  // node line 2, where the fitted period starts
        edit_grid_nodes(dir / "grid.dat", [&](int, int, double& x, double&, double& zb, double& zs) {
            zb += 0.01 * h0 * std::cos(k * (x - x0)) + datums[c];
            zs += datums[c];
        });
        ASSERT_EQ(solve(dir).exit_code, 0);
        const ParsedResult r = parse_result(read_bytes(dir / "result.dat"));
        ASSERT_EQ(r.outputs.size(), 10u);
        std::vector<double> t, phase;
        double depth = 0.0;
        for (const ResultOutput& o : r.outputs) {
            if (o.time < 200.0) continue;
            const std::vector<double>& zb = o.fields.at("Bed Elevation");
            const std::vector<double>& h = o.fields.at("Water Depth");
            double re = 0.0, im_part = 0.0;
            for (int i = 2; i < 2 + period; ++i) {
                const std::size_t at = static_cast<std::size_t>(i + im);  // node line j = 1
                const double e = zb[at] - bed0[at] - datums[c];
                re += e * std::cos(2.0 * pi * (i - 2) / period);
                im_part -= e * std::sin(2.0 * pi * (i - 2) / period);
                depth += h[at];
            }
            double p = std::atan2(im_part, re);
            while (!phase.empty() && p > phase.back() + pi) p -= 2.0 * pi;
            while (!phase.empty() && p < phase.back() - pi) p += 2.0 * pi;
            t.push_back(o.time);
            phase.push_back(p);
        }
        ASSERT_EQ(t.size(), 9u);
        // Least-squares slope of the phase: cos(k(x − c·t)) has phase −k·c·t.
        double tm = 0.0, pm = 0.0;
        for (std::size_t a = 0; a < t.size(); ++a) tm += t[a] / t.size(), pm += phase[a] / t.size();
        double stt = 0.0, stp = 0.0;
        for (std::size_t a = 0; a < t.size(); ++a)
            stt += (t[a] - tm) * (t[a] - tm), stp += (t[a] - tm) * (phase[a] - pm);
        celerity[c] = -stp / stt / k;

        // Theory at the uniform flow the run reached: its mean depth, the discharge.
        const double h = depth / static_cast<double>(t.size() * period);
        EXPECT_NEAR(h, h0, 1e-3 * h0) << "the uniform depth of the discharge";
        const double u = q / h, f2 = u * u / (g * h), a = 10.0 / 3.0 * slope / (k * h);
        const double tau = u * u * n * n / (s * d * std::cbrt(h)), ratio = tsc / tau;
        const double qb = 17.0 * std::pow(tau, 1.5) * (1.0 - ratio) * (1.0 - std::sqrt(ratio)) *
                          std::sqrt(s * g * d * d * d);
        const double b = 1.5 + ratio / (1.0 - ratio) +
                         0.5 * std::sqrt(ratio) / (1.0 - std::sqrt(ratio));
        const double theory = 7.0 / 3.0 * b * qb * (1.0 - f2) /
                              ((1.0 - lambda) * h * ((1.0 - f2) * (1.0 - f2) + a * a));
        EXPECT_NEAR(celerity[c] / theory, 1.0, 0.03) << "datum " << datums[c];
    }
    EXPECT_NEAR(celerity[1] / celerity[0], 1.0, 5e-3) << "the datum changes the celerity";
}

}  // namespace alluvia::test

namespace alluvia::test {

// An eroding meander moves its banks alike wherever it lies in the plane: moved by
// 60 m, turned by 30° about its first node, or in projected coordinates, its bank
// nodes after 900 s, mapped back, match the original's within 1e-3 of the largest
// bank move.
TEST(Placement, AnErodingMeanderMovesItsBanksAlikeWhereverItLies) {
    struct Place {
        const char* name;
        double turn_deg, dx, dy;
    };
    const Place places[] = {{"moved 60 m", 0.0, 60.0, 0.0},
                            {"turned 30 degrees", 30.0, 0.0, 0.0},
                            {"projected", 0.0, 512345.678, 4212345.432}};
    const std::string args = "meander --bends 2 --j-qbqs 1 --j-bank 1 --duration 900 --tuk 900";
    ScratchDir base("place-base");
    ASSERT_EQ(generate_case(base.path, args).exit_code, 0);
    std::int32_t im = 0, jm = 0;
    const ResultGrid start = read_grid_nodes(base / "grid.dat", im, jm);
    ASSERT_EQ(solve(base).exit_code, 0);
    const ParsedResult r0 = parse_result(read_bytes(base / "result.dat"));
    ASSERT_EQ(r0.outputs.size(), 1u);
    const ResultGrid& end0 = r0.outputs[0].grid;
    const auto bank_nodes = [&](const std::function<void(std::size_t)>& f) {
        for (const int j : {0, jm - 1})
            for (int i = 0; i < im; ++i) f(static_cast<std::size_t>(i + j * im));
    };
    double largest_move = 0.0;
    bank_nodes([&](std::size_t n) {
        largest_move =
            std::max(largest_move, std::hypot(end0.x[n] - start.x[n], end0.y[n] - start.y[n]));
    });
    ASSERT_GT(largest_move, 0.05) << "the banks erode";
    const double x0 = start.x[0], y0 = start.y[0];
    for (const Place& p : places) {
        ScratchDir dir("place");
        ASSERT_EQ(generate_case(dir.path, args).exit_code, 0);
        const double c = std::cos(p.turn_deg * M_PI / 180.0), s = std::sin(p.turn_deg * M_PI / 180.0);
        edit_grid_nodes(dir / "grid.dat", [&](int, int, double& x, double& y, double&, double&) {
            const double u = x - x0, v = y - y0;
            x = x0 + c * u - s * v + p.dx;
            y = y0 + s * u + c * v + p.dy;
        });
        ASSERT_EQ(solve(dir).exit_code, 0) << p.name;
        const ParsedResult r = parse_result(read_bytes(dir / "result.dat"));
        ASSERT_EQ(r.outputs.size(), 1u);
        const ResultGrid& g = r.outputs[0].grid;
        double worst = 0.0;
        bank_nodes([&](std::size_t n) {
            const double u = g.x[n] - p.dx - x0, v = g.y[n] - p.dy - y0;
            const double xb = x0 + c * u + s * v, yb = y0 - s * u + c * v;
            worst = std::max(worst, std::hypot(xb - end0.x[n], yb - end0.y[n]));
        });
        EXPECT_LT(worst, 1e-3 * largest_move) << p.name << ": worst bank departure " << worst;
    }
}

}  // namespace alluvia::test
