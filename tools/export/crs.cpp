// Coordinate reference systems of the exports, read and described by GDAL's OSR.
#include <ogr_spatialref.h>
#include <cpl_conv.h>

#include <fstream>
#include <sstream>

#include "common/fatal.hpp"
#include "export/export.hpp"

namespace alluvia::xport {

// Returns the CRS as WKT written out by GDAL, whatever form it came in. A readable file named by
// the argument takes precedence over the argument's own text, so a file called "EPSG:32633" in the
// working directory would be read instead of the code.
std::string crs_wkt(const std::string& given, const std::string& what) {
    std::string text = given;
    if (std::ifstream in(given); in) {
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    OGRSpatialReference srs;
    if (srs.SetFromUserInput(text.c_str()) != OGRERR_NONE)
        fatal("err: " + what + " is not a coordinate reference system GDAL reads");
    // GDAL allocates this buffer, so it is copied into a string before CPLFree releases it.
    char* wkt = nullptr;
    srs.exportToWkt(&wkt);
    std::string out = wkt ? wkt : "";
    CPLFree(wkt);
    return out;
}

std::vector<CfAttribute> cf_grid_mapping(const std::string& wkt) {
    OGRSpatialReference srs;
    std::vector<CfAttribute> a;
    // WKT that does not parse gives an empty list, without even the crs_wkt entry.
    if (srs.importFromWkt(wkt.c_str()) != OGRERR_NONE) return a;
    // The empty text marks the entry as a number, as CfAttribute expects.
    const auto number = [&](const char* name, double v) { a.push_back({name, "", v}); };
    const auto text = [&](const char* name, const std::string& v) { a.push_back({name, v, 0.0}); };
    const char* projection = srs.GetAttrValue("PROJECTION");
    // GetAttrValue returns null when there is no PROJECTION node, so the pointer is tested before
    // a string is built from it.
    if (srs.IsProjected() && projection && std::string(projection) == SRS_PT_TRANSVERSE_MERCATOR) {
        text("grid_mapping_name", "transverse_mercator");
        // GetNormProjParm gives degrees and metres whatever units the WKT uses; the second
        // argument stands in for a missing parameter.
        number("scale_factor_at_central_meridian", srs.GetNormProjParm(SRS_PP_SCALE_FACTOR, 1.0));
        number("longitude_of_central_meridian", srs.GetNormProjParm(SRS_PP_CENTRAL_MERIDIAN, 0.0));
        number("latitude_of_projection_origin", srs.GetNormProjParm(SRS_PP_LATITUDE_OF_ORIGIN, 0.0));
        number("false_easting", srs.GetNormProjParm(SRS_PP_FALSE_EASTING, 0.0));
        number("false_northing", srs.GetNormProjParm(SRS_PP_FALSE_NORTHING, 0.0));
    } else if (srs.IsGeographic()) {
        text("grid_mapping_name", "latitude_longitude");
    }
    // A projected CRS other than transverse Mercator gets these ellipsoid values but no
    // grid_mapping_name.
    if (srs.IsProjected() || srs.IsGeographic()) {
        number("semi_major_axis", srs.GetSemiMajor());
        number("inverse_flattening", srs.GetInvFlattening());
        number("longitude_of_prime_meridian", srs.GetPrimeMeridian());
    }
    if (const char* n = srs.GetName()) text(srs.IsProjected() ? "projected_crs_name" : "crs_name", n);
    text("crs_wkt", wkt);
    text("spatial_ref", wkt);
    return a;
}

}  // namespace alluvia::xport
