// alluvia-export: converts a result file for other programs.
//
//   alluvia-export vtk    RESULT [-o DIR] [--name BASE]   ParaView series (.vts + .pvd)
//   alluvia-export netcdf RESULT [-o FILE] [...]          CF NetCDF (xarray, QGIS, Panoply)
//   alluvia-export csv    RESULT (--section I | --profile [J] | --node I,J) [--time T] [-o FILE]
//   alluvia-export gis    RESULT --out FILE.gpkg [--time T]          GeoPackage (QGIS)
//   alluvia-export raster RESULT --field NAME --cell SIZE [--time T] --out FILE.tif
//
// The CRS of the maps and of the NetCDF file is the grid's: the .prj beside the
// grid file that the condition file beside the result names, or --crs.
//
// Exit status: 0 when every output was converted, 1 on a bad command line, an
// unreadable file or a cut or damaged one (whose outputs before the damage are
// still converted).
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "common/fatal.hpp"
#include "common/version.hpp"
#include "conditions/free_format_items.hpp"
#include "export/export.hpp"
#include "view/command_line.hpp"
#include "view/result_view.hpp"

namespace fs = std::filesystem;
using namespace alluvia;

namespace {

// Prefix of the messages on stderr and the name the command line parser shows in its help.
constexpr const char* kTool = "alluvia-export";

using xport::read_conditions;

// The condition file of a result: case.cnd beside it, "" when there is none.
std::string conditions_beside(const std::string& result) {
    // The name is fixed, so a condition file under another name is found only through
    // --conditions. Callers take "" as "no conditions" and carry on.
    const fs::path c = fs::path(view::folder_of(result)) / "case.cnd";
    return fs::exists(c) ? c.string() : "";
}

// The text has a fixed shape, as in "2000-01-01 00:00:00 UTC", 23 characters, which fits the
// buffer with its terminator. It opens the NetCDF history attribute.
std::string now_utc() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&t));
    return buf;
}

// The grid's CRS as WKT: --crs, else the .prj of the condition file's grid file
// ("grid.prj" beside "grid.dat"); "" with a warning when there is none.
std::string grid_crs(const std::string& given, const std::string& result, std::string conditions) {
    // A given --crs wins outright and the condition file is not read. The second argument only
    // says where the CRS came from.
    if (!given.empty()) return xport::crs_wkt(given, "--crs " + given);
    const fs::path folder = view::folder_of(result);
    // The parameter is taken by value so that the default can be filled in here. The gis and
    // raster branches pass "" and rely on this.
    if (conditions.empty()) conditions = (folder / "case.cnd").string();
    if (fs::exists(conditions))
        for (const auto& [label, value] : read_conditions(conditions))
            if (label == "gridfile") {
                // The grid file name is taken relative to the result's folder, even when
                // --conditions points to a file elsewhere. An absolute name replaces the folder,
                // as the path operator / does.
                fs::path grid = folder / value;
                grid.replace_extension(".prj");
                // When this .prj is absent the loop goes on, and running out of entries leads to
                // the warning below.
                if (fs::exists(grid)) return xport::crs_wkt(grid.string(), grid.string());
            }
    // Only a warning: the conversion goes on with an empty WKT and the exit status is unaffected.
    std::fprintf(stderr, "%s: warning: no CRS for %s (no .prj beside its grid file; --crs gives one)\n",
                 kTool, result.c_str());
    return "";
}

// Turns the state of the reader after an export into the exit status. Call it only once the export
// has run, since damage met while reading shows in r.error only then. The count is that of the
// outputs converted, and the last argument is a tail for the message, such as " into run.nc".
int finish(const ResultReader& r, std::size_t outputs, const std::string& what) {
    if (!r.error.empty()) {
        std::fprintf(stderr, "%s: err: %s\n%s: %zu complete output(s) before it were converted%s\n",
                     kTool, r.error.c_str(), kTool, outputs, what.c_str());
        return 1;
    }
    // Tested after the error, so a file damaged before its first output is reported as damaged,
    // not as empty. An intact file without outputs still fails.
    if (outputs == 0) {
        std::fprintf(stderr, "%s: err: %s holds no output\n", kTool, r.path.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Converts an Alluvia result file (the solver's \"ruvo_outfile\") into files that\n"
                 "ParaView, xarray, QGIS, Panoply and spreadsheets read. Node indices are the\n"
                 "solver's: i = 0..nx along the channel, j = 0..ny across it.",
                 kTool};
    // Exactly one subcommand must be given. The branches below rely on it: whatever is not vtk,
    // netcdf, gis or raster is csv.
    app.require_subcommand(1);

    // The subcommands share these variables, which works because one run parses just one of them.
    // The meaning of out varies: a folder for vtk, a file for the others.
    std::string result, out, base, conditions, case_name, start = "2000-01-01 00:00:00";
    auto* vtk = app.add_subcommand("vtk", "ParaView series: BASE_0001.vts ... (one per output, points in\n"
                                          "the plane z = 0, every field as point data) and BASE.pvd with the times");
    vtk->add_option("result", result, "result file")->required();
    vtk->add_option("-o,--out", out, "folder for the files (created when missing; default: the result file's)");
    vtk->add_option("--name", base, "base name of the files (default: the result file's name)");

    auto* nc = app.add_subcommand("netcdf", "CF-1.8 NetCDF-4 file: dimensions time, j, i; x and y as auxiliary\n"
                                            "coordinates; the case and its conditions as global attributes");
    nc->add_option("result", result, "result file")->required();
    nc->add_option("-o,--out", out, "NetCDF file (default: the result file's name with .nc)");
    nc->add_option("--conditions", conditions,
                   "condition file recorded in the attributes (default: case.cnd beside the result file, if any)");
    nc->add_option("--case", case_name, "case name (default: the name of the result file's folder)");
    nc->add_option("--start", start, "date of the run's start, the reference of the time axis")
        ->capture_default_str();
    std::string crs;
    const char* crs_help = "CRS of the grid: a .prj/WKT file or a name GDAL reads (EPSG:32633); default:\n"
                           "the .prj beside the grid file named in the condition file";
    nc->add_option("--crs", crs, crs_help);

    // The negative start values stand for "not given". Whether --section was used is asked of the
    // option's count, not of this value.
    int section = -1;
    double time = -1.0;
    std::vector<int> node;
    std::string profile_text;
    auto* csv = app.add_subcommand("csv", "CSV of one node line at one or every output time, or of one node's\n"
                                          "time series");
    csv->add_option("result", result, "result file")->required();
    auto* o_section = csv->add_option("--section", section, "cross-section: every node of line i = I");
    // The value is optional: a bare --profile counts as given and leaves profile_text empty, which
    // selects the centre row.
    auto* o_profile = csv->add_option("--profile", profile_text,
                                      "long profile: every node of row j = J (without J: the centre row ny/2)")
                          ->expected(0, 1);
    // "--node 3,4" is split at the comma into node[0] = 3 and node[1] = 4. Any other number of
    // values is refused by the parser, so both elements can be read later without a check.
    auto* o_node = csv->add_option("--node", node, "time series of node I,J")->expected(2)->delimiter(',');
    // Exclusion works both ways, so these two lines cover the three possible pairs. That none was
    // given is caught further down.
    o_section->excludes(o_profile)->excludes(o_node);
    o_profile->excludes(o_node);
    csv->add_option("--time", time, "only the output nearest to this time, s (default: every output)");
    csv->add_option("-o,--out", out, "CSV file (default: standard output); FILE.provenance beside it names\n"
                                     "the build and the hashes of the inputs");

    // Kept apart from the time of csv because the default differs: without --time, gis cells and
    // raster use the last output, while csv writes every one.
    double map_time = -1.0, cell = 0.0;
    std::string field;
    auto* gis = app.add_subcommand("gis", "GeoPackage: layers bank_lines, channel_outline and centreline (every\n"
                                          "output, with its time) and cells (one output, its fields per cell)");
    gis->add_option("result", result, "result file")->required();
    gis->add_option("-o,--out", out, "GeoPackage file (.gpkg)")->required();
    gis->add_option("--time", map_time, "the cells of the output nearest to this time, s (default: the last)");
    gis->add_option("--crs", crs, crs_help);
    auto* raster = app.add_subcommand("raster", "GeoTIFF of one field over the channel (no data outside it)");
    raster->add_option("result", result, "result file")->required();
    raster->add_option("--field", field, "field label or short name (depth, bed, velocity_x, ...)")->required();
    raster->add_option("--cell", cell, "pixel size, m")->required();
    raster->add_option("--time", map_time, "the output nearest to this time, s (default: the last)");
    raster->add_option("-o,--out", out, "GeoTIFF file (.tif)")->required();
    raster->add_option("--crs", crs, crs_help);

    // A value here means the run ends now with that status. Otherwise the variables bound above
    // are filled.
    if (const auto stop = view::parse_command_line(app, argc, argv, kTool, "conversion")) return *stop;

    try {
        ResultReader r;
        if (*vtk) {
            const std::string dir = out.empty() ? view::folder_of(result) : out;
            // The stem drops the folder and the last extension: "runs/a.out" gives "a".
            if (base.empty()) base = fs::path(result).stem().string();
            if (base.empty() || base.find('/') != std::string::npos)
                fatal("err: --name must be a file name without folders");
            view::open_2d(r, result);
            // The error code overload does not throw on a failed creation. The handler below
            // catches FatalError only, so the failure is turned into one here. A folder that
            // already exists is no error.
            std::error_code ec;
            fs::create_directories(dir, ec);
            if (ec) fatal("err: cannot create the folder " + dir + ": " + ec.message());
            const auto files = xport::export_vtk(r, dir, base, xport::provenance(conditions_beside(result)));
            for (const auto& f : files) std::printf("%s\n", (fs::path(dir) / f).c_str());
            // The list holds the .pvd as well as one .vts per output, so 13 files mean 12 outputs.
            // The test for an empty list keeps the unsigned subtraction from wrapping round.
            return finish(r, files.empty() ? 0 : files.size() - 1, "");
        }
        if (*nc) {
            // The whole text must match, so "2000-01-01T00:00:00" is refused, while the time of
            // day may be left out.
            if (!std::regex_match(start, std::regex(R"(\d{4}-\d{2}-\d{2}( \d{2}:\d{2}:\d{2})?)")))
                fatal("err: --start must be a date YYYY-MM-DD or YYYY-MM-DD hh:mm:ss, not \"" + start + "\"");
            if (out.empty()) out = (fs::path(view::folder_of(result)) / fs::path(result).stem()).string() + ".nc";
            xport::NetcdfMeta meta;
            meta.start_date = start;
            // Made absolute first, because a bare "run.out" has an empty parent path; this way it
            // gets the name of the current folder.
            if (case_name.empty())
                case_name = fs::absolute(result).parent_path().filename().string();
            meta.title = case_name;
            // Settled before the history, the CRS and the provenance are built, as all three use
            // the same condition file.
            if (conditions.empty()) conditions = conditions_beside(result);
            if (!conditions.empty()) meta.conditions = read_conditions(conditions);
            meta.history = now_utc() + ": alluvia-export netcdf " + result +
                           (conditions.empty() ? "" : " (conditions from " + conditions + ")");
            meta.crs_wkt = grid_crs(crs, result, conditions);
            meta.provenance = xport::provenance(conditions);
            view::open_2d(r, result);
            const std::size_t n = xport::export_netcdf(r, out, meta);
            if (n > 0) std::printf("%s\n", out.c_str());
            return finish(r, n, n > 0 ? " into " + out : "");
        }
        if (*gis || *raster) {
            const std::string wkt = grid_crs(crs, result, "");
            view::open_2d(r, result);
            std::size_t n = 0;
            const xport::Provenance p = xport::provenance(conditions_beside(result));
            // The braces fill the request structures by position, so the order here must follow
            // their fields. map_time is still -1 when --time was not given.
            if (*gis) n = xport::export_gis(r, out, {map_time, wkt, p});
            else n = xport::export_raster(r, out, {field, cell, map_time, wkt, p});
            if (n > 0) std::printf("%s\n", out.c_str());
            return finish(r, n, n > 0 ? " into " + out : "");
        }
        xport::CsvRequest req;
        // The counts are tested rather than the values, so section 0 is a valid request.
        if (o_section->count() > 0) {
            req.line = xport::CsvRequest::Line::section;
            req.i = section;
        } else if (o_profile->count() > 0) {
            req.line = xport::CsvRequest::Line::profile;
            req.j = -2;  // centre row, once ny is known
            if (!profile_text.empty()) {
                try {
                    // stoi stops at the first character it cannot use: "12x" gives 12 with used =
                    // 2 against a length of 3, and is refused. Text without a number or out of
                    // range throws by itself and ends in the same message.
                    std::size_t used = 0;
                    req.j = std::stoi(profile_text, &used);
                    if (used != profile_text.size()) throw std::invalid_argument("trailing");
                } catch (const std::exception&) {
                    fatal("err: --profile takes a node row number J, not \"" + profile_text + "\"");
                }
            }
        } else if (o_node->count() > 0) {
            req.line = xport::CsvRequest::Line::node;
            req.i = node[0];
            req.j = node[1];
        } else {
            fatal("err: csv needs one of --section I, --profile [J] or --node I,J");
        }
        // The default is itself negative, so only the count can tell an absent --time from a
        // negative one.
        if (csv->get_option("--time")->count() > 0 && time < 0)
            fatal("err: --time must not be negative");
        req.time = time;
        view::open_2d(r, result);
        // Has to follow open_2d, which fills the header. jm counts the node rows, so ny = jm - 1:
        // 21 rows give row 10, and 22 rows also give 10, rounded down.
        if (req.j == -2) req.j = (r.header.jm - 1) / 2;
        std::FILE* f = stdout;
        // Opening for writing empties an existing file, so it waits until the request is checked
        // and the result is open. A failure before this point leaves an earlier CSV as it was.
        if (!out.empty()) {
            f = std::fopen(out.c_str(), "wb");
            if (!f) fatal("err: cannot create " + out + ": " + std::strerror(errno));
        }
        const std::size_t n = xport::export_csv(r, req, f);
        // Buffered rows may reach the disk only at the close, so a full disk can show up here
        // first. Standard output is left open.
        if (f != stdout && std::fclose(f) != 0) fatal("err: writing " + out + " failed");
        if (f != stdout) {
            // Beside the CSV, not in it: spreadsheets and CSV readers take a comment
            // line for a row.
            const std::string side = out + ".provenance";
            std::FILE* p = std::fopen(side.c_str(), "wb");
            if (!p) fatal("err: cannot create " + side + ": " + std::strerror(errno));
            const std::string text = xport::provenance_lines(xport::provenance(conditions_beside(result)));
            const bool ok = std::fwrite(text.data(), 1, text.size(), p) == text.size();
            // The close comes first in the condition so that the file is closed even after a short
            // write.
            if (std::fclose(p) != 0 || !ok) fatal("err: writing " + side + " failed");
        }
        // Pushes the rows out before finish writes to stderr, which keeps the order right when
        // both go to the same place.
        std::fflush(stdout);
        return finish(r, n, "");
    } catch (const FatalError& e) {
        // File names or rows already written come out ahead of the error message.
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", kTool, e.what());
        return 1;
    }
}
