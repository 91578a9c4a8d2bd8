// Survey inputs of alluvia-grid through GDAL/OGR: line layers (or CSV of x, y),
// surveyed cross-sections (CSV), a DEM and a polygon layer of cell codes, all
// brought into one coordinate reference system: that of the first input that has
// one. Inputs in another CRS are reprojected into it; an input without a CRS is
// taken as it stands, with a warning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class OGRSpatialReference;

namespace alluvia::survey {

struct Xy {
    double x = 0.0, y = 0.0;
};

// Warnings go to standard error, "alluvia-grid: warning: ...".
void warn(const std::string& text);

// The CRS of the grid: the first input's that has one.
struct Frame {
    std::unique_ptr<OGRSpatialReference> srs;  // null while no input had a CRS
    std::string source;                        // the input it came from
    Frame();
    ~Frame();
    // WKT of the CRS ("" when none is known).
    std::string wkt() const;
};

// A polyline of one input, in the frame's CRS.
struct Line {
    std::string input;    // file name as given
    std::string feature;  // "feature 3" (OGR) or "rows 2..40" (CSV)
    std::vector<Xy> pts;
};

// The first line feature of a vector layer OGR reads, or a CSV of x, y (one
// point a row; a header row and blank lines are skipped). `role` names the input
// in messages ("left bank").
Line read_line(const std::string& path, const char* role, Frame& frame);

// Surveyed cross-sections: CSV rows of section id, x, y, z, each section's points
// in order from one bank to the other, the sections in order down the channel.
struct SurveyPoint {
    double x = 0.0, y = 0.0, z = 0.0;
};
struct Section {
    std::string id;
    int first_row = 0;  // row of the file (from 1) of its first point
    std::vector<SurveyPoint> pts;
};
std::vector<Section> read_sections(const std::string& path, Frame& frame);

// A DEM opened for bilinear sampling at points of the frame's CRS.
struct Dem;
struct DemHandle {
    std::unique_ptr<Dem> dem;
    DemHandle();
    DemHandle(DemHandle&&) noexcept;
    ~DemHandle();
};
DemHandle open_dem(const std::string& path, Frame& frame);
// Bilinear value between the four nearest pixel centres at each point. A point
// outside the raster or one of those pixels without data ends the run naming the
// DEM, the node (node_label of its index) and its position.
std::vector<double> sample_dem(const DemHandle& dem, const std::vector<Xy>& at,
                               const std::function<std::string(std::size_t)>& node_label);

// Code of the polygon holding each point: the integer attribute `field` of the
// first feature of the layer that contains it, `outside` where none does.
std::vector<std::int32_t> zone_codes(const std::string& path, const std::string& field,
                                     Frame& frame, const std::vector<Xy>& at,
                                     std::int32_t outside);

}  // namespace alluvia::survey
