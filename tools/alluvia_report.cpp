// alluvia-report: one self-contained HTML page of a run.
//
//   alluvia-report RESULT [--out report.html] [--time T]... [--line I]... [--node I,J]...
//
// Exit status: 0 written, 1 bad command line or a file that cannot be read or
// written (a result file cut short is reported from its complete outputs, status 1).
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/fatal.hpp"
#include "report/report.hpp"
#include "view/command_line.hpp"
#include "view/result_view.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps its font caches until the process ends; under LeakSanitizer
// they are not reported as leaks of this program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

using namespace alluvia;

namespace {
constexpr const char* kTool = "alluvia-report";
}

int main(int argc, char** argv) {
    CLI::App app{"Writes one self-contained HTML page of a run: its conditions with what they mean,\n"
                 "the set-up summary and budget.d, maps of depth, velocity and bed change at chosen\n"
                 "times, the long profile, sections and time series at nodes. Node indices are the\n"
                 "solver's: i = 0..nx along the channel, j = 0..ny across it.",
                 kTool};
    report::ReportOptions o;
    std::vector<std::string> nodes;
    app.add_option("result", o.result, "result file")->required();
    app.add_option("-o,--out", o.out, "HTML file (default: report.html beside the result file)");
    app.add_option("--conditions", o.conditions, "condition file (default: case.cnd beside the result file)");
    app.add_option("--time", o.times, "time of the maps, s; repeatable (default: first, middle and last output)");
    app.add_option("--line", o.lines,
                   "node line i of a section; repeatable (default: the middle line and the line of most bed change)");
    app.add_option("--node", nodes, "node I,J of a time series; repeatable (default: the centre node)");
    app.add_option("--width", o.width, "picture width, px (400..6000)")->capture_default_str();
    app.add_option("--title", o.title, "case name (default: the name of the result file's folder)");
    if (const auto stop = view::parse_command_line(app, argc, argv, kTool, "argument")) return *stop;
    try {
        if (o.width < 400 || o.width > 6000) fatal("err: --width must lie in 400..6000 px, not " + std::to_string(o.width));
        for (const std::string& n : nodes) {
            int i = 0, j = 0;
            char rest = 0;
            if (std::sscanf(n.c_str(), "%d,%d%c", &i, &j, &rest) != 2)
                fatal("err: --node " + n + ": give the node as I,J (for example 25,5)");
            o.nodes.push_back({i, j});
        }
        if (o.out.empty()) o.out = (std::filesystem::path(view::folder_of(o.result)) / "report.html").string();
        std::printf("%s\n", report::write_report(o).c_str());
        return 0;
    } catch (const FatalError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", kTool, e.what());
        return 1;
    }
}
