/*
 * Turns the cell velocities and depths of the flow into bed shear, eddy viscosity and the local
 * sources of k and ε. Bed shear comes first: its ustar feeds the wall distance in wall units, both
 * viscosity models and the production by the bed. The strain production reads turb.nut_c, so that
 * viscosity has to be in place before the sources are formed. The k and ε steps read the fields f
 * and write f_new, after which the wall values overwrite f_new near the walls.
 */
#include "flow/turbulence_closure.hpp"

#include <cmath>

#include "common/parallel.hpp"

namespace alluvia {

namespace {

constexpr float kSlowest = 1.0e-8f;        // smallest speed treated as flow, m/s
constexpr float kKarmanSixth = 0.06666667f;  // κ/6, the zero-equation coefficient

// Node value of an eddy viscosity: mean of the four surrounding cells, 0 at
// obstacle corners. The outer node lines are never written.
void viscosity_to_nodes(const RunConditions& rc, const GridFields& grid, const GridField& cell,
                        GridField& node) {
    // Row j also reads cell row j + 1, so the whole cell field has to be filled before this runs.
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= rc.ny - 1; ++j)
        for (int i = 1; i <= rc.nx - 1; ++i)
            node(i, j) = grid.obst_node(i, j) == 0
                             ? (cell(i, j) + cell(i + 1, j) + cell(i, j + 1) + cell(i + 1, j + 1)) /
                                   4.0f
                             : 0.0f;
}

}  // namespace

// Depth mean of the parabolic profile κ·u*·z·(1 − z/h), which is κ·u*·h/6; at or below the
// Reynolds threshold the molecular value nu is returned. With ustar = 0.05 and h = 1.2 the
// turbulent value is 0.05·0.0667·1.2 = 0.004 m²/s.
float zero_equation_viscosity(float ustar, float h, float re, float nu) {
    return re > kTurbulentReynolds ? ustar * kKarmanSixth * h : nu;
}

WallValues keps_wall_value(float yplus, float ustar, float wall_dist, float cmu) {
    if (yplus <= kLogLayerStart) return {true, 0.0f, 0.0f};
    if (yplus <= kLogLayerEnd) {
        // The dissipation takes |u*|³, so it stays non-negative whatever the sign of ustar.
        const float u = std::fabs(ustar);
        return {true, ustar * ustar / std::sqrt(cmu), u * u * u / kKarman / wall_dist};
    }
    // Beyond the log layer the zeros are placeholders: applies is false and the caller keeps its
    // transported k and ε.
    return {false, 0.0f, 0.0f};
}

void bed_shear(const RunConditions& rc, const GridFields& grid, const FlowState& flow,
               Turbulence& turb) {
    const float nu = rc.nu, g = rc.g, ds = rc.diam * rc.spec;
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i) {
            const float ux = flow.ux_c(i, j), uy = flow.uy_c(i, j), h = flow.h(i, j);
            const float vt = std::sqrt(ux * ux + uy * uy);
            turb.vt(i, j) = vt;
            if (std::fabs(vt) >= kSlowest && h >= rc.hmin) {
                const float n = grid.manning(i, j);
                const float c = std::cbrt(h);
                // Dimensionless bed shear (Shields form) from Manning's law: u*²/(ds·g), where ds
                // is diameter times specific weight factor.
                const float taus = vt * vt * n * n / (ds * c);
                turb.taus(i, j) = taus;
                turb.cf(i, j) = n * n * g / c;
                turb.re_c(i, j) = h * vt / nu;
                // The factor ds cancels against the one in taus, leaving ustar = vt·n·√g/h^(1/6),
                // independent of the grain size. For vt = 1, n = 0.03, h = 1 and g = 9.81 this
                // gives √0.008829 ≈ 0.094 m/s.
                turb.ustar(i, j) = std::sqrt(taus * rc.spec * rc.diam * g);
            } else {
                turb.taus(i, j) = 0.0f;
                turb.ustar(i, j) = 0.0f;
            }
        }
}

// Needs ustar of the same step, so bed_shear runs before it.
void wall_units(const RunConditions& rc, const Channel& ch, Turbulence& turb) {
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i)
            turb.yplus(i, j) = ch.wall_dist(i, j) * turb.ustar(i, j) / rc.nu;
}

// Covers interior cells only, because the cross derivatives read neighbours on both sides; the
// outermost cells of the four fields are not written here.
void turbulence_sources(const RunConditions& rc, const GridFields& grid, const Geometry& geo,
                        const FlowState& flow, Turbulence& turb) {
    const float dxi = rc.dxi, deta = rc.deta;
    const GridField& U = flow.uxi;
    const GridField& V = flow.veta;
    const IntField& on = grid.obst_node;
    ALLUVIA_PARALLEL_ROWS
    for (int j = 2; j <= rc.ny - 1; ++j)
        for (int i = 2; i <= rc.nx - 1; ++i) {
            const float h = flow.h(i, j);
            // The four nodes tested are the corners of the cell, so a cell that merely touches an
            // obstacle corner gets no sources either.
            if (h <= rc.hmin || on(i, j) == 1 || on(i - 1, j) == 1 || on(i, j - 1) == 1 ||
                on(i - 1, j - 1) == 1) {
                turb.strain2(i, j) = turb.pk(i, j) = turb.pkv(i, j) = turb.pev(i, j) = 0.0f;
                continue;
            }
            // Sums over two faces, not means: only the ratio rv/ru is used, where the factor 2
            // cancels.
            const float rv = geo.ret_v(i, j) + geo.ret_v(i, j - 1);
            const float ru = geo.rxi_u(i, j) + geo.rxi_u(i - 1, j);
            const float a = (U(i, j) - U(i - 1, j)) / dxi;
            const float b = (V(i, j) - V(i, j - 1)) / deta;
            // U is averaged to the cell centres of rows j + 1 and j − 1 and differenced over 2Δη.
            // The ratio rv/ru turns the contravariant difference into a physical velocity
            // gradient; a and b need no such factor because their metrics cancel.
            const float c = ((U(i, j + 1) + U(i - 1, j + 1)) * 0.5f -
                             (U(i, j - 1) + U(i - 1, j - 1)) * 0.5f) *
                            (rv / ru) / (2.0f * deta);
            const float d = (ru / rv) *
                            ((V(i + 1, j) + V(i + 1, j - 1)) * 0.5f -
                             (V(i - 1, j) + V(i - 1, j - 1)) * 0.5f) /
                            (2.0f * dxi);
            // Twice the squared normal strains plus the squared shear strain: a = 0.1, b = −0.1
            // and c + d = 0.2 give 0.04 + 0.04 = 0.08.
            const float s2 = 2.0f * (a * a + b * b) + (c + d) * (c + d);
            const float us = turb.ustar(i, j), au = std::fabs(us);
            turb.strain2(i, j) = s2;
            turb.pk(i, j) = turb.nut_c(i, j) * s2;
            // Production of k and ε by bed friction, scaled as u*³/h and u*⁴/h²; the depth test
            // above keeps h off zero for hmin ≥ 0.
            turb.pkv(i, j) = au * au * au * rc.phi0 / h;
            turb.pev(i, j) = us * us * us * us * rc.cew / (h * h);
        }
}

void eddy_viscosity_zero_eq(const RunConditions& rc, const GridFields& grid, const GridField& h,
                            const Turbulence& turb, GridField& cell_out, GridField& node_out) {
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i)
            cell_out(i, j) = (grid.obst(i, j) == 1 || h(i, j) < rc.hmin)
                                 ? 0.0f
                                 : zero_equation_viscosity(turb.ustar(i, j), h(i, j),
                                                           turb.re_c(i, j), rc.nu);
    viscosity_to_nodes(rc, grid, cell_out, node_out);
}

void eddy_viscosity_keps(const RunConditions& rc, const GridFields& grid, const GridField& h,
                         const Turbulence& turb, GridField& cell_out, GridField& node_out) {
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i) {
            // Molecular viscosity remains the result for wet cells with a low Reynolds number or a
            // yplus below the log layer.
            float nut = rc.nu;
            const float yp = turb.yplus(i, j);
            if (grid.obst(i, j) == 1 || h(i, j) < rc.hmin) {
                nut = 0.0f;
            } else if (turb.re_c(i, j) > kTurbulentReynolds && yp > kLogLayerStart) {
                if (yp <= kLogLayerEnd) {
                    // Equals κ·u*·wall_dist, the same value that cmu·k²/ε yields for the k and ε
                    // of keps_wall_value, so the two descriptions agree in the log layer.
                    nut = yp * rc.nu * kKarman;
                } else {
                    const float k = turb.k.f(i, j), e = turb.eps.f(i, j);
                    nut = e > 0.0f ? rc.cmu * k * k / e : 0.0f;
                }
            }
            cell_out(i, j) = nut;
        }
    viscosity_to_nodes(rc, grid, cell_out, node_out);
}

// Explicit step from k.f and eps.f, with no lower bound on the result: k = 0.01, total production
// 0.002, ε = 0.004 and dt = 0.5 give 0.009. Since eps_source_step also reads only the f fields,
// the two may run in either order.
void k_source_step(const RunConditions& rc, const GridFields& grid, const GridField& h,
                   Turbulence& turb) {
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i)
            turb.k.f_new(i, j) =
                (h(i, j) <= rc.hmin || grid.obst(i, j) != 0)
                    ? 0.0f
                    : turb.k.f(i, j) +
                          rc.dt * (turb.pk(i, j) + turb.pkv(i, j) - turb.eps.f(i, j));
}

void eps_source_step(const RunConditions& rc, const GridFields& grid, const GridField& h,
                     Turbulence& turb) {
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i) {
            const float k = turb.k.f(i, j), e = turb.eps.f(i, j);
            turb.eps.f_new(i, j) =
                (h(i, j) <= rc.hmin || k <= 0.0f || grid.obst(i, j) == 1)
                    ? 0.0f
                    : e + rc.dt * (rc.c1e * e / k * turb.pk(i, j) + turb.pev(i, j) -
                                   rc.c2e * e * e / k);
        }
}

// Has to follow both source steps, which would otherwise overwrite the values set here in f_new.
void keps_wall_values(const RunConditions& rc, const Channel& ch, Turbulence& turb) {
    ALLUVIA_PARALLEL_ROWS
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i) {
            const WallValues w =
                keps_wall_value(turb.yplus(i, j), turb.ustar(i, j), ch.wall_dist(i, j), rc.cmu);
            if (!w.applies) continue;
            turb.k.f_new(i, j) = w.k;
            turb.eps.f_new(i, j) = w.eps;
        }
}

}  // namespace alluvia
