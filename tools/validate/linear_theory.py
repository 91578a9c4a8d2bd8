"""Linear stability of the solver's own bed equations around uniform flow.

The model linearised here is the one the solver integrates:
  - depth-averaged momentum with Manning friction  g n^2 u|u| / h^(4/3)
    (optional eddy viscosity nu_t, off by default), quasi-steady;
  - continuity  d(hu)/dx + d(hv)/dy = 0;
  - Exner  (1 - lambda) d(eta)/dt + div q = 0;
  - bedload magnitude Ashida-Michiue  qb = 17 tau^1.5 (1 - r)(1 - sqrt r) sqrt(s g d^3),
    r = tau_c / tau,  tau = u^2 n^2 / (s d h^(1/3));
  - bedload direction along the near-bed velocity  vt e + vs e_perp  with the
    secondary velocity  vs = sec_coef * I,  I_e = h * vt * curv,  curv = dv/dx / U
    to first order, minus the gravity pull  G * grad(eta),  G = slope_coef / sqrt(tau)
    (or Talmon et al. 1995: G = 1 / (9 (d/h)^0.3 sqrt(tau)));
  - the spiral-flow intensity relaxing to I_e over the adaptation length L_a:
    U dI/dx = -(I - I_e) U / L_a  ->  I = I_e / (1 + i k L_a)  (L_a = 0: instantaneous).

Perturbations  (u, h, eta) ~ cos(m pi y / B) exp(i k x + Omega t),  v ~ sin(m pi y / B),
walls at y = 0 and B.  Re Omega is the growth rate (1/s), -Im Omega / k the celerity (m/s).
Only numpy is needed.
"""

import math

import numpy as np

GRAV = 9.8
KAPPA = 0.4
NU = 1.0e-6


def critical_shields(d, s=1.65, g=GRAV, nu=NU):
    """Iwagaki's critical Shields number, as the solver computes it (d in m)."""
    rp = math.sqrt(s * g * d) * d / nu
    if rp <= 2.14:
        us2 = 0.14 * s * g * d
    elif rp <= 54.2:
        us2 = (0.1235 * s * g) ** (25 / 32) * nu ** (7 / 16) * d ** (11 / 32)
    elif rp <= 162.7:
        us2 = 0.034 * s * g * d
    elif rp <= 671:
        us2 = (0.01505 * s * g) ** (25 / 22) * nu ** (-3 / 11) * d ** (31 / 22)
    else:
        us2 = 0.05 * s * g * d
    return us2 / (s * g * d)


def grain_manning(d):
    """The grain roughness the solver gives uncoded cells: d^(1/6) / (8.9 sqrt(g))."""
    return d ** (1 / 6) / (8.9 * math.sqrt(GRAV))


def bedload(tau, tsc, d, s=1.65):
    """Ashida-Michiue rate per unit width (m^2/s); 0 at or below tsc."""
    tau = np.asarray(tau, dtype=float)
    r = np.where(tau > tsc, tsc / np.maximum(tau, 1e-30), 1.0)
    return np.where(tau > tsc, 17 * tau ** 1.5 * (1 - r) * (1 - np.sqrt(r)) * math.sqrt(s * GRAV * d ** 3), 0.0)


def adaptation_length(h, n, factor=1.0):
    """L_a = factor * h (1 - 2 alpha) / (2 kappa^2 alpha), alpha = sqrt(g) / (kappa C), C = h^(1/6)/n."""
    alpha = math.sqrt(GRAV) * n / (KAPPA * h ** (1 / 6))
    return factor * h * (1 - 2 * alpha) / (2 * KAPPA ** 2 * alpha)


class Uniform:
    """Uniform flow of unit discharge q on slope S, Manning n, grain d (SI)."""

    def __init__(self, q=None, h=None, S=1e-3, n=None, d=1e-3, s=1.65, lam=0.4, B=1.0,
                 sec_coef=10.0, la_factor=1.0, gravity="slope_coef", nu_t=0.0):
        self.S, self.d, self.s, self.lam, self.B = S, d, s, lam, B
        self.n = grain_manning(d) if n is None else n
        if h is None:
            h = (q * self.n / math.sqrt(S)) ** 0.6
        self.h = h
        self.U = h ** (2 / 3) * math.sqrt(S) / self.n
        self.q = self.U * h
        self.tsc = critical_shields(d, s)
        self.tau = self.U ** 2 * self.n ** 2 / (s * d * h ** (1 / 3))
        self.slope_coef = math.sqrt(self.tsc * math.cos(math.atan(S)) / 0.7)
        self.sec_coef = sec_coef
        self.gravity = gravity
        self.La = adaptation_length(h, self.n, la_factor) if la_factor > 0 else 0.0
        self.nu_t = nu_t
        self.qb = float(bedload(self.tau, self.tsc, d, s))
        eps = 1e-6 * self.tau
        self.dqb_dtau = float(bedload(self.tau + eps, self.tsc, d, s) - bedload(self.tau - eps, self.tsc, d, s)) / (2 * eps)

    @property
    def froude(self):
        return self.U / math.sqrt(GRAV * self.h)

    @property
    def beta(self):
        return self.B / (2 * self.h)

    @property
    def G(self):
        """Gravity factor of the bedload direction, 1/f(theta)."""
        if self.gravity == "talmon":
            return 1.0 / (9.0 * (self.d / self.h) ** 0.3 * math.sqrt(self.tau))
        return self.slope_coef / math.sqrt(self.tau)

    def bend_slope_factor(self):
        """A = (dz/dn) / (h/R) of the axisymmetric balance: sec_coef * h curv = G dz/dn."""
        return self.sec_coef / self.G

    def growth(self, k, m, la=None):
        """Omega (1/s, complex) for streamwise wavenumbers k (1/m, array) and lateral mode m."""
        k = np.atleast_1d(np.asarray(k, dtype=float))
        la = self.La if la is None else la
        U, h, S, nu = self.U, self.h, self.S, self.nu_t
        ky = m * math.pi / self.B
        ik = 1j * k
        fr = GRAV * S / U  # friction per unit velocity, transverse
        visc = nu * (k ** 2 + ky ** 2)
        out = np.empty(k.shape, dtype=complex)
        phi_u = self.dqb_dtau * 2 * self.tau / U
        phi_h = -self.dqb_dtau * self.tau / (3 * h)
        for a, (ikk, vk) in enumerate(zip(ik, visc)):
            # unknowns u, v, hh per unit eta; rows: x-momentum, y-momentum, continuity
            M = np.array([[ikk * U + 2 * fr + vk, 0.0, ikk * GRAV - 4 / 3 * GRAV * S / h],
                          [0.0, ikk * U + fr + vk, -GRAV * ky],
                          [ikk * h, h * ky, ikk * U]], dtype=complex)
            rhs = -np.array([ikk * GRAV, -GRAV * ky, 0.0], dtype=complex)
            if m == 0:  # no transverse flow: drop the v row and column
                sol = np.linalg.solve(M[np.ix_([0, 2], [0, 2])], rhs[[0, 2]])
                u, v, hh = sol[0], 0.0, sol[1]
            else:
                u, v, hh = np.linalg.solve(M, rhs)
            qx = phi_u * u + phi_h * hh - self.qb * self.G * ikk
            lag = 1.0 / (1.0 + ikk * la)
            qy = self.qb * (v / U * (1.0 + self.sec_coef * h * ikk * lag) + self.G * ky)
            out[a] = -(ikk * qx + ky * qy) / (1 - self.lam)
        return out

    def fastest(self, m=1, la=None, kb=np.linspace(0.05, 6.0, 4000)):
        """(wavelength / B, growth rate 1/s, celerity m/s) of the fastest mode-m bar."""
        k = kb / self.B
        om = self.growth(k, m, la)
        a = int(np.argmax(om.real))
        return 2 * math.pi / k[a] / self.B, om.real[a], -om.imag[a] / k[a]


def critical_beta(make, m=1, la=None, lo=1.0, hi=60.0):
    """Smallest width ratio at which some mode-m wavenumber grows; make(beta) -> Uniform."""
    def grows(beta):
        return make(beta).fastest(m, la)[1] > 0
    if grows(lo) or not grows(hi):
        return float("nan")
    for _ in range(50):
        mid = 0.5 * (lo + hi)
        lo, hi = (lo, mid) if grows(mid) else (mid, hi)
    return 0.5 * (lo + hi)


def bed_wave_celerity(flow, wavelength):
    """Celerity (m/s) and decay rate (1/s) of a one-dimensional bed wave (m = 0)."""
    k = 2 * math.pi / wavelength
    om = flow.growth(np.array([k]), 0)[0]
    return -om.imag / k, om.real


def diffusivity(flow):
    """Parabolic (long-wave) bed diffusivity K = (1/(1-lambda)) dqb/dS at fixed unit discharge (m^2/s).

    With Manning friction at fixed q, h ~ S^(-3/10) and tau ~ h S ~ S^(7/10)."""
    return flow.dqb_dtau * 0.7 * flow.tau / (flow.S * (1 - flow.lam))
