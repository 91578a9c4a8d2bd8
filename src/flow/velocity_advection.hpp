// Advection of the face velocities: CIP (default) or first-order upwind, the
// derivative updates that precede it and the dry-face clean-ups that follow it.
// Each operation takes one face velocity (FaceVelocity: U on the u-faces or V on
// the v-faces) and is written once for both.
#pragma once

#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"
#include "grid/grid_fields.hpp"

namespace alluvia {

// Add the non-advective change of the step (c.f against c.start) to the
// derivatives c.fx, c.fy.
void update_gradients(const RunConditions& rc, FaceVelocity c);
// The same for the ξ and the η velocities in one pass over the rows.
void update_gradients(const RunConditions& rc, FaceVelocity u, FaceVelocity v);

// One advection step of c.f with its derivatives, by CIP or, where rc.j_cip is 1,
// first-order upwind; the transport velocities come from the start-of-step uxi,
// veta and the transverse grid velocity eta_t.
void advect_face_velocity(const RunConditions& rc, const GridField& uxi, const GridField& veta,
                          const GridField& eta_t, FaceVelocity c, FlowWork& work);

// Clear faces (velocity and both derivatives) that would drain a dry cell.
void clear_dry_faces(const RunConditions& rc, const GridField& h, FaceVelocity c);

}  // namespace alluvia
