/*
 * Reads line layers, point tables, rasters and polygon layers into plain vectors whose coordinates
 * share one reference system. Each reader passes its CRS to into_frame, which either fixes the
 * shared Frame or returns the transformation to apply, so the order in which inputs are read
 * decides the CRS of the result. The DEM is the exception: open_dem prepares the opposite
 * transformation and sample_dem carries the points to the raster. Input that cannot be used ends
 * the run through fatal, while doubtful input only warns.
 */
#include "grid/survey.hpp"

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "common/fatal.hpp"
#include "conditions/free_format_items.hpp"

namespace alluvia::survey {

namespace {

// The static local runs its initialiser on the first call only, so each reader can call this
// before opening a dataset. The quiet handler silences GDAL itself, so a GDAL result left
// unchecked fails without a message.
void register_gdal() {
    static const bool done = [] {
        GDALAllRegister();
        CPLSetErrorHandler(CPLQuietErrorHandler);  // failures are reported by the callers
        return true;
    }();
    (void)done;
}

std::string crs_name(const OGRSpatialReference& s) {
    const char* auth = s.GetAuthorityName(nullptr);
    const char* code = s.GetAuthorityCode(nullptr);
    std::string name = s.GetName() ? s.GetName() : "unnamed CRS";
    if (auth && code) name += std::string(" (") + auth + ":" + code + ")";
    return name;
}

// Transformation of an input's coordinates into the frame; null when none is
// needed. The first input with a CRS sets the frame.
std::unique_ptr<OGRCoordinateTransformation> into_frame(Frame& frame, const OGRSpatialReference* its,
                                                        const std::string& input) {
    // Without a CRS the points pass unchanged and the frame stays as it is, so a later input may
    // still set it; points read before that are not revisited.
    if (!its) {
        warn(input + " has no coordinate reference system; its coordinates are taken as " +
             (frame.srs ? "those of " + frame.source : std::string("they stand")));
        return nullptr;
    }
    if (!frame.srs) {
        // The frame takes its own copy, since the CRS passed in belongs to a dataset or a local of
        // the caller and goes when that does.
        frame.srs = std::make_unique<OGRSpatialReference>(*its);
        // Traditional order keeps x as easting or longitude and y as northing or latitude.
        // EPSG:4326, for one, defines latitude first, and without this setting on both sides a
        // transformation would swap the two.
        frame.srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        frame.source = input;
        return nullptr;
    }
    if (frame.srs->IsSame(its)) return nullptr;
    OGRSpatialReference from(*its);
    from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> t(OGRCreateCoordinateTransformation(&from, frame.srs.get()));
    if (!t)
        fatal("err: " + input + " is in " + crs_name(from) + ", which cannot be transformed into " +
              crs_name(*frame.srs) + " of " + frame.source);
    warn(input + " is reprojected from " + crs_name(from) + " to " + crs_name(*frame.srs) + " of " +
         frame.source);
    return t;
}

void transform(OGRCoordinateTransformation* t, std::vector<Xy>& pts, const std::string& what) {
    if (!t) return;
    for (Xy& p : pts)
        if (!t->Transform(1, &p.x, &p.y))
            fatal("err: " + what + ": a point cannot be reprojected");
}

bool is_csv(const std::string& path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    // tolower is undefined for negative values, which a plain char may hold for bytes above 127,
    // hence the cast.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "csv" || ext == "txt";
}

// CRS of a CSV file: a .prj of the same name beside it, else none.
std::unique_ptr<OGRSpatialReference> csv_crs(const std::string& path) {
    // The last extension is replaced: left.csv looks for left.prj. A missing file gives null,
    // which leads to the warning of into_frame; one that is there but holds no readable CRS ends
    // the run.
    const auto dot = path.rfind('.');
    const std::string prj = path.substr(0, dot) + ".prj";
    std::ifstream in(prj);
    if (!in) return nullptr;
    std::stringstream text;
    text << in.rdbuf();
    auto s = std::make_unique<OGRSpatialReference>();
    if (s->SetFromUserInput(text.str().c_str()) != OGRERR_NONE)
        fatal("err: " + prj + " holds no coordinate reference system GDAL reads");
    s->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return s;
}

// Accepts the text only when strtod uses up all of it and the result is finite: "1.5e3" gives
// 1500, while "12m", an empty item, "nan" and "1e999" are refused. v is overwritten even on
// refusal, so the result must be tested first.
bool number(const std::string& text, double& v) {
    char* end = nullptr;
    v = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && std::isfinite(v);
}

// Rows of numbers-or-words of a CSV file, with their row numbers (from 1).
struct Row {
    int number = 0;
    std::vector<std::string> items;
};
std::vector<Row> csv_rows(const std::string& path) {
    std::ifstream in(path);
    if (!in) fatal("err: cannot open " + path);
    std::vector<Row> rows;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto items = split_free_format_line(line);
        if (items.empty()) continue;
        Row r{n, {}};
        for (const auto& it : items) r.items.push_back(it.text);
        rows.push_back(std::move(r));
    }
    return rows;
}

Line read_csv_line(const std::string& path, const char* role, Frame& frame) {
    Line l{path, "", {}};
    // Until a point is stored, first doubles as a flag: 0 means no row seen yet, -1 that a header
    // was passed over. Hence only the first non-blank row may fail to parse. With a header in row
    // 1 and points in rows 2 to 40, the feature becomes "rows 2..40".
    int first = 0, last = 0;
    for (const Row& r : csv_rows(path)) {
        double x = 0, y = 0;
        if (r.items.size() < 2 || !number(r.items[0], x) || !number(r.items[1], y)) {
            if (l.pts.empty() && first == 0) {
                first = -1;  // a header row
                continue;
            }
            fatal("err: " + path + " (" + role + "), row " + std::to_string(r.number) +
                  ": needs two numbers x, y");
        }
        if (l.pts.empty()) first = r.number;
        last = r.number;
        l.pts.push_back({x, y});
    }
    l.feature = "rows " + std::to_string(first) + ".." + std::to_string(last);
    const auto srs = csv_crs(path);
    const auto t = into_frame(frame, srs.get(), path + " (" + role + ")");
    transform(t.get(), l.pts, path);
    return l;
}

void line_points(const OGRLineString& ls, std::vector<Xy>& out) {
    for (int k = 0; k < ls.getNumPoints(); ++k) out.push_back({ls.getX(k), ls.getY(k)});
}

}  // namespace

void warn(const std::string& text) { std::fprintf(stderr, "alluvia-grid: warning: %s\n", text.c_str()); }

// Defined here, where OGRSpatialReference is complete, because the unique_ptr member cannot be
// destroyed with only the header's forward declaration.
Frame::Frame() = default;
Frame::~Frame() = default;

std::string Frame::wkt() const {
    if (!srs) return "";
    char* text = nullptr;
    srs->exportToWkt(&text);
    std::string w = text ? text : "";
    CPLFree(text);
    return w;
}

Line read_line(const std::string& path, const char* role, Frame& frame) {
    Line l;
    if (is_csv(path)) l = read_csv_line(path, role, frame);
    else {
        register_gdal();
        std::unique_ptr<GDALDataset> ds(
            GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
        if (!ds || ds->GetLayerCount() < 1)
            fatal("err: " + path + " (" + role + ") is not a vector layer GDAL/OGR reads");
        OGRLayer* layer = ds->GetLayer(0);
        l.input = path;
        int lines = 0;
        for (auto& f : *layer) {
            const OGRGeometry* g = f->GetGeometryRef();
            if (!g) continue;
            // wkbFlatten strips the Z and M flags, so 3D lines match as well. A multi-line of
            // exactly one part counts as a line; one with several parts is passed over without
            // being counted, as are other geometries.
            const auto type = wkbFlatten(g->getGeometryType());
            std::vector<Xy> pts;
            if (type == wkbLineString) line_points(*g->toLineString(), pts);
            else if (type == wkbMultiLineString && g->toMultiLineString()->getNumGeometries() == 1)
                line_points(*g->toMultiLineString()->getGeometryRef(0), pts);
            else continue;
            if (++lines == 1) {
                l.pts = std::move(pts);
                l.feature = "feature " + std::to_string(f->GetFID());
            }
        }
        if (lines == 0) fatal("err: " + path + " (" + role + ") holds no line feature");
        if (lines > 1)
            warn(path + " (" + role + ") holds " + std::to_string(lines) + " lines; the first, " +
                 l.feature + ", is used");
        const auto t = into_frame(frame, layer->GetSpatialRef(), path + " (" + role + ")");
        transform(t.get(), l.pts, path);
    }
    // Repeated points make no segment.
    std::vector<Xy> kept;
    // Each point is compared exactly with the last one kept, after reprojection, so only
    // coinciding neighbours merge: (0,0), (0,0), (5,0), (0,0) becomes (0,0), (5,0), (0,0), and a
    // closed line keeps its end point.
    for (const Xy& p : l.pts)
        if (kept.empty() || p.x != kept.back().x || p.y != kept.back().y) kept.push_back(p);
    l.pts = std::move(kept);
    if (l.pts.size() < 2)
        fatal("err: " + path + " (" + role + "), " + l.feature + ": a line needs two distinct points");
    return l;
}

// Consecutive rows with the same id form one section, in file order. seen maps each id to its
// index in out, to catch an id that comes back: rows A, A, B, A stop at the last one. The result
// may be empty, as the number of sections is not checked here.
std::vector<Section> read_sections(const std::string& path, Frame& frame) {
    std::vector<Section> out;
    std::map<std::string, std::size_t> seen;
    bool header_allowed = true;
    for (const Row& r : csv_rows(path)) {
        SurveyPoint p;
        if (r.items.size() < 4 || !number(r.items[1], p.x) || !number(r.items[2], p.y) ||
            !number(r.items[3], p.z)) {
            // One unreadable row is forgiven as a header, and only before the first row that
            // parses.
            if (header_allowed) {
                header_allowed = false;
                continue;
            }
            fatal("err: " + path + ", row " + std::to_string(r.number) +
                  ": needs section id, x, y, z");
        }
        header_allowed = false;
        const std::string& id = r.items[0];
        if (out.empty() || out.back().id != id) {
            if (const auto it = seen.find(id); it != seen.end())
                fatal("err: " + path + ", row " + std::to_string(r.number) + ": section " + id +
                      " continues after section " + out.back().id +
                      "; the points of a section must stand together (it began at row " +
                      std::to_string(out[it->second].first_row) + ")");
            seen.emplace(id, out.size());
            out.push_back({id, r.number, {}});
        }
        out.back().pts.push_back(p);
    }
    const auto srs = csv_crs(path);
    const auto t = into_frame(frame, srs.get(), path);
    for (Section& s : out)
        for (SurveyPoint& p : s.pts)
            if (t && !t->Transform(1, &p.x, &p.y))
                fatal("err: " + path + ": a point of section " + s.id + " cannot be reprojected");
    return out;
}

struct Dem {
    std::string path;
    std::unique_ptr<GDALDataset> ds;
    double inverse[6] = {};  // frame position in the DEM's CRS -> pixel coordinates
    int width = 0, height = 0;
    bool has_nodata = false;
    double nodata = 0.0;
    std::unique_ptr<OGRCoordinateTransformation> from_frame;  // null: same CRS
};

// Out of line because destroying the unique_ptr needs the full Dem. Declaring the move constructor
// also rules out copying, so one handle owns the dataset; a moved-from handle holds null and must
// not be sampled.
DemHandle::DemHandle() = default;
DemHandle::DemHandle(DemHandle&&) noexcept = default;
DemHandle::~DemHandle() = default;

DemHandle open_dem(const std::string& path, Frame& frame) {
    register_gdal();
    DemHandle h;
    h.dem = std::make_unique<Dem>();
    Dem& d = *h.dem;
    d.path = path;
    d.ds.reset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!d.ds || d.ds->GetRasterCount() < 1) fatal("err: " + path + " (DEM) is not a raster GDAL reads");
    double gt[6];
    if (d.ds->GetGeoTransform(gt) != CE_None)
        fatal("err: " + path + " (DEM) is not georeferenced (it has no geotransform)");
    // The geotransform maps pixels to positions, but sampling goes the other way, so the inverse
    // is stored. A geotransform with zero pixel width, for instance, has none.
    if (!GDALInvGeoTransform(gt, d.inverse)) fatal("err: " + path + " (DEM): its geotransform is singular");
    d.width = d.ds->GetRasterXSize();
    d.height = d.ds->GetRasterYSize();
    int has = 0;
    d.nodata = d.ds->GetRasterBand(1)->GetNoDataValue(&has);
    d.has_nodata = has != 0;
    const OGRSpatialReference* its = d.ds->GetSpatialRef();
    if (frame.srs && its && !frame.srs->IsSame(its)) {
        // Nodes are sampled where they lie in the DEM's own CRS.
        OGRSpatialReference to(*its);
        to.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        d.from_frame.reset(OGRCreateCoordinateTransformation(frame.srs.get(), &to));
        if (!d.from_frame)
            fatal("err: " + path + " (DEM) is in " + crs_name(to) + ", which " + frame.source +
                  "'s CRS cannot be transformed into");
        warn(path + " (DEM) is in " + crs_name(to) + "; the nodes are sampled there");
    } else if (!its) {
        warn(path + " (DEM) has no coordinate reference system; its coordinates are taken as " +
             (frame.srs ? "those of " + frame.source : std::string("they stand")));
    } else if (!frame.srs) {
        // The returned transformation can be dropped: the frame is empty here, so it takes the
        // DEM's CRS and null comes back.
        into_frame(frame, its, path + " (DEM)");
    }
    return h;
}

std::vector<double> sample_dem(const DemHandle& h, const std::vector<Xy>& at,
                               const std::function<std::string(std::size_t)>& node_label) {
    const Dem& d = *h.dem;
    // Pixel coordinates of every point, and the window of pixels they need.
    std::vector<Xy> px(at.size());
    // The window starts inverted, so the first point sets all four bounds; it grows to cover every
    // pixel that the interpolation reads.
    int c0 = d.width, c1 = -1, r0 = d.height, r1 = -1;
    const auto where = [&](std::size_t k) {
        char text[96];
        std::snprintf(text, sizeof text, " at x = %.3f, y = %.3f", at[k].x, at[k].y);
        return node_label(k) + text;
    };
    for (std::size_t k = 0; k < at.size(); ++k) {
        double x = at[k].x, y = at[k].y;
        if (d.from_frame && !d.from_frame->Transform(1, &x, &y))
            fatal("err: " + where(k) + " cannot be reprojected into the CRS of the DEM " + d.path);
        // Pixel centres at half-integer pixel coordinates.
        const double c = d.inverse[0] + d.inverse[1] * x + d.inverse[2] * y - 0.5;
        // With 10 m pixels and the left edge at x = 1000, x = 1025 is pixel coordinate 2.5 and c =
        // 2.0, the centre of column 2. r works likewise by rows.
        const double r = d.inverse[3] + d.inverse[4] * x + d.inverse[5] * y - 0.5;
        // The raster reaches half a pixel beyond its outer centres, hence -0.5 and width - 0.5.
        // Written as a negation, the test also refuses NaN, which would make the integer casts
        // below undefined.
        if (!(c >= -0.5 && c <= d.width - 0.5 && r >= -0.5 && r <= d.height - 0.5))
            fatal("err: the DEM " + d.path + " does not cover the channel: " + where(k) +
                  " lies outside it");
        px[k] = {c, r};
        const int cl = std::clamp(static_cast<int>(std::floor(c)), 0, d.width - 1);
        const int rl = std::clamp(static_cast<int>(std::floor(r)), 0, d.height - 1);
        c0 = std::min(c0, cl);
        r0 = std::min(r0, rl);
        c1 = std::max(c1, std::min(cl + 1, d.width - 1));
        r1 = std::max(r1, std::min(rl + 1, d.height - 1));
    }
    std::vector<double> out(at.size());
    if (at.empty()) return out;
    const int w = c1 - c0 + 1, hgt = r1 - r0 + 1;
    std::vector<double> win(static_cast<std::size_t>(w) * static_cast<std::size_t>(hgt));
    if (d.ds->GetRasterBand(1)->RasterIO(GF_Read, c0, r0, w, hgt, win.data(), w, hgt, GDT_Float64, 0, 0,
                                         nullptr) != CE_None)
        fatal("err: reading the DEM " + d.path + " failed");
    const auto value = [&](int c, int r) {
        c = std::clamp(c, 0, d.width - 1);  // beyond the outer pixel centres: the edge value
        r = std::clamp(r, 0, d.height - 1);
        return win[static_cast<std::size_t>(c - c0) + static_cast<std::size_t>(r - r0) * w];
    };
    for (std::size_t k = 0; k < at.size(); ++k) {
        const int c = static_cast<int>(std::floor(px[k].x)), r = static_cast<int>(std::floor(px[k].y));
        // Weights between 0 and 1, measured from the centre at c, r. For a column coordinate of
        // -0.3 the floor is -1 and fc is 0.7; value then returns column 0 for both sides, which
        // gives the edge value.
        const double fc = px[k].x - c, fr = px[k].y - r;
        const double v00 = value(c, r), v10 = value(c + 1, r), v01 = value(c, r + 1), v11 = value(c + 1, r + 1);
        // All four pixels must hold data even where a weight is zero. isfinite catches a NaN
        // no-data value, which the == comparison cannot match.
        for (const double v : {v00, v10, v01, v11})
            if (!std::isfinite(v) || (d.has_nodata && v == d.nodata))
                fatal("err: the DEM " + d.path + " has no data under " + where(k));
        // Along the rows first, then between them: v00 = 10, v10 = 14 and fc = 0.25 give 11 on the
        // first row, which fr weighs against the second.
        out[k] = (v00 * (1 - fc) + v10 * fc) * (1 - fr) + (v01 * (1 - fc) + v11 * fc) * fr;
    }
    return out;
}

std::vector<std::int32_t> zone_codes(const std::string& path, const std::string& field, Frame& frame,
                                     const std::vector<Xy>& at, std::int32_t outside) {
    register_gdal();
    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!ds || ds->GetLayerCount() < 1) fatal("err: " + path + " (zones) is not a vector layer GDAL/OGR reads");
    OGRLayer* layer = ds->GetLayer(0);
    const int index = layer->GetLayerDefn()->GetFieldIndex(field.c_str());
    if (index < 0) fatal("err: " + path + " (zones) has no field \"" + field + "\"");
    const auto type = layer->GetLayerDefn()->GetFieldDefn(index)->GetType();
    if (type != OFTInteger && type != OFTInteger64)
        fatal("err: " + path + " (zones): the field \"" + field + "\" is not an integer field");
    // Here the polygons are reprojected, not the points. If no earlier input had a CRS, this
    // layer's becomes the frame's.
    const auto t = into_frame(frame, layer->GetSpatialRef(), path + " (zones)");
    struct Zone {
        std::unique_ptr<OGRGeometry> shape;
        std::int32_t code;
    };
    std::vector<Zone> zones;
    for (auto& f : *layer) {
        const OGRGeometry* g = f->GetGeometryRef();
        if (!g) continue;
        const auto flat = wkbFlatten(g->getGeometryType());
        if (flat != wkbPolygon && flat != wkbMultiPolygon) continue;
        if (!f->IsFieldSetAndNotNull(index))
            fatal("err: " + path + " (zones), feature " + std::to_string(f->GetFID()) + ": no value of \"" +
                  field + "\"");
        // The geometry belongs to the feature, which the loop releases on its next step, so the
        // zone keeps a clone and transforms that.
        std::unique_ptr<OGRGeometry> shape(g->clone());
        if (t && shape->transform(t.get()) != OGRERR_NONE)
            fatal("err: " + path + " (zones), feature " + std::to_string(f->GetFID()) + " cannot be reprojected");
        zones.push_back({std::move(shape), f->GetFieldAsInteger(index)});
    }
    if (zones.empty()) warn(path + " (zones) holds no polygon; every cell keeps the code " + std::to_string(outside));
    std::vector<std::int32_t> out(at.size(), outside);
    // Zones are tested in layer order up to the first hit, so where polygons overlap the earlier
    // feature wins. The work grows with points times zones.
    for (std::size_t k = 0; k < at.size(); ++k) {
        const OGRPoint p(at[k].x, at[k].y);
        for (const Zone& z : zones)
            if (z.shape->Contains(&p)) {
                out[k] = z.code;
                break;
            }
    }
    return out;
}

}  // namespace alluvia::survey
