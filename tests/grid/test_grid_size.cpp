// Grids of any size through the real binary: a grid larger than 301 × 51 nodes
// runs to its end, and one too large for the memory is refused before anything of
// its size is allocated, naming its size and the memory it needs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "common/field.hpp"
#include "common/real.hpp"
#include "support.hpp"

namespace alluvia::test {

namespace {

RunResult solve(const ScratchDir& dir, const std::string& limits = "") {
    return run_in(dir.path, limits + "'" + alluvia_bin() + "' case.cnd 2> err.txt < /dev/null");
}

// A grid file of the header record only: im × jm nodes, nz = 2, no cell codes.
void write_grid_header(const ScratchDir& dir, std::int32_t im, std::int32_t jm) {
    std::string b;
    for (const std::int32_t v : {16, im, jm, 2, 0, 16})
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
    write_text(dir / "grid.dat", b);
}

// Largest resident size of the solver run on one thread on case.cnd in `dir`, KB;
// -1 when it does not end normally.
long peak_resident_kb(const ScratchDir& dir) {
    const std::string bin = alluvia_bin();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (chdir(dir.path.c_str()) != 0 || null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)
            _exit(127);
        execl(bin.c_str(), bin.c_str(), "--threads", "1", "case.cnd", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

}  // namespace

// What a run holds beyond the program grows with the cells by less than the bytes
// per cell the refusal counts, and the whole stays within its count: measured on two
// grids with every field in use (k-ε, bedload and suspended load, two outputs).
TEST(GridSize, PeakMemoryStaysWithinTheRefusalsCount) {
#ifdef ALLUVIA_SANITIZED_BUILD
    GTEST_SKIP() << "the sanitizers' shadow memory is resident too";
#endif
    if (sizeof(real) != 4) GTEST_SKIP() << "the 8-byte build holds its fields in twice the bytes";
    struct Grid {
        int nx, ny;
        long kb = 0;
    } grids[] = {{300, 50}, {1200, 100}};
    for (Grid& g : grids) {
        ScratchDir dir("grid-size-memory");
        ASSERT_EQ(generate_case(dir.path, "meander --nx " + std::to_string(g.nx) + " --ny " +
                                              std::to_string(g.ny) +
                                              " --j-snu 2 --j-qbqs 2 --dt 0.01 --duration 0.04 "
                                              "--tuk 0.02")
                      .exit_code,
                  0);
        g.kb = peak_resident_kb(dir);
        ASSERT_GT(g.kb, 0) << g.nx << " x " << g.ny;
    }
    const auto cells = [](const Grid& g) {
        return static_cast<double>(field_shape_for(g.nx, g.ny).values());
    };
    const double per_cell = 1024.0 * static_cast<double>(grids[1].kb - grids[0].kb) /
                            (cells(grids[1]) - cells(grids[0]));
    EXPECT_LT(per_cell, static_cast<double>(kBytesPerCell))
        << grids[0].kb << " KB, " << grids[1].kb << " KB";
    for (const Grid& g : grids)
        EXPECT_LT(1024.0 * static_cast<double>(g.kb),
                  static_cast<double>(grid_memory_bytes(g.nx, g.ny)))
            << g.nx << " x " << g.ny;
}

TEST(GridSize, MeanderBeyondTheOldCapRunsWithKEpsilonAndBedload) {
    ScratchDir dir("grid-size-big");
    ASSERT_EQ(generate_case(dir.path, "meander --nx 400 --ny 60 --bends 1 --j-snu 2 --j-qbqs 2 "
                                      "--duration 6 --tuk 3")
                  .exit_code,
              0);
    const RunResult r = solve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.output << read_text(dir / "err.txt");
    const ParsedResult res = parse_result(read_bytes(dir / "result.dat"));
    EXPECT_EQ(res.im, 401);
    EXPECT_EQ(res.jm, 61);
    ASSERT_FALSE(res.outputs.empty());
    for (const auto& [name, v] : res.outputs.back().fields) {
        ASSERT_EQ(v.size(), 401u * 61u) << name;
        for (const double x : v) ASSERT_TRUE(std::isfinite(x)) << name;
    }
}

TEST(GridSize, GridTooLargeForTheMemoryIsRefusedBeforeItsFieldsAreMade) {
    ScratchDir dir("grid-size-refused");
    ASSERT_EQ(generate_case(dir.path, "flume --nx 20 --ny 4").exit_code, 0);
    // 20,000 × 20,000 cells: (20,016 × 20,002 values) × 600 bytes + 40 MB = 229,128 MB.
    // Under a 300,000 KB address-space limit 1,000 × 450 cells, (1,008 × 452) × 600
    // + 40 MB = 301 MB, do not fit, while the refusal itself runs.
    struct Case {
        std::int32_t im, jm;
        const char* limits;
        std::string context;
    };
    for (const Case& c :
         {Case{20001, 20001, "", "(20001 x 20001 nodes need 229128 MB (600 bytes per cell"},
          Case{1001, 451, "ulimit -v 300000; ", "(1001 x 451 nodes need 301 MB (600 bytes per cell "
                                                "+ 40 MB), 293 MB usable)"}}) {
#ifdef ALLUVIA_SANITIZED_BUILD
        // The sanitizers' runtime reserves terabytes of address space: it cannot
        // start under an address-space limit.
        if (*c.limits != '\0') continue;
#endif
        write_grid_header(dir, c.im, c.jm);
        const RunResult r = solve(dir, c.limits);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.output.find(" err: the grid is too large for the memory of this machine.\n  " +
                                c.context),
                  std::string::npos)
            << r.output;
        EXPECT_FALSE(std::filesystem::exists(dir / "result.dat"));
    }
}

}  // namespace alluvia::test
