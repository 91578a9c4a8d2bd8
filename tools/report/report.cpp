/*
 * Builds the HTML page of a run in one string and writes it out at the end. The result file is
 * read twice: the first pass collects the output times, which settle the outputs to map, and the
 * second keeps those outputs and gathers the node series. The page then grows section by section,
 * from conditions and set-up through maps, profile and sections to time series. One frame and one
 * picture setting are shared by the drawings, so each picture is encoded into the page before the
 * next is drawn. Bad requests and read or write failures end the run through fatal.
 */
#include "report/report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/fatal.hpp"
#include "common/version.hpp"
#include "plot/plot.hpp"
#include "report/conditions_doc.hpp"
#include "view/result_view.hpp"

namespace fs = std::filesystem;

namespace alluvia::report {

namespace {

// Works character by character, so the ampersand of a replacement is not escaped again. A single
// quote passes unchanged, so attribute values built from this text must stand in double quotes, as
// in figure.
std::string esc(const std::string& s) {
    std::string o;
    for (const char c : s) {
        switch (c) {
            case '&': o += "&amp;"; break;
            case '<': o += "&lt;"; break;
            case '>': o += "&gt;"; break;
            case '"': o += "&quot;"; break;
            default: o += c;
        }
    }
    return o;
}

std::string base64(const std::string& bytes) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string o;
    // Every started group of three bytes takes four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
    o.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to unsigned char keep bytes above 127 from being sign-extended over their
        // neighbours. Three bytes make 24 bits, so v >> 18 stays within the 64 letters.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        o += k[v >> 18], o += k[(v >> 12) & 63], o += k[(v >> 6) & 63], o += k[v & 63];
    }
    // One or two bytes are left over. The single byte "M" (77) gives indices 19 and 16, hence
    // "TQ=="; with two bytes a third letter replaces the first "=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        o += k[v >> 18], o += k[(v >> 12) & 63];
        o += i + 1 < bytes.size() ? k[(v >> 6) & 63] : '=';
        o += '=';
    }
    return o;
}

// Copies the frame's PNG into the returned text, so the caller may draw over the frame afterwards.
std::string figure(const plot::Frame& f, const std::string& caption) {
    return "<figure><img alt=\"" + esc(caption) + "\" src=\"data:image/png;base64," + base64(plot::png_bytes(f)) +
           "\"><figcaption>" + esc(caption) + "</figcaption></figure>\n";
}

// Returns "" for a file that cannot be opened; callers that must tell this from an empty file
// check beforehand.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string fmt(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

// The entries of a condition file: label, type keyword, value text.
struct Entry {
    std::string label, type, value;
};
std::vector<Entry> read_conditions(const fs::path& p) {
    std::vector<Entry> e;
    std::istringstream in(read_file(p));
    std::set<std::string> seen;
    for (std::string line; std::getline(in, line);) {
        // A carriage return left from a CRLF file would stay at the end of the value and stop
        // switch_doc from reading it as a number.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream w(line);
        Entry x;
        // Lines with fewer than two words, blank ones included, are no entries.
        if (!(w >> x.label >> x.type)) continue;
        std::getline(w, x.value);
        // Drops the separator between type and value: "a real , 0.5" gives the label "a", the type
        // "real" and the value "0.5".
        x.value.erase(0, x.value.find_first_not_of(" \t,"));
        x.value.erase(x.value.find_last_not_of(" \t") + 1);
        if (seen.insert(x.label).second) e.push_back(x);  // the first of a label is the one read
    }
    return e;
}

std::string conditions_table(const std::vector<Entry>& entries, const std::string& file) {
    const std::string_view page = conditions_page();
    std::string h = "<h2>Conditions</h2>\n<p>From <code>" + esc(file) +
                    "</code>; what each label means is the documentation's (docs/conditions.md).</p>\n"
                    "<table><tr><th>label</th><th>value</th><th>unit</th><th>meaning</th></tr>\n";
    for (const Entry& e : entries) {
        const LabelDoc d = label_doc(page, e.label);
        // From here on meaning holds HTML: its parts are escaped as they are added, and the row
        // below must not escape it again.
        std::string meaning = esc(d.meaning.empty() ? "(not a label the solver reads)" : d.meaning);
        // Asked for every entry; it is empty for labels without a switch section and for values no
        // row covers.
        const std::string chosen = switch_doc(page, e.label, e.value);
        if (!chosen.empty()) meaning += "<br><b>" + esc(e.value) + ":</b> " + esc(chosen);
        h += "<tr><td><code>" + esc(e.label) + "</code></td><td>" + esc(e.value) + "</td><td>" + esc(d.unit) +
             "</td><td>" + meaning + "</td></tr>\n";
    }
    return h + "</table>\n";
}

extern "C" char** environ;

// What `alluvia --check CONDITIONS` prints (the solver beside this program), or ""
// when there is no solver there or it cannot run. No shell: the file name is one
// argument whatever it holds.
std::string solver_check(const fs::path& conditions) {
    std::error_code ec;
    const fs::path solver = fs::read_symlink("/proc/self/exe", ec).parent_path() / "alluvia";
    if (ec || !fs::is_regular_file(solver)) return "";
    int fd[2];
    if (pipe(fd) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams of the child go into the one pipe, so error messages appear in the
    // report in the order they were written.
    posix_spawn_file_actions_adddup2(&actions, fd[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fd[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fd[0]);
    const std::string exe = solver.string(), flag = "--check", file = conditions.string();
    // The spawn call takes pointers to non-const char but does not change the strings; they must
    // outlive the call, hence the named variables above.
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(flag.c_str()), const_cast<char*>(file.c_str()),
                    nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write end before reading, or the read loop would never see the
    // end of the pipe.
    close(fd[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        // Reads until the child closes its output and only then waits for it: waiting first could
        // hang both once the pipe is full. The exit status is not used, so the text of a failed
        // check is returned as well.
        for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(fd[0]);
    return out;
}

// Node-row length along the centre row and the mean section width, m.
void extent(const ResultHeader& h, const ResultGrid& g, double& length, double& width) {
    length = width = 0;
    // With an even number of rows this is the lower of the two middle ones: jm = 4 gives row 1.
    const int jc = (h.jm - 1) / 2;
    for (int i = 1; i < h.im; ++i) {
        const std::size_t a = view::node(h, i - 1, jc), b = view::node(h, i, jc);
        length += std::hypot(g.x[b] - g.x[a], g.y[b] - g.y[a]);
    }
    for (int i = 0; i < h.im; ++i)
        for (int j = 1; j < h.jm; ++j) {
            const std::size_t a = view::node(h, i, j - 1), b = view::node(h, i, j);
            // Adding each segment divided by im gives the sum of all section widths over their
            // number, which is the mean.
            width += std::hypot(g.x[b] - g.x[a], g.y[b] - g.y[a]) / h.im;
        }
}

}  // namespace

std::string write_report(const ReportOptions& o) {
    // First pass: the output times.
    std::vector<double> times;
    {
        ResultReader r;
        view::open_2d(r, o.result);
        ResultStep s;
        while (next_output(r, s)) times.push_back(s.time);
        // No output at all is fatal, which lets the code below use the first and last times
        // freely. An error after at least one output is let through and reported in the set-up
        // table.
        if (times.empty()) fatal("err: " + (r.error.empty() ? o.result + " holds no output" : r.error));
    }
    const double last = times.back();
    // Half the last output interval is the tolerance past the end. With outputs at 0, 10 and 20 s,
    // 24 s is taken as the output at 20 s and 26 s is refused; with a single output the tolerance
    // is zero.
    const double half = times.size() > 1 ? 0.5 * (times.back() - times[times.size() - 2]) : 0.0;
    std::set<std::size_t> chosen;
    const auto nearest = [&](double t) {
        std::size_t best = 0;
        // The strict comparison gives a tie to the earlier output: 5 s between outputs at 0 and 10
        // s picks the one at 0 s.
        for (std::size_t k = 1; k < times.size(); ++k)
            if (std::fabs(times[k] - t) < std::fabs(times[best] - t)) best = k;
        return best;
    };
    for (const double t : o.times) {
        if (t < 0 || t > last + half)
            fatal("err: --time " + view::number(t) + " s lies outside the run: its outputs are at " +
                  view::number(times.front()) + " .. " + view::number(last) + " s");
        chosen.insert(nearest(t));
    }
    // The set merges equal numbers, so a run with one output gets one map per field, not three.
    // Four outputs give 0, 2 and 3.
    if (o.times.empty()) chosen = {0, times.size() / 2, times.size() - 1};

    // Second pass: the chosen outputs, the last one and the node series.
    ResultReader r;
    // The reader only moves forward, so a fresh one starts again at the first output. Node and
    // line numbers are checked against its header before they index any field.
    view::open_2d(r, o.result);
    const ResultHeader& h = r.header;
    std::vector<std::pair<int, int>> nodes = o.nodes;
    if (nodes.empty()) nodes.push_back({(h.im - 1) / 2, (h.jm - 1) / 2});
    for (const auto& [i, j] : nodes)
        if (i < 0 || i >= h.im || j < 0 || j >= h.jm)
            fatal("err: node " + std::to_string(i) + "," + std::to_string(j) + " is outside i = 0.." +
                  std::to_string(h.im - 1) + ", j = 0.." + std::to_string(h.jm - 1));
    for (const int i : o.lines)
        if (i < 0 || i >= h.im)
            fatal("err: node line i = " + std::to_string(i) + " is outside 0.." + std::to_string(h.im - 1));
    std::vector<std::pair<std::size_t, ResultStep>> kept;  // output number, output
    std::vector<std::vector<double>> bed(nodes.size()), surface(nodes.size());
    std::vector<double> series_t;
    ResultStep s, first;
    for (std::size_t k = 0; next_output(r, s); ++k) {
        const ResultField* b = find_field(s, "Bed Elevation");
        const ResultField* w = find_field(s, "Water Surface Elevation");
        // A time is recorded only along with both values, which keeps series_t and the bed and
        // surface series the same length.
        if (b && w) {
            series_t.push_back(s.time);
            for (std::size_t n = 0; n < nodes.size(); ++n) {
                const std::size_t at = view::node(h, nodes[n].first, nodes[n].second);
                bed[n].push_back(view::values(h, *b)[at]);
                surface[n].push_back(view::values(h, *w)[at]);
            }
        }
        if (k == 0) first = s;
        // The last output is kept even when it was not chosen, because the profile and sections
        // are drawn from it; the maps skip it by testing chosen again.
        if (chosen.count(k) || k + 1 == times.size()) kept.emplace_back(k, s);
    }
    if (kept.empty()) fatal("err: " + (r.error.empty() ? o.result + " changed while it was read" : r.error));
    // A reference into kept, which must not grow from here on.
    const ResultStep& end = kept.back().second;
    const ResultGrid& g0 = step_grid(h, first);

    // The path is made absolute first, since a bare file name has no parent folder to take the
    // title from.
    const std::string title =
        !o.title.empty() ? o.title : fs::absolute(fs::path(o.result)).parent_path().filename().string();
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>" + esc(title) +
                       ": Alluvia run report</title>\n<style>\n"
                       "body{font-family:'DejaVu Sans',Arial,sans-serif;margin:2em auto;max-width:1250px;color:#222}\n"
                       "h1{margin-bottom:0.2em}h2{border-bottom:1px solid #999;margin-top:1.6em}\n"
                       "table{border-collapse:collapse;font-size:90%}td,th{border:1px solid #bbb;padding:3px 7px;"
                       "vertical-align:top;text-align:left}th{background:#eee}\n"
                       "figure{margin:1em 0}img{max-width:100%;border:1px solid #ddd}"
                       "figcaption{font-size:90%;color:#555}\n"
                       "pre{background:#f6f6f6;padding:0.7em;overflow-x:auto}.meta{color:#555}\n"
                       "</style></head><body>\n<h1>" +
                       esc(title) + "</h1>\n<p class=\"meta\">Result file <code>" + esc(o.result) +
                       "</code>. Report by " + esc(version_line()) + ".</p>\n";

    // Conditions.
    const fs::path folder = fs::path(view::folder_of(o.result));
    // Only a condition file named by the user has to exist; without one, a missing case.cnd merely
    // leaves a note in the page.
    const fs::path cnd = o.conditions.empty() ? folder / "case.cnd" : fs::path(o.conditions);
    if (fs::is_regular_file(cnd)) html += conditions_table(read_conditions(cnd), cnd.string());
    else if (!o.conditions.empty()) fatal("err: cannot open the condition file " + o.conditions);
    else html += "<h2>Conditions</h2>\n<p>No condition file beside the result (give one with --conditions).</p>\n";

    // Set-up summary.
    double length = 0, width = 0;
    // Measured on the grid of the first output, which matters when the grid moves.
    extent(h, g0, length, width);
    html += "<h2>Set-up</h2>\n<table>\n";
    const auto row = [&](const std::string& k, const std::string& v) {
        html += "<tr><th>" + esc(k) + "</th><td>" + esc(v) + "</td></tr>\n";
    };
    row("grid", std::to_string(h.im) + " × " + std::to_string(h.jm) + " nodes (i = 0.." + std::to_string(h.im - 1) +
                    " along, j = 0.." + std::to_string(h.jm - 1) + " across), " + std::to_string(h.im - 1) + " × " +
                    std::to_string(h.jm - 1) + " cells");
    row("extent", fmt(length) + " m along the centre row j = " + std::to_string((h.jm - 1) / 2) + ", " + fmt(width) +
                      " m mean width");
    row("grid", h.grid_mode == 1 ? "moving: written at every output" : "fixed");
    row("outputs", std::to_string(times.size()) + ", at " + view::number(times.front()) + " .. " +
                       view::number(last) + " s" +
                       (times.size() > 1 ? ", every " + view::number(times[1] - times[0]) + " s" : ""));
    std::string fields;
    for (const ResultField& f : end.fields) fields += (fields.empty() ? "" : ", ") + f.label;
    row("fields", fields);
    if (!r.error.empty()) row("file", "cut or damaged: " + r.error + " (the report shows the outputs before it)");
    html += "</table>\n";
    if (fs::is_regular_file(cnd))
        if (const std::string check = solver_check(cnd); !check.empty())
            html += "<h3>alluvia --check</h3>\n<pre>" + esc(check) + "</pre>\n";
    for (const char* report : {"avhyd.d", "budget.d"}) {
        const fs::path p = folder / report;
        if (!fs::is_regular_file(p)) continue;
        html += std::string("<h3>") + report + (std::string(report) == "budget.d"
                                                    ? " (water and sediment volumes of the run)"
                                                    : " (reference hydraulics of uniform flow)") +
                "</h3>\n<pre>" + esc(read_file(p)) + "</pre>\n";
    }

    // Maps, one colour range per field over the times shown, so they compare.
    plot::Frame frame;
    // These settings serve all pictures; what one section changes, such as the colour range, has
    // to be reset before the next.
    plot::Picture pic;
    pic.width = o.width;
    pic.title = title;
    pic.frame = &frame;
    std::size_t pictures = 0;
    html += "<h2>Maps</h2>\n";
    struct MapField {
        const char* label;
        bool diverging;
    };
    for (const MapField m : {MapField{"Water Depth", false}, MapField{"Velocity", false},
                             MapField{"Deviation of Bed Elevation", true}}) {
        double lo = 0, hi = 0;
        bool any = false;
        for (const auto& [n, k] : kept) {
            // An output kept only for the profile must not widen the colour range of maps it does
            // not appear in.
            if (!chosen.count(n)) continue;
            double a, b;
            const ResultField* f = find_field(k, m.label);
            // The flag is set last because both limits test it: the first range found replaces the
            // zeros instead of being merged with them.
            if (f && plot::finite_range(h, *f, a, b)) lo = any ? std::min(lo, a) : a, hi = any ? std::max(hi, b) : b, any = true;
        }
        if (!any) continue;
        // Centres the range on zero: -0.2 to 0.5 becomes -0.5 to 0.5. hi must be set first, as lo
        // is taken from it.
        if (m.diverging) hi = std::max(std::fabs(lo), std::fabs(hi)), lo = -hi;
        // A field with one value throughout has no range to fix; the reset also clears the limits
        // of the field before.
        if (hi > lo) pic.vmin = lo, pic.vmax = hi;
        else pic.vmin.reset(), pic.vmax.reset();
        html += std::string("<h3>") + m.label + "</h3>\n";
        for (const auto& [n, k] : kept) {
            if (!chosen.count(n)) continue;
            const plot::Drawn d = plot::draw_map(h, k, m.label, true, m.diverging, pic);
            html += figure(frame, d.what);
            ++pictures;
        }
    }
    // Keeps the last map's colour limits out of the profile, sections and series.
    pic.vmin.reset(), pic.vmax.reset();

    // Long profile and sections at the last output.
    html += "<h2>Long profile and sections at t = " + view::number(end.time) + " s</h2>\n";
    const plot::Drawn prof = plot::draw_profile(h, end, (h.jm - 1) / 2, pic);
    html += figure(frame, prof.what);
    ++pictures;
    std::vector<int> lines = o.lines;
    if (lines.empty()) {
        lines.push_back((h.im - 1) / 2);
        const int most = plot::line_of_most_bed_change(h, end);
        // The line of most bed change is added only if there is one and it is not already the
        // middle line.
        if (most >= 0 && most != lines[0]) lines.push_back(most);
    }
    for (const int i : lines) {
        const plot::Drawn d = plot::draw_section(h, end, i, pic);
        html += figure(frame, d.what);
        ++pictures;
    }

    // Time series.
    html += "<h2>Time series</h2>\n";
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        const std::string what = "bed and water surface at node i = " + std::to_string(nodes[n].first) +
                                 ", j = " + std::to_string(nodes[n].second);
        plot::draw_node_series(series_t, bed[n], surface[n], what, pic);
        html += figure(frame, what);
        ++pictures;
    }
    html += "</body></html>\n";

    // The page goes to a temporary name beside the target and is renamed when complete, so a
    // failed write leaves an earlier report as it was.
    const std::string tmp = o.out + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << html;
        // Closing before the test flushes the buffer, so a full disk shows up here.
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(tmp, ec);
            fatal("err: cannot write " + o.out);
        }
    }
    std::error_code ec;
    fs::rename(tmp, o.out, ec);
    if (ec) fatal("err: cannot write " + o.out + ": " + ec.message());
    return o.out + ": " + std::to_string(pictures) + " pictures, " + std::to_string(html.size() / 1024) + " KiB";
}

}  // namespace alluvia::report
