// Advection kernels shared by the face velocities and the cell scalars.
#pragma once

#include "common/field.hpp"
#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"

namespace alluvia {

// Advected range: i = 1..i_last, j = 1..j_last.
struct AdvectRange {
    int i_last;
    int j_last;
};

// A field advected with its derivatives: f, fx = ∂f/∂ξ, fy = ∂f/∂η.
template <class F>
struct CipTripleOf {
    F& f;
    F& fx;
    F& fy;
};
using CipTriple = CipTripleOf<GridField>;
using ConstCipTriple = CipTripleOf<const GridField>;

// The transport velocities wu, wv in ξ, η units per second.
struct TransportVelocity {
    const GridField& wu;
    const GridField& wv;
};

// One CIP step of the triple t over `r` with transport velocities w and the
// start-of-step field s, whose central gradient corrects the derivatives for the
// stretching by the velocity gradient. The upwind point is i − 1 (j − 1) for a
// velocity ≥ 0, else i + 1 (j + 1).
void cip_step(const RunConditions& rc, AdvectRange r, TransportVelocity w, const GridField& s,
              CipTriple t, FlowWork& work);

// First-order upwind step of f over `r`; fx, fy become the central differences
// of the new field, with the new field taken as 0 just outside the range.
void upwind_step(const RunConditions& rc, AdvectRange r, const GridField& wu, const GridField& wv,
                 GridField& f, GridField& fx, GridField& fy, FlowWork& work);

}  // namespace alluvia
