/*
 * Helpers for reading a result file and for naming and printing what it holds. A reader is first
 * opened and its grid checked by open_2d; output_near then moves it forward to the output closest
 * to a time. Since the reader does not go back, a second search needs a newly opened one.
 */
#include "view/result_view.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <utility>

#include "common/fatal.hpp"

namespace alluvia::view {

FieldInfo field_info(const std::string& label) {
    static const std::map<std::string, FieldInfo> known = {
        {"Velocity Vector", {"m s-1", "velocity", ""}},
        {"Velocity", {"m s-1", "speed", ""}},
        {"Water Depth", {"m", "depth", ""}},
        {"Water Surface Elevation", {"m", "water_surface", "water_surface_height_above_reference_datum"}},
        {"Bed Elevation", {"m", "bed", ""}},
        {"Deviation of Bed Elevation", {"m", "bed_change", ""}},
        {"Discharge", {"m3 s-1", "discharge", ""}},
        {"Vorticity", {"s-1", "vorticity", ""}},
    };
    if (const auto it = known.find(label); it != known.end()) return it->second;
    FieldInfo f;
    // Other labels get a name made from their ASCII letters and digits, with each run of other
    // characters as one underscore: "Shear Stress (x)" becomes "shear_stress_x". The unit stays
    // empty.
    for (const char c : label) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (word) f.short_name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        else if (!f.short_name.empty() && f.short_name.back() != '_') f.short_name += '_';
    }
    while (!f.short_name.empty() && f.short_name.back() == '_') f.short_name.pop_back();
    // A name must not be empty or start with a digit: "2nd Moment" becomes "field_2nd_moment".
    if (f.short_name.empty() || (f.short_name[0] >= '0' && f.short_name[0] <= '9'))
        f.short_name = "field_" + f.short_name;
    return f;
}

std::string display_unit(const std::string& unit) {
    if (unit == "m s-1") return "m/s";
    if (unit == "m3 s-1") return "m\u00b3/s";
    if (unit == "s-1") return "1/s";
    return unit;
}

void open_2d(ResultReader& r, const std::string& path) {
    open_result(r, path);
    const ResultHeader& h = r.header;
    if (h.km != 2)
        fatal("err: " + path + " holds " + std::to_string(h.km) +
              "-layer fields; only the solver's two-layer (depth-averaged) files are supported");
    if (h.im < 2 || h.jm < 2)
        fatal("err: " + path + " has a grid of " + std::to_string(h.im) + " x " +
              std::to_string(h.jm) + " nodes; at least 2 x 2 are needed");
}

bool output_near(ResultReader& r, double t, ResultStep& best) {
    bool found = false, passed = false;
    double first = 0, before_last = 0;
    std::size_t seen = 0;
    ResultStep cur;
    while (next_output(r, cur)) {
        if (seen == 0) first = cur.time;
        if (seen > 0) before_last = best.time;
        ++seen;
        // A negative t accepts each output in turn, so the last one is left in best. The swap
        // avoids a copy, and cur is refilled by the next read.
        if (!found || t < 0 || std::fabs(cur.time - t) < std::fabs(best.time - t)) {
            std::swap(best, cur);
            found = true;
        } else if (cur.time > t) {
            passed = true;
            break;  // outputs come in time order: the rest lie further away
        }
    }
    // A time after the last output by more than half the output interval lies
    // outside the run; its nearest output would be shown for it without a word.
    if (found && !passed && t >= 0 && r.error.empty()) {
        const double half = seen > 1 ? 0.5 * (best.time - before_last) : 0.0;
        if (t > best.time + half)
            fatal("err: --time " + number(t) + " s lies outside the run: its outputs are at " + number(first) +
                  (seen > 1 ? " .. " + number(best.time) : std::string()) + " s");
    }
    return found;
}

std::string folder_of(const std::string& file) {
    const std::filesystem::path p = std::filesystem::path(file).parent_path();
    // A bare file name has no parent path and lies in the current folder.
    return p.empty() ? "." : p.string();
}

std::string number(double v) {
    char buf[32];
    // Gives the shortest digits that read back as the same double, such as 0.1; 32 characters hold
    // any of them.
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

}  // namespace alluvia::view
