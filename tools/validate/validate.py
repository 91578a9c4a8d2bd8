#!/usr/bin/python3
"""Physics validation of Alluvia: generates cases, runs the real binaries, compares
with linear theory and measurements, writes docs/validation.md and its pictures.

  /usr/bin/python3 tools/validate/validate.py [--bin build] [--work build/validate]
      [--jobs 2] [--only CASE ...] [--save-as NAME] [--compare NAME]

--save-as NAME keeps this run's table as docs/validation/NAME.json; --compare NAME
adds the table of such a saved run (for example the solver before a change) beside
this one in docs/validation.md.
"""

import argparse
import concurrent.futures
import json
import math
import os
import shutil
import subprocess
import sys
import time

import numpy as np

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bed_1d  # noqa: E402
import casefiles as cf  # noqa: E402
import linear_theory as lt  # noqa: E402

ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DOCS = os.path.join(ROOT, "docs")
PICS = os.path.join(DOCS, "validation")

# Bars and the long bend: 1 mm sand, grain roughness, depth 0.1 m, slope 0.002:
# Shields number 0.12 (3.6 times critical), d/h = 0.01, Froude 0.86.
BAR = dict(h=0.1, S=0.002, d=1e-3)
BAR_PERIOD_WIDTHS = 36  # periodic flume length in widths: harmonics at 36/n widths


class Case:
    """A case: build(folder) writes its files, analyse(folder, status) returns rows."""

    name = ""
    title = ""

    def __init__(self, tools):
        self.tools = tools

    def save(self, fig):
        """Writes the case's picture into docs/validation; its path."""
        fig.tight_layout()
        pic = os.path.join(PICS, f"{self.name}.png")
        fig.savefig(pic, dpi=110)
        plt.close(fig)
        return pic

    def gen(self, folder, kind, *args):
        subprocess.run([self.tools["case"], kind, "--out", folder, *map(str, args)], check=True,
                       stdout=subprocess.DEVNULL)


def row(quantity, simulated, expected, tolerance, ok, source=""):
    return dict(quantity=quantity, simulated=simulated, expected=expected, tolerance=tolerance,
                ok=bool(ok), source=source)


def fmt(v):
    if isinstance(v, str):
        return v
    if v is None or (isinstance(v, float) and not math.isfinite(v)):
        return "—"
    return f"{v:.3g}"


def finite_outputs(res):
    """Outputs of time > 0 whose bed and depth are finite."""
    outs = []
    for o in res.outputs if res else []:
        if o.time > 0 and np.all(np.isfinite(o["Bed Elevation"])) and np.all(np.isfinite(o["Water Depth"])):
            outs.append(o)
    return outs


def moved_outputs(outs):
    """The outputs after the first. The solver's first output shows the start bed,
    whatever the bed did by then, so it is left out of every fit, whose time would be
    wrong for it."""
    return outs[1:]


# ---------------------------------------------------------------------------
# Alternate bars in a periodic flume, seeded with mode-1 harmonics of random phase.

class Bars(Case):
    def __init__(self, tools, beta, ny, duration, tuk, seed):
        super().__init__(tools)
        self.beta, self.ny, self.duration, self.tuk, self.seed = beta, ny, duration, tuk, seed
        self.name = f"bars_beta{beta:g}"
        self.title = f"Alternate bars, β = {beta:g}"
        self.flow = lt.Uniform(B=2 * beta * BAR["h"], **BAR)
        self.nh = 12  # seeded harmonics
        self.j_snu = 2

    def build(self, folder):
        f = self.flow
        nx = BAR_PERIOD_WIDTHS * 5 + 3  # 5 cells per width along, period nx - 3 cells
        length = BAR_PERIOD_WIDTHS * f.B * nx / (nx - 3)
        self.gen(folder, "flume", "--length", length, "--width", f.B, "--nx", nx, "--ny", self.ny,
                 "--slope", f.S, "--diam", f.d * 1000, "--discharge", f.q * f.B, "--duration",
                 self.duration, "--tuk", self.tuk, "--jrep", 1, "--j-snu", self.j_snu, "--j-qbqs", 1)
        g = cf.GridFile(os.path.join(folder, "grid.dat"))
        np.save(os.path.join(folder, "bed0.npy"), g.z[0])
        rng = np.random.default_rng(self.seed)
        period = BAR_PERIOD_WIDTHS * f.B
        x = g.x[0] - g.x[0][:, 2:3]
        lateral = np.cos(np.pi * g.y[0] / f.B)
        amp = 0.003 * f.h  # small: the twelve together stay within a few % of the depth
        for n in range(1, self.nh + 1):
            g.z[0] += amp * lateral * np.cos(2 * np.pi * n * x / period + rng.uniform(0, 2 * np.pi))
        g.write(os.path.join(folder, "grid.dat"))

    def spectrum(self, folder, outs):
        g = cf.GridFile(os.path.join(folder, "grid.dat"))
        bed0 = np.load(os.path.join(folder, "bed0.npy"))
        nx = g.im - 1
        sl = slice(2, nx - 1)  # one period of node lines
        y = g.y[0][:, sl]
        times = [0.0] + [o.time for o in outs]
        beds = [g.z[0]] + [o["Bed Elevation"] for o in outs]
        coefs = np.array([cf.fourier(cf.lateral_mode((b - bed0)[:, sl], y, self.flow.B), self.nh) for b in beds])
        return np.array(times), coefs

    def analyse(self, folder, status):
        f = self.flow
        outs = finite_outputs(cf.results(folder))
        period = BAR_PERIOD_WIDTHS * f.B
        n = np.arange(1, self.nh + 1)
        k = 2 * np.pi * n / period
        theory = f.growth(k, 1)
        fast_l, fast_rate, fast_c = f.fastest(1)
        src = "linear theory of the solver's own equations (docs/secondary-flow.md), adapted secondary flow"
        rows = []
        fig, ax = plt.subplots(1, 2, figsize=(11, 4))
        lam = period / n / f.B
        kk = np.linspace(0.05, 6.3, 600) / f.B
        for la, style, lab in ((None, "-", "theory, adapted"), (0.0, ":", "theory, instantaneous")):
            ax[1].plot(2 * np.pi / kk / f.B, f.growth(kk, 1, la).real * 3600, style, color="k", label=lab)
        outs = moved_outputs(outs)
        if len(outs) >= 2:
            t, c = self.spectrum(folder, outs)
            # From the first output on (the seed's flow transient is over) up to the first
            # output whose bed equals the one before: a frozen bed is no dynamics to fit.
            beds = [o["Bed Elevation"] for o in outs]
            frozen = next((a for a in range(1, len(beds)) if np.array_equal(beds[a], beds[a - 1])), None)
            end = len(t) if frozen is None else frozen + 1  # t holds the seed first
            use = slice(1, max(end, 3))
            rows.append(row("bed still moving at the last output", "yes" if frozen is None else
                            f"frozen from {outs[frozen - 1].time:.0f} s", "yes", "", frozen is None,
                            "a bed that stops although bedload passes: per-step changes below the "
                            "resolution of its 4-byte values"))
            rate = np.array([cf.fit_rate(t[use], c[use, a]) for a in range(self.nh)])
            cel = np.array([cf.fit_celerity(t[use], c[use, a], k[a]) for a in range(self.nh)])
            for a in range(self.nh):
                ax[0].semilogy(t / 3600, np.abs(c[:, a]) * 1000, label=f"{lam[a]:.1f} B",
                           color=plt.cm.viridis(a / max(1, self.nh - 1)))
            ax[1].plot(lam, rate * 3600, "o", color="C3", label="simulated")
            best = int(np.argmax(rate))
            if self.beta < 10:
                rows.append(row("largest growth rate of the seeded mode-1 bars (1/h)", rate.max() * 3600,
                                theory.real.max() * 3600, "< 0 (every bar decays)", rate.max() < 0, src))
            else:
                rows.append(row("wavelength of the fastest bar (widths)", lam[best], fast_l, "4–8",
                                4 <= lam[best] <= 8, src))
                ratio = rate[best] / theory.real[best]
                rows.append(row(f"growth rate at {lam[best]:.2f} B (1/h)", rate[best] * 3600,
                                theory.real[best] * 3600, "0.5–2 × theory", 0.5 <= ratio <= 2, src))
                ctheory = -theory.imag[best] / k[best]
                rows.append(row(f"celerity at {lam[best]:.2f} B (m/h, + downstream)", cel[best] * 3600,
                                ctheory * 3600, "> 0", cel[best] > 0, src))
        else:
            rows.append(row("bars", "no finite output", "", "", False, src))
        ax[0].set_xlabel("time (h)")
        ax[0].set_ylabel("mode-1 amplitude (mm)")
        ax[0].legend(fontsize=6, ncol=2)
        ax[0].set_title(f"β = {self.beta:g}: seeded harmonics")
        ax[1].axhline(0, color="0.6", lw=0.5)
        ax[1].set_xlim(0, 12)
        lim = max(abs(theory.real).max() * 3600 * 3, 1e-3)
        ax[1].set_ylim(-lim, lim)
        ax[1].set_xlabel("wavelength / width")
        ax[1].set_ylabel("growth rate (1/h)")
        ax[1].legend(fontsize=7)
        pic = self.save(fig)
        return rows, [pic]


# ---------------------------------------------------------------------------
# A long gentle bend: transverse slope against the axisymmetric balance.

class LongBend(Case):
    name = "long_bend"
    title = "Long bend, transverse bed slope"
    R, B, deflection, straight = 30.0, 1.0, 120.0, 10.0

    def __init__(self, tools, duration=12000):
        super().__init__(tools)
        self.duration = duration
        self.flow = lt.Uniform(B=self.B, **BAR)

    def build(self, folder):
        f = self.flow
        self.gen(folder, "bend", "--radius", self.R, "--width", self.B, "--deflection", self.deflection,
                 "--inlet-length", self.straight, "--outlet-length", self.straight, "--nx", 200, "--ny", 10,
                 "--slope", f.S, "--diam", f.d * 1000, "--discharge", f.q * f.B, "--duration",
                 self.duration, "--tuk", self.duration / 4, "--j-snu", 2, "--j-qbqs", 1)
        np.save(os.path.join(folder, "bed0.npy"), cf.GridFile(os.path.join(folder, "grid.dat")).z[0])

    def analyse(self, folder, status):
        f = self.flow
        outs = finite_outputs(cf.results(folder))
        src = "axisymmetric balance sec_coef·h·curv = (slope_coef/√τ*)·dz/dn of the solver's closure"
        if not outs:
            return [row("A = (dz/dn)/(h/R)", "no finite output", f.bend_slope_factor(), "±25 %", False, src)], []
        o = outs[-1]
        x, y, z, h = o.x, o.y, o["Bed Elevation"], o["Water Depth"]
        speed = o["Velocity"]
        cx, cy = self.straight, self.R  # left turn: centre on the left of the inlet
        r = np.hypot(x - cx, y - cy)
        phi = np.degrees(np.arctan2(x - cx, cy - y))
        ny = z.shape[0] - 1
        jc = ny // 2
        lines = [i for i in range(z.shape[1]) if 0 < phi[jc, i] and 60 <= phi[jc, i] <= 110]
        a_sim, a_exp, ang = [], [], []
        for i in lines:
            js = slice(2, ny - 1)
            slope = np.polyfit(r[js, i], z[js, i], 1)[0]
            hc, vc = h[jc, i], speed[jc, i]
            tau = vc ** 2 * f.n ** 2 / (f.s * f.d * hc ** (1 / 3))
            a_sim.append(-slope * self.R / hc)
            a_exp.append(f.sec_coef * math.sqrt(tau) / f.slope_coef)
            ang.append(phi[jc, i])
        per_line = list(a_sim)
        a_sim, a_exp = float(np.mean(a_sim)), float(np.mean(a_exp))
        fig, ax = plt.subplots(1, 2, figsize=(11, 4))
        for i in lines[:: max(1, len(lines) // 4)]:
            ax[0].plot(r[:, i] - self.R, z[:, i] - z[jc, i], "o-", ms=3, label=f"{phi[jc, i]:.0f}°")
        n_ = np.linspace(-0.5, 0.5, 3)
        ax[0].plot(n_, -a_exp * h[jc, lines[0]] / self.R * n_, "k--", label="balance")
        ax[0].set_xlabel("n (m, + outer bank)")
        ax[0].set_ylabel("bed − centre bed (m)")
        ax[0].legend(fontsize=7)
        ax[1].plot(ang, per_line, "o", label="simulated")
        ax[1].axhline(a_exp, color="k", ls="--", label="balance")
        ax[1].set_xlabel("angle into the bend (°)")
        ax[1].set_ylabel("A = (dz/dn)/(h/R)")
        ax[1].legend(fontsize=7)
        fig.suptitle(f"R = {self.R:g} m, B = {self.B:g} m, t = {o.time:.0f} s")
        pic = self.save(fig)
        ok = abs(a_sim / a_exp - 1) <= 0.25
        return [row(f"A = (dz/dn)/(h/R), 60–110° into the bend, at {o.time:.0f} s", a_sim, a_exp, "±25 %",
                    ok and o.time >= self.duration - 1, src)], [pic]


# ---------------------------------------------------------------------------
# Laboratory 180° bend with a hydrograph (the bend flume of Yen & Lee 1995).

class LabBend(Case):
    name = "lab_bend"
    title = "Laboratory 180° bend, hydrograph 0.02 → 0.053 → 0.02 m³/s"
    R, B, straight, S, d = 4.0, 1.0, 11.5, 0.002, 1.0e-3
    q_base, q_peak, duration = 0.02, 0.053, 5 * 3600.0
    h0_measured = 0.0544  # initial depth of the experiments at the base discharge

    def build(self, folder):
        # The time step for the peak discharge; then the triangular hydrograph.
        self.gen(folder, "bend", "--radius", self.R, "--width", self.B, "--deflection", 180,
                 "--inlet-length", self.straight, "--outlet-length", self.straight, "--ny", 10,
                 "--slope", self.S, "--diam", self.d * 1000, "--discharge", self.q_peak, "--duration",
                 self.duration, "--tuk", 1800, "--j-snu", 2, "--j-qbqs", 1)
        g = cf.GridFile(os.path.join(folder, "grid.dat"))
        n = lt.grain_manning(self.d)
        hb = (self.q_base * n / (self.B * math.sqrt(self.S))) ** 0.6
        g.z[1] = g.z[0] + hb  # the water surface of the base discharge
        g.write(os.path.join(folder, "grid.dat"))
        np.save(os.path.join(folder, "bed0.npy"), g.z[0])
        cf.write_hydrograph(os.path.join(folder, "hydro.txt"),
                            [(0.0, self.q_base), (self.duration / 2, self.q_peak), (self.duration, self.q_base)])

    def analyse(self, folder, status):
        outs = finite_outputs(cf.results(folder))
        src = ("Yen & Lee (1995), J. Hydraul. Eng. 121(8): outer-bank scour of the order of the initial "
               "depth, point bar a fraction of it (order of magnitude only)")
        if not outs:
            return [row("outer-bank scour / h0", "no finite output", "≈ −1", "−3 … −0.3", False, src)], []
        bed0 = np.load(os.path.join(folder, "bed0.npy"))
        o = outs[-1]
        dz = o["Bed Elevation"] - bed0
        x, y = o.x, o.y
        r = np.hypot(x - self.straight, y - self.R)
        ny = dz.shape[0] - 1
        arc = np.abs(r[ny // 2] - self.R) < 0.05
        arc &= (x[ny // 2] >= self.straight - 1e-6)
        scour = float(dz[:3, arc].min()) / self.h0_measured  # j = 0 is the right bank, the outer one
        bar = float(dz[-3:, arc].max()) / self.h0_measured
        pics = []
        pic = os.path.join(PICS, f"{self.name}.png")
        subprocess.run([self.tools["plot"], "bedchange", os.path.join(folder, "result.dat"), "-o", pic,
                        "--width", "1000", "--title", "laboratory 180° bend (the flume of Yen & Lee 1995)"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if os.path.exists(pic):
            pics.append(pic)
        done = o.time >= self.duration - 1
        return [row(f"outer-bank scour / h0 at {o.time / 3600:.2f} h", scour, "≈ −1", "−3 … −0.3",
                    done and -3 <= scour <= -0.3, src),
                row(f"point-bar deposition / h0 at {o.time / 3600:.2f} h", bar, "≈ +0.3 … +0.5",
                    "+0.1 … +1.5", done and 0.1 <= bar <= 1.5, src)], pics


# ---------------------------------------------------------------------------
# A one-dimensional bed wave in a periodic flume.

class BedWave(Case):
    name = "bed_wave"
    title = "Bed wave celerity"
    wavelength, flow_args = 10.0, dict(h=0.2, S=0.001, d=1e-3)
    nx, j_cip, dt = 103, 0, None

    def __init__(self, tools):
        super().__init__(tools)
        self.flow = lt.Uniform(B=1.0, **self.flow_args)
        c, _ = lt.bed_wave_celerity(self.flow, self.wavelength)
        self.duration = round(0.5 * self.wavelength / c / 100) * 100

    def build(self, folder):
        f = self.flow
        nx = self.nx
        extra = ["--dt", self.dt] if self.dt else []
        self.gen(folder, "flume", "--length", self.wavelength * nx / (nx - 3), "--width", 1.0, "--nx", nx,
                 "--ny", 2, "--slope", f.S, "--diam", f.d * 1000, "--discharge", f.q, "--duration",
                 self.duration, "--tuk", self.duration / 10, "--jrep", 1, "--j-snu", 1, "--j-qbqs", 1,
                 "--j-cip", self.j_cip, *extra)
        g = cf.GridFile(os.path.join(folder, "grid.dat"))
        np.save(os.path.join(folder, "bed0.npy"), g.z[0])
        x = g.x[0] - g.x[0][:, 2:3]
        g.z[0] += 0.01 * f.h * np.cos(2 * np.pi * x / self.wavelength)
        g.write(os.path.join(folder, "grid.dat"))

    def analyse(self, folder, status):
        f = self.flow
        g = cf.GridFile(os.path.join(folder, "grid.dat"))
        outs = moved_outputs(finite_outputs(cf.results(folder)))
        src = "linear theory (m = 0) of the solver's own equations at the simulated mean depth"
        if len(outs) < 2:
            return [row("celerity (m/h)", "no finite output", "", "±3 %", False, src)], []
        bed0 = np.load(os.path.join(folder, "bed0.npy"))
        nx = g.im - 1
        sl = slice(2, nx - 1)
        t = np.array([o.time for o in outs])
        c1 = np.array([cf.fourier((o["Bed Elevation"] - bed0)[:, sl].mean(0), 1)[0] for o in outs])
        k = 2 * np.pi / self.wavelength
        cel = cf.fit_celerity(t, c1, k)
        rate = cf.fit_rate(t, c1)
        hm = float(np.mean([o["Water Depth"][:, sl].mean() for o in outs]))
        fm = lt.Uniform(B=1.0, h=hm, S=f.S, d=f.d)
        c_th, r_th = lt.bed_wave_celerity(fm, self.wavelength)
        fig, ax = plt.subplots(figsize=(7, 3.5))
        xs = g.x[0][0, sl] - g.x[0][0, 2]
        for o in outs[:: max(1, len(outs) // 4)]:
            ax.plot(xs, ((o["Bed Elevation"] - bed0)[:, sl].mean(0)) * 1000, label=f"{o.time:.0f} s")
        ax.set_xlabel("x (m)")
        ax.set_ylabel("bed perturbation (mm)")
        ax.set_title(f"bed wave: simulated {cel * 3600:.3g} m/h, theory {c_th * 3600:.3g} m/h")
        ax.legend(fontsize=7)
        pic = self.save(fig)
        return [row("celerity (m/h)", cel * 3600, c_th * 3600, "±3 %", abs(cel / c_th - 1) <= 0.03, src),
                row("amplitude change rate (1/h)", rate * 3600, r_th * 3600, "(shown only)", True, src)], [pic]


# ---------------------------------------------------------------------------
# Aggradation front from a raised, fixed upstream bed: the parabolic model.

class Aggradation(Case):
    name = "aggradation"
    title = "Aggradation front"
    manning, rise, length, duration = 0.03, 0.005, 400.0, 24 * 3600.0
    flow_args = dict(h=0.1, S=0.005, d=2e-3)

    def __init__(self, tools):
        super().__init__(tools)
        self.flow = lt.Uniform(B=1.0, n=self.manning, **self.flow_args)

    extra_runs = ["plain"]  # the same flume without the raised cell

    def build(self, folder):
        f = self.flow
        plain = os.path.join(folder, "plain")
        for at, rise in ((plain, 0.0), (folder, self.rise)):
            self.gen(at, "flume", "--length", self.length, "--width", 1.0, "--nx", int(self.length), "--ny", 2,
                     "--slope", f.S, "--diam", f.d * 1000, "--discharge", f.q, "--manning", self.manning,
                     "--duration", self.duration, "--tuk", self.duration / 4, "--j-snu", 1, "--j-qbqs", 1)
            g = cf.GridFile(os.path.join(at, "grid.dat"))
            g.codes = np.full((g.jm - 1, g.im - 1), 3, dtype=np.int32)  # erodible, Manning sn_l
            g.z[0][:, :2] += rise  # the first cell, which the solver never moves, stands higher
            g.z[1][:, :2] += rise
            g.write(os.path.join(at, "grid.dat"))

    def parabolic(self, x, t):
        """Δ·erfc(x/(2√(Kt))) from the centre of the fixed first cell x[0..1]."""
        from math import erfc
        K = lt.diffusivity(self.flow)
        xb = 0.5 * (x[0] + x[1])
        return np.array([self.rise * erfc(max(xx - xb, 0.0) / (2 * math.sqrt(K * t))) for xx in x])

    def one_d(self, x, times):
        """Node bed changes of the 1-D quasi-steady model of the same closure and start bed."""
        f = self.flow
        start = np.zeros_like(x)
        start[:2] = self.rise
        xc = 0.5 * (x[:-1] + x[1:])
        cells = 0.5 * (start[:-1] + start[1:]) - f.S * xc
        out = []
        for b in bed_1d.aggradation(f, cells, float(x[1] - x[0]), times):
            dev = b + f.S * xc
            node = np.concatenate([[dev[0]], 0.5 * (dev[:-1] + dev[1:]), [dev[-1]]])
            out.append(node)
        return out

    @staticmethod
    def half_point(x, eta, level):
        """First x beyond the fixed cell where the bed change falls to level."""
        for a in range(2, len(x)):
            if eta[a] <= level:
                return float(x[a - 1] + (x[a] - x[a - 1]) * (eta[a - 1] - level) / (eta[a - 1] - eta[a]))
        return float("nan")

    def analyse(self, folder, status):
        f = self.flow
        res = cf.results(folder)
        outs = moved_outputs(finite_outputs(res))
        src = "parabolic model ∂η/∂t = K ∂²η/∂x², K = (dqb/dS)/(1−λ), η = Δ·erfc(x/2√(Kt))"
        src_1d = "the 1-D quasi-steady model of the same closure (tools/validate/bed_1d.py)"
        if not outs:
            return [row("deposit volume (m³)", "no finite output", "", "±10 %", False, src)], []
        # The deposit of the raised cell: the bed less that of the same flume without it at
        # the same time, which leaves out what both do near the outlet.
        plain = {o.time: o for o in finite_outputs(cf.results(os.path.join(folder, "plain")))}
        outs = [o for o in outs if o.time in plain]
        K = lt.diffusivity(f)
        x = outs[-1].x[0]
        sims = [(o["Bed Elevation"] - plain[o.time]["Bed Elevation"]).mean(0) for o in outs]
        times = [o.time for o in outs]
        ones = self.one_d(x, times)
        sel = slice(1, None)
        o, eta, eta_1d = outs[-1], sims[-1], ones[-1]
        prof = self.parabolic(x, o.time)
        vol = float(np.trapz(eta[sel], x[sel]))
        vol_th = float(np.trapz(prof[sel], x[sel]))
        vol_1d = float(np.trapz(eta_1d[sel], x[sel]))
        xb = 0.5 * (x[0] + x[1])
        half = self.half_point(x, eta, 0.5 * self.rise) - xb
        half_th = 2 * math.sqrt(K * o.time) * 0.476936  # erfc(0.476936) = 1/2
        hours = o.time / 3600
        rows = [row(f"deposit volume per width at {hours:.0f} h (m²)", vol, vol_th, "±10 %",
                    abs(vol / vol_th - 1) <= 0.1, src),
                row(f"front: distance to half the rise at {hours:.0f} h (m)", half, half_th, "±10 %",
                    abs(half / half_th - 1) <= 0.1, src),
                row(f"deposit volume per width at {hours:.0f} h (m²), 1-D model", vol, vol_1d, "±10 %",
                    abs(vol / vol_1d - 1) <= 0.1, src_1d)]
        b = cf.budget(folder)
        inflow = b.get(("sediment", "bedload through the inflow section"))
        if inflow:
            err = b.get(("sediment", "closing error"), float("nan"))
            rows.append(row("sediment balance: closing error / bedload in", err / inflow, 0.0, "±1 %",
                            abs(err / inflow) <= 0.01, "budget.d of the run"))
            dv = b.get(("sediment", "bed volume change"))
            net = inflow - b.get(("sediment", "bedload through the outflow section"), 0.0)
            rows.append(row("bed volume change / net bedload in", dv / net if net else float("nan"), 1.0,
                            "±1 %", net != 0 and abs(dv / net - 1) <= 0.01, "budget.d of the run"))
        fig, ax = plt.subplots(figsize=(7, 3.5))
        for t, e, e1 in zip(times, sims, ones):
            line, = ax.plot(x, e * 1000, label=f"{t / 3600:.0f} h")
            ax.plot(x, self.parabolic(x, t) * 1000, "--", color=line.get_color())
            ax.plot(x, e1 * 1000, ":", color=line.get_color())
        ax.set_xlim(0, min(self.length, 8 * math.sqrt(K * o.time)))
        ax.set_xlabel("x (m)")
        ax.set_ylabel("aggradation (mm)")
        ax.set_title(f"simulated (solid), parabolic model (dashed, K = {K:.3g} m²/s), 1-D model (dotted)",
                     fontsize=9)
        ax.legend(fontsize=7)
        pic = self.save(fig)
        return rows, [pic]


# ---------------------------------------------------------------------------

def run_case(case, work, solver):
    folder = os.path.join(work, case.name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    case.build(folder)
    t0 = time.time()
    # A case may add runs of its own in subfolders (a reference without the disturbance).
    for sub in getattr(case, "extra_runs", []):
        subprocess.run([solver, "--threads", "1", "--quiet", "case.cnd"], cwd=os.path.join(folder, sub),
                       stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, check=True)
    p = subprocess.run([solver, "--threads", "1", "--quiet", "case.cnd"], cwd=folder,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    open(os.path.join(folder, "console.log"), "w").write(p.stdout)
    msg = " ".join(p.stdout.strip().splitlines()[-2:]) if p.returncode else ""
    return dict(exit=p.returncode, message=msg, seconds=time.time() - t0)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.path.join(ROOT, "build"))
    ap.add_argument("--work", default=None)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--save-as")
    ap.add_argument("--compare")
    ap.add_argument("--label", default="")
    ap.add_argument("--docs", help="write validation.md and its pictures here instead of docs/")
    a = ap.parse_args()
    global DOCS, PICS
    if a.docs:
        DOCS = os.path.abspath(a.docs)
        PICS = os.path.join(DOCS, "validation")
    a.bin = os.path.abspath(a.bin)
    tools = dict(solver=os.path.join(a.bin, "alluvia"), case=os.path.join(a.bin, "alluvia-case"),
                 plot=os.path.join(a.bin, "alluvia-plot"))
    work = a.work or os.path.join(a.bin, "validate")
    os.makedirs(PICS, exist_ok=True)
    cases = [Bars(tools, 5, 8, 12000, 500, 1), Bars(tools, 20, 12, 30000, 1500, 2), LongBend(tools),
             LabBend(tools), BedWave(tools), Aggradation(tools)]
    if a.only:
        cases = [c for c in cases if c.name in a.only]
    t0 = time.time()
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        runs = dict(zip([c.name for c in cases],
                        pool.map(lambda c: run_case(c, work, tools["solver"]), cases)))
    table = []
    for c in cases:
        st = runs[c.name]
        rows, pics = c.analyse(os.path.join(work, c.name), st)
        table.append(dict(name=c.name, title=c.title, run=st, rows=rows,
                          pictures=[os.path.relpath(p, DOCS) for p in pics]))
        mark = "ok" if st["exit"] == 0 else "ENDED WITH A MESSAGE"
        print(f" {c.name}: {mark} ({st['seconds']:.0f} s) " + "; ".join(
            f"{r['quantity']}: {fmt(r['simulated'])} vs {fmt(r['expected'])} {'pass' if r['ok'] else 'FAIL'}"
            for r in rows))
    result = dict(label=a.label, wall_seconds=time.time() - t0, jobs=a.jobs, cases=table)
    if a.save_as:
        json.dump(result, open(os.path.join(PICS, a.save_as + ".json"), "w"), indent=1)
    earlier = None
    saved = os.path.join(PICS, f"{a.compare}.json") if a.compare else ""
    if a.compare and not os.path.exists(saved):
        saved = os.path.join(ROOT, "docs", "validation", f"{a.compare}.json")
    if os.path.exists(saved):
        with open(saved) as f:
            earlier = json.load(f)
    import report
    report.write(os.path.join(DOCS, "validation.md"), result, earlier)
    return 0 if all(r["ok"] for t in table for r in t["rows"]) and all(t["run"]["exit"] == 0 for t in table) else 3


if __name__ == "__main__":
    sys.exit(main())
