// alluvia-export gis, raster and the NetCDF grid mapping on a run of a synthetic
// river in UTM: read back with GDAL's own readers (the C++ API, ogrinfo, gdalinfo).
#include <gtest/gtest.h>

#include <cmath>

#include "results/result_reader.hpp"
#include "river_fixture.hpp"
#include "support.hpp"

namespace alluvia::test {

namespace {

using namespace river;

// Already quoted for the shell, so callers append their arguments directly.
std::string export_bin() { return std::string("'") + ALLUVIA_EXPORT_BIN + "'"; }

// One run shared by the tests: 2 outputs of a fixed grid, 80 x 8 cells.
class ExportGis : public ::testing::Test {
protected:
    // Runs once before the first test of the suite: bank lines and terrain model, then the grid
    // with its case, then the solver. Each step reads what the one before wrote. The tests only
    // read run/ and write exports under names of their own, so their order does not matter.
    static void SetUpTestSuite() {
        dir_ = new ScratchDir("export-gis");
        // The left bank is the positive offset from the centre line, the right bank the negative
        // one. The bank line test builds its reference lines with the same signs.
        write_lines(*dir_ / "left.gpkg", "GPKG", kUtm33, {bank(kWidth / 2)});
        write_lines(*dir_ / "right.gpkg", "GPKG", kUtm33, {bank(-kWidth / 2)});
        write_dem(*dir_ / "dem.tif");
        const auto g = run_in(dir_->path, std::string("'") + ALLUVIA_GRID_BIN +
                                              "' banks --left left.gpkg --right right.gpkg --dem dem.tif --nx 80"
                                              " --ny 8 --out run --case --discharge 20 --duration 120 --tuk 60");
        ASSERT_EQ(g.exit_code, 0) << g.output;
        // Runs inside run/, where the grid tool put case.cnd, so result.dat is written there too.
        const auto r = run_in(*dir_ / "run", "'" + alluvia_bin() + "' case.cnd");
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }
    static void TearDownTestSuite() { delete dir_; }
    static ScratchDir* dir_;
};
ScratchDir* ExportGis::dir_ = nullptr;

bool is_utm33(const OGRSpatialReference* s) {
    // The null test comes first, so a layer without a reference system gives false instead of a
    // crash. IsSame compares the definitions, not the pointers.
    const OGRSpatialReference utm = crs(kUtm33);
    return s && s->IsSame(&utm);
}

}  // namespace

TEST_F(ExportGis, GeoPackageHoldsTheBankLinesOnTheInputBanksAndTheCellsWithTheirFields) {
    const auto r = run_in(dir_->path, export_bin() + " gis run/result.dat --out river.gpkg 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    gdal_ready();
    // The layers fetched below belong to the dataset, so their pointers are valid only as long as
    // ds lives.
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open((*dir_ / "river.gpkg").c_str(), GDAL_OF_VECTOR));
    ASSERT_TRUE(ds);
    OGRLayer* banks = ds->GetLayerByName("bank_lines");
    ASSERT_TRUE(banks);
    EXPECT_TRUE(is_utm33(banks->GetSpatialRef()));
    EXPECT_EQ(banks->GetFeatureCount(), 4);  // two outputs, two banks
    const auto left = bank(kWidth / 2), right = bank(-kWidth / 2);
    int first = 0;
    for (auto& f : *banks) {
        // Both outputs are in the layer; the geometry is checked for the first one, and the count
        // after the loop confirms that both its banks were seen.
        if (f->GetFieldAsInteger("output") != 1) continue;
        ++first;
        EXPECT_EQ(f->GetFieldAsDouble("time"), 60.0);
        const bool is_left = std::string(f->GetFieldAsString("bank")) == "left";
        const OGRLineString* line = f->GetGeometryRef()->toLineString();
        // 80 cells along the river have 81 nodes.
        ASSERT_EQ(line->getNumPoints(), 81);
        for (int k = 0; k < line->getNumPoints(); ++k)
            EXPECT_LT(distance_to(is_left ? left : right, line->getX(k), line->getY(k)), 0.01) << k;
    }
    EXPECT_EQ(first, 2);
    for (const char* name : {"channel_outline", "centreline"}) {
        OGRLayer* l = ds->GetLayerByName(name);
        ASSERT_TRUE(l) << name;
        EXPECT_EQ(l->GetFeatureCount(), 2) << name;
        EXPECT_TRUE(is_utm33(l->GetSpatialRef())) << name;
    }
    // The cells of the last output tile the outline and carry the node fields.
    OGRLayer* cells = ds->GetLayerByName("cells");
    ASSERT_TRUE(cells);
    // Cells are written for one output, the last; two outputs would give 1280 features and not
    // 640.
    EXPECT_EQ(cells->GetFeatureCount(), 80 * 8);
    double area = 0;
    for (auto& f : *cells) {
        EXPECT_EQ(f->GetFieldAsDouble("time"), 120.0);
        EXPECT_GT(f->GetFieldAsDouble("area"), 0.0);
        EXPECT_GT(f->GetFieldAsDouble("depth"), 0.0);
        // Point 0 of the ring is a single corner, while the bed attribute is a mean over the cell.
        // The tolerance of 0.1 covers the difference between the two.
        const double cx = f->GetGeometryRef()->toPolygon()->getExteriorRing()->getX(0);
        const double cy = f->GetGeometryRef()->toPolygon()->getExteriorRing()->getY(0);
        EXPECT_NEAR(f->GetFieldAsDouble("bed"), bed(cx, cy), 0.1);  // mean of its corners
        area += f->GetFieldAsDouble("area");
    }
    OGRLayer* outline = ds->GetLayerByName("channel_outline");
    std::unique_ptr<OGRFeature> o(outline->GetNextFeature());
    // Gaps between cells would make the sum too small and overlaps too large. The grid is fixed,
    // so the outline of either output serves for the comparison.
    EXPECT_NEAR(area, o->GetGeometryRef()->toPolygon()->get_Area(), 1e-6 * area);
    // ogrinfo names the CRS.
    const auto info = run_in(dir_->path, "ogrinfo -so river.gpkg bank_lines");
    EXPECT_NE(info.output.find("UTM zone 33N"), std::string::npos) << info.output;
}

TEST_F(ExportGis, GeoTiffOfTheBedIsGeoreferencedWithNoDataOutsideTheChannel) {
    const auto r = run_in(dir_->path, export_bin() + " raster run/result.dat --field bed --cell 2 --out bed.tif 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open((*dir_ / "bed.tif").c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(ds);
    EXPECT_TRUE(is_utm33(ds->GetSpatialRef()));
    // GDAL's affine transform: gt[0] and gt[3] are the north-west corner, gt[1] the pixel width
    // and gt[5] the pixel height, negative because rows run south.
    double gt[6];
    ASSERT_EQ(ds->GetGeoTransform(gt), CE_None);
    EXPECT_EQ(gt[1], 2.0);
    EXPECT_EQ(gt[5], -2.0);
    // The corner must lie on a multiple of the cell size, here an even number of metres.
    EXPECT_EQ(std::fmod(gt[0], 2.0), 0.0);
    EXPECT_EQ(std::fmod(gt[3], 2.0), 0.0);
    int has = 0;
    const double nodata = ds->GetRasterBand(1)->GetNoDataValue(&has);
    // A band without a no-data value leaves has at 0, and the number returned would then mean
    // nothing.
    ASSERT_TRUE(has);
    const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
    std::vector<double> v(static_cast<std::size_t>(w) * h);
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, v.data(), w, h, GDT_Float64, 0, 0, nullptr), CE_None);
    int data = 0;
    double worst = 0;
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            const double z = v[static_cast<std::size_t>(col) + static_cast<std::size_t>(row) * w];
            if (z == nodata) continue;
            ++data;
            // The raster is compared with the bed at the pixel's centre: row 0, column 0 stands
            // for the point 1 m east and 1 m south of the corner.
            worst = std::max(worst, std::fabs(z - bed(gt[0] + (col + 0.5) * 2, gt[3] - (row + 0.5) * 2)));
        }
    EXPECT_LT(worst, 0.01);
    EXPECT_EQ(v[0], nodata);  // the north-west corner lies outside the channel
    // Pixels of 4 m² cover the channel, about 20 m × 420 m along the meander.
    std::unique_ptr<GDALDataset> gpkg;
    const GridFileData g = input_coordinates((*dir_ / "run/grid.dat").string(), 0.0);
    double area = 0;
    for (int j = 0; j + 1 < g.jm; ++j)
        for (int i = 0; i + 1 < g.im; ++i) area += twice_area(g, i, j) / 2;
    // A pixel at the bank counts whole or not at all, so the pixel area matches the sum of the
    // grid's cell areas only roughly; 5 % leaves room for that.
    EXPECT_NEAR(data * 4.0, area, 0.05 * area);
    const auto info = run_in(dir_->path, "gdalinfo bed.tif");
    EXPECT_NE(info.output.find("UTM zone 33N"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("NoData Value=-9999"), std::string::npos) << info.output;
}

TEST_F(ExportGis, NetcdfCarriesTheCrsAsAGridMappingThatGdalReads) {
    const auto r = run_in(dir_->path, export_bin() + " netcdf run/result.dat -o river.nc 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // The form NETCDF:file:variable makes GDAL open a single variable of the file as a raster.
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(("NETCDF:" + (*dir_ / "river.nc").string() + ":depth").c_str(),
                                                      GDAL_OF_RASTER));
    ASSERT_TRUE(ds);
    EXPECT_TRUE(is_utm33(ds->GetSpatialRef()));
    const char* mapping = ds->GetMetadataItem("crs#grid_mapping_name");
    // GetMetadataItem returns null for a missing key, so the pointer is checked before it is used
    // as a string.
    ASSERT_TRUE(mapping);
    EXPECT_STREQ(mapping, "transverse_mercator");
    EXPECT_STREQ(ds->GetMetadataItem("depth#grid_mapping"), "crs");
    const char* meridian = ds->GetMetadataItem("crs#longitude_of_central_meridian");
    ASSERT_TRUE(meridian);
    // The central meridian of UTM zone 33 is 33 * 6 - 183 = 15 degrees east.
    EXPECT_EQ(std::stod(meridian), 15.0);
}

// The generated case gets its reference system from --crs; EPSG:32633 is UTM zone 33N, the one
// is_utm33 tests for. 300 s with an output every 100 s gives three outputs, hence six bank lines.
TEST(ExportGisMovingBanks, BankLinesFollowTheBanksOfEveryOutput) {
    ScratchDir dir("export-gis-moving");
    ASSERT_EQ(generate_case(dir.path, "meander --j-bank 1 --j-qbqs 1 --duration 300 --tuk 100").exit_code, 0);
    ASSERT_EQ(run_in(dir.path, "'" + alluvia_bin() + "' case.cnd").exit_code, 0);
    const auto r = run_in(dir.path, export_bin() + " gis result.dat --out m.gpkg --crs EPSG:32633 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ResultReader rr;
    open_result(rr, (dir / "result.dat").string());
    std::vector<ResultStep> steps;
    ASSERT_EQ(read_all_outputs(rr, steps), "");
    ASSERT_EQ(steps.size(), 3u);
    gdal_ready();
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open((dir / "m.gpkg").c_str(), GDAL_OF_VECTOR));
    ASSERT_TRUE(ds);
    OGRLayer* banks = ds->GetLayerByName("bank_lines");
    ASSERT_EQ(banks->GetFeatureCount(), 6);
    EXPECT_TRUE(is_utm33(banks->GetSpatialRef()));
    bool moved = false;
    for (auto& f : *banks) {
        const int out = f->GetFieldAsInteger("output");
        // The attribute counts from 1. It is checked here because it becomes an index into steps.
        ASSERT_TRUE(out >= 1 && out <= 3);
        const ResultStep& s = steps[static_cast<std::size_t>(out - 1)];
        EXPECT_EQ(f->GetFieldAsDouble("time"), s.time);
        // The left bank is the last node row, jm - 1, and the right bank is row 0.
        const int j = std::string(f->GetFieldAsString("bank")) == "left" ? rr.header.jm - 1 : 0;
        const OGRLineString* line = f->GetGeometryRef()->toLineString();
        ASSERT_EQ(line->getNumPoints(), rr.header.im);
        for (int i = 0; i < rr.header.im; ++i) {
            const std::size_t k = static_cast<std::size_t>(i + j * rr.header.im);
            // Compared exactly: --crs labels the coordinates and must not transform them.
            EXPECT_EQ(line->getX(i), s.grid.x[k]);
            EXPECT_EQ(line->getY(i), s.grid.y[k]);
            moved = moved || s.grid.x[k] != steps[0].grid.x[k] || s.grid.y[k] != steps[0].grid.y[k];
        }
    }
    // If the banks stood still, an export that repeated the first output's lines would pass the
    // comparisons above.
    EXPECT_TRUE(moved) << "the banks of this case move";
}

}  // namespace alluvia::test
