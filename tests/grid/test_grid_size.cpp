// Grids of any size through the real binary: a grid larger than 301 × 51 nodes
// runs to its end, and one too large for the memory is refused before anything of
// its size is allocated, naming its size and the memory it needs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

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

}  // namespace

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
