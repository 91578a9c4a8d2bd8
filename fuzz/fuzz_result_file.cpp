// Fuzz target: the result-file reader and everything alluvia-export and
// alluvia-plot do with what it hands out: the CSV lines (cross-section, long
// profile, node series, nearest output), the ParaView series, the NetCDF file,
// the plan views (a field and the diverging bed change, with arrows) and the long
// profile and cross-section pictures. A refusal (FatalError) is a normal outcome;
// a crash, a sanitizer report or an allocation beyond the fuzzer's limit is not.
#include <filesystem>

#include "export/export.hpp"
#include "fuzz_input.hpp"
#include "plot/plot.hpp"
#include "view/result_view.hpp"

using namespace alluvia;

// Fontconfig (under Cairo's text) keeps its caches until the process ends; they
// are not leaks of the code fuzzed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// The scratch folder of this process, beside the input file.
std::string scratch(const std::string& input, const char* name) {
    return (std::filesystem::path(input).parent_path() / name).string();
}

// Opens the file afresh for each converter (each streams the outputs); false when
// the header is refused.
bool open(ResultReader& r, const std::string& file) {
    return !fuzz::refused([&] { view::open_2d(r, file); });
}

void csv(const std::string& file, xport::CsvRequest::Line line, int i, int j, double time) {
    ResultReader r;
    if (!open(r, file)) return;
    static std::FILE* sink = std::fopen("/dev/null", "wb");
    xport::CsvRequest req;
    req.line = line;
    req.i = i < 0 ? (r.header.im - 1) / 2 : i;
    req.j = j < 0 ? (r.header.jm - 1) / 2 : j;
    req.time = time;
    fuzz::refused([&] { xport::export_csv(r, req, sink); });
}

void pictures(const std::string& file) {
    ResultReader r;
    if (!open(r, file)) return;
    ResultStep step;
    if (!view::output_near(r, -1.0, step)) return;
    const ResultHeader& h = r.header;
    plot::Picture pic;
    pic.width = 400;
    pic.title = "fuzz";
    plot::Frame frame;
    fuzz::refused([&] { plot::render_map(h, step, "Water Depth", true, false, pic, frame); });
    fuzz::refused([&] {
        plot::render_map(h, step, "Deviation of Bed Elevation", true, true, pic, frame);
    });
    pic.file = scratch(file, "profile.png");
    fuzz::refused([&] { plot::draw_profile(h, step, (h.jm - 1) / 2, pic); });
    pic.file = scratch(file, "section.png");
    fuzz::refused([&] { plot::draw_section(h, step, (h.im - 1) / 2, pic); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = fuzz::write_input("result.dat", data, size);
    {
        // The reader itself, with its three-dimensional files too.
        ResultReader r;
        if (fuzz::refused([&] { open_result(r, file); })) return 0;
        std::vector<ResultStep> steps;
        read_all_outputs(r, steps);
    }
    using Line = xport::CsvRequest::Line;
    csv(file, Line::section, 0, 0, -1.0);
    csv(file, Line::profile, 0, -1, -1.0);
    csv(file, Line::node, -1, -1, 30.0);
    {
        ResultReader r;
        if (open(r, file)) {
            const std::string dir = scratch(file, "vtk");
            std::filesystem::create_directories(dir);
            fuzz::refused([&] { xport::export_vtk(r, dir, "result", {{"alluvia_version", "fuzz"}}); });
        }
    }
    {
        ResultReader r;
        if (open(r, file)) {
            xport::NetcdfMeta meta;
            meta.title = "fuzz";
            meta.start_date = "2000-01-01 00:00:00";
            fuzz::refused([&] { xport::export_netcdf(r, scratch(file, "result.nc"), meta); });
        }
    }
    pictures(file);
    return 0;
}
