#!/usr/bin/python3
"""Figure and figures of docs/secondary-flow.md: growth rate of bar modes of the
solver's bed equations, instantaneous against adapted secondary flow.

  /usr/bin/python3 tools/validate/secondary_flow.py [--out docs/secondary-flow.png]
"""

import argparse
import os
import sys

import numpy as np

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import linear_theory as lt  # noqa: E402
from validate import BAR  # noqa: E402

MODES = (1, 2, 4, 8)


def flow(beta, **kw):
    return lt.Uniform(B=2 * beta * BAR["h"], **BAR, **kw)


def table():
    """Rows printed into the document."""
    lines = []
    f = flow(5)
    lines.append(f"uniform flow: h = {f.h:.3g} m, U = {f.U:.3g} m/s, Froude {f.froude:.2f}, "
                 f"Shields {f.tau:.3f} (critical {f.tsc:.3f}), d/h = {f.d / f.h:.3g}, "
                 f"C = {f.h ** (1 / 6) / f.n:.1f} m^0.5/s, L_a = {f.La:.2f} m = {f.La / f.h:.1f} h, "
                 f"qb = {f.qb:.3g} m2/s, slope_coef = {f.slope_coef:.3f}, A = {f.bend_slope_factor():.1f}")
    kb = np.linspace(0.05, 200, 20000)
    for beta in (5, 20):
        for m in MODES:
            fi = flow(beta).fastest(m, la=0.0, kb=kb)
            fa = flow(beta).fastest(m, kb=kb)
            f0 = flow(beta, sec_coef=0).fastest(m, kb=kb)
            lines.append(f"beta {beta:>2} m {m}: instantaneous max {fi[1]:.3g} /s at {fi[0]:.3g} B; "
                         f"adapted max {fa[1]:.3g} /s at {fa[0]:.3g} B; no secondary flow {f0[1]:.3g} /s at {f0[0]:.3g} B")
    for name, kw in (("adapted", {}), ("no secondary flow", dict(sec_coef=0)),
                     ("adapted, Talmon gravity", dict(gravity="talmon"))):
        bc = lt.critical_beta(lambda b: flow(b, **kw))
        lf = flow(bc * 1.0001, **kw).fastest(1)[0]
        f20 = flow(20, **kw).fastest(1)
        lines.append(f"{name}: critical beta {bc:.2f}, critical wavelength {lf:.2f} B "
                     f"(lambda = pi B / L = {np.pi / lf:.3f}); at beta 20 fastest {f20[0]:.2f} B, "
                     f"{f20[1]:.3g} /s, celerity {f20[2]:.3g} m/s")
    bc = lt.critical_beta(lambda b: flow(b, la_factor=0.0), hi=4.0, lo=1.0)
    lines.append(f"instantaneous: grows at every beta tried (critical beta below 1: {bc})")
    return lines


def figure(path):
    kb = np.linspace(0.02, 30, 3000)
    fig, ax = plt.subplots(2, 3, figsize=(14, 7.5))
    for r, beta in enumerate((5, 20)):
        f = flow(beta)
        k = kb / f.B
        for c, (la, name) in enumerate(((0.0, "instantaneous (sec_adapt 0)"), (None, "adapted (L_a)"))):
            for m in MODES:
                om = f.growth(k, m, la)
                ax[r, c].plot(kb, om.real * 3600, label=f"m = {m}")
            ax[r, c].axhline(0, color="0.6", lw=0.5)
            ax[r, c].set_xscale("log")
            ax[r, c].set_title(f"β = {beta}, {name}")
            ax[r, c].set_xlabel("k B")
            ax[r, c].set_ylabel("Re ω (1/h)")
            ax[r, c].legend(fontsize=7)
        s1 = abs(f.fastest(1)[1]) * 3600
        ax[r, 1].set_ylim(-10 * s1, 3 * s1)
        ms = np.arange(1, 17)
        kbig = np.linspace(0.02, 400, 8000) / f.B
        ax[r, 2].semilogy(ms, [max(f.growth(kbig, m, 0.0).real.max() * 3600, 1e-5) for m in ms], "o-",
                          label="instantaneous")
        ax[r, 2].semilogy(ms, [max(f.growth(kbig, m).real.max() * 3600, 1e-5) for m in ms], "s-",
                          label="adapted (≤ 0 shown at 1e-5)")
        ax[r, 2].set_xlabel("lateral mode m")
        ax[r, 2].set_ylabel("max over k of Re ω (1/h)")
        ax[r, 2].set_title(f"β = {beta}: fastest growth per mode")
        ax[r, 2].legend(fontsize=7)
    fig.suptitle(f"Bar modes of the solver's bed equations: h = {BAR['h']} m, S = {BAR['S']}, d = 1 mm "
                 f"(θ = {flow(5).tau:.3f}, Fr = {flow(5).froude:.2f}), sec_coef = 10")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(HERE, "..", "..", "docs", "secondary-flow.png"))
    a = ap.parse_args()
    figure(a.out)
    print("\n".join(table()))


if __name__ == "__main__":
    main()
