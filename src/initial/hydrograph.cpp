#include "initial/hydrograph.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/fatal.hpp"
#include "common/input_file.hpp"
#include "conditions/condition_file.hpp"
#include "common/report_file.hpp"
#include "conditions/free_format_items.hpp"
#include "flow/friction_law.hpp"

namespace alluvia {

namespace {

std::string number_text(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.7g", v);
    return buf;
}

// A real item; false for an empty (null) item or a non-number.
bool parse_real(const FreeItem& item, double& value) {
    if (item.null || item.delimiter != 0) return false;
    const std::optional<double> v = parse_real_item(item.text);
    if (!v) return false;
    value = *v;
    return true;
}

}  // namespace

void read_hydrograph(std::string_view file_name, std::int32_t j_wl, Hydrograph& hyd, double z0) {
    const std::string name(file_name);
    std::uint64_t size = 0;
    std::FILE* file = open_input_or_fail(name, "hydrograph file", [&](int) {
        return "err: hydrograph file cannot be opened: " + name;
    }, size);
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};

    // Rows hold time (h) and discharge, and the downstream level when j_wl ≥ 2.
    const bool with_level = j_wl >= 2;
    const std::size_t needed = with_level ? 3 : 2;
    const std::string layout =
        with_level ? "time, discharge and downstream level" : "time and discharge";

    Hydrograph table;
    std::vector<long> row_line;  // file line of each row, for messages
    long line_no = 0;
    int rows = 0;
    const auto take_line = [&](const std::string& line) {
        ++line_no;
        const std::vector<FreeItem> items = split_free_format_line(line);
        if (items.empty()) return;  // blank line
        const std::string where =
            "err: hydrograph file " + name + ", line " + std::to_string(line_no) + ": ";
        if (rows == kHydrographRows)
            fatal(where + "more than " + std::to_string(kHydrographRows) + " rows");
        if (items.size() < needed)
            fatal(where + "a row needs " + layout + " (" + std::to_string(needed) +
                  " values), found " + std::to_string(items.size()));
        double v[3] = {0.0, 0.0, 0.0};
        for (std::size_t n = 0; n < needed; ++n)
            if (!parse_real(items[n], v[n])) fatal(where + "unreadable value " + items[n].shown());
        table.hyd_t[rows] = static_cast<real>(v[0]) * 3600.0f;
        table.hyd_q[rows] = static_cast<real>(v[1]);
        // The downstream level is measured from the vertical datum, shifted in double.
        if (with_level) table.hyd_hdown[rows] = static_cast<real>(v[2] - z0);
        row_line.push_back(line_no);
        ++rows;
    };
    // Lines of the bytes the file held when it was opened: what is read (and kept)
    // is bounded by that length, also when the file grows meanwhile.
    std::uint64_t left = size;
    std::string line;
    char buf[1 << 14];
    bool failed = false;
    while (left > 0) {
        const std::size_t want = left < sizeof buf ? static_cast<std::size_t>(left) : sizeof buf;
        const std::size_t got = std::fread(buf, 1, want, file);
        if (got == 0) {
            failed = std::ferror(file) != 0;
            break;
        }
        left -= got;
        for (const char* p = buf; p < buf + got;) {
            const auto* end = static_cast<const char*>(std::memchr(p, '\n', buf + got - p));
            line.append(p, end ? end : buf + got);
            if (!end) break;
            take_line(line);
            line.clear();
            p = end + 1;
        }
    }
    if (!line.empty()) take_line(line);
    if (failed) fatal("err: hydrograph file cannot be read: " + name);
    if (rows == 0) fatal("err: hydrograph file " + name + " holds no rows");

    table.nq = rows - 1;
    const real t_first = table.hyd_t[0];
    for (int k = 0; k <= table.nq; ++k) table.hyd_t[k] = table.hyd_t[k] - t_first;
    // Interpolation in time needs strictly increasing times.
    for (int k = 1; k <= table.nq; ++k)
        if (!(table.hyd_t[k] > table.hyd_t[k - 1]))
            fatal("err: hydrograph file " + name + ", line " + std::to_string(row_line[k]) +
                  ": time does not increase from the previous row");
    hyd = table;
}

real interpolate_hydrograph(const Hydrograph& hyd, const std::array<real, kHydrographRows>& col,
                             double t) {
    const int nq = hyd.nq;
    if (t <= 0.0) return col[0];
    if (t > static_cast<double>(hyd.hyd_t[nq])) return col[nq];
    real value = col[0];
    // Ascending search; at an interior table time the later segment (r = 0) is kept.
    for (int k = 1; k <= nq; ++k) {
        const double t0 = hyd.hyd_t[k - 1], t1 = hyd.hyd_t[k];
        if (t0 <= t && t <= t1) {
            const real r = static_cast<real>((t - t0) / (t1 - t0));
            value = col[k - 1] + (col[k] - col[k - 1]) * r;
        }
    }
    return value;
}

namespace {

// Uniform-flow conveyance of one end section and the level that carries a discharge.
struct EndSection {
    const char* name;   // "upstream" or "downstream"
    int cells;          // cell column i
    int line;           // node line whose segments measure the width
};

real conveyance(const EndSection& end, real level, real slope, const RunConditions& rc,
                 const GridFields& grid, const Geometry& geo, const GridField& eta) {
    const int i = end.cells;
    const real sqrt_slope = std::sqrt(slope);
    real q = 0.0f;
    for (int j = 1; j <= rc.ny; ++j) {
        const real d = level - eta(i, j);
        if (d > 0.0f)
            q = q + geo.dn(end.line, j) * d * manning_depth_factor(d) * sqrt_slope /
                        grid.manning(i, j);
    }
    return q;
}

constexpr int kMaxHalvings = 200;

// What a level search looks for: the discharge q within ±q_tol, m³/s, under the
// friction slope `slope`, the bracket reaching 10·h_ref above the mean bed.
struct LevelSearch {
    real q, q_tol;
    real h_ref;
    real slope;
};

real level_for_discharge(const EndSection& end, const LevelSearch& search, const RunConditions& rc,
                         const GridFields& grid, const Geometry& geo, const Channel& ch,
                         const GridField& eta) {
    const real q = search.q, q_tol = search.q_tol, h_ref = search.h_ref, slope = search.slope;
    const int i = end.cells;
    real lo = ch.zb_sec_min(i);
    real hi = ch.zb_sec_mean(i) + 10.0f * h_ref;
    const std::string what = std::string("err: ") + end.name + " level search: ";
    const std::string tail = ", discharge = " + number_text(q);
    // No discharge anywhere in the table (zero tolerance): water stands at the lowest bed.
    if (q <= 0.0f && q_tol <= 0.0f) return lo;
    if (!(hi > lo)) fatal(what + "empty level bracket" + tail);
    if (conveyance(end, hi, slope, rc, grid, geo, eta) < q - q_tol)
        fatal(what + "the section cannot convey the discharge" + tail);
    if (conveyance(end, lo, slope, rc, grid, geo, eta) > q + q_tol)
        fatal(what + "no level conveys the discharge" + tail);
    for (int n = 0; n < kMaxHalvings; ++n) {
        const real level = (lo + hi) / 2.0f;
        const real qc = conveyance(end, level, slope, rc, grid, geo, eta);
        if (std::fabs(qc - q) < q_tol) return level;
        if (qc > q)
            hi = level;
        else
            lo = level;
    }
    fatal(what + "no convergence" + tail);
}

}  // namespace

void boundary_levels(Hydrograph& hyd, real& slope, const RunConditions& rc,
                     const GridFields& grid, const Geometry& geo, const Channel& ch,
                     const GridField& eta, double z0) {
    const int nx = rc.nx, ny = rc.ny;

    real q_max = hyd.hyd_q[0];
    for (int k = 1; k < kHydrographRows; ++k)
        if (hyd.hyd_q[k] > q_max) q_max = hyd.hyd_q[k];
    const real q_tol = q_max / 1000.0f;

    // Inflow width: a segment counts half when one of its end nodes is an obstacle corner.
    real b_in = 0.0f;
    for (int j = 1; j <= ny; ++j) {
        const int blocked = (grid.obst_node(0, j - 1) == 1) + (grid.obst_node(0, j) == 1);
        const real w = blocked == 0 ? 1.0f : (blocked == 1 ? 0.5f : 0.0f);
        b_in = b_in + w * geo.dn(0, j);
    }

    // Slope from the downstream depth when none is known (NaN stays).
    if (slope < real(1.0e-8)) {
        real d = rc.h_down - ch.zb_sec_min(nx);
        if (d < real(1.0e-8)) d = 1.0f;
        const real s = uniform_sqrt_slope(q_max, rc.sn_g, b_in, d);
        slope = s * s;
    }

    const real h_ref =
        uniform_depth(q_max, grid.manning(1, rc.jc), ch.width_sec(1), std::sqrt(slope));

    const EndSection upstream{"upstream", 1, 0};
    const EndSection downstream{"downstream", nx, nx};
    for (int k = 0; k <= hyd.nq; ++k) {
        // Rows are counted from 1 among the file's non-blank lines.
        const std::string row = rc.hydrograph_file + ", row " + std::to_string(k + 1);
        const real q = hyd.hyd_q[k];
        const real h_up = with_context(row, [&] {
            return level_for_discharge(upstream, {q, q_tol, h_ref, slope}, rc, grid, geo, ch, eta);
        });
        if (rc.j_wl == 1)
            hyd.hyd_hdown[k] = with_context(row, [&] {
                return level_for_discharge(downstream, {q, q_tol, h_ref, slope}, rc, grid, geo, ch,
                                           eta);
            });
        else if (rc.j_wl == 0)
            hyd.hyd_hdown[k] = rc.h_down;
        if (hyd.hyd_hdown[k] <= ch.zb_sec_min(nx)) {
            const std::string level = rc.j_wl == 0 ? label_context(rc.condition_file, "h_down")
                                      : rc.j_wl == 1 ? "normal-depth level of " + row
                                                     : row;
            fatal("Given Downstream Water Surface is below Bed",
                  level + ": downstream level " +
                      number_text(static_cast<double>(hyd.hyd_hdown[k]) + z0) +
                      " m, lowest bed of the last cross-section " +
                      number_text(static_cast<double>(ch.zb_sec_min(nx)) + z0) + " m");
        }
        hyd.hyd_hup[k] = h_up > hyd.hyd_hdown[k] ? h_up : hyd.hyd_hdown[k];
    }

    std::FILE* out = open_report("tqh.d");
    // Levels are reported as absolute elevations.
    for (int k = 0; k <= hyd.nq; ++k)
        std::fprintf(out, " %.7g %.7g %.7g %.7g\n", static_cast<double>(hyd.hyd_t[k]),
                     static_cast<double>(hyd.hyd_q[k]), static_cast<double>(hyd.hyd_hup[k]) + z0,
                     static_cast<double>(hyd.hyd_hdown[k]) + z0);
    close_report(out, "tqh.d");
}

}  // namespace alluvia
