// Volumes stored over the computed cells, Σ value·Δξ·Δη/J, in doubles: the
// measurements of the volume budget.
#pragma once

#include "common/field.hpp"
#include "common/run_conditions.hpp"
#include "grid/grid_fields.hpp"
#include "grid/grid_metrics.hpp"

namespace alluvia {

// Water volume Σ h·Δξ·Δη/J over the computed cells (1..nx−1, periodic 2..nx−2),
// obstacles excluded.
double water_volume(const RunConditions& rc, const GridFields& grid, const Geometry& geo,
                    const GridField& h);
// Bed volume Σ (eta + eta_rest)·Δξ·Δη/J of a bed held in two parts, and suspended
// volume Σ conc·h·Δξ·Δη/J over the bed cells (2..nx−1, periodic 2..nx−2).
double bed_volume(const RunConditions& rc, const Geometry& geo, const GridField& eta,
                  const GridField& eta_rest);
double suspended_volume(const RunConditions& rc, const Geometry& geo, const GridField& conc,
                        const GridField& h);
// Σ dz·Δξ·Δη/J over the bank cell rows (j = 1 and ny) of the bed cells.
double bank_cell_volume(const RunConditions& rc, const Geometry& geo, const GridField& dz);

// Σ (held bed − held bed before − dz)·Δξ·Δη/J and Σ dzc·Δξ·Δη/J over the bed cells;
// each bed held in two parts, eta + eta_rest.
double bed_update_residual(const RunConditions& rc, const Geometry& geo,
                           const GridField& eta_before, const GridField& rest_before,
                           const GridField& eta, const GridField& eta_rest, const GridField& dz);
double increment_volume(const RunConditions& rc, const Geometry& geo, const GridField& dzc);

// Columns of the computed water cells and of the bed cells, and the faces that
// bound them: in periodic mode the independent columns 2..nx−2.
struct CellSpan {
    int first, last;
};
inline CellSpan water_span(const RunConditions& rc) {
    return rc.jrep == 1 ? CellSpan{2, rc.nx - 2} : CellSpan{1, rc.nx - 1};
}
inline CellSpan bed_span(const RunConditions& rc) {
    return rc.jrep == 1 ? CellSpan{2, rc.nx - 2} : CellSpan{2, rc.nx - 1};
}

}  // namespace alluvia
