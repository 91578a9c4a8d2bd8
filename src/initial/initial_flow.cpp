#include "initial/initial_flow.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/fatal.hpp"
#include "common/ghost_fill.hpp"
#include "common/report_file.hpp"
#include "common/wet_dry.hpp"
#include "flow/boundary_conditions.hpp"
#include "flow/friction_law.hpp"

namespace alluvia {

namespace {

constexpr int kMaxEvaluations = 501;

// Width of cell (i, j) across the section: mean of its two η-segments.
real cell_width(const Geometry& geo, int i, int j) {
    return 0.5f * (geo.dn(i, j) + geo.dn(i - 1, j));
}

// Uniform-flow discharge of section i at level H, cells deeper than hmin.
real uniform_discharge(int i, real level, const RunConditions& rc, const GridFields& grid,
                        const Geometry& geo, const GridField& eta) {
    const real sqrt_slope = std::sqrt(rc.slope);
    const WetDry wd(rc);
    real q = 0.0f;
    for (int j = 1; j <= rc.ny; ++j) {
        const real d = level - eta(i, j);
        if (wd.is_wet(d))
            q = q + manning_velocity(d, sqrt_slope, grid.manning(i, j)) * d * cell_width(geo, i, j);
    }
    return q;
}

real uniform_level(int i, real q_in, const RunConditions& rc, const GridFields& grid,
                    const Geometry& geo, const Channel& ch, const GridField& eta) {
    real lo = ch.zb_sec_min(i);
    real hi = ch.zb_sec_max(i) + 5.0f * rc.h0;
    for (int n = 0; n < kMaxEvaluations; ++n) {
        const real level = (lo + hi) / 2.0f;
        const real qc = uniform_discharge(i, level, rc, grid, geo, eta);
        if (std::fabs(qc - q_in) / q_in < real(1.0e-5)) return level;
        if (q_in < qc)
            hi = level;
        else
            lo = level;
    }
    fatal("Uniform Flow Calculation didn't Converge");
}

// Friction slope and energy factor of section i at level H (cells with positive depth).
struct SectionState {
    real sf;     // q²/K²
    real alpha;  // (Σ w·d³/n³)/K³
};

SectionState section_state(int i, real level, real q_in, const RunConditions& rc,
                           const GridFields& grid, const Geometry& geo, const GridField& eta) {
    const real five_thirds = real(5) / 3;
    real k = 0.0f, e = 0.0f;
    for (int j = 1; j <= rc.ny; ++j) {
        const real d = level - eta(i, j);
        if (d > 0.0f) {
            const real w = cell_width(geo, i, j);
            const real n = grid.manning(i, j);
            k = k + w * std::pow(d, five_thirds) / n;
            e = e + w * (d * d * d) / (n * n * n);
        }
    }
    if (!(k > 0.0f)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(level));
        fatal("err: Non-uniform Flow Calculation: section " + std::to_string(i) +
              " carries no water at level " + buf);
    }
    return {q_in * q_in / (k * k), e / (k * k * k)};
}

// Contravariant Manning velocity of u-face (i, j), or 0 where the face is dry or blocked.
real face_velocity(int i, int j, const RunConditions& rc, const GridFields& grid,
                    const Geometry& geo, const FlowState& flow) {
    const real hl = flow.h(i, j), hr = flow.h(i + 1, j);
    const real v = manning_velocity((hl + hr) / 2.0f, std::sqrt(rc.slope), grid.manning_u(i, j));
    real u = geo.rxi_u(i, j) * v;
    const WetDry wd(rc);
    if ((wd.is_dry(hl) && u > 0.0f) || (wd.is_dry(hr) && u < 0.0f)) u = 0.0f;
    return u;
}

bool blocked_face(const GridFields& grid, int i, int j) {
    return grid.obst_node(i, j) == 1 && grid.obst_node(i, j - 1) == 1;
}

// Face discharge and continuity flux of u-face (i, j) from uxi; returns the discharge.
real set_face_fluxes(int i, int j, const Geometry& geo, FlowState& flow) {
    const real u = flow.uxi(i, j);
    const real hl = flow.h(i, j), hr = flow.h(i + 1, j);
    flow.qface_u(i, j) = (u / geo.rxi_u(i, j)) * (hl + hr) * 0.5f * geo.dn(i, j);
    flow.flux_u(i, j) = u * (hl + hr) / (geo.sj(i, j) + geo.sj(i + 1, j));
    return flow.qface_u(i, j);
}

// Fortran-style fixed-point field of width w with `decimals` decimals: F8.0 keeps
// the decimal point ("     12."); a value that does not fit fills the field with '*'.
std::string fixed_field(double value, int width, int decimals) {
    char buf[64];
    if (std::isnan(value)) {
        std::snprintf(buf, sizeof buf, "%*s", width, "NaN");
    } else if (decimals == 0) {
        std::snprintf(buf, sizeof buf, "%*.0f.", width - 1, value);
    } else {
        std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, value);
    }
    std::string s(buf);
    if (static_cast<int>(s.size()) > width) s.assign(static_cast<std::size_t>(width), '*');
    return s;
}

// Distance of node line i from node line 0 along the centre row.
LineField section_distances(const RunConditions& rc, const Geometry& geo) {
    LineField s_sec;
    s_sec(0) = 0.0f;
    for (int i = 1; i <= rc.nx; ++i) s_sec(i) = s_sec(i - 1) + geo.ds(i, rc.jc);
    return s_sec;
}

// i_flow 0: the surface parallel to the bed slope, from the downstream level upwards.
void levels_parallel_to_bed(const RunConditions& rc, const Geometry& geo, const Channel& ch,
                            LineField& wl_sec) {
    const int jc = rc.jc;
    for (int i = rc.nx - 1; i >= 1; --i) {
        const real level = wl_sec(i + 1) + 0.5f * (geo.ds(i, jc) + geo.ds(i + 1, jc)) * rc.slope;
        wl_sec(i) = ch.zb_sec_min(i) < level ? level : ch.zb_sec_min(i) + rc.h0;
    }
}

// i_flow 2: the backwater profile by the standard step from the downstream end;
// spacing from the ξ-segments of row 0.
void backwater_levels(real q_in, const RunConditions& rc, const GridFields& grid,
                      const Geometry& geo, const GridField& eta, LineField& wl_sec) {
    const real head = q_in * q_in / (2.0f * rc.g);
    for (int i = rc.nx; i >= 2; --i) {
        const SectionState here = section_state(i, wl_sec(i), q_in, rc, grid, geo, eta);
        const real dx = 0.25f * (geo.ds(i, 0) + geo.ds(i - 1, 0));
        real level = wl_sec(i);
        bool converged = false;
        for (int n = 0; n < kMaxEvaluations; ++n) {
            const SectionState up = section_state(i - 1, level, q_in, rc, grid, geo, eta);
            const real next = wl_sec(i) + (up.sf + here.sf) * dx + (here.alpha - up.alpha) * head;
            const bool done = std::fabs(next - level) < real(0.01) * rc.hmin;
            level = next;
            if (done) {
                converged = true;
                break;
            }
        }
        if (!converged) fatal("Non-uniform Flow Calculation didn't Converge");
        wl_sec(i - 1) = level;
    }
}

// Water level of every section i = 1..nx by mode i_flow, section nx at hs_down.
LineField section_levels(real q_in, real hs_down, const RunConditions& rc, const GridFields& grid,
                         const Geometry& geo, const Channel& ch, const GridField& eta) {
    LineField wl_sec;
    wl_sec(rc.nx) = hs_down;
    if (rc.i_flow == 0)
        levels_parallel_to_bed(rc, geo, ch, wl_sec);
    else if (rc.i_flow == 1)
        for (int i = 1; i <= rc.nx - 1; ++i) wl_sec(i) = uniform_level(i, q_in, rc, grid, geo, ch, eta);
    else
        backwater_levels(q_in, rc, grid, geo, eta, wl_sec);
    return wl_sec;
}

// Cell depths and levels; a level below the bed leaves the depth hmin.
void depths_under_levels(const LineField& wl_sec, const RunConditions& rc, const GridField& eta,
                         FlowState& flow) {
    const WetDry wd(rc);
    for (int j = 1; j <= rc.ny; ++j)
        for (int i = 1; i <= rc.nx; ++i) {
            const real d = wl_sec(i) - eta(i, j);
            flow.h(i, j) = wd.is_wet(d) ? d : rc.hmin;
            flow.hs(i, j) = flow.h(i, j) + eta(i, j);
            flow.hs_old(i, j) = flow.hs(i, j);
        }
}

// Manning velocities of the interior u-faces, scaled so that every section
// carries q_in; the inflow and outflow faces copy their neighbours, the ghost
// column 0 copies column 1.
void face_velocities_carrying(real q_in, const RunConditions& rc, const GridFields& grid,
                              const Geometry& geo, FlowState& flow) {
    const int nx = rc.nx, ny = rc.ny;
    for (int i = 1; i <= nx - 1; ++i) {
        real q = 0.0f;
        for (int j = 1; j <= ny; ++j) {
            flow.uxi(i, j) = blocked_face(grid, i, j) ? 0.0f : face_velocity(i, j, rc, grid, geo, flow);
            q = q + set_face_fluxes(i, j, geo, flow);
        }
        flow.Q(i) = q;
    }

    for (int i = 1; i <= nx - 1; ++i) {
        if (q_in == 0.0f) {
            for (int j = 1; j <= ny; ++j) {
                flow.uxi(i, j) = 0.0f;
                flow.qface_u(i, j) = 0.0f;
                flow.flux_u(i, j) = 0.0f;
            }
            flow.Q(i) = 0.0f;
            continue;
        }
        if (flow.Q(i) == 0.0f)
            fatal("err: initial flow: section " + std::to_string(i) +
                  " carries no discharge (every face dry or blocked)");
        const real ratio = flow.Q(i) / q_in;
        real q = 0.0f;
        for (int j = 1; j <= ny; ++j) {
            flow.uxi(i, j) = flow.uxi(i, j) / ratio;
            if (blocked_face(grid, i, j)) flow.uxi(i, j) = 0.0f;
            q = q + set_face_fluxes(i, j, geo, flow);
        }
        flow.Q(i) = q;
    }

    flow.Q(0) = q_in;
    flow.Q(nx) = flow.Q(nx - 1);
    for (GridField* u : {&flow.uxi, &flow.qface_u, &flow.flux_u})
        copy_line_end_columns(*u, nx, cell_rows(ny));
    for (GridField* c : {&flow.h, &flow.hs_old, &flow.hs}) copy_inflow_column(*c, cell_rows(ny));
}

// Reference shear velocity and eddy viscosity, k0 and ε0, and zero for the
// η-velocities, the concentration, the bed-moving speed and the k-ε sources.
void starting_values(real k0, real eps0, const RunConditions& rc, const GridFields& grid,
                     InitialState out) {
    const int nx = rc.nx, ny = rc.ny;
    FlowState& flow = out.flow;
    Turbulence& turb = out.turb;
    for (int j = 1; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            flow.uxi_new(i, j) = flow.uxi(i, j);
            turb.ustar(i, j) = rc.us0;
        }
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) turb.nut_c(i, j) = rc.snu0;
    for (int j = 1; j <= ny - 1; ++j)
        for (int i = 0; i <= nx; ++i) turb.nut_node(i, j) = rc.snu0;

    for (GridField* f : {&flow.veta, &flow.veta_new, &flow.flux_v, &flow.qface_v, &out.motion.eta_t,
                         &out.sed.conc.f, &out.sed.conc.f_new, &turb.pk, &turb.pkv, &turb.pev,
                         &turb.strain2})
        f->fill(0.0f);

    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            turb.k.f(i, j) = k0;
            turb.k.f_new(i, j) = k0;
            turb.eps.f(i, j) = eps0;
            turb.eps.f_new(i, j) = eps0;
        }
    bound_cell_pair(rc, grid, turb.k.f, turb.eps.f);
    bound_cell_pair(rc, grid, turb.k.f_new, turb.eps.f_new);
}

// "iniuh.d": per section its distance, lowest, mean and highest bed and its water
// level, the levels as absolute elevations (datum z0 added back).
void write_section_levels(const LineField& s_sec, const LineField& wl_sec, const Channel& ch,
                          int nx, double z0) {
    std::FILE* out = open_report("iniuh.d");
    const auto level = [z0](real z) { return static_cast<double>(z) + z0; };
    for (int i = 1; i <= nx; ++i) {
        const std::string line =
            fixed_field(s_sec(i), 8, 0) + fixed_field(level(ch.zb_sec_min(i)), 8, 2) +
            fixed_field(level(ch.zb_sec_mean(i)), 8, 2) +
            fixed_field(level(ch.zb_sec_max(i)), 8, 2) + fixed_field(level(wl_sec(i)), 8, 2);
        std::fprintf(out, "%s\n", line.c_str());
    }
    close_report(out, "iniuh.d");
}

}  // namespace

void initial_flow(const InitialFlowInputs& in, const RunConditions& rc, const GridFields& grid,
                  const Geometry& geo, const Channel& ch, const GridField& eta,
                  InitialState out) {
    if (rc.i_flow < 0 || rc.i_flow > 2)
        fatal("err: i_flow must be 0, 1 or 2. current i_flow = " + std::to_string(rc.i_flow));
    const LineField s_sec = section_distances(rc, geo);
    const LineField wl_sec = section_levels(in.q_in, in.hs_down, rc, grid, geo, ch, eta);
    depths_under_levels(wl_sec, rc, eta, out.flow);
    face_velocities_carrying(in.q_in, rc, grid, geo, out.flow);
    starting_values(in.k0, in.eps0, rc, grid, out);
    write_section_levels(s_sec, wl_sec, ch, rc.nx, in.z0);
}

}  // namespace alluvia
