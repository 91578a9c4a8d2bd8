"""A one-dimensional quasi-steady bed model of the solver's closure, as a reference
for bed evolution where the parabolic (long-wave) model does not yet hold.

Cells of length dx along a flume of unit width; per bed step:
  - the steady water surface for unit discharge q from the outlet up (standard step of
    the energy equation, Manning friction averaged over each cell pair, the subcritical
    root), with the normal depth at the outlet;
  - Ashida-Michiue bedload on the cells, tau* = U^2 n^2 / (s d h^(1/3)) with U = q/h;
  - the face flux of the two cells' mean rate and the streamwise slope pull,
    qf = (qb_a + qb_b)/2 * (1 - G (eta_b - eta_a)/dx), G = slope_coef / sqrt(tau*_face);
  - Exner, (1 - lambda) d(eta)/dt = -(qf_out - qf_in)/dx, the first cell held, the
    last cell moved as its neighbour.
Only numpy is needed.
"""

import math

import numpy as np

import linear_theory as lt


def _depths(eta, q, n, dx, h_out, g=lt.GRAV):
    """Subcritical steady depths on the cells, from the outlet cell (depth h_out) up."""
    h = np.empty_like(eta)
    h[-1] = h_out
    sf = lambda hh: (q * n) ** 2 / hh ** (10 / 3)
    energy = lambda hh: hh + q * q / (2 * g * hh * hh)
    hc = (q * q / g) ** (1 / 3)
    for i in range(len(eta) - 2, -1, -1):
        # h_i + U_i^2/2g + eta_i = h_b + U_b^2/2g + eta_b + dx (Sf_i + Sf_b)/2, b = i + 1
        hb = h[i + 1]
        target = energy(hb) + eta[i + 1] - eta[i] + 0.5 * dx * sf(hb)
        x = max(hb, 1.05 * hc)
        for _ in range(40):
            r = energy(x) - 0.5 * dx * sf(x) - target
            dr = 1 - q * q / (g * x ** 3) + (5 / 3) * dx * sf(x) / x
            step = r / dr
            x = max(x - step, 1.01 * hc)
            if abs(step) < 1e-12 * x:
                break
        h[i] = x
    return h


def aggradation(flow, eta0, dx, times, dt=2.0, flow_every=10.0):
    """Beds (one per time in `times`, s) from the start bed eta0 on the cells (m, the
    uniform slope included), for the Uniform `flow` (q, n, d, s, tsc, slope_coef, lam).
    Bed steps of dt; the water surface is recomputed every flow_every seconds (the bed
    moves by a small part of the depth in that time)."""
    eta = np.array(eta0, dtype=float)
    q, n, s, d = flow.q, flow.n, flow.s, flow.d
    sgd3 = math.sqrt(s * lt.GRAV * d ** 3)
    out, t, k, t_flow = [], 0.0, 0, -math.inf
    times = sorted(times)
    while k < len(times):
        if t >= times[k] - 1e-9:
            out.append(eta.copy())
            k += 1
            continue
        if t - t_flow >= flow_every - 1e-9:
            h = _depths(eta, q, n, dx, flow.h)
            t_flow = t
        tau = (q / h) ** 2 * n * n / (s * d * h ** (1 / 3))
        r = np.where(tau > flow.tsc, flow.tsc / tau, 1.0)
        qb = np.where(tau > flow.tsc, 17 * tau ** 1.5 * (1 - r) * (1 - np.sqrt(r)) * sgd3, 0.0)
        tf = 0.5 * (tau[:-1] + tau[1:])
        qf = 0.5 * (qb[:-1] + qb[1:]) * (1 - flow.slope_coef / np.sqrt(tf) * np.diff(eta) / dx)
        step = min(dt, times[k] - t)
        dz = np.zeros_like(eta)
        dz[1:-1] = -(qf[1:] - qf[:-1]) / dx * step / (1 - flow.lam)
        dz[-1] = dz[-2]
        eta += dz
        t += step
    return out
