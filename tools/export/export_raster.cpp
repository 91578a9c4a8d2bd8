// GeoTIFF of one field of one output, through GDAL.
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "common/fatal.hpp"
#include "export/export.hpp"
#include "view/result_view.hpp"

namespace alluvia::xport {

namespace {

// Turns one field component of one output into a north-up GeoTIFF with a single band. Each grid
// cell is split into two triangles, and pixels whose centres lie inside one are interpolated into
// a buffer that starts out as no-data, so pixels outside the grid keep this value. The band
// declares the same value as its no-data marker. The field name and cell size are checked and the
// raster is computed in memory before GDAL creates the file, so a wrong request leaves the disk
// untouched.
constexpr float kNoData = -9999.0f;
// Limit on width times height. At 4 bytes per float, 1.0e8 pixels take 400 MB of memory.
constexpr double kMaxPixels = 1.0e8;

// Component c of the field named by its label or short name ("velocity_x").
bool pick(const ResultStep& s, const std::string& name, const ResultField*& f, int& c) {
    // On a match f points into s.fields, so s must stay alive and unchanged while f is used;
    // without one, f and c are not written. A field with several components matches only with its
    // suffix, so a bare velocity is not found.
    static const char* const axis[] = {"x", "y"};
    for (const ResultField& field : s.fields) {
        const std::string base = view::field_info(field.label).short_name;
        for (int k = 0; k < std::min(field.components, 2); ++k) {
            const bool whole = field.components == 1 && (name == field.label || name == base);
            if (whole || (field.components > 1 && name == base + "_" + axis[k])) {
                f = &field;
                c = k;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// Returns 1 when a raster was written, and 0 without creating a file when output_near finds no
// output.
std::size_t export_raster(ResultReader& r, const std::string& path, const RasterRequest& req) {
    const ResultHeader& h = r.header;
    ResultStep step;
    if (!view::output_near(r, req.time, step)) return 0;
    const ResultField* field = nullptr;
    int comp = 0;
    if (!pick(step, req.field, field, comp)) {
        // Collects short names that pick accepts, so a change to the naming there has to be made
        // here too.
        std::string names;
        for (const ResultField& f : step.fields) {
            const std::string b = view::field_info(f.label).short_name;
            names += (names.empty() ? "" : ", ") + (f.components == 1 ? b : b + "_x, " + b + "_y");
        }
        fatal("err: " + r.path + " has no field \"" + req.field + "\" (" + names + ")");
    }
    // Written as a negation so that NaN is refused as well.
    if (!(req.cell > 0)) fatal("err: --cell must be a positive size in metres");
    const ResultGrid& g = step_grid(h, step);
    const std::size_t nodes = layer_size(h);
    const double min_x = *std::min_element(g.x.begin(), g.x.begin() + nodes);
    const double max_x = *std::max_element(g.x.begin(), g.x.begin() + nodes);
    const double min_y = *std::min_element(g.y.begin(), g.y.begin() + nodes);
    const double max_y = *std::max_element(g.y.begin(), g.y.begin() + nodes);
    // The corner snaps outwards, west and north, to a multiple of the cell size, so rasters of
    // equal cell size share pixel edges. With cell = 10, x from 1234 to 1287 and y from 52 to 87
    // give x0 = 1230, y0 = 90, width ceil(5.7) = 6 and height ceil(3.8) = 4.
    const double x0 = std::floor(min_x / req.cell) * req.cell, y0 = std::ceil(max_y / req.cell) * req.cell;
    const double wd = std::ceil((max_x - x0) / req.cell), hd = std::ceil((y0 - min_y) / req.cell);
    // Compared as doubles, before the casts, because converting a double too large for int is
    // undefined.
    if (wd * hd > kMaxPixels)
        fatal("err: a raster of " + view::number(wd) + " x " + view::number(hd) + " pixels of " +
              view::number(req.cell) + " m is too large; use a larger --cell");
    // A grid with no extent in one direction that lies on a multiple of the cell size gives
    // ceil(0) = 0, and still gets one pixel.
    const int width = std::max(1, static_cast<int>(wd)), height = std::max(1, static_cast<int>(hd));
    std::vector<float> px(static_cast<std::size_t>(width) * height, kNoData);

    // Two triangles per cell; each pixel centre inside one takes the linear value.
    const double* v = view::values(h, *field, comp);
    // Takes the node indices of the three corners in either turning direction: den changes sign
    // with the direction, and so do the numerators.
    const auto fill = [&](std::size_t a, std::size_t b, std::size_t c) {
        // Pixel coordinates: column from the west edge, row from the north edge.
        const double ax = (g.x[a] - x0) / req.cell, ay = (y0 - g.y[a]) / req.cell;
        const double bx = (g.x[b] - x0) / req.cell, by = (y0 - g.y[b]) / req.cell;
        const double cx = (g.x[c] - x0) / req.cell, cy = (y0 - g.y[c]) / req.cell;
        // Twice the signed area in pixel units. Zero means that the corners lie on one line, with
        // no inside to fill and nothing to divide by.
        const double den = (by - cy) * (ax - cx) + (cx - bx) * (ay - cy);
        if (den == 0.0) return;
        // Only the bounding box of the triangle is searched, clipped to the raster. A corner on
        // the east edge can have ax = width, one column too far.
        const int c0 = std::max(0, static_cast<int>(std::floor(std::min({ax, bx, cx}))));
        const int c1 = std::min(width - 1, static_cast<int>(std::floor(std::max({ax, bx, cx}))));
        const int r0 = std::max(0, static_cast<int>(std::floor(std::min({ay, by, cy}))));
        const int r1 = std::min(height - 1, static_cast<int>(std::floor(std::max({ay, by, cy}))));
        for (int row = r0; row <= r1; ++row)
            for (int col = c0; col <= c1; ++col) {
                const double qx = col + 0.5, qy = row + 0.5;
                // Weights of the corners at the pixel centre, which add up to 1. For corners
                // (0,0), (4,0) and (0,4) and pixel (0,0), the centre is (0.5,0.5), den is 16 and
                // the weights are 0.75, 0.125 and 0.125.
                const double la = ((by - cy) * (qx - cx) + (cx - bx) * (qy - cy)) / den;
                const double lb = ((cy - ay) * (qx - cx) + (ax - cx) * (qy - cy)) / den;
                const double lc = 1.0 - la - lb;
                // A weight of exactly 0 passes, so a centre on the edge between two triangles
                // counts as inside.
                if (la < 0 || lb < 0 || lc < 0) continue;
                px[static_cast<std::size_t>(col) + static_cast<std::size_t>(row) * width] =
                    static_cast<float>(la * v[a] + lb * v[b] + lc * v[c]);
            }
    };
    for (int j = 0; j + 1 < h.jm; ++j)
        for (int i = 0; i + 1 < h.im; ++i) {
            const std::size_t p0 = view::node(h, i, j), p1 = view::node(h, i + 1, j);
            const std::size_t p2 = view::node(h, i + 1, j + 1), p3 = view::node(h, i, j + 1);
            // Both triangles use the diagonal from p0 to p2, so their values agree along it.
            fill(p0, p1, p2);
            fill(p0, p2, p3);
        }

    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (!driver) fatal("err: GDAL has no GeoTIFF driver");
    // The option list is allocated here and freed as soon as Create has returned.
    char** options = CSLSetNameValue(nullptr, "COMPRESS", "DEFLATE");
    std::unique_ptr<GDALDataset> ds(driver->Create(path.c_str(), width, height, 1, GDT_Float32, options));
    CSLDestroy(options);
    if (!ds) fatal("err: cannot create " + path);
    // West edge, pixel width, rotation, north edge, rotation, pixel height. The height is negative
    // because rows run southwards, which matches y0 - y in fill.
    double gt[6] = {x0, req.cell, 0.0, y0, 0.0, -req.cell};
    ds->SetGeoTransform(gt);
    if (!req.crs_wkt.empty()) {
        OGRSpatialReference srs;
        if (srs.importFromWkt(req.crs_wkt.c_str()) != OGRERR_NONE) fatal("err: the CRS of " + path + " is not WKT");
        ds->SetSpatialRef(&srs);
    }
    GDALRasterBand* band = ds->GetRasterBand(1);
    band->SetNoDataValue(kNoData);
    band->SetDescription(field->label.c_str());
    const std::string unit = view::field_info(field->label).unit;
    if (!unit.empty()) band->SetUnitType(unit.c_str());
    for (const auto& [name, text] : req.provenance) ds->SetMetadataItem(name.c_str(), text.c_str());
    ds->SetMetadataItem("TIME", view::number(step.time).c_str());
    ds->SetMetadataItem("FIELD", (field->components == 1 ? field->label
                                                          : field->label + (comp == 0 ? " x" : " y")).c_str());
    // The buffer holds rows from north to south without padding, which the two zero spacings tell
    // GDAL.
    if (band->RasterIO(GF_Write, 0, 0, width, height, px.data(), width, height, GDT_Float32, 0, 0, nullptr) != CE_None)
        fatal("err: writing " + path + " failed");
    // Destroying the dataset flushes and closes the file.
    ds.reset();
    return 1;
}

}  // namespace alluvia::xport
