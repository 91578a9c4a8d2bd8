// Archived results: small generated cases run afresh and compared with the node
// values of their last output kept in tests/reference/, so that a change of the
// numbers shows as one (the byte comparisons between builds only show that two
// builds agree). ALLUVIA_WRITE_REFERENCE=1 rewrites the files from the fresh runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/real.hpp"
#include "support.hpp"

namespace alluvia::test {

namespace {

// One row of the case table at the end. The args text goes to the case generator and also into the
// reference file's "case" line, so editing it here without rewriting that file fails the test
// before any value is compared.
struct ReferenceCase {
    const char* name;      // file tests/reference/<name>.txt
    const char* what;      // its first line
    const char* args;      // alluvia-case arguments
    // For a centre line this is half of --ny: 2 for 4 cells, 4 for 8, 3 for 6. It must be a valid
    // node line of the result, since the copy in last_output_line takes it unchecked.
    int line;              // node line j along which the values are kept
};

// Goes only into files being written. The comparison uses the tolerance read back from the file,
// so a new value here takes effect once the files are rewritten.
constexpr double kTolerance = 1e-6;

// Each line must begin with '#', or read_reference would take it for a key or a row of values.
const char* const kReason =
    "# Tolerance: 1e-6 of each field's largest magnitude along the line. The solver\n"
    "# writes the same bytes on every machine, thread count and optimisation level,\n"
    "# and 9 significant digits hold each 4-byte value exactly, so the tolerance only\n"
    "# absorbs the decimal printing: a change beyond it is a change of the numbers.\n"
    "# When a change is meant, rewrite the file (ALLUVIA_WRITE_REFERENCE=1\n"
    "# test_reference_results) and give the reason in the commit.\n";

// The line's values of every item at the last output: the scalar items of the
// result file, and the node coordinates when the grid moves.
struct LineValues {
    double time = 0.0;
    std::vector<std::string> fields;
    // values[f] belongs to fields[f], so both must grow together.
    std::vector<std::vector<double>> values;  // [field][i]
};

// Needs at least one output; the test asserts that before calling.
LineValues last_output_line(const ParsedResult& res, int j) {
    LineValues v;
    const ResultOutput& out = res.outputs.back();
    v.time = out.time;
    auto add = [&](const std::string& name, const std::vector<double>& nodes) {
        v.fields.push_back(name);
        // Nodes are stored with i running fastest, so line j is one contiguous stretch: with im =
        // 21 and j = 2 it is elements 42 to 62.
        v.values.emplace_back(nodes.begin() + j * res.im, nodes.begin() + (j + 1) * res.im);
    };
    if (res.grid_mode == 1) {
        add("x", out.grid.x);
        add("y", out.grid.y);
    }
    // Starts at 1, leaving out names[0]. The order of res.names fixes the column order, which the
    // test compares as well as the names.
    for (std::size_t k = 1; k < res.names.size(); ++k) add(res.names[k], out.fields.at(res.names[k]));
    return v;
}

// The '|' keeps names that contain spaces, such as "Bed Elevation", in one piece when
// read_reference splits them again.
std::string join_fields(const std::vector<std::string>& fields) {
    std::string s;
    for (const std::string& f : fields) s += (s.empty() ? "" : "|") + f;
    return s;
}

// Writes what read_reference parses. The "fields" line has to come before the rows, because the
// reader creates its columns from it.
std::string reference_text(const ReferenceCase& c, const LineValues& v) {
    std::ostringstream s;
    char num[40];
    s << "# " << c.what << "\n" << kReason;
    s << "case " << c.args << "\n";
    std::snprintf(num, sizeof num, "%.9g", kTolerance);
    s << "tolerance " << num << "\n";
    std::snprintf(num, sizeof num, "%.9g", v.time);
    s << "time " << num << "\n";
    s << "line " << c.line << "\n";
    s << "fields " << join_fields(v.fields) << "\n";
    s << "# i, then each field at node (i, line)\n";
    for (std::size_t i = 0; i < v.values[0].size(); ++i) {
        s << i;
        for (const auto& f : v.values) {
            std::snprintf(num, sizeof num, " %.9g", f[i]);
            s << num;
        }
        s << "\n";
    }
    return s.str();
}

// The negative defaults make a file without a "tolerance" or "line" entry fail the test's checks
// instead of passing with a plausible value.
struct Reference {
    std::string args;
    double tolerance = -1.0;
    int line = -1;
    LineValues v;
};

// Dispatches on the first word of each line; a word that is no known key is taken as the node
// index of a row.
Reference read_reference(const std::string& text) {
    Reference r;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        if (l.empty() || l[0] == '#') continue;
        std::istringstream items(l);
        std::string key;
        items >> key;
        // Drops the key and the one space after it: "time 600" leaves "600". The length check
        // covers a key standing alone, where substr would start past the end and throw.
        const std::string rest = l.size() > key.size() ? l.substr(key.size() + 1) : "";
        if (key == "case") {
            r.args = rest;
        } else if (key == "tolerance") {
            r.tolerance = std::stod(rest);
        } else if (key == "time") {
            r.v.time = std::stod(rest);
        } else if (key == "line") {
            r.line = std::stoi(rest);
        } else if (key == "fields") {
            std::istringstream names(rest);
            std::string name;
            while (std::getline(names, name, '|')) r.v.fields.push_back(name);
            r.v.values.resize(r.v.fields.size());
        } else {
            // The row's index i was already consumed as the key, so the next number belongs to the
            // first field. A value is pushed even when reading fails, which keeps the columns
            // equally long.
            for (auto& f : r.v.values) {
                double x = 0.0;
                items >> x;
                f.push_back(x);
            }
            EXPECT_FALSE(items.fail()) << "short row: " << l;
        }
    }
    return r;
}

class ReferenceResults : public ::testing::TestWithParam<ReferenceCase> {};

}  // namespace

TEST_P(ReferenceResults, FreshRunKeepsTheArchivedValues) {
    const ReferenceCase& c = GetParam();
    ScratchDir dir("reference");
    ASSERT_EQ(generate_case(dir.path, c.args).exit_code, 0);
    const RunResult run = run_in(dir.path, "'" + alluvia_bin() + "' case.cnd < /dev/null");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const ParsedResult res = parse_result(read_bytes(dir / "result.dat"));
    ASSERT_FALSE(res.outputs.empty());
    const LineValues fresh = last_output_line(res, c.line);

    const std::filesystem::path file =
        std::filesystem::path(TESTS_SOURCE_DIR) / "reference" / (std::string(c.name) + ".txt");
    // Rewriting comes before the existence check, so a new case can create its first file. The
    // skip ends the test here, without comparing.
    if (const char* w = std::getenv("ALLUVIA_WRITE_REFERENCE"); w && std::string(w) == "1") {
        write_text(file, reference_text(c, fresh));
        GTEST_SKIP() << "rewrote " << file;
    }
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    const Reference ref = read_reference(read_text(file));
    ASSERT_EQ(ref.args, c.args) << "the archived values are of another case";
    ASSERT_EQ(ref.line, c.line);
    ASSERT_GT(ref.tolerance, 0.0);
    // The 8-byte build runs the same cases without the 4-byte kernels' rounding: its
    // values lie within 1.1e-4 of a field's largest magnitude of the archived 4-byte
    // ones (measured), and fields that are 4-byte rounding noise (a straight flume's
    // centre-line vorticity, 2e-6 1/s) within 1e-5 absolute.
    const bool eight_bytes = sizeof(real) != 4;
    // The 8-byte limit replaces the file's own and leaves nearly three times the measured 1.1e-4.
    const double tolerance = eight_bytes ? 3.0e-4 : ref.tolerance;
    const double noise = eight_bytes ? 1.0e-5 : 0.0;
    EXPECT_EQ(fresh.time, ref.v.time);
    // Fatal, because the loop below indexes the archived columns by the fresh ones.
    ASSERT_EQ(fresh.fields, ref.v.fields);
    for (std::size_t f = 0; f < fresh.fields.size(); ++f) {
        const std::vector<double>& want = ref.v.values[f];
        ASSERT_EQ(fresh.values[f].size(), want.size()) << fresh.fields[f];
        // The scale comes from the archived values alone, so a fresh value that has grown cannot
        // widen its own limit. With a largest magnitude of 2, the 4-byte build allows 2e-6 and the
        // 8-byte build 6.1e-4. An archived field of zeros must be matched exactly in the 4-byte
        // build.
        double scale = 0.0;
        for (const double x : want) scale = std::max(scale, std::fabs(x));
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_LE(std::fabs(fresh.values[f][i] - want[i]), tolerance * scale + noise)
                << fresh.fields[f] << " at node (" << i << ", " << c.line << "): " << fresh.values[f][i]
                << ", archived " << want[i];
    }
}

// In each case --tuk equals --duration. The case name becomes part of the test name, so it must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReferenceResults,
    ::testing::Values(
        ReferenceCase{"flume_fixed_bed",
                      "Steady discharge down a straight flume on a fixed bed, 600 s: the centre line.",
                      "flume --nx 20 --ny 4 --duration 600 --tuk 600", 2},
        ReferenceCase{"meander_keps_sediment",
                      "Meander with the k-epsilon closure, bedload and suspended load on a moving "
                      "bed, 300 s: the centre line.",
                      "meander --nx 30 --ny 8 --j-snu 2 --j-qbqs 2 --duration 300 --tuk 300", 4},
        ReferenceCase{"meander_bank_erosion",
                      "Meander with bedload and bank erosion moving the grid, 300 s: the bank "
                      "line j = 0.",
                      "meander --nx 30 --ny 8 --j-qbqs 1 --j-bank 1 --duration 300 --tuk 300", 0},
        ReferenceCase{"periodic_flume",
                      "Periodic flume with bedload under a fixed downstream level, 120 s: the "
                      "centre line.",
                      "flume --nx 30 --ny 6 --length 60 --jrep 1 --j-wl 0 --h-down 0.9 --j-qbqs 1 "
                      "--duration 120 --tuk 120",
                      3}),
    [](const ::testing::TestParamInfo<ReferenceCase>& p) { return std::string(p.param.name); });

}  // namespace alluvia::test
