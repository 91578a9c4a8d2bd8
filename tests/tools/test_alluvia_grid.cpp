// alluvia-grid end to end: a synthetic river in UTM written through GDAL becomes a
// grid whose bank nodes lie on the banks and whose beds are the DEM's, in the
// inputs' CRS, and a case that runs with bedload; surveyed trapezoidal sections
// are reproduced; bad inputs are refused naming the input.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "river_fixture.hpp"
#include "support.hpp"

namespace alluvia::test {

namespace {

using namespace river;

std::string grid_bin() { return std::string("'") + ALLUVIA_GRID_BIN + "'"; }

// The last console line of a run: its model time.
double last_time(const std::string& console) {
    // Stays -1 when no line qualifies, so the comparisons with 120 and 60 in the tests fail
    // instead of passing on empty output.
    double t = -1;
    std::istringstream in(console);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        double v;
        // A line counts only if it starts with a number and does not contain "Solver"; a later
        // match overwrites an earlier one, so the last one wins.
        if (w >> v && line.find("Solver") == std::string::npos) t = v;
    }
    return t;
}

}  // namespace

TEST(AlluviaGrid, BanksAndDemGiveAGridOnTheBanksWithTheDemBedThatRunsWithBedload) {
    ScratchDir dir("grid-banks");
    // The right bank in geographic coordinates: reprojected into the left's UTM.
    write_lines(dir / "left.gpkg", "GPKG", kUtm33, {bank(kWidth / 2)});
    write_lines(dir / "right.geojson", "GeoJSON", 4326, {reproject(bank(-kWidth / 2), 4326)});
    write_dem(dir / "dem.tif");
    // The options count cells, while the grid file holds nodes: 80 by 8 cells give the 81 by 9
    // nodes asserted below.
    const auto r = run_in(dir.path, grid_bin() + " banks --left left.gpkg --right right.geojson --dem dem.tif"
                                                 " --nx 80 --ny 8 --out run --case --discharge 20 --j-qbqs 1"
                                                 " --duration 120 --tuk 60 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("right.geojson (right bank) is reprojected"), std::string::npos) << r.output;

    const GridFileData g = input_coordinates((dir / "run/grid.dat").string(), 0.0);
    ASSERT_EQ(g.im, 81);
    ASSERT_EQ(g.jm, 9);
    const auto left = bank(kWidth / 2), right = bank(-kWidth / 2);
    double worst_bank = 0, worst_bed = 0;
    for (int i = 0; i < g.im; ++i) {
        // Nodes are stored with i running fastest, so node (i, j) is at i + j * im. Row j = 0 lies
        // on the right bank and the last row on the left: for i = 0 these are entries 0 and 8 * 81
        // = 648.
        const std::size_t r0 = static_cast<std::size_t>(i), r1 = static_cast<std::size_t>(i + (g.jm - 1) * g.im);
        worst_bank = std::max({worst_bank, distance_to(right, g.x[r0], g.y[r0]), distance_to(left, g.x[r1], g.y[r1])});
        for (int j = 0; j < g.jm; ++j) {
            const std::size_t k = static_cast<std::size_t>(i + j * g.im);
            // The bed is compared at the node's own coordinates, so the check holds wherever the
            // tool places its nodes along the channel. Keeping the maximum gives one result for
            // the 729 nodes.
            worst_bed = std::max(worst_bed, std::fabs(g.zb[k] - bed(g.x[k], g.y[k])));
        }
    }
    EXPECT_LT(worst_bank, 0.01);
    EXPECT_LT(worst_bed, 0.01);
    // The sections span the channel: the middles of the first and last lie at its
    // two ends, (x0, y0) and (x0 + 400 m, y0).
    for (const int i : {0, g.im - 1}) {
        const std::size_t a = static_cast<std::size_t>(i), b = static_cast<std::size_t>(i + (g.jm - 1) * g.im);
        EXPECT_NEAR((g.x[a] + g.x[b]) / 2, kX0 + (i == 0 ? 0.0 : kLength), 0.01) << i;
        EXPECT_NEAR((g.y[a] + g.y[b]) / 2, kY0, 0.01) << i;
    }
    for (int j = 0; j + 1 < g.jm; ++j)
        for (int i = 0; i + 1 < g.im; ++i) EXPECT_GT(twice_area(g, i, j), 0.0) << i << "," << j;
    // Every cell coded 3, the roughness of --manning.
    EXPECT_EQ(g.iflag, 1);
    EXPECT_EQ(std::count(g.cell_code.begin(), g.cell_code.end(), 3), 80 * 8);

    // The CRS beside the grid is the left bank's.
    OGRSpatialReference prj;
    ASSERT_EQ(prj.SetFromUserInput(read_text(dir / "run/grid.prj").c_str()), OGRERR_NONE);
    const OGRSpatialReference utm = crs(kUtm33);
    EXPECT_TRUE(prj.IsSame(&utm));

    const auto run = run_in(dir / "run", "'" + alluvia_bin() + "' case.cnd");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(last_time(run.output), 120.0) << run.output;
    const std::string cnd = read_text(dir / "run/case.cnd");
    // The newline in the searched text pins the whole value: without it, "1" would also match 10.
    EXPECT_NE(cnd.find("j_qbqs integerList 1\n"), std::string::npos);
}

TEST(AlluviaGrid, ADemInAnotherCrsIsSampledWhereTheNodesLieInIt) {
    ScratchDir dir("grid-dem-crs");
    write_lines(dir / "left.gpkg", "GPKG", kUtm33, {bank(kWidth / 2)});
    write_lines(dir / "right.gpkg", "GPKG", kUtm33, {bank(-kWidth / 2)});
    write_dem(dir / "dem.tif", {}, kX0 - 30.0, true);
    const auto r = run_in(dir.path, grid_bin() + " banks --left left.gpkg --right right.gpkg --dem dem.tif"
                                                 " --nx 40 --ny 4 --out g 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // This message shows that the tool saw a CRS different from the banks'; the bed check below
    // would otherwise say nothing about the conversion.
    EXPECT_NE(r.output.find("dem.tif (DEM) is in"), std::string::npos) << r.output;
    const GridFileData g = input_coordinates((dir / "g/grid.dat").string(), 0.0);
    for (std::size_t k = 0; k < g.zb.size(); ++k) EXPECT_NEAR(g.zb[k], bed(g.x[k], g.y[k]), 0.01) << k;
    EXPECT_GT(g.x[0], kX0 - 30.0);  // the grid keeps the banks' CRS
}

TEST(AlluviaGrid, ZonesGiveTheCodesOfTheCellsInside) {
    ScratchDir dir("grid-zones");
    write_lines(dir / "left.gpkg", "GPKG", kUtm33, {bank(kWidth / 2)});
    write_lines(dir / "right.gpkg", "GPKG", kUtm33, {bank(-kWidth / 2)});
    write_dem(dir / "dem.tif");
    {
        // A fixed-bed sill (code 2) across the channel between x0 + 200 and x0 + 220.
        OGRSpatialReference srs = crs(kUtm33);
        // The pointer owns the dataset, and the end of this block closes it, which writes the
        // GeoPackage out before the tool opens it. Zero width, height and bands make it a
        // vector-only dataset.
        std::unique_ptr<GDALDataset> ds(GetGDALDriverManager()->GetDriverByName("GPKG")->Create(
            (dir / "zones.gpkg").c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        OGRLayer* layer = ds->CreateLayer("zones", &srs, wkbPolygon, nullptr);
        OGRFieldDefn code("kind", OFTInteger);
        // The field has to exist before the feature is built from the layer definition, or
        // SetField would find no "kind"; the same name is passed to --field.
        layer->CreateField(&code);
        OGRLinearRing ring;
        // The fifth point repeats the first to close the ring. The zone reaches 60 m to both sides
        // of the axis, so that x alone decides below whether a cell is inside.
        for (const auto& [x, y] : std::vector<std::pair<double, double>>{{200, -60}, {220, -60}, {220, 60}, {200, 60}, {200, -60}})
            ring.addPoint(kX0 + x, kY0 + y);
        OGRPolygon poly;
        poly.addRing(&ring);
        OGRFeature f(layer->GetLayerDefn());
        f.SetField("kind", 2);
        f.SetGeometry(&poly);
        if (layer->CreateFeature(&f) != OGRERR_NONE) throw std::runtime_error("cannot write a feature");
    }
    const auto r = run_in(dir.path, grid_bin() + " banks --left left.gpkg --right right.gpkg --dem dem.tif"
                                                 " --nx 40 --ny 4 --codes zones.gpkg --field kind --out g 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const GridFileData g = input_coordinates((dir / "g/grid.dat").string(), 0.0);
    int fixed = 0;
    for (int j = 0; j + 1 < g.jm; ++j)
        for (int i = 0; i + 1 < g.im; ++i) {
            const auto at = [&](int a, int b) { return static_cast<std::size_t>(a + b * g.im); };
            // The cell's centre, taken as the mean of its four corners, decides its zone; y is not
            // needed because the zone spans the channel.
            const double cx = (g.x[at(i, j)] + g.x[at(i + 1, j)] + g.x[at(i + 1, j + 1)] + g.x[at(i, j + 1)]) / 4;
            // Cell rows are one shorter than node rows: with im = 41, cell (0, 1) is entry 40
            // while node (0, 1) is entry 41.
            const int code = g.cell_code[static_cast<std::size_t>(i + j * (g.im - 1))];
            EXPECT_EQ(code, cx > kX0 + 200 && cx < kX0 + 220 ? 2 : 3) << i << "," << j;
            fixed += code == 2;
        }
    // With no cell centre inside the zone, the loop would accept a grid of nothing but code 3, so
    // at least one sill cell must turn up.
    EXPECT_GT(fixed, 0);
}

TEST(AlluviaGrid, TenTrapezoidalSectionsAreReproducedAtTheirStationsAndRun) {
    ScratchDir dir("grid-sections");
    // Sections every 40 m along a gentle bend, across the normal: bank tops at
    // ±10 m (301 m + fall), toes at ±6 m, bed at 299.5 m + fall, falling 1 m per km.
    const auto trapezoid = [](double s, double fall) {
        // The bank rises 1.5 m over the 4 m from toe to top: at s = ±8 this gives 299.5 + 0.75 =
        // 300.25 m for a fall of 0. The fall is positive and subtracted, so the last section, with
        // 0.36, has its bed at 299.14 m.
        const double a = std::fabs(s);
        return 299.5 - fall + (a <= 6 ? 0.0 : 1.5 * (a - 6) / 4);
    };
    std::ofstream csv(dir / "sections.csv");
    csv << "id,x,y,z\n";
    struct Sec {
        Xy mid, normal;
        double fall;
    };
    std::vector<Sec> secs;
    for (int k = 0; k < 10; ++k) {
        Xy p, n;
        centre(40.0 * k, p, n);
        secs.push_back({p, n, 0.001 * 40.0 * k});
        const double offsets[] = {-10, -8, -6, 0, 6, 8, 10};
        for (int q = 0; q < 7; ++q) {
            const double s = k == 4 ? -offsets[q] : offsets[q];  // section S5 runs from the left bank
            // The default of 6 significant digits would round UTM coordinates to metres or tens of
            // metres, far beyond the 0.01 m tolerance of the checks.
            csv.precision(12);
            csv << "S" << k + 1 << "," << p.x + n.x * s << "," << p.y + n.y * s << "," << trapezoid(s, secs.back().fall) << "\n";
        }
    }
    // The stream lives until the end of the test, so it has to be closed here for the tool to read
    // the complete file.
    csv.close();
    // Ten sections leave nine gaps of 40 m, and 45 cells share out as five per gap, so a node line
    // can fall on each section. Ten cells across 20 m put the nodes 2 m apart.
    const auto r = run_in(dir.path, grid_bin() + " sections sections.csv --nx 45 --ny 10 --out run --case"
                                                 " --discharge 10 --duration 60 --tuk 30 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("sections.csv has no coordinate reference system"), std::string::npos) << r.output;
    const GridFileData g = input_coordinates((dir / "run/grid.dat").string(), 0.0);
    ASSERT_EQ(g.im, 46);
    ASSERT_EQ(g.jm, 11);
    for (const Sec& s : secs) {
        // The node line through the section's middle.
        int line = -1;
        for (int i = 0; i < g.im; ++i) {
            const std::size_t m = static_cast<std::size_t>(i + 5 * g.im);
            if (std::hypot(g.x[m] - s.mid.x, g.y[m] - s.mid.y) < 0.01) line = i;
        }
        // Stops the test here, as -1 would turn into a huge index in the cast below.
        ASSERT_GE(line, 0) << "no node line through a section";
        for (int j = 0; j < g.jm; ++j) {
            const std::size_t k = static_cast<std::size_t>(line + j * g.im);
            const double dx = g.x[k] - s.mid.x, dy = g.y[k] - s.mid.y;
            // The dot product with the normal is the signed offset towards the left bank; the
            // cross product in the next check is the distance off the section line. Both are in
            // metres only for a unit normal. For j = 3 the offset must be -4.
            const double across = dx * s.normal.x + dy * s.normal.y;
            EXPECT_NEAR(dx * s.normal.y - dy * s.normal.x, 0.0, 0.01);  // on the section line
            EXPECT_NEAR(across, -10.0 + 2.0 * j, 0.01);                  // from the right bank
            EXPECT_NEAR(g.zb[k], trapezoid(across, s.fall), 0.01);
        }
    }
    for (int j = 0; j + 1 < g.jm; ++j)
        for (int i = 0; i + 1 < g.im; ++i) EXPECT_GT(twice_area(g, i, j), 0.0) << i << "," << j;
    const auto run = run_in(dir / "run", "'" + alluvia_bin() + "' case.cnd");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(last_time(run.output), 60.0) << run.output;

    // The same sections as the bed of a grid between bank lines through their ends:
    // every node line has the trapezoid's shape across, the bed falls downstream.
    std::vector<Xy> left, right;
    for (const Sec& sec : secs) {
        left.push_back({sec.mid.x + sec.normal.x * 10, sec.mid.y + sec.normal.y * 10});
        right.push_back({sec.mid.x - sec.normal.x * 10, sec.mid.y - sec.normal.y * 10});
    }
    write_lines(dir / "left.gpkg", "GPKG", kUtm33, {left});
    write_lines(dir / "right.gpkg", "GPKG", kUtm33, {right});
    // Over the 360 m between the end sections, 36 cells are about 10 m long each, so most node
    // lines lie between sections and their bed has to be interpolated.
    const auto b = run_in(dir.path, grid_bin() + " banks --left left.gpkg --right right.gpkg --sections sections.csv"
                                                 " --nx 36 --ny 10 --out banks 2>&1");
    ASSERT_EQ(b.exit_code, 0) << b.output;
    const GridFileData gb = input_coordinates((dir / "banks/grid.dat").string(), 0.0);
    const double shape[11] = {1.5, 0.75, 0, 0, 0, 0, 0, 0, 0, 0.75, 1.5};  // at -10, -8, ..., 10 m
    for (int i = 0; i < gb.im; ++i) {
        const auto z = [&](int j) { return gb.zb[static_cast<std::size_t>(i + j * gb.im)]; };
        // Subtracting the middle of the same node line removes the fall, so one shape serves for
        // each i.
        for (int j = 0; j < gb.jm; ++j) EXPECT_NEAR(z(j) - z(5), shape[j], 0.01) << i << "," << j;
        if (i > 0) EXPECT_LT(z(5), gb.zb[static_cast<std::size_t>(i - 1 + 5 * gb.im)]) << i;
    }
    EXPECT_NEAR(gb.zb[static_cast<std::size_t>(5 * gb.im)], 299.5, 0.01);
    EXPECT_NEAR(gb.zb[static_cast<std::size_t>(gb.im - 1 + 5 * gb.im)], 299.5 - 0.36, 0.01);
}

TEST(AlluviaGrid, InputsThatCannotMakeAGridAreRefusedNamingThem) {
    ScratchDir dir("grid-refusals");
    write_lines(dir / "left.gpkg", "GPKG", kUtm33, {bank(kWidth / 2)});
    write_lines(dir / "right.gpkg", "GPKG", kUtm33, {bank(-kWidth / 2)});
    // A right bank that swings across the left one half-way down.
    auto crossing = bank(-kWidth / 2);
    for (std::size_t q = 95; q <= 105; ++q) crossing[q].y += 30.0;
    write_lines(dir / "crossing.gpkg", "GPKG", kUtm33, {crossing});
    write_dem(dir / "dem.tif");
    // The predicate marks a disc of 6 m radius, centred 50 m along x and 20 m along y from the
    // channel start, as having no data.
    write_dem(dir / "holed.tif", [](double x, double y) { return std::hypot(x - kX0 - 50, y - kY0 - 20) < 6; });
    // This DEM starts 50 m into the channel, so the first node line, i = 0, is already outside;
    // hence "node (0, " in the expected message.
    write_dem(dir / "short.tif", {}, kX0 + 50.0);
    // Writes three points per section, in the order given. Ids start at S0 here, so {0, 1, 3, 2,
    // 4} is refused at S1, S3, S2. The stream closes when the lambda returns, which completes the
    // file.
    const auto sections = [&](const char* name, const std::vector<int>& order) {
        std::ofstream csv(dir / name);
        for (const int k : order)
            for (const double s : {-10.0, 0.0, 10.0}) {
                Xy p, n;
                centre(40.0 * k, p, n);
                csv.precision(12);
                csv << "S" << k << "," << p.x + n.x * s << "," << p.y + n.y * s << ",300\n";
            }
    };
    sections("unordered.csv", {0, 1, 3, 2, 4});
    sections("single.csv", {0});
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"banks --left left.gpkg --right crossing.gpkg --dem dem.tif",
         "err: the banks cross: the left bank left.gpkg (feature 1) meets the right bank crossing.gpkg (feature 1) at"},
        {"banks --left left.gpkg --right right.gpkg --dem holed.tif", "err: the DEM holed.tif has no data under node ("},
        {"banks --left left.gpkg --right right.gpkg --dem short.tif",
         "err: the DEM short.tif does not cover the channel: node (0, "},
        {"sections unordered.csv", "err: unordered.csv: sections out of order: from section S1 to S3 to S2"},
        {"sections single.csv", "err: single.csv holds 1 cross-section(s); a grid needs at least 2"},
        {"banks --left right.gpkg --right left.gpkg --dem dem.tif",
         "err: the left bank right.gpkg (feature 1) does not lie to the left of the channel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = run_in(dir.path, grid_bin() + " " + c.args + " --nx 40 --ny 4 --out out 2>&1");
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find("alluvia-grid: " + std::string(c.message)), std::string::npos) << r.output;
        // The cases share one output directory, so a grid written by one of them would fail the
        // later ones too.
        EXPECT_FALSE(std::filesystem::exists(dir / "out/grid.dat"));
    }
}

}  // namespace alluvia::test
