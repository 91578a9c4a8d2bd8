#!/usr/bin/python3
"""Survival sweep of moving-bed cases through alluvia-sweep: four base cases (the
laboratory bend at its peak discharge, a meander of fine sand, seeded bars at
β = 5 and β = 20), each with bedload or bedload and suspension, CIP or upwind,
zero-equation or k-ε: 32 members, two hours of model time each, the generator's
time step. Writes docs/validation/sweep-NAME.json and prints how many diverged.

  /usr/bin/python3 tools/validate/sweep.py [--bin build] [--work build/validate-sweep]
      [--jobs 4] [--save-as NAME] [--label TEXT]
"""

import argparse
import csv
import itertools
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import validate as v  # noqa: E402

DURATION = 7200


def bases(tools, work):
    """Base case folders: name -> folder."""
    out = {}
    lab = os.path.join(work, "base-lab-bend")
    subprocess.run([str(a) for a in (tools["case"], "bend", "--out", lab, "--radius", 4, "--width", 1,
                                     "--deflection", 180, "--inlet-length", 11.5, "--outlet-length", 11.5,
                                     "--ny", 10, "--slope", 0.002, "--diam", 1, "--discharge", 0.053,
                                     "--duration", DURATION, "--tuk", 600, "--j-qbqs", 1)],
                   check=True, stdout=subprocess.DEVNULL)
    out["lab-bend"] = lab
    mea = os.path.join(work, "base-meander")
    subprocess.run([str(a) for a in (tools["case"], "meander", "--out", mea, "--diam", 0.3, "--discharge", 10,
                                     "--duration", DURATION, "--tuk", 600, "--j-qbqs", 1)],
                   check=True, stdout=subprocess.DEVNULL)
    out["meander"] = mea
    for beta, ny, seed in ((5, 8, 1), (20, 12, 2)):
        folder = os.path.join(work, f"base-bars{beta}")
        c = v.Bars(tools, beta, ny, DURATION, 600, seed)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        c.build(folder)
        os.remove(os.path.join(folder, "bed0.npy"))
        out[f"bars{beta}"] = folder
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.path.join(v.ROOT, "build"))
    ap.add_argument("--work")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--save-as")
    ap.add_argument("--label", default="")
    a = ap.parse_args()
    a.bin = os.path.abspath(a.bin)
    tools = dict(solver=os.path.join(a.bin, "alluvia"), case=os.path.join(a.bin, "alluvia-case"),
                 plot=os.path.join(a.bin, "alluvia-plot"))
    work = os.path.abspath(a.work or os.path.join(a.bin, "validate-sweep"))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    members = []
    for name, base in bases(tools, work).items():
        table = os.path.join(work, f"{name}.csv")
        with open(table, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["name", "j_qbqs", "j_cip", "j_snu"])
            for q, c, t in itertools.product((1, 2), (0, 1), (1, 2)):
                w.writerow([f"{name}-{'bedload' if q == 1 else 'suspension'}-{'upwind' if c else 'cip'}-"
                             f"{'keps' if t == 2 else 'zeroeq'}", q, c, t])
        out = os.path.join(work, f"sweep-{name}")
        subprocess.run([os.path.join(a.bin, "alluvia-sweep"), "run", base, table, "--out", out,
                        "--jobs", str(a.jobs), "--solver", tools["solver"]],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(out, "summary.csv")) as f:
            for r in csv.DictReader(f):
                members.append(dict(name=r["name"], exit_status=r["exit_status"], message=r.get("message", ""),
                                    final_time_s=r.get("final_time_s", ""), max_scour_m=r.get("max_scour_m", ""),
                                    max_deposition_m=r.get("max_deposition_m", "")))
    failed = [m for m in members if m["exit_status"] != "0"]
    result = dict(label=a.label, members=members, failed=len(failed), total=len(members))
    print(f" {len(failed)} of {len(members)} moving-bed cases ended with a message")
    for m in failed:
        print(f"  {m['name']}: {m['message']}")
    if a.save_as:
        os.makedirs(v.PICS, exist_ok=True)
        json.dump(result, open(os.path.join(v.PICS, f"sweep-{a.save_as}.json"), "w"), indent=1)
    return 0 if not failed else 3


if __name__ == "__main__":
    sys.exit(main())
