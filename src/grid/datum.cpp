#include "grid/datum.hpp"

#include <cmath>

namespace alluvia {

Datum grid_datum(const GridFileData& file) {
    Datum d;
    if (!file.x.empty()) {
        d.x0 = std::round(file.x[0] / 100.0) * 100.0;
        d.y0 = std::round(file.y[0] / 100.0) * 100.0;
    }
    bool known = false;
    double lowest = 0.0;
    for (const double z : file.zb)
        if (z < kNoBedElevation && (!known || z < lowest)) {
            lowest = z;
            known = true;
        }
    if (known) d.z0 = std::floor(lowest);
    // A value that is not a finite number leaves that part of the datum at 0.
    if (!std::isfinite(d.x0)) d.x0 = 0.0;
    if (!std::isfinite(d.y0)) d.y0 = 0.0;
    if (!std::isfinite(d.z0)) d.z0 = 0.0;
    return d;
}

}  // namespace alluvia
