// Advection of the face velocities: CIP (default) or first-order upwind, the
// derivative updates that precede it and the dry-face clean-ups that follow it.
#pragma once

#include "common/run_conditions.hpp"
#include "flow/flow_state.hpp"
#include "grid/grid_fields.hpp"

namespace alluvia {

// Add the non-advective change of the step to the derivatives of uxi / veta.
void update_u_gradients(const RunConditions& rc, const GridField& uxi_new, const GridField& uxi,
                        GridField& gux, GridField& guy);
void update_v_gradients(const RunConditions& rc, const GridField& veta_new, const GridField& veta,
                        GridField& gvx, GridField& gvy);

// One advection step of uxi_new with its derivatives gux, guy (or of veta_new with
// gvx, gvy); the transport velocities come from the start-of-step uxi, veta and
// the transverse grid velocity eta_t.
void advect_u_cip(const RunConditions& rc, const GridField& uxi, const GridField& veta,
                  const GridField& eta_t, GridField& uxi_new, GridField& gux, GridField& guy,
                  FlowWork& work);
void advect_v_cip(const RunConditions& rc, const GridField& uxi, const GridField& veta,
                  const GridField& eta_t, GridField& veta_new, GridField& gvx, GridField& gvy,
                  FlowWork& work);
void advect_u_upwind(const RunConditions& rc, const GridField& uxi, const GridField& veta,
                     const GridField& eta_t, GridField& uxi_new, GridField& gux, GridField& guy,
                     FlowWork& work);
void advect_v_upwind(const RunConditions& rc, const GridField& uxi, const GridField& veta,
                     const GridField& eta_t, GridField& veta_new, GridField& gvx, GridField& gvy,
                     FlowWork& work);

// Clear faces (velocity and both derivatives) that would drain a dry cell.
void dry_face_u(const RunConditions& rc, GridField& uxi_new, const GridField& h, GridField& gux,
                GridField& guy);
void dry_face_v(const RunConditions& rc, GridField& veta_new, const GridField& h, GridField& gvx,
                GridField& gvy);

}  // namespace alluvia
