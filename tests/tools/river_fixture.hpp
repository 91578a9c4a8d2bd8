// A synthetic surveyed river for the tests of the GIS tools, written through GDAL:
// a meandering channel 20 m wide in UTM zone 33N near x = 500 km, y = 5000 km,
// its banks as line layers and its bed, 300 m above sea level, as a DEM.
#pragma once

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "grid/grid_file.hpp"

namespace alluvia::test::river {

constexpr double kX0 = 500000.0, kY0 = 5000000.0;  // m, UTM 33N
constexpr double kLength = 400.0, kAmplitude = 20.0, kWavelength = 200.0, kWidth = 20.0;
constexpr int kUtm33 = 32633;

struct Xy {
    double x, y;
};

// Centreline point and its unit normal to the left at valley distance t.
inline void centre(double t, Xy& p, Xy& n) {
    const double k = 2 * std::numbers::pi / kWavelength;
    p = {kX0 + t, kY0 + kAmplitude * std::sin(k * t)};
    const double dx = 1.0, dy = kAmplitude * k * std::cos(k * t), len = std::hypot(dx, dy);
    n = {-dy / len, dx / len};
}

// A bank: offset > 0 the left bank, < 0 the right one; 201 points, downstream.
inline std::vector<Xy> bank(double offset) {
    std::vector<Xy> pts;
    for (int q = 0; q <= 200; ++q) {
        Xy p, n;
        centre(kLength * q / 200, p, n);
        pts.push_back({p.x + n.x * offset, p.y + n.y * offset});
    }
    return pts;
}

// The DEM's bed: falling 1 m per km eastward, tilted across, with a twist; a
// bilinear function of x and y, which bilinear sampling reproduces exactly.
inline double bed(double x, double y) {
    const double u = x - kX0, v = y - kY0;
    return 300.4 - 0.001 * u + 0.002 * v + 2.0e-6 * u * v;
}

inline void gdal_ready() {
    static const bool once = [] {
        GDALAllRegister();
        return true;
    }();
    (void)once;
}

inline OGRSpatialReference crs(int epsg) {
    OGRSpatialReference s;
    s.importFromEPSG(epsg);
    s.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return s;
}

// A vector file of one line feature per polyline (driver "GPKG", "GeoJSON", ...).
inline void write_lines(const std::filesystem::path& file, const char* driver, int epsg,
                        const std::vector<std::vector<Xy>>& lines) {
    gdal_ready();
    OGRSpatialReference srs = crs(epsg);
    std::unique_ptr<GDALDataset> ds(
        GetGDALDriverManager()->GetDriverByName(driver)->Create(file.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    OGRLayer* layer = ds->CreateLayer("line", epsg ? &srs : nullptr, wkbLineString, nullptr);
    for (const auto& pts : lines) {
        OGRLineString ls;
        for (const Xy& p : pts) ls.addPoint(p.x, p.y);
        OGRFeature f(layer->GetLayerDefn());
        f.SetGeometry(&ls);
        if (layer->CreateFeature(&f) != OGRERR_NONE) throw std::runtime_error("cannot write a feature");
    }
}

// Points from UTM 33N into another CRS.
inline std::vector<Xy> reproject(std::vector<Xy> pts, int epsg) {
    OGRSpatialReference from = crs(kUtm33), to = crs(epsg);
    std::unique_ptr<OGRCoordinateTransformation> t(OGRCreateCoordinateTransformation(&from, &to));
    for (Xy& p : pts) t->Transform(1, &p.x, &p.y);
    return pts;
}

// A 1 m DEM (8-byte reals) of `bed` around the channel; `hole` marks pixels
// (by their centre) that get the no-data value. With `shifted` the DEM is in UTM
// 33N without its false easting: x 500 km lower.
inline void write_dem(const std::filesystem::path& file,
                      const std::function<bool(double, double)>& hole = {}, double west = kX0 - 30.0,
                      bool shifted = false) {
    gdal_ready();
    const double cell = 1.0, north = kY0 + kAmplitude + 40.0, south = kY0 - kAmplitude - 40.0;
    const int w = static_cast<int>((kX0 + kLength + 30.0 - west) / cell), h = static_cast<int>((north - south) / cell);
    std::unique_ptr<GDALDataset> ds(
        GetGDALDriverManager()->GetDriverByName("GTiff")->Create(file.c_str(), w, h, 1, GDT_Float64, nullptr));
    const double false_easting = shifted ? kX0 : 0.0;
    double gt[6] = {west - false_easting, cell, 0.0, north, 0.0, -cell};
    ds->SetGeoTransform(gt);
    OGRSpatialReference srs = crs(kUtm33);
    if (shifted) srs.importFromProj4("+proj=tmerc +lat_0=0 +lon_0=15 +k=0.9996 +x_0=0 +y_0=0 +datum=WGS84 +units=m");
    ds->SetSpatialRef(&srs);
    std::vector<double> z(static_cast<std::size_t>(w) * h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const double x = west + (c + 0.5) * cell, y = north - (r + 0.5) * cell;
            z[static_cast<std::size_t>(c) + static_cast<std::size_t>(r) * w] = hole && hole(x, y) ? -9999.0 : bed(x, y);
        }
    ds->GetRasterBand(1)->SetNoDataValue(-9999.0);
    if (ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, w, h, z.data(), w, h, GDT_Float64, 0, 0, nullptr) != CE_None)
        throw std::runtime_error("cannot write the DEM");
}

// Distance from p to a polyline.
inline double distance_to(const std::vector<Xy>& line, double px, double py) {
    double best = 1e300;
    for (std::size_t k = 0; k + 1 < line.size(); ++k) {
        const double ex = line[k + 1].x - line[k].x, ey = line[k + 1].y - line[k].y;
        const double f = std::clamp(((px - line[k].x) * ex + (py - line[k].y) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
        best = std::min(best, std::hypot(px - line[k].x - f * ex, py - line[k].y - f * ey));
    }
    return best;
}

// Twice the signed area of the quadrilateral (counter-clockwise positive).
inline double twice_area(const GridFileData& g, int i, int j) {
    const auto at = [&](int a, int b) { return static_cast<std::size_t>(a) + static_cast<std::size_t>(b) * g.im; };
    const std::size_t c[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
    double s = 0.0;
    for (int k = 0; k < 4; ++k) {
        const std::size_t a = c[k], b = c[(k + 1) % 4];
        s += (g.x[a] - g.x[c[0]]) * (g.y[b] - g.y[c[0]]) - (g.x[b] - g.x[c[0]]) * (g.y[a] - g.y[c[0]]);
    }
    return s;
}

}  // namespace alluvia::test::river
