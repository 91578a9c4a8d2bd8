// RunConditions: every condition value read at start-up and every constant derived
// during the set-up. Written during set-up, read-only afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "common/real.hpp"

namespace alluvia {

struct RunConditions {
    // Fixed physical constants.
    real g = real(9.8);     // gravitational acceleration, m/s²
    real nu = real(1.0e-6); // kinematic viscosity of water, m²/s

    // Names (trailing blanks removed, at most 100 characters kept).
    std::string condition_file;
    std::string grid_file;      // "gridfile"
    std::string result_file;    // "ruvo_outfile"
    std::string snapshot_file;  // "outfile"
    std::string hydrograph_file;// "qhfile"
    std::string nc_file;        // "nc_outfile" or --netcdf: the NetCDF output; empty: none
    std::string checkpoint_file;// where checkpoints go (command line); empty: none

    // Conditions, in lookup order.
    std::int32_t j_wl = 0;    // downstream level mode
    real h_down = 0.0f;      // downstream water-surface elevation from the datum, m (−999 when j_wl ≠ 0)
    double h_down_read = 0.0; // "h_down" as read: an absolute elevation, m
    std::int32_t j_slope = 0; // 1: slope = bslope, else fitted
    real bslope = 0.0f;      // bed slope
    std::int32_t i_flow = 0;  // initial water-surface mode 0, 1, 2
    real diam = 0.0f;        // grain diameter: mm as read, m after set-up
    std::int32_t j_drg = 0;   // 0: sn_g everywhere, else by cell code
    real sn_l = 0.0f, sn_h = 0.0f, sn_f = 0.0f;  // Manning coefficients, s·m^(−1/3)
    real tantc = 0.0f;       // tangent of the repose angle
    real tuk = 0.0f;         // output interval, s
    real dt = 0.0f;          // time step, s
    real ster = 0.0f;        // time after which the bed evolves, s
    std::int32_t jrep = 0;    // 1: streamwise periodic
    std::int32_t j_snu = 0;   // turbulence closure
    std::int32_t j_cip = 0;   // 1: upwind advection, else CIP
    std::int32_t j_qbqs = 0;  // sediment mode
    std::int32_t j_bank = 0;  // 0 fixed grid, 1 bank erosion, 2 moving grid only
    real bheight = 0.0f;     // m, for channel narrowing
    std::int32_t j_smg = 0;   // > 0: grid regeneration
    real ti_smg = 0.0f;      // s
    std::int32_t mtime = 0;   // repetitions of grid regeneration
    std::int32_t mave = 0;    // bank relaxation passes
    std::int32_t j_fill = 0;  // > 0: channel narrowing
    real hdry = 0.0f;        // m
    real ti_fill = 0.0f;     // s
    std::int32_t lmax = 0;    // water-surface iterations per step, at most
    // Optional conditions of the water-surface iteration: a step converges when,
    // after at least lmin passes, no wet cell's surface changed by tol_ws or more
    // between the last two passes.
    std::int32_t lmin = 2;    // "lmin": passes per step, at least (taken as lmax when larger)
    real tol_ws = real(1.0e-5);   // "tol_ws": largest surface change of a converged pass, m
    real alh = 0.0f;         // relaxation factor of the water-surface iteration
    real spec = 0.0f;        // submerged specific gravity of the sediment
    real slambda = 0.0f;     // bed-material parameter of the bed update
    // Optional conditions (a file without the label gets the default).
    real sec_adapt = 1.0f;   // factor on the adaptation length of the spiral flow; 0: at once
    std::int32_t j_gravity = 0;  // bed-slope factor: 0 slope_coef/√τ*, 1 Talmon et al. (1995)

    // Grid.
    std::int32_t im = 0, jm = 0;  // nodes, counted from 1 in the files
    std::int32_t iflag = 0;       // grid file carries cell codes when 1
    std::int32_t nx = 0, ny = 0;  // intervals: nodes i = 0..nx, j = 0..ny
    real dxi = 0.0f, deta = 0.0f;  // 1/nx, 1/ny
    std::int32_t jc = 0;          // ny/2, the centre row
    std::int32_t grid_mode = 0;   // 1 when j_bank ≠ 0

    // Derived reference values.
    real sn_g = 0.0f;      // grain roughness diam^(1/6)/(8.9·√g)
    real slope = 0.0f;     // bed slope used by the run
    real width = 0.0f;     // mean channel width, m
    real h0 = 0.0f;        // reference depth of uniform flow, m
    real u0 = 0.0f;        // reference velocity, m/s
    real hmin = 0.0f;      // dry-depth threshold h0/100, m
    real hmin2 = 0.0f;     // 2·hmin
    real usc = 0.0f;       // critical friction velocity, m/s
    real tsc = 0.0f;       // critical Shields number
    real tst = 0.0f;       // Shields number of the reference flow
    real slope_coef = 0.0f;
    real sgd = 0.0f;       // √(spec·g·diam)
    real us0 = 0.0f;       // reference friction velocity √(g·h0·slope)
    real snu0 = 0.0f;      // reference eddy viscosity
    real fr0 = 0.0f;       // Froude number of the reference flow
    real phi0 = 0.0f;      // u0/us0
    real cew = 0.0f;       // source coefficient of the depth-averaged k-ε model
    real wf = 0.0f;        // fall velocity, m/s
    real lat_coef = 0.0f;  // cross-stream suspended-load coefficient
    real inv_tantc = 0.0f; // 1/tantc, for bank erosion

    // k-ε constants and solver constants.
    real cmu = real(0.09), sigma_k = 1.0f, sigma_e = real(1.3), c1e = real(1.44), c2e = real(1.92);
    real sec_coef = 10.0f;  // secondary-flow factor of the bedload

    // Set-up estimate of the largest wave Courant number (|u| + √(g·h))·dt/Δ, at the
    // largest discharge; read by the divergence message.
    real courant_setup = 0.0f;

    // Step counts.
    std::int32_t nstep_end = 0, nstep_out = 0, nstep_smg = 0, nstep_fill = 0;
};

}  // namespace alluvia
