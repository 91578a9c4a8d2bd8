// Files that no run wrote, through the real binaries: a result header whose sizes
// would ask for gigabytes, devices and FIFOs named as input files, and result
// files holding non-finite values. Each ends with a message and exit status 1 in
// little memory and time, or converts the non-finite values as no data.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/padded_text.hpp"
#include "results/result_file.hpp"
#include "support.hpp"

namespace alluvia::test {
namespace {

const std::string kExport = ALLUVIA_EXPORT_BIN;
const std::string kPlot = ALLUVIA_PLOT_BIN;

// Runs a command, its standard error with its output, and reports the largest
// resident memory of the process in kB on a last line "rss KB".
struct Measured {
    int exit_code = -1;
    std::string output;
    long rss_kb = -1;
};
Measured measured(const std::filesystem::path& dir, const std::string& command) {
    const RunResult r =
        run_in(dir, "/usr/bin/time -f 'rss %M' -o rss.txt timeout 60 " + command + " 2>&1");
    Measured m{r.exit_code, r.output, -1};
    std::istringstream in(read_text(dir / "rss.txt"));
    for (std::string word; in >> word;)
        if (word == "rss") in >> m.rss_kb;
    return m;
}

// The conditions group of a result file: im, jm, km, grid mode, iflag and one item,
// padded with zero bytes to `length`.
std::string header_only(std::int32_t im, std::int32_t jm, std::int32_t km, std::int32_t mode,
                        std::size_t length) {
    Bytes cond;
    cond.i32(im).i32(jm).i32(km).i32(mode).i32(0);
    Bytes items;
    items.i32(1);
    Bytes item;
    item.text("Depth").i32(1);
    Bytes file = Bytes::record(cond);
    file.append(Bytes::record(items)).append(Bytes::record(item));
    file.b.resize(std::max(file.b.size(), length), 0);
    return std::string(file.b.begin(), file.b.end());
}

// A 60-byte file announcing 2^30 × 2^30 nodes: the 24-byte-a-node grid record
// overflowed a signed 64-bit product and passed the size check, and a long
// profile then asked for 8.4 GB. Every export and picture now refuses the header.
TEST(UntrustedResultFile, HeaderOfAGridLargerThanARecordIsRefusedByEveryTool) {
    ScratchDir dir("huge-header");
    write_text(dir / "big.dat", header_only(1 << 30, 1 << 30, 2, 1, 60));
    ASSERT_EQ(read_bytes(dir / "big.dat").size(), 60u);
    for (const std::string& args :
         {kExport + " csv big.dat --profile", kExport + " csv big.dat --section 0",
          kExport + " csv big.dat --node 3,3", kExport + " netcdf big.dat -o big.nc",
          kExport + " vtk big.dat -o vtk", kPlot + " all big.dat", kPlot + " profile big.dat"}) {
        SCOPED_TRACE(args);
        const Measured m = measured(dir.path, args);
        EXPECT_EQ(m.exit_code, 1) << m.output;
        EXPECT_NE(m.output.find("node counts im = 1073741824, jm = 1073741824, km = 2 are not "
                                "those of a grid"),
                  std::string::npos)
            << m.output;
        EXPECT_LT(m.rss_kb, 400000) << m.output;
    }
}

// A header within the record limit (20 million nodes along the channel) that no
// output follows: nothing is sized from the header before an output is read.
TEST(UntrustedResultFile, LargeHeaderWithoutOutputsAllocatesNothing) {
    ScratchDir dir("large-header");
    write_text(dir / "large.dat", header_only(20000000, 2, 2, 1, 60));
    for (const std::string& args : {kExport + " csv large.dat --profile 0",
                                    kExport + " csv large.dat --section 7", kPlot + " all large.dat"}) {
        SCOPED_TRACE(args);
        const Measured m = measured(dir.path, args);
        EXPECT_EQ(m.exit_code, 1) << m.output;
        EXPECT_NE(m.output.find("large.dat: record 4 at byte"), std::string::npos) << m.output;
        EXPECT_LT(m.rss_kb, 400000) << m.output;
    }
}

// Input files that are not regular files: /dev/zero never ends (the hydrograph
// reader grew without bound on it), a FIFO blocks until someone writes to it.
struct SpecialInput {
    const char* name;
    const char* label;  // condition naming the file
    const char* file;   // "fifo" for a FIFO made in the case folder
    const char* message;
};
class SpecialInputFile : public ::testing::TestWithParam<SpecialInput> {};

TEST_P(SpecialInputFile, IsRefusedAtOnce) {
    const SpecialInput c = GetParam();
    ScratchDir dir("special-input");
    ASSERT_EQ(generate_case(dir.path, "flume --nx 8 --ny 3 --duration 20 --tuk 10").exit_code, 0);
    std::string file = c.file;
    if (file == "fifo") {
        file = "input.fifo";
        ASSERT_EQ(::mkfifo((dir / file).c_str(), 0644), 0);
    }
    set_condition_line(dir, c.label, std::string(c.label) + " file '" + file + "'");
    const Measured m = measured(dir.path, "'" + alluvia_bin() + "' case.cnd < /dev/null");
    EXPECT_EQ(m.exit_code, 1) << m.output;
    EXPECT_NE(m.output.find(std::string(c.message) + file + "\n"), std::string::npos) << m.output;
    EXPECT_NE(m.output.find("a device, FIFO or folder has no length to read to"), std::string::npos)
        << m.output;
    EXPECT_LT(m.rss_kb, 400000) << m.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpecialInputFile,
    ::testing::Values(
        SpecialInput{"HydrographDevZero", "qhfile", "/dev/zero",
                     " err: hydrograph file is not a regular file: "},
        SpecialInput{"HydrographFifo", "qhfile", "fifo", " err: hydrograph file is not a regular file: "},
        SpecialInput{"HydrographFolder", "qhfile", ".", " err: hydrograph file is not a regular file: "},
        SpecialInput{"GridDevZero", "gridfile", "/dev/zero", " err: grid file is not a regular file: "},
        SpecialInput{"GridFifo", "gridfile", "fifo", " err: grid file is not a regular file: "}),
    [](const auto& info) { return std::string(info.param.name); });

// A result file of a 3 x 2 grid whose one output holds NaN and ±infinity (what a
// diverged run writes): the CSV leaves those cells empty, the NetCDF file holds NaN.
TEST(UntrustedResultFile, NonFiniteValuesAreNoDataInTheExports) {
    ScratchDir dir("non-finite");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    {
        ResultFile rf;
        open_output(rf, pad_to((dir / "r.dat").string(), 300), 0);
        const std::vector<std::string> names = {pad_to("Water Depth", 100)};
        output_cond2d(rf, 3, 2, 0, 1, names, {1});
        const std::vector<double> x = {0, 1, 2, 0, 1, 2}, y = {0, 0, 0, 1, 1, 1};
        const std::vector<double> zb(6, 0.0), zs(6, 1.0);
        const std::vector<std::int32_t> codes(2, 0);
        output_grid2d(rf, 3, 2, x.data(), y.data(), zb.data(), zs.data(), 0, codes.data());
        output_time(rf, 10.0);
        const std::vector<double> depth = {0.5, nan, inf, -inf, 0.25, 1.0};
        output_scl2d(rf, names[0], 3, 2, depth.data());
        close_output(rf);
    }
    const RunResult csv = run_in(dir.path, "'" + kExport + "' csv r.dat --profile 0");
    EXPECT_EQ(csv.exit_code, 0) << csv.output;
    EXPECT_EQ(csv.output,
              "time [s],i,j,x [m],y [m],distance [m],Water Depth [m]\n"
              "10,0,0,0,0,0,0.5\n10,1,0,1,0,1,\n10,2,0,2,0,2,\n");
    const RunResult row1 = run_in(dir.path, "'" + kExport + "' csv r.dat --section 0");
    EXPECT_EQ(row1.output.substr(row1.output.find('\n') + 1), "10,0,0,0,0,0,0.5\n10,0,1,0,1,1,\n");

    const RunResult nc = run_in(dir.path, "'" + kExport + "' netcdf r.dat -o r.nc > /dev/null && "
                                          "ncdump -v depth r.nc | sed -n '/^ depth =/,/;/p'");
    EXPECT_EQ(nc.exit_code, 0) << nc.output;
    EXPECT_EQ(nc.output, " depth =\n  0.5, NaN, NaN,\n  NaN, 0.25, 1 ;\n");
}

}  // namespace
}  // namespace alluvia::test
