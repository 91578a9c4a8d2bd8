"""docs/validation.md from the table of a validation run (and optionally an earlier one).

  /usr/bin/python3 tools/validate/report.py RUN [EARLIER]   rewrites docs/validation.md from
  docs/validation/RUN.json (and EARLIER.json), with the sweeps saved beside them.
"""

import glob
import json
import os
import sys


CASES = {
    "bars_beta5": (
        "Periodic straight flume, 1 mm sand on grain roughness, depth 0.1 m, slope 0.002 (Shields number "
        "0.12, d/h = 0.01, Froude 0.86), width 1 m: β = B/(2h) = 5, below the critical width ratio of the "
        "solver's closure (7.5 with the adapted secondary flow, 10.9 without secondary flow). The bed is "
        "seeded with twelve lateral-mode-1 harmonics of the 36-width period (0.3 % of the depth each, "
        "random phases, so that together they stay a few % of the depth and grow as linear modes); k-ε, CIP, bedload, the generator's time step. Every harmonic must decay. Growth rates "
        "are least-squares fits of the logarithm of each harmonic's amplitude from the seed and the "
        "second output on (the solver's first output shows the start bed, whatever the bed did by then), "
        "up to the first output whose bed equals the one before (a bed that stops while bedload passes "
        "has met the resolution of its 4-byte values; that is reported as a failed check)."),
    "bars_beta20": (
        "The same flow in a 4 m wide flume, β = 20, well above the critical width ratio. The harmonics "
        "of the period are 36/n widths long. Expected: linear growth rate and celerity of the solver's own "
        "equations (docs/secondary-flow.md) at the same wavelength; the fastest bar 4–8 widths long and "
        "moving downstream (Colombini, Seminara & Tubino 1987 find the most unstable alternate bars a few "
        "widths long, of wavenumber λ = πB/L ≈ 0.3–0.6 near and above critical)."),
    "long_bend": (
        "A 120° bend of radius 30 m, 1 m wide, between 10 m straights, the bars' flow (depth 0.1 m, slope "
        "0.002, 1 mm sand), k-ε, bedload, run for about four lateral bed-adjustment times "
        "((1−λ)B²/(π² qb slope_coef/√τ*) ≈ 3000 s). In a long bend the bedload turns neither in nor out: "
        "sec_coef·h·vt/R (secondary flow) = (slope_coef/√τ*)·vt·dz/dn (gravity), so the transverse slope "
        "factor A = (dz/dn)/(h/R) = sec_coef·√τ*/slope_coef, evaluated with the simulated depth and "
        "speed on the centreline of each section. The simulated A is the least-squares slope across the "
        "inner 60 % of the width, 60–110° into the bend."),
    "lab_bend": (
        "The bend flume of Yen & Lee (1995, J. Hydraul. Eng. 121(8), 591–599): 180°, centreline radius 4 m, "
        "1 m wide, 11.5 m straights up and down, slope 0.002, 1 mm sand (their sand is graded, "
        "d50 = 1 mm), a triangular hydrograph 0.02 → 0.053 → 0.02 m³/s over 5 h (peak at 2.5 h assumed), "
        "k-ε, bedload, the generator's time step for the peak discharge. Measured: scour along the outer "
        "bank of the order of the initial depth h0 = 5.44 cm in the second half of the bend, a point bar "
        "along the inner bank of a fraction of it. These figures are quoted from secondary accounts and "
        "were not checked against the paper here, so the check is of order of magnitude only."),
    "bed_wave": (
        "A one-dimensional sinusoidal bed wave, 10 m long and 1 % of the depth high, in a periodic flume "
        "(depth 0.2 m, slope 0.001, 1 mm sand, Froude 0.68, zero-equation turbulence, 100 cells per "
        "wavelength), run for half a passage. Measured: the phase of the wave's Fourier coefficient "
        "(one period of node lines, the bed less its start slope, averaged across), fitted by least "
        "squares against time from the second output on; for a single harmonic this is the shift that "
        "maximises the cross-correlation of successive profiles. The solver's first output shows the "
        "start bed, whatever the bed did by then, so it is left out. Expected: the celerity −Im ω/k of "
        "the m = 0 linear mode of the solver's own equations (quasi-steady flow, Manning friction of the "
        "grain roughness, Ashida–Michiue with Iwagaki's τ*c and the streamwise gravity term) at the "
        "simulated mean depth; in closed form c = (7/3)·b·qb·(1−F²)/((1−λ)·h·((1−F²)² + a²)), "
        "a = (10/3)·S/(k·h), b = d ln qb/d ln τ*. tests/runs/test_invariance.cpp checks the same wave "
        "at the datum and 0.9 m above it."),
    "aggradation": (
        "A 400 m flume, slope 0.005, Manning 0.03 (cell code 3), 2 mm sand, depth 0.1 m (Froude 0.5, "
        "Shields 0.15, backwater length h/S = 20 m); its first cell, which the solver never moves, stands "
        "Δ = 5 mm (5 % of the depth) higher, and the bed below it aggrades for 24 h. The deposit is the "
        "bed less that of the same flume without the raised cell at the same time (a second run), which "
        "leaves out what both do near the outlet. Expected: the parabolic (diffusion) model of a long, "
        "low bed perturbation, ∂η/∂t = K ∂²η/∂x² with K = (dqb/dS)/(1−λ) at fixed discharge "
        "(τ* ∝ S^0.7 under Manning), whose solution with a fixed raised upstream bed is "
        "η = Δ·erfc(x/(2√(Kt))) (e.g. de Vries 1973; Jain 1981): the deposit volume 2Δ√(Kt/π) and the "
        "front, defined as the distance from the fixed cell at which the deposit falls to Δ/2, at "
        "2·0.4769·√(Kt). At 24 h √(Kt) = 3.9 backwater lengths. Beside it, the 1-D quasi-steady model "
        "of the same closure (tools/validate/bed_1d.py: steady water surface by the energy equation "
        "from the outlet's normal depth, Ashida–Michiue with the slope pull on the cell faces, Exner, "
        "the first cell held), which needs neither a long front nor a low one. The sediment balance "
        "of the run itself must close within 1 %."),
}


# What was found out about a case beyond its table (measured when this page was written).
NOTES = {
    "bed_wave": (
        "The celerity is 1.1 % below the theory, at the datum and 0.9 m above it alike (0.9891 and "
        "0.9882 of it; tools/measure/invariance.py bedwave), at half the time step 1.1 % below, at half "
        "the cell length 0.8 % below; at a quarter of the step the uniform flow itself oscillates (depth "
        "±0.4 %) and the celerity with it (5.6 % low). Earlier pages showed it 4–5 % high: their fit included the first "
        "output, which shows the start bed at the time of the first output. The cell fields of the run "
        "(NetCDF output) show where the rest comes from: the simulated depth and velocity answer the bed "
        "0.5–1 % less strongly than the quasi-steady theory, and the celerity computed from the "
        "simulated response is within 0.2 % of the measured one. The amplitude decays faster than the "
        "theory (−0.54 against −0.35 per hour): the simulated velocity lags the bed by 0.079 rad, "
        "0.049 rad in the theory (upwind advection: more), a damping of the flow discretisation that "
        "is also there on a fixed bed."),
    "aggradation": (
        "The 1-D model of the same closure follows the parabolic model within 2–4 % (0.958, 0.970, "
        "0.979 of its deposit at 6, 12, 24 h) and holds the bed next to the fixed cell within 0.4 % of "
        "Δ; the solver's bed there stays 8 % below Δ (with Δ = 2 cm, 25 %), so its deposit falls short "
        "of both. The cause is the inflow: the inflow face carries the discharge at the water level "
        "the set-up computed once, the normal-depth level over the first section's start bed; its "
        "velocity q/d from that level is 3–4 % below q/h of the first cell's actual depth, so the "
        "first cell's bedload, which feeds the front, is some 15 % short. Tried as an experiment (not in "
        "the solver): with the inflow face at the first cell's own depth the deposit at 24 h is 0.434 m² "
        "(parabolic 0.436, 1-D model 0.427) and the front 81 m (74 m). The flume without the raised "
        "cell also moves its bed within 12 h, by up to 0.9 mm next to the outlet and −0.2 mm "
        "in the middle (4 % of Δ), in neither model; the reference run takes that out but for its "
        "interplay with the front (the wiggles at 90–130 m). With the earlier set-up (Δ = 2 cm, 150 m, 4 h, no reference run) the "
        "deposit was 22 % below the parabolic model, and the 1-D model of that case 4 % below it."),
    "bars_beta20": (
        "Seeded at 3 % of the depth each (earlier pages), the twelve harmonics together reached a third "
        "of the depth and interacted: the short bars decayed, the fastest came out 9 widths long and "
        "growing at 0.43 of the theory. Seeded at 0.3 % (and at 0.03 %: the same rates within 2 %) every "
        "harmonic grows exponentially from the start. The simulated growth rates lie below the theory "
        "by about 0.1 per hour at long bars and more at short ones, a shortfall of the grid across: "
        "with 24 cells across in place of 12 the fastest bar (5.1 widths) grows at 0.209 per hour, "
        "0.76 of the theory, against 0.157 (0.57) with 12. Twice the cells along changed nothing "
        "(seeded at 3 %), nor did the zero-equation closure in place of k-ε. The bed wave shows the "
        "same kind of extra damping at m = 0 (its flow lags the bed more than the theory)."),
    "bars_beta5": (
        "With 4-byte beds the decaying bars froze once their per-step change fell below the 4-byte "
        "spacing (seeded at 1 % of the depth) and decayed ten times slower than the theory; with the "
        "bed held in two parts they decay at about the theoretical rate."),
}


def _fmt(v):
    if isinstance(v, str):
        return v
    if v is None or v != v:
        return "—"
    return f"{v:.3g}"


def _status(run):
    if run["exit"] == 0:
        return "ended normally"
    return "ended with a message: " + (run["message"] or f"exit status {run['exit']}")


def _sweeps(folder):
    t = []
    for path in sorted(glob.glob(os.path.join(folder, "sweep-*.json")), reverse=True):
        with open(path) as f:
            s = json.load(f)
        t += [f"- {s['label']}: **{s['failed']} of {s['total']}** ended with a message"
              + (":" if s["failed"] else ".")]
        for m in s["members"]:
            if m["exit_status"] != "0":
                t.append(f"  - {m['name']}: {m['message']}")
    if not t:
        return []
    return ["", "## Survival sweep", "",
            "`make validate-sweep` (tools/validate/sweep.py) runs 32 moving-bed cases through "
            "`alluvia-sweep`: the laboratory bend at its peak discharge 0.053 m³/s, a meander of 0.3 mm "
            "sand (Q 10 m³/s), the seeded bars at β = 5 and β = 20, each with bedload or bedload and "
            "suspension, CIP or upwind advection, zero-equation or k-ε turbulence, two model hours each "
            "at the generator's time step.", ""] + t


def write(path, result, earlier=None):
    t = ["# Validation", "",
         "`make validate` generates the cases below with `alluvia-case`, runs them with `alluvia` (one "
         "thread each, `VALIDATE_JOBS` at a time, default 2) and compares what they give with linear theory and measurements. "
         "The scripts are in tools/validate/ (`/usr/bin/python3`, numpy, matplotlib); the linear theory "
         "is written down in [secondary-flow.md](secondary-flow.md). The run below took "
         f"{result['wall_seconds'] / 60:.0f} minutes with {result['jobs']} cases at a time on a shared machine "
         "(the six cases, one with a reference run, need some 7 CPU-minutes). The cases are not part of `make test`.", ""]
    if result.get("label"):
        t += [f"Solver: {result['label']}.", ""]
    passed = sum(r["ok"] for c in result["cases"] for r in c["rows"])
    total = sum(len(c["rows"]) for c in result["cases"])
    t += [f"**{passed} of {total} checks pass.**", "",
          "| case | run | quantity | simulated | expected | tolerance | |",
          "|---|---|---|---|---|---|---|"]
    for c in result["cases"]:
        for a, r in enumerate(c["rows"]):
            run = _status(c["run"]) if a == 0 else ""
            t.append(f"| {c['title'] if a == 0 else ''} | {run} | {r['quantity']} | {_fmt(r['simulated'])} | "
                     f"{_fmt(r['expected'])} | {r['tolerance']} | {'pass' if r['ok'] else '**fail**'} |")
    if earlier:
        t += ["", f"### Before: {earlier.get('label', 'an earlier solver')}", "",
              "| case | run | quantity | simulated | expected | |", "|---|---|---|---|---|---|"]
        for c in earlier["cases"]:
            for a, r in enumerate(c["rows"]):
                run = _status(c["run"]) if a == 0 else ""
                t.append(f"| {c['title'] if a == 0 else ''} | {run} | {r['quantity']} | {_fmt(r['simulated'])} | "
                         f"{_fmt(r['expected'])} | {'pass' if r['ok'] else '**fail**'} |")
    t += _sweeps(os.path.join(os.path.dirname(path), "validation"))
    t += ["", "## The cases", ""]
    for c in result["cases"]:
        t += [f"### {c['title']}", "", CASES.get(c["name"], ""), ""]
        if c["name"] in NOTES:
            t += ["*Observed:* " + NOTES[c["name"]], ""]
        for r in c["rows"]:
            t.append(f"- {r['quantity']}: expected value from {r['source']}.")
        t.append("")
        for p in c["pictures"]:
            t += [f"![{c['title']}]({p})", ""]
    open(path, "w").write("\n".join(t).rstrip() + "\n")


if __name__ == "__main__":
    docs = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs")
    def load(name):
        with open(os.path.join(docs, "validation", name + ".json")) as f:
            return json.load(f)
    write(os.path.join(docs, "validation.md"), load(sys.argv[1]), load(sys.argv[2]) if len(sys.argv) > 2 else None)
