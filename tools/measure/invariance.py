#!/usr/bin/python3
"""Physical invariants of the solver measured on generated cases.

    /usr/bin/python3 tools/measure/invariance.py --build build [FIGURE ...]

Figures (all by default):
  steady     a steady discharge through a fixed-bed meander: the largest change
             of the node speed between successive outputs, over the speed scale
  nudge      every node moved by 1e-5 m: the change of the node speed after 1,800 s
  placement  an eroding meander moved 60 m, turned 30 degrees and in projected
             coordinates: bank positions after 1,800 s against the original's,
             over the largest bank move
  bedwave    a sinusoidal bed wave in a periodic flume at the datum and 0.9 m
             above it: its celerity against the linear theory
  aggrade    aggradation after a base-level rise, dt and 2 dt, at the datum and
             0.9 m above: the deposit against the bedload balance, and
             budget.d's rounding term against the bed volume moved

Needs numpy; reads the files with the alluvia package in python/.
"""

import argparse
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "python"))
import numpy as np  # noqa: E402
from alluvia.results import read_result  # noqa: E402


class Tools:
    def __init__(self, build):
        self.solver = os.path.join(build, "alluvia")
        self.case = os.path.join(build, "alluvia-case")


def run(cmd, cwd):
    r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        raise SystemExit("failed (%d): %s\n%s" % (r.returncode, " ".join(cmd), r.stdout[-2000:]))
    return r.stdout


EXTRA = []  # condition lines added to every case (--cond)


def make_case(tools, folder, kind, args):
    os.makedirs(folder, exist_ok=True)
    run([tools.case, kind, "--out", ".", "--force"] + args, folder)
    if EXTRA:
        with open(os.path.join(folder, "case.cnd"), "a") as f:
            f.write("".join(line + "\n" for line in EXTRA))


def set_condition(folder, label, value):
    path = os.path.join(folder, "case.cnd")
    lines = open(path).read().splitlines()
    for k, line in enumerate(lines):
        if line.split()[:1] == [label]:
            parts = line.split()
            lines[k] = " ".join(parts[:2] + [str(value)])
            break
    else:
        raise SystemExit("no label " + label)
    open(path, "w").write("\n".join(lines) + "\n")


# Grid file: framed records (count, payload, count); record 2 holds x, x, y, y, bed, surface.
def read_records(path):
    buf = open(path, "rb").read()
    recs, at = [], 0
    while at < len(buf):
        (n,) = struct.unpack_from("<i", buf, at)
        recs.append(bytearray(buf[at + 4:at + 4 + n]))
        at += n + 8
    return recs


def edit_grid(folder, f):
    """f(x, y, zb, zs) -> (x, y, zb, zs) on arrays of every node."""
    path = os.path.join(folder, "grid.dat")
    recs = read_records(path)
    im, jm = struct.unpack_from("<2i", recs[0])
    n = im * jm
    v = np.frombuffer(bytes(recs[1]), dtype="<f8").copy().reshape(6, n)
    x, y, zb, zs = f(v[0].copy(), v[2].copy(), v[4].copy(), v[5].copy())
    v[0], v[1], v[2], v[3], v[4], v[5] = x, x, y, y, zb, zs
    recs[1] = bytearray(v.astype("<f8").tobytes())
    with open(path, "wb") as out:
        for r in recs:
            out.write(struct.pack("<i", len(r)) + bytes(r) + struct.pack("<i", len(r)))


def shifted(dx=0.0, dy=0.0, dz=0.0):
    def f(x, y, zb, zs):
        known = zb < 999.0
        zb = np.where(known, zb + dz, zb)
        return x + dx, y + dy, zb, zs + dz
    return f


def turned(deg, x0, y0):
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))

    def f(x, y, zb, zs):
        return x0 + c * (x - x0) - s * (y - y0), y0 + s * (x - x0) + c * (y - y0), zb, zs
    return f


def solve(tools, folder):
    return run([tools.solver, "case.cnd"], folder)


def speed(out):
    return np.asarray(out["Velocity"], dtype=float)


# ---------------------------------------------------------------- figures

MEANDER = ["--bends", "2"]


def fig_steady(tools, work):
    d = os.path.join(work, "steady")
    make_case(tools, d, "meander", MEANDER + ["--duration", "1200", "--tuk", "10"])
    solve(tools, d)
    r = read_result(os.path.join(d, "result.dat"))
    rows = []
    for a, b in zip(r.outputs[:-1], r.outputs[1:]):
        va, vb = speed(a), speed(b)
        rows.append((b.time, np.abs(vb - va).max() / np.abs(vb).max()))
    print("steady: fixed-bed meander, Q constant; max|dV|/max|V| between outputs 10 s apart")
    for t, c in rows:
        if t <= 100 or t % 100 == 0 or t > 1150:
            print("  t = %7.1f s  %.2e" % (t, c))
    last = [c for t, c in rows[-10:]]
    print("  last 10 outputs: max %.2e, median %.2e" % (max(last), float(np.median(last))))
    return {"steady_last_max": max(last)}


def fig_nudge(tools, work):
    base = os.path.join(work, "nudge0")
    moved = os.path.join(work, "nudge1")
    for d in (base, moved):
        make_case(tools, d, "meander", MEANDER + ["--duration", "1800", "--tuk", "1800"])
    edit_grid(moved, shifted(1e-5, 1e-5, 0.0))
    solve(tools, base)
    solve(tools, moved)
    va = speed(read_result(os.path.join(base, "result.dat")).outputs[-1])
    vb = speed(read_result(os.path.join(moved, "result.dat")).outputs[-1])
    rel = np.abs(vb - va).max() / np.abs(va).max()
    print("nudge: every node moved by (1e-5, 1e-5) m; max|dV|/max|V| after 1800 s: %.2e" % rel)
    return {"nudge": rel}


ERODING = MEANDER + ["--j-qbqs", "1", "--j-bank", "1", "--duration", "1800", "--tuk", "1800"]


def banks(r, out, back):
    """Bank node positions (rows 0 and ny) of an output, mapped back to the original frame."""
    x, y = np.asarray(out.x, dtype=float), np.asarray(out.y, dtype=float)
    x, y = back(x, y)
    return np.stack([x[[0, -1], :], y[[0, -1], :]])


def fig_placement(tools, work):
    base = os.path.join(work, "place0")
    make_case(tools, base, "meander", ERODING)
    recs = read_records(os.path.join(base, "grid.dat"))
    im, jm = struct.unpack_from("<2i", recs[0])
    v = np.frombuffer(bytes(recs[1]), dtype="<f8")
    x0, y0 = float(v[0]), float(v[2 * im * jm])
    px, py = 512345.678, 4212345.432
    ang = 30.0
    c, s = math.cos(math.radians(ang)), math.sin(math.radians(ang))
    variants = [
        ("moved 60 m", shifted(60.0, 0.0, 0.0), lambda x, y: (x - 60.0, y)),
        ("turned 30 deg", turned(ang, x0, y0),
         lambda x, y: (x0 + c * (x - x0) + s * (y - y0), y0 - s * (x - x0) + c * (y - y0))),
        ("projected", shifted(px, py, 0.0), lambda x, y: (x - px, y - py)),
    ]
    solve(tools, base)
    r0 = read_result(os.path.join(base, "result.dat"))
    b_end = banks(r0, r0.outputs[-1], lambda x, y: (x, y))
    xs, ys = np.asarray(r0.outputs[0].x), np.asarray(r0.outputs[0].y)
    # The grid before any move: the grid file's.
    gx = v[0:im * jm].reshape(jm, im)
    gy = v[2 * im * jm:3 * im * jm].reshape(jm, im)
    b_start = np.stack([gx[[0, -1], :], gy[[0, -1], :]])
    move = np.hypot(*(b_end - b_start))
    largest = move.max()
    print("placement: eroding meander, 1800 s; largest bank move %.4f m" % largest)
    res = {}
    for name, fwd, back in variants:
        d = os.path.join(work, "place_" + name.split()[0])
        make_case(tools, d, "meander", ERODING)
        edit_grid(d, fwd)
        solve(tools, d)
        r = read_result(os.path.join(d, "result.dat"))
        b = banks(r, r.outputs[-1], back)
        diff = np.hypot(*(b - b_end))
        rel = diff.max() / largest
        relmove = np.abs(np.hypot(*(b - b_start)) - move)
        print("  %-14s banks differ by max %.2e m = %.2e of the largest move;"
              " bank moves differ by max %.2e" % (name, diff.max(), rel,
                                                     relmove.max() / largest))
        res[name] = rel
    return res


def fig_bedwave(tools, work):
    """A sinusoidal bed wave in a periodic flume, at the datum and 0.9 m above it:
    celerity from the phase of the wave's Fourier coefficient against the linear
    theory of the solver's closure at the uniform flow the run reached."""
    sys.path.insert(0, os.path.join(HERE, "..", "validate"))
    import linear_theory as lt
    res = {}
    wavelength, amp, nx = 10.0, 0.002, 103  # 100 cells a wavelength, 1 % of the depth
    flow = lt.Uniform(B=1.0, h=0.2, S=0.001, d=1e-3)
    k = 2 * math.pi / wavelength
    print("bedwave: sine 10 m long, 2 mm high, periodic flume (h 0.2 m, Fr %.2f), bedload, 1800 s"
          % flow.froude)
    args = ["--length", repr(wavelength * nx / (nx - 3)), "--width", "1", "--nx", str(nx), "--ny", "2",
            "--slope", "0.001", "--diam", "1", "--discharge", repr(flow.q), "--duration", "1800",
            "--tuk", "100", "--jrep", "1", "--j-snu", "1", "--j-qbqs", "1"]
    speeds = {}
    for dz in (0.0, 0.9):
        d = os.path.join(work, "wave%.1f" % dz)
        make_case(tools, d, "flume", args)
        start = {}

        def wave(x, y, zb, zs, dz=dz):
            start["bed"] = zb.copy()
            return x, y, zb + amp * np.cos(k * (x - x[2])) + dz, zs + dz
        edit_grid(d, wave)
        solve(tools, d)
        r = read_result(os.path.join(d, "result.dat"))
        im = r.im
        bed0 = start["bed"].reshape(-1, im)[1, 2:nx - 1]
        t, coef, depth = [], [], []
        for out in r.outputs:
            if out.time < 200.0:  # the start of the flow; the first output shows the start bed
                continue
            z = np.asarray(out["Bed Elevation"], dtype=float)[1, 2:nx - 1] - dz - bed0
            t.append(out.time)
            coef.append(np.fft.rfft(z)[1])
            depth.append(np.asarray(out["Water Depth"], dtype=float)[1, 2:nx - 1].mean())
        phase = np.unwrap(np.angle(coef))
        c = -np.polyfit(t, phase, 1)[0] / k
        reached = lt.Uniform(B=1.0, h=float(np.mean(depth)), S=0.001, d=1e-3)
        theory, _ = lt.bed_wave_celerity(reached, wavelength)
        speeds[dz] = c
        print("  datum +%.1f m: %.4f m/h over %.0f..%.0f s, mean depth %.5f m; theory %.4f m/h;"
              " measured/theory %.4f" % (dz, c * 3600, t[0], t[-1], reached.h, theory * 3600, c / theory))
        res["bedwave_%.1f" % dz] = c / theory
    ratio = speeds[0.9] / speeds[0.0]
    print("  celerity 0.9 m above / at the datum: %.5f" % ratio)
    res["bedwave_ratio"] = ratio
    return res


def budget_terms(folder):
    text = open(os.path.join(folder, "budget.d")).read()
    sed = text.split("sediment")[1]
    vals = {}
    for line in sed.splitlines():
        m = re.match(r"\s*(.*?)\s+(-?[0-9.]+e[-+][0-9]+)\s*$", line)
        if m:
            vals[m.group(1)] = float(m.group(2))
    return vals


def fig_aggrade(tools, work):
    print("aggrade: flume, downstream level 0.5 m above the normal-depth level, bedload, 1800 s")
    res = {}
    for dt in ("0.25", "0.5"):
        for dz in (0.0, 0.9):
            d = os.path.join(work, "agg_%s_%.1f" % (dt, dz))
            make_case(tools, d, "flume", ["--length", "400", "--nx", "100", "--ny", "4",
                                           "--slope", "0.001", "--discharge", "10",
                                           "--j-qbqs", "1", "--duration", "1800", "--tuk",
                                           "1800", "--dt", dt, "--j-wl", "0"])
            # Base level 0.5 m above the normal-depth level at the outlet.
            lines = open(os.path.join(d, "case.cnd")).read()
            normal = float(re.search(r"h_down real (\S+)", lines).group(1))
            set_condition(d, "h_down", "%.10f" % (normal + 0.5))
            if dz:
                edit_grid(d, shifted(0.0, 0.0, dz))
                set_condition(d, "h_down", "%.10f" % (normal + 0.5 + dz))
            solve(tools, d)
            b = budget_terms(d)
            change = b["bed volume change"]
            net = b["bedload through the inflow section"] - b["bedload through the outflow section"]
            rnd = b["made by rounding, depth floor, fixed-bed resets"]
            moved = net  # the volume the bedload brought in and left on the bed
            print("  dt %-4s datum +%.1f m: deposit %.6e m3, net bedload in %.6e m3,"
                  " lost %.3f %%, rounding term %.3e (%.2e of the volume moved)"
                  % (dt, dz, change, net, 100 * (net - change) / net, rnd, abs(rnd) / abs(moved)))
            res["dt%s_z%.1f" % (dt, dz)] = (net - change) / net
    return res


FIGURES = {"steady": fig_steady, "nudge": fig_nudge, "placement": fig_placement,
           "bedwave": fig_bedwave, "aggrade": fig_aggrade}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build", help="build folder with alluvia and alluvia-case")
    ap.add_argument("--keep", help="work in this folder and keep it")
    ap.add_argument("--cond", action="append", default=[],
                    help="a condition line added to every case, e.g. 'tol_ws real 1e-6'")
    ap.add_argument("figures", nargs="*", choices=[[]] + list(FIGURES), default=[])
    a = ap.parse_args()
    tools = Tools(os.path.abspath(a.build))
    EXTRA.extend(a.cond)
    work = a.keep or tempfile.mkdtemp(prefix="alluvia-invariance-")
    try:
        for name in a.figures or list(FIGURES):
            FIGURES[name](tools, os.path.join(work, name))
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
