// alluvia-grid: the grid file of a surveyed river, and with --case a condition
// file and hydrograph to run it.
//
//   alluvia-grid banks --left L --right R [--centreline C] --nx N --ny M
//                      (--dem DEM | --sections S) --out DIR
//   alluvia-grid sections S.csv --nx N --ny M --out DIR
//
// Writes DIR/grid.dat, DIR/grid.prj (the CRS of the inputs, WKT) and with --case
// DIR/case.cnd and DIR/hydro.txt. Exit status: 0 written, 1 a bad command line or
// an input that cannot make a grid (the message names the input and the feature).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "common/field.hpp"
#include "common/fatal.hpp"
#include "common/framed_record.hpp"
#include "conditions/real_text.hpp"
#include "driver/startup.hpp"
#include "grid/channel_grid.hpp"
#include "grid/datum.hpp"
#include "grid/grid_file.hpp"
#include "grid/survey.hpp"
#include "view/command_line.hpp"

namespace fs = std::filesystem;
using namespace alluvia;
using namespace alluvia::grid_tool;

namespace {

constexpr const char* kTool = "alluvia-grid";

// Gravity in m/s^2 and the largest share of a grid spacing a wave may cross in one step; both
// serve only the choice of dt in make.
constexpr double kG = 9.8;
constexpr double kCourant = 0.8;

// Times are in seconds, discharge in m^3/s and diam in mm. A dt of 0 stands for "not given" and
// lets make choose the step.
struct CaseRequest {
    bool wanted = false;
    double discharge = 0, duration = 600, tuk = 60, dt = 0, manning = 0.03, diam = 1;
    int j_qbqs = 0;
    std::vector<std::string> set;  // LABEL=VALUE
};

// Writes the text byte for byte; binary mode keeps line ends as they are.
void write_file(const fs::path& p, const std::string& text) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) fatal("err: cannot create " + p.string());
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first in the test so that the file is closed even after a short write, and
    // because buffered data may fail to reach the disk only at that point.
    if (std::fclose(f) != 0 || !ok) fatal("err: cannot write " + p.string());
}

// The grid file: header, X, Y, Z in two layers (bed; water surface), cell codes.
void write_grid(const fs::path& p, const ChannelGrid& g, const std::vector<double>& zs,
                const std::vector<std::int32_t>& codes) {
    // The header counts nodes, one more than the cells in each direction, while the code record
    // holds one value per cell.
    const int im = g.nx + 1, jm = g.ny + 1;
    Payload header, coords, cells;
    for (const std::int32_t v : {im, jm, 2, 1}) put_i32(header, v);
    // X and Y go out twice because each of the two layers carries its own coordinates; only Z
    // differs, the bed first and then the water surface.
    for (const std::vector<double>* v : {&g.x, &g.x, &g.y, &g.y, &g.zb, &zs}) put_f64s(coords, v->data(), v->size());
    put_i32s(cells, codes.data(), codes.size());
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) fatal("err: cannot create " + p.string());
    const bool ok = write_record(f, header) && write_record(f, coords) && write_record(f, cells);
    if (std::fclose(f) != 0 || !ok) fatal("err: cannot write " + p.string());
    // Read back by the solver's own reader.
    const GridFileData back = input_coordinates(p.string(), 0.0);
    // Exact comparison of the beds is intended: they are written as 8-byte reals, so any
    // difference means the record layout and the reader disagree.
    if (back.im != im || back.jm != jm || back.zb != g.zb || back.cell_code != codes)
        fatal("err: " + p.string() + " does not read back as written");
}

// Hydraulics of the channel for the case: width, length and slope of the mean
// section bed, the normal depth of a wide channel with Manning's n.
struct Reach {
    // Lengths are in metres. spacing is the shortest distance between neighbouring nodes in either
    // direction, which limits the time step; outlet_bed is the mean bed of the last node line.
    double width = 0, length = 0, slope = 0, depth = 0, spacing = 0, outlet_bed = 0;
};
// Walks the node lines downstream once to collect width, distance, mean bed and shortest spacing,
// then fits the slope and derives the normal depth from it. Needs a positive discharge, which make
// checks beforehand.
Reach reach_of(const ChannelGrid& g, const CaseRequest& c) {
    Reach r;
    std::vector<double> s(g.nx + 1), zbar(g.nx + 1);
    // Larger than any real spacing, so the first distance measured replaces it.
    r.spacing = 1e300;
    double prev_x = 0, prev_y = 0;
    for (int i = 0; i <= g.nx; ++i) {
        const double bx = g.x[g.at(i, g.ny)] - g.x[g.at(i, 0)], by = g.y[g.at(i, g.ny)] - g.y[g.at(i, 0)];
        // Adds each node line's share of the mean, so no division is needed after the loop. The
        // width is the straight distance from bank node to bank node.
        r.width += std::hypot(bx, by) / (g.nx + 1);
        const double mx = (g.x[g.at(i, 0)] + g.x[g.at(i, g.ny)]) / 2, my = (g.y[g.at(i, 0)] + g.y[g.at(i, g.ny)]) / 2;
        // Distance downstream is summed along the middles of the bank nodes. The first line has no
        // predecessor and starts at 0, so prev_x and prev_y are not used until they are set.
        s[i] = i == 0 ? 0.0 : s[i - 1] + std::hypot(mx - prev_x, my - prev_y);
        prev_x = mx;
        prev_y = my;
        zbar[i] = 0;
        for (int j = 0; j <= g.ny; ++j) zbar[i] += g.zb[g.at(i, j)] / (g.ny + 1);
        for (int j = 0; j <= g.ny; ++j) {
            // The two guards keep the neighbour inside the grid: the last row has no node across,
            // the last node line none downstream.
            if (j < g.ny)
                r.spacing = std::min(r.spacing, std::hypot(g.x[g.at(i, j + 1)] - g.x[g.at(i, j)],
                                                           g.y[g.at(i, j + 1)] - g.y[g.at(i, j)]));
            if (i < g.nx)
                r.spacing = std::min(r.spacing, std::hypot(g.x[g.at(i + 1, j)] - g.x[g.at(i, j)],
                                                           g.y[g.at(i + 1, j)] - g.y[g.at(i, j)]));
        }
    }
    r.length = s[g.nx];
    // Least-squares line of the mean section bed over the distance downstream.
    double ms = 0, mz = 0, sz = 0, ss = 0;
    for (int i = 0; i <= g.nx; ++i) {
        ms += s[i] / (g.nx + 1);
        mz += zbar[i] / (g.nx + 1);
    }
    for (int i = 0; i <= g.nx; ++i) {
        sz += (s[i] - ms) * (zbar[i] - mz);
        ss += (s[i] - ms) * (s[i] - ms);
    }
    // The sign is turned so that a bed falling downstream gives a positive slope. Mean beds of 10,
    // 9.9 and 9.8 m at 0, 100 and 200 m give sz = -20 and ss = 20000, hence 0.001.
    r.slope = ss > 0 ? -sz / ss : 0.0;
    // Written as a negation so that a NaN slope is caught too. The depth formula divides by the
    // root of the slope, so zero or a negative value must not reach it.
    if (!(r.slope > 0)) {
        survey::warn("the bed does not fall downstream; the case takes the slope 0.001");
        r.slope = 0.001;
    }
    r.outlet_bed = zbar[g.nx];
    // Manning's formula with the depth as hydraulic radius, solved for depth, gives the power 3/5.
    // With 100 m^3/s, n = 0.03, width 50 m and slope 0.0009 the base is 3 / 1.5 = 2 and the depth
    // about 1.52 m.
    r.depth = std::pow(c.discharge * c.manning / (r.width * std::sqrt(r.slope)), 0.6);
    return r;
}

// case.cnd: every condition of the driver, in its order, with its type keyword.
std::string condition_text(const CaseRequest& c, const Reach& r, double dt) {
    // Starting values for the conditions, keyed by label. Those derived from the grid are the
    // downstream level, which is the outlet bed plus normal depth, and the slope. The file names
    // match those make writes beside case.cnd.
    std::map<std::string, std::string> v = {
        {"j_wl", "1"}, {"h_down", real_text(r.outlet_bed + r.depth)}, {"j_slope", "0"},
        {"bslope", real_text(r.slope)}, {"i_flow", "1"}, {"diam", real_text(c.diam)}, {"j_drg", "1"},
        {"sn_l", real_text(c.manning)}, {"sn_h", real_text(c.manning)}, {"sn_f", real_text(c.manning)},
        {"tantc", "0.6"}, {"tuk", real_text(c.tuk)}, {"dt", real_text(dt)}, {"ster", "0.0"}, {"jrep", "0"},
        {"j_snu", "0"}, {"j_cip", "0"}, {"j_qbqs", std::to_string(c.j_qbqs)}, {"j_bank", "0"},
        {"bheight", "1.0"}, {"j_smg", "0"}, {"ti_smg", real_text(c.duration)}, {"mtime", "1"}, {"mave", "1"},
        {"veg_lamb_1", "0.0"}, {"veg_lamb_2", "0.0"}, {"veg_lamb_3", "0.0"}, {"j_fill", "0"},
        {"hdry", "0.01"}, {"ti_fill", real_text(c.duration)}, {"lmax", "10"}, {"alh", "0.5"},
        {"rho", "1000.0"}, {"spec", "1.65"}, {"c_tree", "0.0"}, {"slambda", "0.4"},
        {"gridfile", "'grid.dat'"}, {"ruvo_outfile", "'result.dat'"}, {"outfile", "'flow.dat'"},
        {"qhfile", "'hydro.txt'"}};
    // Overrides are applied in the order given, so the last one wins for a repeated label.
    for (const std::string& s : c.set) {
        // Splits at the first equals sign, so the value may contain more of them. "hdry=0.02" sets
        // hdry to 0.02; "hdry=", "hdry" and an unknown label are refused.
        const auto eq = s.find('=');
        const std::string label = s.substr(0, eq);
        if (eq == std::string::npos || eq + 1 == s.size() || !v.count(label))
            fatal("err: --set takes LABEL=VALUE with a condition label of the solver, not \"" + s + "\"");
        // The text goes into the file exactly as typed, with no check of its type or range here.
        v[label] = s.substr(eq + 1);
    }
    std::string t;
    // The order of the lines comes from kConditionLabels, not from the map, which sorts by label.
    // A label added there without a value above stops with an error instead of leaving a gap in
    // the file.
    for (const ConditionLabel& l : kConditionLabels) {
        const auto it = v.find(l.label);
        if (it == v.end()) fatal(std::string("err: no value for the condition ") + l.label);
        t += std::string(l.label) + " " + lookup_keyword(l.lookup) + " " + it->second + "\n";
    }
    return t;
}

// Everything the command line can set, shared by both subcommands. The member initialisers are the
// defaults shown in the help, and an empty string means the option was not given.
struct Request {
    std::string left, right, centreline, dem, sections, codes, field, out = ".";
    int nx = 0, ny = 0, smooth = 1, default_code = 3;
    double depth = 0.0;
    CaseRequest c;
};

// Runs one request from checks to files. Everything that can reject the input, down to the cell
// check and the zone codes, comes before the output folder is created, so a bad survey leaves no
// partial output behind.
int make(const Request& q, bool from_banks) {
    // Later code relies on these limits: the divisions by nx and ny need positive counts, and the
    // upper bound is the solver's own.
    if (q.nx < 2 || q.nx > kMaxIntervalsI) fatal("err: --nx must lie in 2.." + std::to_string(kMaxIntervalsI));
    if (q.ny < 1) fatal("err: --ny must be at least 1");
    if (q.c.wanted && !(q.c.discharge > 0)) fatal("err: --case needs a positive --discharge");
    // The same frame goes to every reader, and the coordinate system it holds after the last of
    // them is the one written to grid.prj.
    survey::Frame frame;
    ChannelGrid g;
    std::string inputs;
    if (from_banks) {
        const survey::Line left = survey::read_line(q.left, "left bank", frame);
        const survey::Line right = survey::read_line(q.right, "right bank", frame);
        survey::Line centre;
        if (!q.centreline.empty()) centre = survey::read_line(q.centreline, "centreline", frame);
        inputs = q.left + " and " + q.right;
        // A null centreline tells grid_from_banks to build the mid-line of the banks itself.
        g = grid_from_banks(left, right, q.centreline.empty() ? nullptr : &centre, q.nx, q.ny, q.smooth);
        if (!q.dem.empty()) {
            const survey::DemHandle dem = survey::open_dem(q.dem, frame);
            // The callback turns a flat node index into (i, j) for messages. i runs fastest with
            // nx + 1 nodes per row: for nx = 10, index 25 is node (3, 2).
            g.zb = survey::sample_dem(dem, g.nodes(), [&](std::size_t k) {
                const int i = static_cast<int>(k % (g.nx + 1)), j = static_cast<int>(k / (g.nx + 1));
                return "node (" + std::to_string(i) + ", " + std::to_string(j) + ")";
            });
        } else {
            // Fills only the beds; the plan of the grid stays as the banks set it.
            bed_from_sections(survey::read_sections(q.sections, frame), q.sections, g);
        }
    } else {
        g = grid_from_sections(survey::read_sections(q.sections, frame), q.sections, q.nx, q.ny);
        inputs = q.sections;
    }
    // Must follow the building of the grid and precede any use of it: folded cells stop the run
    // here.
    check_cells(g, inputs);
    if (*std::max_element(g.zb.begin(), g.zb.end()) >= kNoBedElevation)
        survey::warn("some node beds lie at " + real_text(kNoBedElevation) +
                     " m or higher, which the solver reads as \"no data\"; give the elevations from a "
                     "local vertical datum");

    // One code per cell, with i fastest. cell_centres uses the same order, so each code returned
    // by zone_codes belongs to the cell at the same index.
    std::vector<std::int32_t> codes(static_cast<std::size_t>(g.nx) * g.ny, q.default_code);
    if (!q.codes.empty()) codes = survey::zone_codes(q.codes, q.field, frame, g.cell_centres(), q.default_code);

    std::error_code ec;
    // An existing folder is no error, so a run may write into the folder of an earlier one and
    // replace its files.
    fs::create_directories(q.out, ec);
    if (ec) fatal("err: cannot create the folder " + q.out + ": " + ec.message());
    const fs::path dir(q.out);
    Reach r;
    // --depth applies only without --case; with it, the normal depth takes its place, so that the
    // initial surface agrees with the downstream level in case.cnd.
    double dt = q.c.dt, depth = q.depth;
    if (q.c.wanted) {
        r = reach_of(g, q.c);
        depth = r.depth;
        // A positive --dt is kept as given, without a Courant check.
        if (!(dt > 0)) {
            // 0.5 s halved until the gravity wave of the normal flow crosses at
            // most 0.8 of the shortest grid spacing in a step.
            const double speed = q.c.discharge / (r.width * r.depth) + std::sqrt(kG * r.depth);
            // Take 100 m^3/s, a width of 50 m and a depth of 1.52 m: the speed is about 1.32 +
            // 3.86 = 5.2 m/s. With a spacing of 1 m, 0.5 s and 0.25 s carry the wave 2.6 m and 1.3
            // m, beyond the 0.8 m allowed; 0.125 s carries it 0.65 m and is taken. The lower bound
            // ends the loop for extremely small spacings.
            dt = 0.5;
            while (dt * speed > kCourant * r.spacing && dt > 1e-6) dt /= 2;
        }
    }
    // The same depth is added at every node, so the initial surface runs parallel to the bed and
    // is not level across a section.
    std::vector<double> zs(g.zb);
    for (double& z : zs) z += depth;
    write_grid(dir / "grid.dat", g, zs, codes);
    const std::string wkt = frame.wkt();
    if (!wkt.empty()) write_file(dir / "grid.prj", wkt + "\n");
    else survey::warn("no input has a coordinate reference system; grid.prj is not written");
    std::printf("grid %s: im = %d, jm = %d, from %s%s\n", (dir / "grid.dat").c_str(), g.nx + 1, g.ny + 1,
                inputs.c_str(), wkt.empty() ? "" : (", CRS in " + (dir / "grid.prj").string()).c_str());
    if (q.c.wanted) {
        write_file(dir / "case.cnd", condition_text(q.c, r, dt));
        // Two rows of time and discharge describe a constant flow. Times are in hours, so the
        // default 600 s becomes about 0.1667.
        const std::string row0 = "0.0 " + real_text(q.c.discharge) + "\n";
        write_file(dir / "hydro.txt", row0 + real_text(q.c.duration / 3600.0) + " " + real_text(q.c.discharge) + "\n");
        std::printf("case %s: width %.3f m, length %.3f m, slope %.6g, normal depth %.3f m, dt %.6g s\n",
                    (dir / "case.cnd").c_str(), r.width, r.length, r.slope, r.depth, dt);
        std::printf("run: alluvia %s\n", (dir / "case.cnd").c_str());
    }
    return 0;
}

// Called once for each subcommand, binding both sets of options to the same Request. This causes
// no conflict because main requires exactly one subcommand in a run.
void common_options(CLI::App* sc, Request& q) {
    sc->add_option("--nx", q.nx, "cells along the channel (2..100000)")->required();
    sc->add_option("--ny", q.ny, "cells across the channel (at least 1)")->required();
    // capture_default_str copies the present value into the help text, so the defaults in the
    // structs remain the only place to change them.
    sc->add_option("--out", q.out, "folder of the files, created when missing")->capture_default_str();
    sc->add_option("--codes", q.codes, "polygon layer of cell codes (obstacles 1, fixed beds 2, roughness zones)");
    sc->add_option("--field", q.field, "integer attribute of --codes holding the code");
    sc->add_option("--default-code", q.default_code, "code of the cells outside every polygon")->capture_default_str();
    sc->add_option("--depth", q.depth, "initial water depth of the grid's water-surface layer, m (without --case)")
        ->capture_default_str();
    sc->add_flag("--case", q.c.wanted, "also write case.cnd and hydro.txt (constant --discharge)");
    sc->add_option("--discharge", q.c.discharge, "discharge of the case, m^3/s");
    sc->add_option("--duration", q.c.duration, "length of the hydrograph, s")->capture_default_str();
    sc->add_option("--tuk", q.c.tuk, "output interval, s")->capture_default_str();
    // No default is captured here: the stored 0 is a marker for the automatic choice, and the help
    // describes that choice in words.
    sc->add_option("--dt", q.c.dt, "time step, s (default: 0.5 halved until the wave Courant number <= 0.8)");
    sc->add_option("--manning", q.c.manning, "Manning n, s/m^(1/3): sn_l, sn_h and sn_f, the roughness of every coded cell\n"
                   "(codes 0 and 8..10 take the grain roughness of --diam)")
        ->capture_default_str();
    sc->add_option("--diam", q.c.diam, "grain diameter, mm")->capture_default_str();
    sc->add_option("--j-qbqs", q.c.j_qbqs, "sediment: 0 off, 1 bedload, 2 bedload and suspended, 3 suspended")
        ->capture_default_str();
    sc->add_option("--set", q.c.set, "LABEL=VALUE: any other condition of case.cnd (repeatable)");
}

}  // namespace

// Declares the options, parses them into one Request and hands it to make. The only rules checked
// here are those that tie several options together; ranges are checked in make.
int main(int argc, char** argv) {
    CLI::App app{"Writes the grid file of a surveyed river (grid.dat, with its CRS in grid.prj) and,\n"
                 "with --case, a condition file and hydrograph to run it. Lines are any vector layer\n"
                 "OGR reads or CSV of x, y; a DEM is any raster GDAL reads. Node row j = 0 is the\n"
                 "right bank looking downstream; the lines run downstream.",
                 kTool};
    app.require_subcommand(1);
    // The options keep references to these members, so the request has to be declared before them
    // and live until parsing is done.
    Request q;
    auto* banks = app.add_subcommand("banks", "grid between two bank lines, sections along the normals of the\n"
                                              "centreline (the mid-line of the banks when none is given)");
    banks->add_option("--left", q.left, "left bank line (looking downstream)")->required();
    banks->add_option("--right", q.right, "right bank line")->required();
    banks->add_option("--centreline", q.centreline, "centreline");
    auto* dem = banks->add_option("--dem", q.dem, "DEM: the bed, bilinear at each node");
    auto* sec = banks->add_option("--sections", q.sections, "surveyed sections (CSV id, x, y, z): the bed");
    // Giving both sources of the bed is refused by the parser. Giving neither is caught after
    // parsing, since neither option is required by itself.
    dem->excludes(sec);
    banks->add_option("--smooth", q.smooth, "passes of the solver's grid regeneration (0: none)")
        ->capture_default_str();
    common_options(banks, q);
    auto* sections = app.add_subcommand("sections", "grid through surveyed cross-sections: CSV rows of\n"
                                                    "section id, x, y, z, each section from bank to bank");
    sections->add_option("sections", q.sections, "CSV file of the sections")->required();
    common_options(sections, q);
    // A value here means the run ends now with that exit status; otherwise the request is filled
    // and work goes on.
    if (const auto stop = view::parse_command_line(app, argc, argv, kTool, "grid kind")) return *stop;
    try {
        if (banks->parsed() && q.dem.empty() && q.sections.empty()) fatal("err: banks needs --dem or --sections for the bed");
        if (!q.codes.empty() && q.field.empty()) fatal("err: --codes needs --field NAME");
        return make(q, banks->parsed());
    } catch (const FatalError& e) {
        // Flushing first keeps lines already printed ahead of the error when both streams go to
        // the same place.
        std::fflush(stdout);
        // The context, when there is one, follows on its own line in brackets; it names the input
        // being worked on, such as the bank set by with_context.
        std::fprintf(stderr, "%s: %s%s\n", kTool, e.what(), e.context.empty() ? "" : ("\n  (" + e.context + ")").c_str());
        return 1;
    }
}
