// CSV of node lines and node time series: one header row with units, then one
// row per node (or per output), numbers in their shortest exact form.
#include <cmath>

#include "common/fatal.hpp"
#include "export/export.hpp"
#include "view/result_view.hpp"

namespace alluvia::xport {

namespace {

std::string csv_cell(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string out = "\"";
    for (const char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string with_unit(const std::string& name, const std::string& unit) {
    return unit.empty() ? name : name + " [" + view::display_unit(unit) + "]";
}

std::string header_row(const ResultStep& step, bool distance) {
    std::string row = "time [s],i,j,x [m],y [m]";
    if (distance) row += ",distance [m]";
    static const char* const axis[] = {" x", " y", " z"};
    for (const ResultField& f : step.fields) {
        const std::string unit = view::field_info(f.label).unit;
        for (int c = 0; c < f.components; ++c)
            row += "," + csv_cell(with_unit(f.components == 1 ? f.label : f.label + axis[c], unit));
    }
    return row + "\n";
}

// A value, or an empty cell for a non-finite one (no data: a diverged run's output).
std::string cell_number(double v) { return std::isfinite(v) ? view::number(v) : std::string(); }

struct Writer {
    std::FILE* out;
    void put(const std::string& s) const {
        if (std::fwrite(s.data(), 1, s.size(), out) != s.size()) fatal("err: writing the CSV failed");
    }
};

}  // namespace

std::size_t export_csv(ResultReader& r, const CsvRequest& req, std::FILE* out) {
    const ResultHeader& h = r.header;
    const int nx = h.im - 1, ny = h.jm - 1;
    const bool line_i = req.line != CsvRequest::Line::profile;   // i fixed
    const bool line_j = req.line != CsvRequest::Line::section;   // j fixed
    if (line_i && (req.i < 0 || req.i > nx))
        fatal("err: node line i = " + std::to_string(req.i) + " is outside 0.." + std::to_string(nx));
    if (line_j && (req.j < 0 || req.j > ny))
        fatal("err: node row j = " + std::to_string(req.j) + " is outside 0.." + std::to_string(ny));

    // Nodes of the line, in order; listed once an output is read, so that their
    // number is bounded by the file and not only by its header.
    std::vector<std::pair<int, int>> nodes;
    const auto list_nodes = [&] {
        if (req.line == CsvRequest::Line::section)
            for (int j = 0; j <= ny; ++j) nodes.emplace_back(req.i, j);
        else if (req.line == CsvRequest::Line::profile)
            for (int i = 0; i <= nx; ++i) nodes.emplace_back(i, req.j);
        else nodes.emplace_back(req.i, req.j);
    };
    const bool distance = req.line != CsvRequest::Line::node;

    const Writer w{out};
    std::size_t written = 0;
    ResultStep step;
    const auto emit = [&](const ResultStep& s) {
        if (written == 0) {
            list_nodes();
            w.put(header_row(s, distance));
        }
        const ResultGrid& g = step_grid(h, s);
        double along = 0.0;
        for (std::size_t n = 0; n < nodes.size(); ++n) {
            const std::size_t at = view::node(h, nodes[n].first, nodes[n].second);
            if (n > 0) {
                const std::size_t prev = view::node(h, nodes[n - 1].first, nodes[n - 1].second);
                along += std::hypot(g.x[at] - g.x[prev], g.y[at] - g.y[prev]);
            }
            std::string row = cell_number(s.time) + "," + std::to_string(nodes[n].first) + "," +
                              std::to_string(nodes[n].second) + "," + cell_number(g.x[at]) + "," +
                              cell_number(g.y[at]);
            if (distance) row += "," + cell_number(along);
            for (const ResultField& f : s.fields)
                for (int c = 0; c < f.components; ++c) row += "," + cell_number(view::values(h, f, c)[at]);
            w.put(row + "\n");
        }
        ++written;
    };
    if (req.time >= 0.0) {
        if (view::output_near(r, req.time, step)) emit(step);
    } else {
        while (next_output(r, step)) emit(step);
    }
    return written;
}

}  // namespace alluvia::xport
