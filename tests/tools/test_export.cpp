// alluvia-export on generated runs: the ParaView series read back by VTK, the
// NetCDF file by ncdump and netCDF4, the CSV profile of a steady flume, and the
// command line's refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "results/result_file.hpp"
#include "results/result_reader.hpp"
#include "common/version.hpp"
#include "support.hpp"

namespace alluvia {
namespace {

using test::fnv1a64;
using test::read_bytes;
using test::run_in;
using test::RunResult;
using test::ScratchDir;

// These paths come from macros that the build must define. The tests put them between single
// quotes in shell commands, so blanks in a path do no harm, but a single quote in one would end
// the quoting.
const std::string kExport = ALLUVIA_EXPORT_BIN;
const std::string kSource = TESTS_SOURCE_DIR;

// The interpreter that has `module`: the system one (which the Debian python3-*
// packages serve) first, then the one on PATH. "" when none has it.
std::string python_with(const std::string& module) {
    for (const char* py : {"/usr/bin/python3", "python3"}) {
        // The text goes straight into an import statement, so a comma list such as "vtk, netCDF4"
        // works too, and then one interpreter must have every module in it. The exit status alone
        // decides; the traceback of a failed import is thrown away.
        const RunResult r = run_in(".", std::string(py) + " -c 'import " + module + "' 2>/dev/null");
        if (r.exit_code == 0) return py;
    }
    return "";
}

// In CI the Debian packages are installed by .ci/run, so a missing module is a failure.
#define REQUIRE_PYTHON_MODULE(var, module, package)                                       \
    const std::string var = python_with(module);                                          \
    if (var.empty()) {                                                                    \
        if (std::getenv("CI")) FAIL() << "python module " module " (" package ") missing"; \
        GTEST_SKIP() << "python module " module " missing: install " package;             \
    }

// Splits at newlines. A final newline adds no empty entry, but a blank line inside the text does:
// "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Splits at runs of white space, so a label such as "Water Depth" becomes two entries and callers
// have to join it again or search the whole line.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> w;
    std::istringstream in(line);
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// A generated meander run in a scratch folder; j_bank 2 makes a moving-grid file.
struct Case {
    ScratchDir dir;
    // Header and steps are read back from result.dat and serve as the reference that the exported
    // values are compared with.
    ResultHeader header;
    std::vector<ResultStep> steps;
    // Generates the case, runs the solver on it and loads the result. The && skips the solver when
    // the generator fails, and r.exit_code then carries that failure. The checks are EXPECT
    // because gtest's ASSERT macros return from the function, which a constructor does not allow;
    // after a failure the constructor therefore carries on.
    Case(const std::string& tag, const std::string& args) : dir(tag) {
        const RunResult r = run_in(dir.path, "'" + test::alluvia_case_bin() + "' " + args +
                                                 " --out . && '" + test::alluvia_bin() +
                                                 "' case.cnd");
        EXPECT_EQ(r.exit_code, 0) << r.output;
        ResultReader reader;
        open_result(reader, (dir / "result.dat").string());
        header = reader.header;
        EXPECT_EQ(read_all_outputs(reader, steps), "");
    }
    // Runs in the scratch folder, so file names in args are relative to it. The text is not
    // quoted, which lets a test pass quoted titles or append a second command; the redirection at
    // the end then applies to that last command.
    RunResult exp(const std::string& args) const {
        return run_in(dir.path, "'" + kExport + "' " + args + " 2>&1");
    }
};

// 180 s with an output every 60 s gives three outputs. The tests rely on that count, for example
// in run_0003.vts and in the length of the time dimension.
const char* kMeander = "meander --bends 1 --nx 24 --ny 6 --duration 180 --tuk 60";

// The parameter is the value for --j-bank: 0 keeps the grid fixed, 2 makes each output carry its
// own grid.
class ExportModes : public ::testing::TestWithParam<int> {};

// The inputs of a generated case and the names their hashes are recorded under.
const std::pair<const char*, const char*> kInputs[] = {
    {"input_hash_condition_file", "case.cnd"}, {"input_hash_gridfile", "grid.dat"}, {"input_hash_qhfile", "hydro.txt"}};

// Sample nodes: a corner, an interior node, the last node.
std::vector<std::size_t> sample_nodes(const ResultHeader& h) {
    // Nodes are numbered along i first, n = i + j * im, so im * 3 + 5 is the node i = 5, j = 3.
    // With im = 25 that is node 80. The grid needs more than five nodes along i and more than
    // three along j for it to be an interior node.
    return {0, static_cast<std::size_t>(h.im * 3 + 5), layer_size(h) - 1};
}

// Every number gets a leading blank, so the result can be appended directly to a command: nodes 0,
// 80 and 174 give " 0 80 174".
std::string node_args(const std::vector<std::size_t>& nodes) {
    std::string s;
    for (const auto n : nodes) s += " " + std::to_string(n);
    return s;
}

// The probe script prints tagged lines. A "step" line opens an output, and the lines after it, up
// to the next "step", are checked against that output of the result file.
TEST_P(ExportModes, ParaViewSeriesReadsBackWithVtk) {
    REQUIRE_PYTHON_MODULE(py, "vtk", "python3-vtk9");
    const int j_bank = GetParam();
    const Case c("export-vtk", std::string(kMeander) + " --j-bank " + std::to_string(j_bank));
    const RunResult e = c.exp("vtk result.dat -o pv --name run");
    ASSERT_EQ(e.exit_code, 0) << e.output;
    // The exporter prints the files it wrote; the third output must be followed directly by the
    // .pvd collection.
    EXPECT_NE(e.output.find("pv/run_0003.vts\npv/run.pvd\n"), std::string::npos) << e.output;

    const auto nodes = sample_nodes(c.header);
    const RunResult p = run_in(c.dir.path, py + " '" + kSource + "/vtk_probe.py' pv/run.pvd" +
                                               node_args(nodes) + " 2>&1");
    ASSERT_EQ(p.exit_code, 0) << p.output;
    const ResultHeader& h = c.header;
    // step counts from 1 once the first "step" line has been read, hence the index step - 1 below.
    // checked counts the compared values.
    std::size_t step = 0, checked = 0;
    std::string names;
    // Labels are joined in the order of the result file, so the comparison with the "arrays" line
    // checks the order of the arrays as well as their names.
    for (const auto& f : c.steps[0].fields) names += (names.empty() ? "" : ";") + f.label;
    for (const std::string& line : lines_of(p.output)) {
        const auto w = words(line);
        ASSERT_FALSE(w.empty());
        ASSERT_NE(w[0], "error") << line;
        if (w[0] == "step") {
            ++step;
            // Stops before steps[step - 1] could be read past the end if the series held too many
            // outputs.
            ASSERT_LE(step, c.steps.size());
            // Times, coordinates and values are compared without a tolerance, so the export and
            // the probe must keep enough digits to give back the same double.
            EXPECT_EQ(std::stod(w[1]), c.steps[step - 1].time);  // .pvd time
            EXPECT_EQ(std::stod(w[2]), c.steps[step - 1].time);  // TimeValue of the file
            continue;
        }
        const ResultStep& s = c.steps[step - 1];
        if (w[0] == "points") {
            EXPECT_EQ(w[1], std::to_string(layer_size(h)));
            EXPECT_EQ(w[2], std::to_string(h.im));
            EXPECT_EQ(w[3], std::to_string(h.jm));
        } else if (w[0] == "arrays") {
            // Skips "arrays " (six letters and a blank). The rest is taken from the line and not
            // from w, because the labels contain blanks themselves.
            EXPECT_EQ(line.substr(7), names);
        } else if (w[0] == "point") {
            const std::size_t n = std::stoul(w[1]);
            EXPECT_EQ(std::stod(w[2]), step_grid(h, s).x[n]);
            EXPECT_EQ(std::stod(w[3]), step_grid(h, s).y[n]);
            // The grid is exported as a plan: z stays 0 and the elevations travel as fields.
            EXPECT_EQ(std::stod(w[4]), 0.0);
        } else if (w[0] == "value") {
            const std::size_t n = std::stoul(w[1]);
            const int comps = std::stoi(w[2]);
            std::string label;
            // The label follows the tag, the node number, the component count and the values, so
            // it starts at 3 + comps. For a vector with three components that is w[6], and
            // "Velocity" and "Vector" are joined again with a blank.
            for (std::size_t k = 3 + comps; k < w.size(); ++k) label += (label.empty() ? "" : " ") + w[k];
            const ResultField* f = find_field(s, label);
            ASSERT_NE(f, nullptr) << label;
            // A field with two components is expected as a three-component vector, padded with a
            // zero; other fields keep their count.
            EXPECT_EQ(comps, f->components == 2 ? 3 : f->components) << label;
            for (int k = 0; k < f->components; ++k)
                EXPECT_EQ(std::stod(w[3 + k]), field_layer(h, *f, k, 1)[n]) << label;
            if (comps == 3 && f->components == 2) {
                EXPECT_EQ(std::stod(w[5]), 0.0);
            }
            ++checked;
        }
    }
    EXPECT_EQ(step, c.steps.size());
    // Three outputs, three nodes and eight fields make 72 values. Without this count, a probe that
    // printed no values would pass.
    EXPECT_EQ(checked, c.steps.size() * nodes.size() * 8);
    if (j_bank != 0) {  // the moving grid's coordinates come from each output's own grid group
        EXPECT_TRUE(c.steps[0].has_grid);
    }
}

// Unlike the VTK test, this one first collects the probe's lines in maps keyed by name, so the
// order in which the probe prints them does not matter.
TEST_P(ExportModes, NetcdfPassesNcdumpAndOpensWithNetcdf4) {
    REQUIRE_PYTHON_MODULE(py, "netCDF4", "python3-netcdf4");
    const int j_bank = GetParam();
    const Case c("export-nc", std::string(kMeander) + " --j-bank " + std::to_string(j_bank));
    const RunResult e = c.exp("netcdf result.dat -o run.nc --case 'Test reach'");
    ASSERT_EQ(e.exit_code, 0) << e.output;
    const RunResult dump = run_in(c.dir.path, "ncdump -h run.nc");
    ASSERT_EQ(dump.exit_code, 0) << dump.output;
    // ncdump -h prints the header alone, which is enough to see that time is the unlimited
    // dimension and holds three records.
    EXPECT_NE(dump.output.find("time = UNLIMITED ; // (3 currently)"), std::string::npos) << dump.output;

    const ResultHeader& h = c.header;
    const auto nodes = sample_nodes(h);
    const RunResult p = run_in(c.dir.path, py + " '" + kSource + "/netcdf_probe.py' run.nc" +
                                               node_args(nodes) + " 2>&1");
    ASSERT_EQ(p.exit_code, 0) << p.output;
    std::map<std::string, std::vector<std::string>> vars, dims, globals, values;
    std::vector<std::string> times;
    for (const std::string& line : lines_of(p.output)) {
        const auto w = words(line);
        if (w[0] == "dim") dims[w[1]] = w;
        if (w[0] == "var") vars[w[1]] = w;
        // A global's text may contain blanks, so everything after " = " is kept whole instead of
        // being taken from the split words.
        if (w[0] == "global") globals[w[1]] = {line.substr(line.find(" = ") + 3)};
        if (w[0] == "time") times = w;
        // Keyed by variable and node, for example "depth 80"; the values over time start at the
        // fourth word.
        if (w[0] == "value") values[w[1] + " " + w[2]] = w;
    }
    EXPECT_EQ(dims["time"], (std::vector<std::string>{"dim", "time", "3", "1"}));
    EXPECT_EQ(dims["j"][2], std::to_string(h.jm));
    EXPECT_EQ(dims["i"][2], std::to_string(h.im));
    // The tag and three times. The ASSERT protects the indexing in the next line.
    ASSERT_EQ(times.size(), 4u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(std::stod(times[k + 1]), c.steps[k].time);

    // On a moving grid the coordinates differ from output to output, so x gains the time
    // dimension.
    const std::string grid_dims = j_bank != 0 ? "time,j,i" : "j,i";
    EXPECT_EQ(vars["x"][2], grid_dims);
    EXPECT_EQ(vars["x"][3], "m");
    EXPECT_EQ(vars["x"][4], "projection_x_coordinate");
    EXPECT_EQ(vars["time"][3], "seconds");  // "seconds since 2000-01-01 00:00:00"
    // label, variable, units, standard name
    for (const auto& [label, name, unit, standard] : std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
             {"Velocity Vector", "velocity_x", "m s-1", "-"}, {"Velocity", "speed", "m s-1", "-"},
             {"Water Depth", "depth", "m", "-"},
             {"Water Surface Elevation", "water_surface", "m", "water_surface_height_above_reference_datum"},
             {"Bed Elevation", "bed", "m", "-"}, {"Deviation of Bed Elevation", "bed_change", "m", "-"},
             {"Discharge", "discharge", "m3 s-1", "-"}, {"Vorticity", "vorticity", "s-1", "-"}}) {
        // Checked before vars[name] is used, because operator[] on a map would insert an empty
        // entry and v[2] would then read past its end.
        ASSERT_TRUE(vars.count(name)) << name;
        const auto& v = vars[name];
        EXPECT_EQ(v[2], "time,j,i") << name;
        // Joins the words again with single blanks, since units such as "m s-1" were split. For
        // speed the text looked for is " m s-1 - y x | Velocity".
        const std::string line = [&] { std::string s; for (const auto& x : v) s += x + " "; return s; }();
        EXPECT_NE(line.find(" " + unit + " " + standard + " y x | " + label), std::string::npos) << line;
        const ResultField* f = find_field(c.steps[0], label);
        ASSERT_NE(f, nullptr);
        for (const std::size_t n : nodes) {
            const auto& got = values[name + " " + std::to_string(n)];
            // Tag, variable and node number, then one value for each of the three outputs at
            // positions 3 to 5.
            ASSERT_EQ(got.size(), 6u) << name;
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_EQ(std::stod(got[3 + k]), field_layer(h, *find_field(c.steps[k], label), 0, 1)[n]) << name;
        }
    }
    // The loop above compares component 0 of the velocity vector with velocity_x; for the second
    // component the test asks just that the variable exists.
    EXPECT_TRUE(vars.count("velocity_y"));
    for (const std::size_t n : nodes) {
        const auto& got = values["x " + std::to_string(n)];
        // The first value alone is compared, which works both for x with a time dimension and for
        // x without one.
        EXPECT_EQ(std::stod(got[3]), step_grid(h, c.steps[0]).x[n]);
    }
    // The title comes from the --case argument; the condition_ attributes carry entries of the
    // condition file.
    EXPECT_EQ(globals["title"][0], "Test reach");
    EXPECT_EQ(globals["Conventions"][0], "CF-1.8");
    EXPECT_EQ(globals["condition_j_bank"][0], std::to_string(j_bank));
    EXPECT_EQ(globals["condition_ruvo_outfile"][0], "result.dat");
    // Provenance: the exporting build and FNV-1a 64 hashes of the inputs.
    EXPECT_EQ(globals["alluvia_version"][0], version_line());
    // The hashes are computed afresh from the input files in the scratch folder, so they must
    // still be the files that the solver run used.
    for (const auto& [attribute, file] : kInputs) EXPECT_EQ(globals[attribute][0], fnv1a64(c.dir / file)) << attribute;
}

INSTANTIATE_TEST_SUITE_P(FixedAndMovingGrid, ExportModes, ::testing::Values(0, 2));

// Every export names the build that wrote it and the hashes of the inputs, read
// back with the format's own reader (which must still read the file).
struct Recorded {
    const char* command;  // alluvia-export arguments
    const char* file;     // what carries the record
};
class ExportProvenance : public ::testing::TestWithParam<Recorded> {};

TEST_P(ExportProvenance, RecordsTheVersionLineAndTheInputHashes) {
    REQUIRE_PYTHON_MODULE(py, "vtk, netCDF4, osgeo.gdal", "python3-vtk9, python3-netcdf4, python3-gdal");
    // A static local is built by the first parameter that gets here and reused by the others, so
    // the solver runs once per process. The rows share the folder, and each runs its own export
    // command, so a row also works when a filter selects it alone.
    static const Case c("export-provenance", kMeander);
    const RunResult e = c.exp(GetParam().command);
    ASSERT_EQ(e.exit_code, 0) << e.output;
    const RunResult p = run_in(c.dir.path, py + " '" + kSource + "/provenance_probe.py' " + GetParam().file + " 2>&1");
    ASSERT_EQ(p.exit_code, 0) << p.output;
    std::string want = "alluvia_version: " + version_line() + "\n";
    for (const auto& [name, file] : kInputs) want += std::string(name) + ": " + fnv1a64(c.dir / file) + "\n";
    // The whole output is compared: the version line first, then the hashes in the order of
    // kInputs. An extra line fails the test, even a warning, because standard error is merged in.
    EXPECT_EQ(p.output, want);
}

INSTANTIATE_TEST_SUITE_P(
    EveryExport, ExportProvenance,
    ::testing::Values(Recorded{"vtk result.dat -o pv --name run", "pv/run_0002.vts"},
                      Recorded{"vtk result.dat -o pv --name run", "pv/run.pvd"},
                      Recorded{"netcdf result.dat -o run.nc", "run.nc"},
                      Recorded{"csv result.dat --section 3 -o section.csv", "section.csv"},
                      Recorded{"gis result.dat -o run.gpkg", "run.gpkg"},
                      Recorded{"raster result.dat --field depth --cell 1 -o depth.tif", "depth.tif"}));

// CSV rows as numbers, keyed by the header's column names.
struct Csv {
    std::vector<std::string> columns;
    std::vector<std::vector<double>> rows;
    // Returns the first column of that name. A missing name is recorded as a failure and 0 is
    // returned, since a function with a return value cannot use ASSERT; the caller then goes on
    // with column 0.
    std::size_t col(const std::string& name) const {
        for (std::size_t k = 0; k < columns.size(); ++k)
            if (columns[k] == name) return k;
        ADD_FAILURE() << "no column " << name;
        return 0;
    }
};
// Takes the first line as the header and splits at every comma, without any notion of quoting. The
// other cells must be numbers, because std::stod throws on text.
Csv parse_csv(const std::string& text) {
    Csv c;
    const auto ls = lines_of(text);
    // Empty output gives a table without rows, which the callers' checks of the row count then
    // report.
    if (ls.empty()) return c;
    std::stringstream head(ls[0]);
    for (std::string cell; std::getline(head, cell, ',');) c.columns.push_back(cell);
    for (std::size_t k = 1; k < ls.size(); ++k) {
        std::stringstream row(ls[k]);
        std::vector<double> r;
        for (std::string cell; std::getline(row, cell, ',');) r.push_back(std::stod(cell));
        // getline yields no cell after a trailing comma, so a row with an empty last cell comes
        // out one short and is caught here.
        EXPECT_EQ(r.size(), c.columns.size()) << ls[k];
        c.rows.push_back(r);
    }
    return c;
}

// Least-squares slope of y over x.
double fitted_slope(const std::vector<double>& x, const std::vector<double>& y) {
    // Works with deviations from the two means. For x = 0, 1, 2 and y = 1, 3, 5 the means are 1
    // and 3, sxy is 4 and sxx is 2, so the slope is 2. At least two different x are needed,
    // otherwise sxx is 0 and the division gives no usable slope.
    double mx = 0, my = 0;
    for (std::size_t k = 0; k < x.size(); ++k) mx += x[k], my += y[k];
    mx /= x.size();
    my /= y.size();
    double sxy = 0, sxx = 0;
    for (std::size_t k = 0; k < x.size(); ++k) sxy += (x[k] - mx) * (y[k] - my), sxx += (x[k] - mx) * (x[k] - mx);
    return sxy / sxx;
}

// A steady flume in uniform flow: along the centre row the water surface falls
// with the bed slope, and the CSV carries the result file's values.
TEST(ExportCsv, SteadyFlumeProfileHasTheWaterSurfaceParallelToTheBed) {
    // 40 cells over 400 m put nodes 10 m apart, 41 along the flume and 5 across it. 1800 s with an
    // output every 600 s gives three outputs.
    const Case c("export-csv", "flume --length 400 --width 20 --slope 0.002 --nx 40 --ny 4 "
                               "--discharge 20 --duration 1800 --tuk 600 --dt 0.5");
    // Without a number --profile takes the centre row, and --time 1800 picks the last output, so
    // 41 rows are expected and not 3 * 41.
    const RunResult e = c.exp("csv result.dat --profile --time 1800");
    ASSERT_EQ(e.exit_code, 0) << e.output;
    const Csv csv = parse_csv(e.output);
    ASSERT_EQ(csv.rows.size(), 41u);
    EXPECT_EQ(csv.columns[0], "time [s]");
    // Six leading columns that locate the row, then nine values: seven scalar fields and the two
    // components of the velocity vector.
    EXPECT_EQ(csv.columns.size(), 6u + 9u);
    std::vector<double> s, ws, bed;
    const ResultHeader& h = c.header;
    const ResultStep& last = c.steps.back();
    for (const auto& row : csv.rows) {
        EXPECT_EQ(row[0], last.time);
        EXPECT_EQ(row[csv.col("j")], 2.0);  // ny/2
        // Column 1 is i and the row is j = 2, so with im = 41 the node i = 10 has the number 10 +
        // 2 * 41 = 92.
        const std::size_t n = static_cast<std::size_t>(row[1] + 2 * h.im);
        EXPECT_EQ(row[csv.col("Water Depth [m]")], field_layer(h, *find_field(last, "Water Depth"), 0, 1)[n]);
        EXPECT_EQ(row[csv.col("Velocity Vector x [m/s]")],
                  field_layer(h, *find_field(last, "Velocity Vector"), 0, 1)[n]);
        // Interior nodes, away from the inflow and outflow sections.
        if (row[1] >= 5 && row[1] <= 35) {
            s.push_back(row[csv.col("distance [m]")]);
            ws.push_back(row[csv.col("Water Surface Elevation [m]")]);
            bed.push_back(row[csv.col("Bed Elevation [m]")]);
        }
    }
    EXPECT_NEAR(csv.rows.back()[csv.col("distance [m]")], 400.0, 1e-9);
    // The bed slope is part of the generated geometry and must match closely. The water surface is
    // a result of the solver, so it gets 2 % of the slope, 0.00004, as tolerance.
    EXPECT_NEAR(fitted_slope(s, bed), -0.002, 1e-6);
    EXPECT_NEAR(fitted_slope(s, ws), -0.002, 0.02 * 0.002);

    // The cross-section and the node series at every output.
    const Csv section = parse_csv(c.exp("csv result.dat --section 20").output);
    // Three outputs of five nodes each. Row 4 is thus the last node of the first output, on the
    // far side of the 20 m wide flume.
    EXPECT_EQ(section.rows.size(), 3u * 5u);
    EXPECT_NEAR(section.rows[4][section.col("distance [m]")], 20.0, 1e-9);
    // With -o the table goes to a file, and cat brings it back into the captured output. The
    // exporter must print nothing to standard output here, or parse_csv would take that text for
    // the header.
    const Csv series = parse_csv(c.exp("csv result.dat --node 20,2 -o node.csv && cat node.csv").output);
    ASSERT_EQ(series.rows.size(), 3u);
    // A node series has one leading column fewer than the profile, so its first value is in column
    // 5 and not 6.
    EXPECT_EQ(series.columns[5], "Velocity Vector x [m/s]");
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(series.rows[k][0], c.steps[k].time);
}

struct BadArgs {
    const char* args;
    // A fragment that must occur somewhere in the combined output, not the complete message.
    const char* message;
};

class ExportRefuses : public ::testing::TestWithParam<BadArgs> {};

TEST_P(ExportRefuses, WithAMessageAndStatus1) {
    // Built once for the whole table. Ten by two cells give the node ranges 0..10 and 0..2 that
    // the messages of the table quote.
    static const Case c("export-bad", "flume --nx 10 --ny 2 --duration 120 --tuk 60");
    const RunResult r = c.exp(GetParam().args);
    // Exactly 1 is required, so a crash or the shell's status 127 for a command not found does not
    // pass as a refusal.
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find(GetParam().message), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExportRefuses,
    ::testing::Values(
        BadArgs{"", "A subcommand is required"},
        BadArgs{"pdf result.dat", "unknown conversion \"pdf\": vtk, netcdf, csv"},
        BadArgs{"vtk", "result is required"},
        BadArgs{"vtk missing.dat", "err: cannot open the result file missing.dat: No such file"},
        BadArgs{"vtk result.dat --colour red", "--colour"},
        BadArgs{"vtk result.dat --name a/b", "--name must be a file name"},
        BadArgs{"netcdf result.dat --start yesterday", "--start must be a date"},
        BadArgs{"netcdf result.dat --conditions none.cnd", "cannot open the condition file none.cnd"},
        BadArgs{"csv result.dat", "csv needs one of --section I, --profile [J] or --node I,J"},
        BadArgs{"csv result.dat --section 11", "node line i = 11 is outside 0..10"},
        BadArgs{"csv result.dat --profile 3", "node row j = 3 is outside 0..2"},
        BadArgs{"csv result.dat --profile x", "--profile takes a node row number J, not \"x\""},
        BadArgs{"csv result.dat --section 2 --profile 1", "excludes"},
        BadArgs{"csv result.dat --node 3", "--node"},
        BadArgs{"csv result.dat --section two", "--section"},
        BadArgs{"csv result.dat --section 2 --time -5", "--time must not be negative"},
        BadArgs{"csv case.cnd --section 2", "case.cnd: record 1 at byte 0"}));

TEST(Export, HelpListsTheConversionsAndExitsWith0) {
    const RunResult r = run_in(".", "'" + kExport + "' --help");
    EXPECT_EQ(r.exit_code, 0);
    for (const char* word : {"vtk", "netcdf", "csv", "ParaView"})
        EXPECT_NE(r.output.find(word), std::string::npos) << word;
    // A subcommand's help must also work without the result file that it otherwise requires.
    EXPECT_EQ(run_in(".", "'" + kExport + "' csv --help").exit_code, 0);
}

// A run cut in its last output: the outputs before are converted, the record is
// named, the status is 1.
TEST(Export, CutFileConvertsTheOutputsBeforeTheCut) {
    const Case c("export-cut", "flume --nx 10 --ny 2 --duration 180 --tuk 60");
    auto bytes = read_bytes(c.dir / "result.dat");
    // The 100 bytes must be fewer than the last output takes, so that two outputs stay complete,
    // and the cut must fall inside a record, as the message checked below says.
    bytes.resize(bytes.size() - 100);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes
    // cut.dat before the exporter opens it.
    std::ofstream(c.dir / "cut.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const RunResult r = c.exp("vtk cut.dat");
    EXPECT_EQ(r.exit_code, 1);
    // Without -o and --name the files go to the current folder and take the name of the result
    // file. The collection is still written after the second output.
    EXPECT_NE(r.output.find("./cut_0002.vts\n./cut.pvd\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("alluvia-export: err: cut.dat: record "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("the file ends inside the record"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("2 complete output(s) before it were converted"), std::string::npos) << r.output;
    // The incomplete third output must not leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(c.dir / "cut_0003.vts"));
}

}  // namespace
}  // namespace alluvia

namespace alluvia {
namespace {

// The largest grid with 100 outputs of the solver's eight fields, written through
// the result-file writer: both conversions take seconds, not minutes.
TEST(Export, LargestGridWithAHundredOutputsConvertsInSeconds) {
    ScratchDir dir("export-speed");
    const int im = 301, jm = 51;
    // 301 * 51 = 15351 nodes.
    const std::size_t n = im * jm;
    std::vector<double> x(n), y(n), zb(n), zs(n), f(n);
    for (int j = 0; j < jm; ++j)
        for (int i = 0; i < im; ++i) {
            // i runs fastest, as in the result file.
            const std::size_t k = i + j * im;
            x[k] = 500000.0 + 2.0 * i;
            y[k] = 4000000.0 + 0.2 * j;
            zb[k] = 100.0 - 0.001 * x[k];
            zs[k] = zb[k] + 0.8;
            // One smooth array stands for every field below; the test looks at time, exit status
            // and the last file, not at values.
            f[k] = std::sin(0.01 * i) * std::cos(0.1 * j);
        }
    const std::vector<std::string> names = {"Velocity Vector", "Velocity", "Water Depth",
                                            "Water Surface Elevation", "Bed Elevation",
                                            "Deviation of Bed Elevation", "Discharge", "Vorticity"};
    // The writer is called in file order: open, the list of fields, the grid, then for each output
    // its time followed by the fields in the order of names, and close at the end.
    ResultFile rf;
    open_output(rf, (dir / "big.dat").string(), 0);
    // The component counts run parallel to names: two for the velocity vector, one for the other
    // seven.
    output_cond2d(rf, im, jm, 0, 8, names, {2, 1, 1, 1, 1, 1, 1, 1});
    output_grid2d(rf, im, jm, x.data(), y.data(), zb.data(), zs.data(), 0, nullptr);
    for (int s = 1; s <= 100; ++s) {
        output_time(rf, 5.0 * s);
        output_vec2d(rf, names[0], im, jm, f.data(), f.data());
        for (int k = 1; k < 8; ++k) output_scl2d(rf, names[k], im, jm, f.data());
    }
    // Must come before the conversions, which read the file from another process and would miss
    // data still held in a buffer.
    close_output(rf);
    for (const char* args : {"vtk big.dat -o pv", "netcdf big.dat -o big.nc"}) {
        const auto t0 = std::chrono::steady_clock::now();
        const RunResult r = run_in(dir.path, "'" + kExport + "' " + args + " > /dev/null 2>&1");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r.exit_code, 0) << args;
        std::printf("alluvia-export %s, 301 x 51 nodes, 100 outputs: %.2f s\n", args, seconds);
        // The limit holds for each conversion by itself, process start included. The measured time
        // is printed first, so it also shows when the test passes.
        EXPECT_LT(seconds, 30.0) << args;
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "pv" / "big_0100.vts"));
}

}  // namespace
}  // namespace alluvia
