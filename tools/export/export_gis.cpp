// GeoPackage of a result through OGR: bank lines, outline and centreline of every
// output, the cells of one output with their field values.
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "common/fatal.hpp"
#include "export/export.hpp"
#include "view/result_view.hpp"

namespace alluvia::xport {

namespace {

// Writes the outputs of a result into one GeoPackage in a single pass over the reader. The entry
// function creates the file and the bank, outline and centreline layers, then adds four features
// per output inside one transaction while it keeps a copy of the output that best fits the
// requested time. Only after that pass does it create the cells layer, because its columns come
// from the fields of the kept output. The layer pointers belong to the dataset held beside them
// and end with it. A failed OGR call that goes through the shared check ends in fatal, with the
// path in the message.
struct Layers {
    std::unique_ptr<GDALDataset> ds;
    OGRLayer *banks = nullptr, *outline = nullptr, *centre = nullptr, *cells = nullptr;
    std::string path;
    void check(OGRErr e, const std::string& what) const {
        if (e != OGRERR_NONE) fatal("err: writing " + what + " into " + path + " failed");
    }
};

// Gives the new layer the two columns that all layers here share, so that add and the cell loop
// can set them by name. The caller creates further columns afterwards. A null srs makes a layer
// without a CRS.
OGRLayer* make_layer(Layers& l, const char* name, OGRSpatialReference* srs, OGRwkbGeometryType type) {
    OGRLayer* layer = l.ds->CreateLayer(name, srs, type, nullptr);
    if (!layer) fatal("err: cannot create the layer " + std::string(name) + " in " + l.path);
    OGRFieldDefn output("output", OFTInteger), time("time", OFTReal);
    l.check(layer->CreateField(&output), name);
    l.check(layer->CreateField(&time), name);
    return layer;
}

// Takes over g: SetGeometryDirectly hands it to the feature, which deletes it at the end of the
// call, so callers pass a fresh object and must not free or reuse it. Pass bank only for a layer
// that has that column.
void add(Layers& l, OGRLayer* layer, OGRGeometry* g, int output, double time,
         const char* bank = nullptr) {
    OGRFeature f(layer->GetLayerDefn());
    f.SetField("output", output);
    f.SetField("time", time);
    if (bank) f.SetField("bank", bank);
    f.SetGeometryDirectly(g);
    l.check(layer->CreateFeature(&f), layer->GetName());
}

// The caller owns the returned line until it gives it to add.
OGRLineString* row_line(const ResultHeader& h, const ResultGrid& g, int j) {
    auto* line = new OGRLineString;
    for (int i = 0; i < h.im; ++i) line->addPoint(g.x[view::node(h, i, j)], g.y[view::node(h, i, j)]);
    return line;
}

// The outline: the right bank downstream, the outflow section, the left bank
// upstream, the inflow section.
OGRPolygon* outline(const ResultHeader& h, const ResultGrid& g) {
    // Each loop starts one node past the corner where the one before ended, so no corner is
    // doubled, and the last loop returns to node (0,0), which closes the ring. With im = 3 and jm
    // = 2 the points are (0,0) (1,0) (2,0) (2,1) (1,1) (0,1) (0,0).
    auto* ring = new OGRLinearRing;
    const auto put = [&](int i, int j) { ring->addPoint(g.x[view::node(h, i, j)], g.y[view::node(h, i, j)]); };
    for (int i = 0; i < h.im; ++i) put(i, 0);
    for (int j = 1; j < h.jm; ++j) put(h.im - 1, j);
    for (int i = h.im - 2; i >= 0; --i) put(i, h.jm - 1);
    for (int j = h.jm - 2; j >= 0; --j) put(0, j);
    auto* poly = new OGRPolygon;
    poly->addRingDirectly(ring);
    return poly;
}

// Takes the midpoint of the two bank nodes at each i, not the middle grid row, so it needs no odd
// jm and does not depend on where the inner nodes lie.
OGRLineString* centreline(const ResultHeader& h, const ResultGrid& g) {
    auto* line = new OGRLineString;
    for (int i = 0; i < h.im; ++i) {
        const std::size_t a = view::node(h, i, 0), b = view::node(h, i, h.jm - 1);
        line->addPoint((g.x[a] + g.x[b]) / 2, (g.y[a] + g.y[b]) / 2);
    }
    return line;
}

}  // namespace

// Returns the number of outputs written. The first output is read before anything on disk is
// touched, so a result without outputs returns 0 and leaves an existing file alone.
std::size_t export_gis(ResultReader& r, const std::string& path, const GisRequest& req) {
    const ResultHeader& h = r.header;
    ResultStep step, best;
    if (!next_output(r, step)) return 0;
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    if (!driver) fatal("err: GDAL has no GeoPackage driver");
    std::error_code ec;
    std::filesystem::remove(path, ec);  // a GeoPackage is replaced, not extended
    Layers l;
    l.path = path;
    l.ds.reset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!l.ds) fatal("err: cannot create " + path);
    for (const auto& [name, text] : req.provenance) l.ds->SetMetadataItem(name.c_str(), text.c_str());
    std::unique_ptr<OGRSpatialReference> srs;
    if (!req.crs_wkt.empty()) {
        srs = std::make_unique<OGRSpatialReference>();
        if (srs->importFromWkt(req.crs_wkt.c_str()) != OGRERR_NONE) fatal("err: the CRS of " + path + " is not WKT");
        // Points are added as x, then y. The traditional order keeps that meaning even for a CRS
        // whose definition lists northing or latitude first.
        srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    }
    l.banks = make_layer(l, "bank_lines", srs.get(), wkbLineString);
    OGRFieldDefn bank("bank", OFTString);
    l.check(l.banks->CreateField(&bank), "bank_lines");
    l.outline = make_layer(l, "channel_outline", srs.get(), wkbPolygon);
    l.centre = make_layer(l, "centreline", srs.get(), wkbLineString);
    // One transaction spans the whole pass, because a GeoPackage is an SQLite database and a
    // commit for each feature would be slow.
    l.check(l.ds->StartTransaction(), "the features");

    std::size_t n = 0;
    // A negative gap means that no output has been chosen yet.
    double best_gap = -1;
    std::size_t best_index = 0;
    do {
        ++n;
        const ResultGrid& g = step_grid(h, step);
        // Row j = 0 is the right bank looking downstream, j = jm-1 the left.
        add(l, l.banks, row_line(h, g, 0), static_cast<int>(n), step.time, "right");
        add(l, l.banks, row_line(h, g, h.jm - 1), static_cast<int>(n), step.time, "left");
        add(l, l.outline, outline(h, g), static_cast<int>(n), step.time);
        add(l, l.centre, centreline(h, g), static_cast<int>(n), step.time);
        // A negative requested time selects the last output, as the condition below then holds
        // every time. Otherwise only a strictly smaller gap replaces the choice, so a tie keeps
        // the earlier output: with outputs at 0, 10 and 20 s and a request of 15, the gaps are 15,
        // 5 and 5, and output 2 stays.
        const double gap = req.time < 0 ? 0.0 : std::fabs(step.time - req.time);
        if (best_gap < 0 || gap < best_gap || (req.time < 0)) {
            best_gap = gap;
            best = step;
            best_index = n;
        }
    } while (next_output(r, step));
    l.check(l.ds->CommitTransaction(), "the features");

    // Cells of the chosen output, with the mean of each field over the corners.
    l.cells = make_layer(l, "cells", srs.get(), wkbPolygon);
    // One value column of the cells layer. f points into best.fields, so best must not change
    // while the columns are in use.
    struct Column {
        const ResultField* f;
        int component;
        std::string name;
    };
    std::vector<Column> columns;
    for (const char* extra : {"i", "j"}) {
        OGRFieldDefn d(extra, OFTInteger);
        l.check(l.cells->CreateField(&d), "cells");
    }
    OGRFieldDefn area("area", OFTReal), code("cell_code", OFTInteger);
    l.check(l.cells->CreateField(&area), "cells");
    if (h.iflag != 0) l.check(l.cells->CreateField(&code), "cells");
    static const char* const axis[] = {"x", "y"};
    // At most two components get a column, to match the two axis suffixes. A scalar keeps its bare
    // short name.
    for (const ResultField& f : best.fields)
        for (int c = 0; c < std::min(f.components, 2); ++c) {
            const std::string base = view::field_info(f.label).short_name;
            Column col{&f, c, f.components == 1 ? base : base + "_" + axis[c]};
            OGRFieldDefn d(col.name.c_str(), OFTReal);
            l.check(l.cells->CreateField(&d), "cells");
            columns.push_back(col);
        }
    const ResultGrid& g = step_grid(h, best);
    l.check(l.ds->StartTransaction(), "the cells");
    for (int j = 0; j + 1 < h.jm; ++j)
        for (int i = 0; i + 1 < h.im; ++i) {
            // Corners in order around the cell. Listing them row by row instead would make the
            // ring cross itself and spoil the area.
            const std::size_t c[4] = {view::node(h, i, j), view::node(h, i + 1, j), view::node(h, i + 1, j + 1),
                                      view::node(h, i, j + 1)};
            auto* ring = new OGRLinearRing;
            for (const std::size_t k : c) ring->addPoint(g.x[k], g.y[k]);
            ring->closeRings();
            auto* poly = new OGRPolygon;
            poly->addRingDirectly(ring);
            OGRFeature f(l.cells->GetLayerDefn());
            f.SetField("output", static_cast<int>(best_index));
            f.SetField("time", best.time);
            // Cell numbers in the file start at 1, while the loops count from 0.
            f.SetField("i", i + 1);
            f.SetField("j", j + 1);
            f.SetField("area", poly->get_Area());
            // Codes are stored with im-1 cells per row, not im nodes: for im = 5 the loop's cell
            // (2,1) is entry 2 + 1*4 = 6. If the grid carries no codes, the column stays unset.
            if (h.iflag != 0 && !g.cell_code.empty())
                f.SetField("cell_code", g.cell_code[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * (h.im - 1)]);
            for (const Column& col : columns) {
                const double* v = view::values(h, *col.f, col.component);
                f.SetField(col.name.c_str(), (v[c[0]] + v[c[1]] + v[c[2]] + v[c[3]]) / 4);
            }
            f.SetGeometryDirectly(poly);
            l.check(l.cells->CreateFeature(&f), "cells");
        }
    l.check(l.ds->CommitTransaction(), "the cells");
    l.ds.reset();  // closes and flushes the file
    return n;
}

}  // namespace alluvia::xport
