// Turbulence closure, sediment transport and bed evolution on generated cases:
// physical invariants of whole runs and of the bed operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "driver/run_setup.hpp"
#include "driver/time_loop.hpp"
#include "initial/sediment_parameters.hpp"
#include "sediment/bed_evolution.hpp"
#include "sediment/suspended_load.hpp"
#include "support.hpp"

namespace alluvia::test {

namespace {

// Runs passes first..first+passes−1 of the time loop in process (no outputs).
void run_passes(Model& m, int passes, int first = 0) {
    for (int p = first; p < first + passes; ++p) advance_pass(p, m);
}

// A smooth bump of the given height on the bed of columns i0..i1, under the
// water surface the set-up computed (so the depth shrinks by the same amount).
void add_bed_bump(Model& m, int i0, int i1, float height) {
    for (int i = i0; i <= i1; ++i) {
        const float s = std::sin(3.14159265f * static_cast<float>(i - i0 + 1) /
                                 static_cast<float>(i1 - i0 + 2));
        for (int j = 1; j <= m.rc.ny; ++j) {
            m.bed.eta(i, j) += height * s * s;
            m.flow.h(i, j) = m.flow.hs(i, j) - m.bed.eta(i, j);
        }
    }
}

double cell_area(const Model& m, int i, int j) {
    return static_cast<double>(m.rc.dxi) * m.rc.deta / m.geo.sj(i, j);
}

}  // namespace

// Depth-averaged k-ε in a straight flume: the eddy viscosity of the core of the
// channel is of the order of the zero-equation value u*·h/15.
TEST(SedimentRun, KEpsilonViscosityOfTheOrderOfUstarDepthOver15) {
    InProcessRun run("flume --length 200 --width 20 --nx 40 --ny 10 --slope 0.001 --j-snu 2 "
                     "--duration 600");
    Model& m = run.model();
    run_setup(m, run.files());
    run_passes(m, 600 * static_cast<int>(1.0f / m.rc.dt + 0.5f));
    double ratio_sum = 0.0;
    int n = 0;
    for (int j = 4; j <= 7; ++j)
        for (int i = 15; i <= 30; ++i) {
            const double zero_eq = m.turb.ustar(i, j) * m.flow.h(i, j) / 15.0;
            ASSERT_GT(zero_eq, 0.0);
            ratio_sum += m.turb.nut_c(i, j) / zero_eq;
            ++n;
        }
    const double ratio = ratio_sum / n;
    EXPECT_GT(ratio, 0.3) << "k-eps viscosity / (u* h / 15)";
    EXPECT_LT(ratio, 3.0) << "k-eps viscosity / (u* h / 15)";
}

// A periodic straight channel with bedload only: the bed volume of the
// independent columns is conserved while sediment moves through them.
TEST(SedimentRun, PeriodicBedloadConservesTheBedVolume) {
    InProcessRun run("flume --length 100 --width 10 --nx 40 --ny 8 --slope 0.002 --jrep 1 "
                     "--j-qbqs 1 --diam 0.5 --duration 600");
    Model& m = run.model();
    m.rc.ster = 0.0f;
    run_setup(m, run.files());
    const RunConditions& rc = m.rc;
    add_bed_bump(m, 10, 20, 0.05f);
    auto volume = [&] {
        double v = 0.0;
        for (int j = 1; j <= rc.ny; ++j)
            for (int i = 2; i <= rc.nx - 2; ++i) v += m.bed.eta(i, j) * cell_area(m, i, j);
        return v;
    };
    start_budget(m);
    const double v0 = volume();
    run_passes(m, 1000);
    double moved = 0.0;
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 2; i <= rc.nx - 2; ++i)
            moved += std::fabs(m.bed.eta(i, j) - m.bed.eta0(i, j)) * cell_area(m, i, j);
    ASSERT_GT(m.budget.bedload_in, 0.0);  // sediment moved through the reach
    ASSERT_GT(moved, 0.0);                // and the bed changed
    EXPECT_NEAR(volume(), v0, 1e-6 * std::fabs(v0)) << "moved " << moved;
    EXPECT_NEAR(volume(), v0, 1e-4 * moved);
}

// Non-erodible cells, the outflow column included, never drop below their
// start level under a flow that scours everything around them.
TEST(SedimentRun, FixedBedCellsNeverDropBelowTheirStartLevel) {
    InProcessRun run("flume --length 100 --width 10 --nx 25 --ny 5 --slope 0.004 --j-qbqs 1 "
                     "--diam 0.3 --fixed 10:14:2:4 --fixed 24:25:1:5 --duration 300");
    Model& m = run.model();
    m.rc.ster = 0.0f;
    run_setup(m, run.files());
    add_bed_bump(m, 5, 9, 0.05f);
    const RunConditions& rc = m.rc;
    int fixed = 0;
    double scour = 0.0;
    for (int p = 0; p < 400; ++p) {
        run_passes(m, 1, p);
        for (int j = 1; j <= rc.ny; ++j)
            for (int i = 1; i <= rc.nx; ++i) {
                if (m.grid.fixbed(i, j) == 1) {
                    ++fixed;
                    ASSERT_GE(m.bed.eta(i, j), m.bed.eta0(i, j)) << i << "," << j << " pass " << p;
                } else if (i < 5 || i > 9) {
                    scour = std::min(scour, static_cast<double>(m.bed.eta(i, j) - m.bed.eta0(i, j)));
                }
            }
    }
    EXPECT_GT(fixed, 0);
    EXPECT_LT(scour, -1e-4);  // the erodible bed did scour
}

// Lateral collapse moves at most the limit per face pair and step, and only a
// dry cell above its neighbour gives up material.
TEST(LateralCollapse, MovesAtMostTheLimitAndOnlyFromDryHigherCells) {
    SmallGrid s = make_rect_grid(3, 4, 2.0f, 1.0f);
    RunConditions rc = s.rc;
    rc.hmin = 0.01f;
    auto geo = std::make_unique<Geometry>();
    grid_metrics(rc, *s.grid, *geo);
    auto h = std::make_unique<GridField>();
    auto dzc = std::make_unique<GridField>();
    Bed& bed = *s.bed;
    // Rows 1..4 of every column: wet, wet, dry bank 1 m higher, dry bank top.
    const float eta[5] = {0, 0.0f, 0.0f, 1.0f, 1.2f};
    const float depth[5] = {0, 0.5f, 0.5f, 0.01f, 0.01f};
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 4; ++j) {
            bed.eta(i, j) = bed.eta0(i, j) = eta[j];
            (*h)(i, j) = depth[j];
        }
    bed.dz.fill(0.0f);
    lateral_collapse(rc, *geo, *h, 0.6f, 1.0e-4f, bed, *dzc);
    for (int i = 2; i <= 3; ++i) {  // the first column never changes without periodic copies
        EXPECT_FLOAT_EQ(bed.eta(i, 3), 1.0f - 1.0e-4f) << i;  // the dry bank gives the limit
        EXPECT_FLOAT_EQ(bed.eta(i, 2), 1.0e-4f) << i;         // its wet foot receives it
        EXPECT_FLOAT_EQ(bed.eta(i, 1), 0.0f) << i;
        EXPECT_FLOAT_EQ(bed.eta(i, 4), 1.2f) << i;  // 0.2 m over 1 m is below the repose slope
        EXPECT_FLOAT_EQ(bed.dz(i, 3), -1.0e-4f) << i;
    }
    EXPECT_EQ(bed.eta(1, 3), 1.0f);
}

// The bed update keeps a non-erodible outflow-column cell at its start level,
// although that column takes the change of its upstream neighbour.
TEST(BedUpdate, FixedOutflowColumnKeepsItsStartLevel) {
    SmallGrid s = make_rect_grid(4, 2, 2.0f, 1.0f);
    RunConditions rc = s.rc;
    rc.hmin = 0.01f;
    rc.dt = 1.0f;
    auto geo = std::make_unique<Geometry>();
    grid_metrics(rc, *s.grid, *geo);
    auto flow = std::make_unique<FlowState>();
    auto sed = std::make_unique<Sediment>();
    Bed& bed = *s.bed;
    for (int i = 0; i <= 5; ++i)
        for (int j = 0; j <= 3; ++j) {
            bed.eta(i, j) = bed.eta0(i, j) = 0.0f;
            flow->hs(i, j) = 1.0f;
            flow->h(i, j) = 1.0f;
        }
    for (int j = 1; j <= 2; ++j) {
        s.grid->fixbed(4, j) = 1;
        sed->qbxi(3, j) = 1e-3f;  // column 3 loses sediment to the fixed column 4
        sed->qbxi(2, j) = 0.0f;
    }
    rc.slambda = 0.4f;
    rc.j_bank = 0;
    bed_update(rc, *s.grid, *geo, *sed, SuspendedExchange{}, bed, *flow);
    for (int j = 1; j <= 2; ++j) {
        EXPECT_LT(bed.eta(3, j), 0.0f);   // column 3 eroded
        EXPECT_EQ(bed.eta(4, j), 0.0f);   // the fixed outflow column did not follow it down
        EXPECT_EQ(flow->h(4, j), 1.0f);
    }
}

// Suspended load in a uniform flume with a fixed bed: the concentration of the
// lower reach approaches the equilibrium of pickup and settling, qsu/(wf·β').
TEST(SedimentRun, SuspendedLoadApproachesTheEquilibriumConcentration) {
    InProcessRun run("flume --length 200 --width 10 --nx 40 --ny 5 --slope 0.002 --j-qbqs 2 "
                     "--diam 0.2 --duration 1200");
    Model& m = run.model();
    m.rc.ster = 1.0e9f;  // the bed stays as it is
    run_setup(m, run.files());
    run_passes(m, 1200 * static_cast<int>(1.0f / m.rc.dt + 0.5f));
    const RunConditions& rc = m.rc;
    double worst = 0.0;
    for (int j = 2; j <= rc.ny - 1; ++j)
        for (int i = 20; i <= 35; ++i) {
            const double beta = near_bed_ratio(15.0f * rc.wf / m.turb.ustar(i, j));
            const double equilibrium = m.sed.qsu(i, j) / (rc.wf * beta);
            ASSERT_GT(equilibrium, 0.0);
            worst = std::max(worst, std::fabs(m.sed.conc.f(i, j) / equilibrium - 1.0));
        }
    EXPECT_LT(worst, 0.05);
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i) EXPECT_EQ(m.bed.eta(i, j), m.bed.eta0(i, j));
}

namespace {

struct Budget {
    std::map<std::string, double> water, sediment;
};
Budget read_budget(const std::filesystem::path& file) {
    Budget b;
    std::istringstream in(read_text(file));
    std::string line;
    std::map<std::string, double>* part = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind(" water", 0) == 0) {
            part = &b.water;
            continue;
        }
        if (line.rfind(" sediment", 0) == 0) {
            part = &b.sediment;
            continue;
        }
        const std::size_t cut = line.find_last_of(' ');
        std::string label = line.substr(1, cut - 1);
        label.erase(label.find_last_not_of(' ') + 1);
        if (part) (*part)[label] = std::stod(line.substr(cut + 1));
    }
    return b;
}

}  // namespace

// "budget.d": the water and sediment balances close against the volumes moved.
// With bedload alone the sediment balance is exact but for the rounding of its
// sums; the suspended load through the sections is an estimate (continuity flux
// times the upwind concentration: the CIP advection is not conservative).
TEST(SedimentRun, BudgetReportCloses) {
    const struct {
        const char* mode;
        double sediment_tolerance;
    } cases[] = {{"1", 1e-6}, {"2", 0.05}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("j_qbqs ") + c.mode);
        ScratchDir dir("budget");
        const RunResult g = run_in(dir.path, "'" + alluvia_case_bin() +
                                                 "' meander --bends 1 --j-qbqs " + c.mode +
                                                 " --diam 0.5 --duration 300 --out .");
        ASSERT_EQ(g.exit_code, 0) << g.output;
        const RunResult r = run_in(dir.path, "'" + alluvia_bin() + "' case.cnd");
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const Budget b = read_budget(dir / "budget.d");
        ASSERT_EQ(b.water.size(), 8u);
        ASSERT_EQ(b.sediment.size(), 11u);
        // A fixed grid and no bank erosion.
        EXPECT_EQ(b.water.at("changed by the moving grid"), 0.0);
        EXPECT_EQ(b.sediment.at("changed by the moving grid"), 0.0);
        EXPECT_EQ(b.sediment.at("bank cell change turned into bank retreat"), 0.0);
        const double in = b.water.at("inflow");
        EXPECT_GT(in, 0.9 * 20.0 * 300.0);
        EXPECT_LT(std::fabs(b.water.at("closing error")), 1e-9 * in);
        EXPECT_LT(std::fabs(b.water.at("left by the relaxed water-surface iteration")), 1e-3 * in);
        const double moved = b.sediment.at("bedload through the inflow section") +
                             b.sediment.at("suspended load through the inflow section");
        EXPECT_GT(moved, 0.0);
        EXPECT_LT(std::fabs(b.sediment.at("closing error")), c.sediment_tolerance * moved);
        EXPECT_LT(std::fabs(b.sediment.at("made by rounding, depth floor, fixed-bed resets")),
                  0.1 * moved);
    }
}

// A bed 500 m above the datum evolves like the same bed at 0 m.
TEST(SedimentRun, BedAt500MetresEvolvesLikeTheSameBedAtZero) {
    std::vector<std::vector<double>> deviation[2];
    for (int k = 0; k < 2; ++k) {
        ScratchDir dir("bed500");
        const RunResult g = run_in(dir.path, "'" + alluvia_case_bin() +
                                                 "' meander --bends 1 --j-qbqs 1 --diam 0.5 "
                                                 "--duration 300 --out .");
        ASSERT_EQ(g.exit_code, 0) << g.output;
        if (k == 1) shift_grid_file(dir / "grid.dat", 500e3, 5000e3, 500.0);
        ASSERT_EQ(run_in(dir.path, "'" + alluvia_bin() + "' case.cnd").exit_code, 0);
        const ParsedResult res = parse_result(read_bytes(dir / "result.dat"));
        for (const ResultOutput& o : res.outputs)
            deviation[k].push_back(o.fields.at("Deviation of Bed Elevation"));
    }
    ASSERT_EQ(deviation[0].size(), deviation[1].size());
    const std::vector<double>& last = deviation[0].back();
    double scale = 0.0, worst = 0.0;
    for (std::size_t n = 0; n < last.size(); ++n) {
        scale = std::max(scale, std::fabs(last[n]));
        worst = std::max(worst, std::fabs(deviation[1].back()[n] - last[n]));
    }
    EXPECT_GT(scale, 1e-4);
    EXPECT_LE(worst, 0.01 * scale);
}

}  // namespace alluvia::test

namespace alluvia::test {

// The cross-stream term of curved flow ("j_qbqs" = 3) carries suspended sediment
// towards the centre of curvature, as the secondary flow does near the bed: with
// the flow along +ξ turning anticlockwise (curv > 0) that is the high-j bank.
TEST(SuspendedLateralTerm, CarriesSuspensionTowardsTheInnerBank) {
    RunConditions rc = grid_conditions(4, 6);
    set_field_shape(4, 6);  // whatever shape an earlier run in this process left
    rc.dt = 1.0f;
    const float lat_coef = lateral_coefficient(15.0f, 1.0f, 0.05f, 0.02f);
    ASSERT_LT(lat_coef, 0.0f);
    auto c = std::make_unique<GridField>();
    auto u = std::make_unique<GridField>();
    auto h = std::make_unique<GridField>();
    auto curv = std::make_unique<GridField>();
    auto work = std::make_unique<GridField>();
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 6; ++j) {
            (*c)(i, j) = 1e-3f;
            (*u)(i, j) = 0.01f;
            (*h)(i, j) = 1.0f;
            (*curv)(i, j) = 0.05f;
        }
    suspended_lateral_term(rc, *c, *u, *h, *curv, lat_coef, *work);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_GT((*c)(i, 6), 1e-3f) << i;  // inner bank gains
        EXPECT_LT((*c)(i, 1), 1e-3f) << i;  // outer bank loses
        for (int j = 2; j <= 5; ++j) EXPECT_EQ((*c)(i, j), 1e-3f) << i << "," << j;
        EXPECT_FLOAT_EQ((*c)(i, 6) - 1e-3f, 1e-3f - (*c)(i, 1)) << i;  // what one loses the other gains
    }
}

}  // namespace alluvia::test

namespace alluvia::test {

// A 180° bend flume (R = 4 m, B = 1 m): the secondary flow scours the outer bank
// and builds a point bar at the inner bank.
TEST(SedimentRun, BendScoursTheOuterBankAndBuildsAPointBar) {
    ScratchDir dir("bend");
    const RunResult g = run_in(dir.path, "'" + alluvia_case_bin() +
                                             "' bend --radius 4 --width 1 --deflection 180 "
                                             "--inlet-length 11.5 --outlet-length 11.5 --nx 60 "
                                             "--ny 8 --slope 0.002 --discharge 0.02 --diam 1 "
                                             "--j-qbqs 1 --duration 900 --tuk 450 --out .");
    ASSERT_EQ(g.exit_code, 0) << g.output;
    const RunResult r = run_in(dir.path, "'" + alluvia_bin() + "' case.cnd");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const ParsedResult res = parse_result(read_bytes(dir / "result.dat"));
    // The first output shows the start bed; the second the bed after 900 s.
    ASSERT_EQ(res.outputs.size(), 2u);
    const int im = res.im, jm = res.jm;
    const auto node = [im](int i, int j) { return static_cast<std::size_t>(i + j * im); };
    const auto bank_step = [&](int i, int j) {
        return std::hypot(res.grid.x[node(i + 1, j)] - res.grid.x[node(i, j)],
                          res.grid.y[node(i + 1, j)] - res.grid.y[node(i, j)]);
    };
    const std::vector<double>& dev = res.outputs[1].fields.at("Deviation of Bed Elevation");
    double outer = 0.0, inner = 0.0;
    int bend_lines = 0;
    for (int i = 0; i < im - 1; ++i) {
        const double a = bank_step(i, 0), b = bank_step(i, jm - 1);
        if (std::fabs(a - b) < 0.05 * (a + b)) continue;  // a straight reach
        const int out = a > b ? 0 : jm - 1;  // the longer bank is the outer one
        outer += dev[node(i, out)];
        inner += dev[node(i, jm - 1 - out)];
        ++bend_lines;
    }
    ASSERT_GT(bend_lines, 10);
    outer /= bend_lines;
    inner /= bend_lines;
    EXPECT_LT(outer, -2e-4) << "mean bed change along the outer bank, m";
    EXPECT_GT(inner, 2e-4) << "mean bed change along the inner bank, m";
}

}  // namespace alluvia::test

namespace alluvia::test {

// A straight wide flume (B/h = 40, Shields number 0.1): from a small bump at one
// bank near the inlet, alternate bars form, grow and migrate downstream.
TEST(SedimentRun, AlternateBarsFormAndMigrateDownstream) {
#ifdef ALLUVIA_SANITIZED_BUILD
    GTEST_SKIP() << "a 48,000-step morphodynamic run: checked in the Release build only";
#endif
    ScratchDir dir("bars");
    const RunResult g = run_in(dir.path, "'" + alluvia_case_bin() +
                                             "' flume --width 1.0 --length 30 --nx 100 --ny 8 "
                                             "--slope 0.0066 --discharge 0.0153 --diam 1 "
                                             "--j-qbqs 1 --duration 3000 --tuk 300 --dt 0.0625 "
                                             "--force --out .");
    ASSERT_EQ(g.exit_code, 0) << g.output;
    // A 5 mm bump on the right half of node lines 4..8.
    edit_grid_nodes(dir / "grid.dat", [](int i, int j, double&, double&, double& zb, double& zs) {
        if (i >= 4 && i <= 8 && j <= 3) {
            zb += 0.005;
            zs += 0.005;
        }
    });
    const RunResult r = run_in(dir.path, "'" + alluvia_bin() + "' case.cnd");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const ParsedResult res = parse_result(read_bytes(dir / "result.dat"));
    ASSERT_EQ(res.outputs.size(), 10u);
    const int im = res.im, jm = res.jm;
    // Bed asymmetry across the channel along it: left-bank minus right-bank change.
    const auto asymmetry = [&](std::size_t k) {
        const std::vector<double>& d = res.outputs[k].fields.at("Deviation of Bed Elevation");
        std::vector<double> a(static_cast<std::size_t>(im));
        for (int i = 0; i < im; ++i)
            a[static_cast<std::size_t>(i)] = d[static_cast<std::size_t>(i + (jm - 2) * im)] -
                                             d[static_cast<std::size_t>(i + im)];
        return a;
    };
    const auto largest = [](const std::vector<double>& a) {
        double m = 0.0;
        for (const double x : a) m = std::max(m, std::fabs(x));
        return m;
    };
    const std::vector<double> early = asymmetry(4), late = asymmetry(9);
    EXPECT_GT(largest(late), 1.5 * largest(early)) << "the bars grow";
    EXPECT_GT(largest(late), 0.004) << "bar amplitude, m";
    // Alternating along the channel: the bars change side.
    int changes = 0;
    for (int i = 10; i < 95; ++i)
        if ((late[static_cast<std::size_t>(i)] > 0.0) != (late[static_cast<std::size_t>(i + 1)] > 0.0) &&
            std::fabs(late[static_cast<std::size_t>(i)]) + std::fabs(late[static_cast<std::size_t>(i + 1)]) > 0.002)
            ++changes;
    EXPECT_GE(changes, 2) << "changes of side between node lines 10 and 95";
    // Downstream migration: the lag that best matches the pattern of 2,400 s
    // onto that of 3,000 s is positive.
    const std::vector<double> before = asymmetry(7);
    int best_lag = 0;
    double best = -1e30;
    for (int lag = -8; lag <= 12; ++lag) {
        double c = 0.0;
        for (int i = 20; i <= 80; ++i)
            c += before[static_cast<std::size_t>(i)] * late[static_cast<std::size_t>(i + lag)];
        if (c > best) {
            best = c;
            best_lag = lag;
        }
    }
    EXPECT_GT(best_lag, 0) << "node lines moved downstream in 600 s";
    EXPECT_LT(best_lag, 10);
}

}  // namespace alluvia::test

namespace alluvia::test {

// The limiter of a non-erodible cell in a bank row never sends sediment through
// the bank: the bank faces stay without bedload.
TEST(FixedBedLimiter, NeverWritesTheBankFaces) {
    SmallGrid s = make_rect_grid(6, 3, 2.0f, 1.0f);
    RunConditions rc = s.rc;
    auto geo = std::make_unique<Geometry>();
    grid_metrics(rc, *s.grid, *geo);
    auto sed = std::make_unique<Sediment>();
    Bed& bed = *s.bed;
    for (int i = 0; i <= 7; ++i)
        for (int j = 0; j <= 4; ++j) bed.eta(i, j) = bed.eta0(i, j) = 0.0f;
    s.grid->fixbed(3, 1) = 1;
    s.grid->fixbed(3, 3) = 1;
    sed->qbet(3, 1) = -1e-5f;  // arriving from above into the fixed cell of bank row 1
    sed->qbet(3, 2) = 1e-5f;   // arriving from below into the fixed cell of bank row 3
    fixed_bed_limiter(rc, *s.grid, *geo, bed, *sed);
    EXPECT_EQ(sed->qbet(3, 0), 0.0f);
    EXPECT_EQ(sed->qbet(3, 3), 0.0f);
    EXPECT_EQ(sed->qbet(3, 1), -1e-5f);  // arriving sediment is not held back
    EXPECT_EQ(sed->qbet(3, 2), 1e-5f);
}

}  // namespace alluvia::test
