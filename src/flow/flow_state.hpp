// Flow state on the staggered grid (positions in common/grid_index.hpp) and the
// small copy and conversion operations between positions.
#pragma once

#include <array>

#include "common/field.hpp"
#include "common/parallel.hpp"
#include "common/run_conditions.hpp"
#include "grid/grid_metrics.hpp"

namespace alluvia {

struct FlowState {
    GridField uxi, uxi_new;    // contravariant ξ velocity at u-faces, 1/s (start of step, advancing)
    GridField veta, veta_new;  // contravariant η velocity at v-faces, 1/s
    GridField h;               // cell depth, m
    GridField hs, hs_old;      // cell water-surface elevation (current, start of step), m
    GridField uxi_c, veta_c;   // contravariant velocity at cell centres
    GridField ux_c, uy_c;      // Cartesian velocity at cell centres, m/s
    GridField gux, guy;        // CIP derivatives of uxi_new along ξ, η (u-faces)
    GridField gvx, gvy;        // CIP derivatives of veta_new (v-faces)
    GridField flux_u, flux_v;  // continuity fluxes
    GridField qface_u, qface_v;// discharge through the face segment, m³/s
    LineField Q;               // discharge through node line i, m³/s, i = 0..nx
    GridField dhs;             // surface change of the last pass against the pass before (wet cells), m
    RowLine<real> dhs_row;             // its largest value along each row j
    RowLine<double> dhs_sum;            // its sum along each row j: not finite once the surface diverged
    RowLine<std::int32_t> floored_row;            // 1: row j has a cell left at the dry floor
};

// Scratch fields of the advection, diffusion and node-field operations. Only used
// inside one call; held here so nothing is allocated in the time loop.
struct FlowWork {
    GridField wu, wv;                    // transport velocities of the advected field
    GridField f_star, fx_star, fy_star;  // provisional advection results
    GridField txx, tyx, txy, tyy;        // momentum-diffusion stresses
    GridField w1, w2;                    // vorticity parts ∂u/∂n and ∂v/∂s at nodes
    GridField lateral;                   // cross-stream term of the suspended load
    GridField dzc;                       // lateral-collapse increments of the bed
    GridField eta_before, rest_before;   // bed before the update (its two parts), for the budget
};

// The two face velocities of the staggered grid: U = uxi on the u-faces, whose
// normal is ξ, and V = veta on the v-faces, whose normal is η.
enum class FaceAxis { xi, eta };
inline constexpr FaceAxis kFaceAxes[] = {FaceAxis::xi, FaceAxis::eta};

// One face velocity of the flow: the advancing value, its CIP derivatives along ξ
// and η, and the start-of-step value.
struct FaceVelocity {
    FaceAxis axis;
    GridField& f;      // uxi_new / veta_new
    GridField& fx;     // gux / gvx
    GridField& fy;     // guy / gvy
    GridField& start;  // uxi / veta
};
FaceVelocity face_velocity(FaceAxis a, FlowState& flow);

// dst(i, j) = src(i, j) on the faces of axis a: u-faces i = 0..nx, j = 1..ny;
// v-faces i = 1..nx, j = 1..ny−1 (bank faces untouched).
void copy_faces(const RunConditions& rc, FaceAxis a, const GridField& src, GridField& dst);
// The same on face row j alone (nothing on other rows).
void copy_face_row(const RunConditions& rc, FaceAxis a, const GridField& src, GridField& dst,
                   int j);
// The conversions split their rows over the run's thread team.
// Cell-centre contravariant velocity; 0 in cells whose depth does not exceed hmin.
void face_to_cell_velocity(const RunConditions& rc, const GridField& u, const GridField& v,
                           GridField& uc, GridField& vc, const GridField& depth);
// Cartesian cell velocity from the contravariant one (no depth test).
void cell_cartesian_velocity(const RunConditions& rc, const Geometry& geo, const GridField& uc,
                             const GridField& vc, GridField& ux, GridField& uy);
// Both conversions of the advancing velocities uxi_new, veta_new on row j alone
// (uxi_c, veta_c, ux_c, uy_c of row j).
void cell_velocities_row(const RunConditions& rc, const Geometry& geo, FlowState& f, int j);
// The end of a step on row j: the new face velocities become the start-of-step
// ones (copy_faces of both axes) and the cell velocities follow.
void start_next_step_row(const RunConditions& rc, const Geometry& geo, FlowState& f, int j);
// start_next_step_row on every row, in one pass, with beside() run meanwhile on one
// thread (it must not touch the velocities; the depths are left as they are).
template <class Side>
void start_next_step(const RunConditions& rc, const Geometry& geo, FlowState& f, Side&& beside) {
    parallel_rows_beside(
        rc, 1, rc.ny, [&](int j) { start_next_step_row(rc, geo, f, j); }, beside);
}

}  // namespace alluvia
