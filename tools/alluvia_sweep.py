#!/usr/bin/env python3
"""alluvia-sweep: parameter sweeps of the Alluvia solver on GNU Parallel or Slurm.

  alluvia-sweep run BASE_DIR TABLE.csv --out SWEEP_DIR [--engine parallel|slurm] [--jobs N] ...
  alluvia-sweep collect SWEEP_DIR
  alluvia-sweep member SWEEP_DIR NAME            (one member; what the engines call)

The table is CSV: a first column "name", then one column per condition label to
change, one row per member.  Every member gets its own folder SWEEP_DIR/NAME with the
base case files and the changed values; SWEEP_DIR/manifest.json lists the members.
`collect` writes SWEEP_DIR/summary.csv.

Exit status: 0 success; 1 refused input or a tool failure (message on standard
error); 2 bad command line; 3 the sweep ran but at least one member failed.
"""

import argparse
import array
import csv
import datetime
import fcntl
import hashlib
import json
import math
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import time

MANIFEST = "manifest.json"
SUMMARY = "summary.csv"
WORK = ".sweep"               # the tool's own files inside SWEEP_DIR
STATUS = ".sweep-status.json"  # inside each member folder, written when the run ends
CONSOLE = "console.log"        # solver standard output and error, inside each member folder
REPORTS = ("metrics.d", "tqh.d", "avhyd.d", "iniuh.d", "budget.d")
RESERVED = {MANIFEST, SUMMARY}
SLURM_ARRAY_MAX = 1000         # tasks per array job (Slurm's default MaxArraySize is 1001)

NAME_RE = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,99}")
REAL_RE = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([EeDd][+-]?\d+)?")
INTEGER_RE = re.compile(r"[+-]?\d+")
LOGICAL_RE = re.compile(r"\.?[TtFf].*")
TEXT_TYPES = ("string", "stringList", "file")
SCALAR_TYPES = ("real", "realList", "integer", "integerList", "logical") + TEXT_TYPES


class Refusal(Exception):
    """A request the tool refuses; the message is printed and the exit status is 1."""


# ---------------------------------------------------------------------------
# Condition file: items of a line, first occurrence of a label

def line_items(line):
    """Items of one condition-file line as (text, start, end) character spans.

    Items are separated by blanks or one comma with optional blanks around it; a
    slash ends the items; apostrophes or quotation marks enclose an item, a doubled
    delimiter inside standing for one delimiter.
    """
    items = []
    pos, n = 0, len(line)
    while True:
        while pos < n and line[pos] in " \t":
            pos += 1
        if items and pos < n and line[pos] == ",":  # the separating comma
            pos += 1
            while pos < n and line[pos] in " \t":
                pos += 1
        if pos >= n or line[pos] in "/\r\n":
            return items
        start = pos
        if line[pos] in "'\"":
            quote, text = line[pos], []
            pos += 1
            while pos < n:
                if line[pos] == quote:
                    if pos + 1 < n and line[pos + 1] == quote:
                        text.append(quote)
                        pos += 2
                        continue
                    pos += 1
                    break
                text.append(line[pos])
                pos += 1
            items.append(("".join(text), start, pos))
        else:
            while pos < n and line[pos] not in " \t,/\r\n":
                pos += 1
            items.append((line[start:pos], start, pos))


def read_conditions(path):
    """The condition file as lines, and for each label its first line: label -> index."""
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise Refusal(f"cannot read the condition file {path}: {e.strerror}")
    first = {}
    for k, line in enumerate(lines):
        items = line_items(line)
        if len(items) >= 2:
            first.setdefault(items[0][0][:256].rstrip(), k)
    return lines, first


def condition_value(lines, first, label):
    """Value item of `label` (its first line), or None when absent."""
    k = first.get(label)
    if k is None:
        return None
    items = line_items(lines[k])
    return items[2][0] if len(items) >= 3 else None


def condition_type(lines, first, label):
    return line_items(lines[first[label]])[1][0][:256].rstrip()


def check_value(label, type_keyword, value, member):
    """The value item to write for `value`, checked against the label's type keyword."""
    where = f"member {member}, label {label} ({type_keyword})"
    if any(c in value for c in "\r\n\0"):
        raise Refusal(f"{where}: the value contains a line break or NUL character")
    if type_keyword in ("real", "realList"):
        if not REAL_RE.fullmatch(value):
            raise Refusal(f"{where}: {value!r} is not a real number")
        return value
    if type_keyword in ("integer", "integerList"):
        if not INTEGER_RE.fullmatch(value) or not -2**31 <= int(value) < 2**31:
            raise Refusal(f"{where}: {value!r} is not a 4-byte integer")
        return value
    if type_keyword == "logical":
        if not LOGICAL_RE.fullmatch(value):
            raise Refusal(f"{where}: {value!r} is not a logical value (T or F)")
        return value
    # Text: always quoted, so that blanks, commas and slashes stay inside the item.
    return "'" + value.replace("'", "''") + "'"


# ---------------------------------------------------------------------------
# Sweep table and member folders

def read_table(path):
    """(labels, rows): the label columns and, per member, (name, [values])."""
    try:
        with open(path, newline="", encoding="utf-8-sig") as f:
            records = [r for r in csv.reader(f) if any(c.strip() for c in r)]
    except (OSError, UnicodeDecodeError, csv.Error) as e:
        raise Refusal(f"cannot read the sweep table {path}: {e}")
    if not records:
        raise Refusal(f"the sweep table {path} is empty")
    header = [c.strip() for c in records[0]]
    if header[0] != "name":
        raise Refusal(f"the sweep table's first column must be \"name\", not {header[0]!r}")
    labels = header[1:]
    for k, label in enumerate(labels):
        if not label:
            raise Refusal(f"column {k + 2} of the sweep table has no label")
        if label in labels[:k] or label == "name":
            raise Refusal(f"label {label} has two columns in the sweep table")
    if len(records) < 2:
        raise Refusal(f"the sweep table {path} has no members (no rows below its header)")
    rows, seen = [], set()
    for line, record in enumerate(records[1:], start=2):
        cells = [c.strip() for c in record]
        if len(cells) != len(header):
            raise Refusal(f"row {line} of the sweep table has {len(cells)} fields, "
                          f"the header has {len(header)}")
        name = cells[0]
        if not NAME_RE.fullmatch(name) or name in RESERVED:
            raise Refusal(f"row {line}: member name {name!r} is not allowed (up to 100 "
                          "letters, digits, '.', '_' or '-', starting with a letter or digit; "
                          f"not {' or '.join(sorted(RESERVED))})")
        if name in seen:
            raise Refusal(f"member name {name} appears twice in the sweep table")
        seen.add(name)
        for label, value in zip(labels, cells[1:]):
            if value == "":
                raise Refusal(f"member {name}: no value for label {label}")
        rows.append((name, cells[1:]))
    return labels, rows


def find_condition_file(base, name):
    if name:
        path = os.path.join(base, name)
        if not os.path.isfile(path):
            raise Refusal(f"the base case has no condition file {path}")
        return name
    found = sorted(f for f in os.listdir(base) if f.endswith(".cnd")
                   and os.path.isfile(os.path.join(base, f)))
    if len(found) != 1:
        raise Refusal(f"the base case {base} holds {len(found)} .cnd files; "
                      "name the condition file with --cnd")
    return found[0]


def base_files(base, cnd, lines, first):
    """The base case's files to copy: every regular file at the top level except
    the outputs of an earlier run there."""
    outputs = set(REPORTS)
    for label in ("ruvo_outfile", "outfile"):
        value = condition_value(lines, first, label)
        if value:
            outputs.add(value.strip())
    files = []
    for f in sorted(os.listdir(base)):
        path = os.path.join(base, f)
        if f == cnd or (os.path.isfile(path) and f not in outputs and f != CONSOLE
                        and f != STATUS):
            files.append(f)
    return files


def member_conditions(lines, first, labels, values, name):
    """The member's condition file text."""
    new = list(lines)
    for label, value in zip(labels, values):
        k = first[label]
        items = line_items(lines[k])
        item = check_value(label, items[1][0], value, name)
        value_start = items[2][1]
        new[k] = lines[k][:value_start] + item
    return "\n".join(new) + "\n"


def plan(base, table, cnd_name):
    """Checks the base case and the table; returns the manifest (nothing is written)."""
    if not os.path.isdir(base):
        raise Refusal(f"the base case folder {base} does not exist")
    cnd = find_condition_file(base, cnd_name)
    lines, first = read_conditions(os.path.join(base, cnd))
    labels, rows = read_table(table)
    for label in labels:
        if label not in first:
            raise Refusal(f"label {label} of the sweep table is not in the base case's "
                          f"condition file {cnd}")
        type_keyword = condition_type(lines, first, label)
        if type_keyword not in SCALAR_TYPES:
            raise Refusal(f"label {label} has type {type_keyword!r} in the base case; "
                          "only single values (" + ", ".join(SCALAR_TYPES) + ") can be swept")
        if len(line_items(lines[first[label]])) < 3:
            raise Refusal(f"label {label} has no value on its line in the base case")
    files = base_files(base, cnd, lines, first)
    digest = hashlib.sha256()
    for f in files:
        if f != cnd:
            digest.update(f.encode() + b"\0")
            with open(os.path.join(base, f), "rb") as fh:
                digest.update(hashlib.sha256(fh.read()).digest())
    members = []
    for name, values in rows:
        text = member_conditions(lines, first, labels, values, name)
        fingerprint = hashlib.sha256(digest.digest() + text.encode("utf-8", "surrogateescape"))
        members.append({"name": name, "values": values, "conditions": text,
                        "fingerprint": fingerprint.hexdigest()})
    return {"base": os.path.abspath(base), "condition_file": cnd, "files": files,
            "labels": labels, "members": members}


def read_status(folder):
    try:
        with open(os.path.join(folder, STATUS), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def write_atomic(path, text):
    tmp = f"{path}.tmp{os.getpid()}"
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    os.replace(tmp, path)


def prepare(manifest, out):
    """Writes the member folders that must run; returns their names. A member is
    finished when its last run exited with 0 on the same inputs: it is kept as it is."""
    pending = []
    for m in manifest["members"]:
        folder = os.path.join(out, m["name"])
        status = read_status(folder)
        if status and status.get("exit_status") == 0 and status.get("fingerprint") == m["fingerprint"]:
            continue
        if os.path.isdir(folder):
            shutil.rmtree(folder)
        os.makedirs(folder)
        for f in manifest["files"]:
            if f != manifest["condition_file"]:
                shutil.copy2(os.path.join(manifest["base"], f), os.path.join(folder, f))
        with open(os.path.join(folder, manifest["condition_file"]), "w", encoding="utf-8",
                  errors="surrogateescape", newline="") as f:
            f.write(m["conditions"])
        pending.append(m["name"])
    return pending


def open_sweep_dir(out):
    """Creates SWEEP_DIR, or checks that an existing one is a sweep folder."""
    if os.path.exists(out):
        if not os.path.isdir(out):
            raise Refusal(f"{out} exists and is not a folder")
        if os.listdir(out) and not os.path.isfile(os.path.join(out, MANIFEST)):
            raise Refusal(f"{out} is not empty and holds no {MANIFEST}: not a sweep folder")
    os.makedirs(os.path.join(out, WORK), exist_ok=True)


# ---------------------------------------------------------------------------
# Running one member (called by GNU Parallel or by a Slurm array task)

def last_message(folder):
    try:
        with open(os.path.join(folder, CONSOLE), encoding="utf-8", errors="replace") as f:
            lines = [l.strip() for l in f if l.strip()]
    except OSError:
        return ""
    return lines[-1] if lines else ""


def run_member(out, name):
    manifest = load_manifest(out)
    member = next((m for m in manifest["members"] if m["name"] == name), None)
    if member is None:
        raise Refusal(f"{name} is not a member of the sweep in {out}")
    folder = os.path.join(out, name)
    try:
        os.remove(os.path.join(folder, STATUS))
    except FileNotFoundError:
        pass
    started = time.time()
    t0 = time.monotonic()
    with open(os.path.join(folder, CONSOLE), "wb") as log:
        try:
            code = subprocess.call([manifest["solver"], manifest["condition_file"]], cwd=folder,
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        except OSError as e:
            log.write(f" alluvia-sweep: cannot start the solver {manifest['solver']}: "
                      f"{e.strerror}\n".encode())
            code = 127
    seconds = time.monotonic() - t0
    signal = -code if code < 0 else 0
    if signal:  # the shell's convention for a process ended by a signal
        code = 128 + signal
    status = {"exit_status": code, "signal": signal, "run_time_s": round(seconds, 3), "started": started,
              "ended": started + seconds, "host": socket.gethostname(),
              "fingerprint": member["fingerprint"]}
    write_atomic(os.path.join(folder, STATUS), json.dumps(status) + "\n")
    return code


# ---------------------------------------------------------------------------
# Engines

def run_parallel(args, out, pending):
    if shutil.which("parallel") is None:
        raise Refusal("GNU Parallel is not installed (Debian package \"parallel\")")
    listing = os.path.join(out, WORK, "members.txt")
    write_atomic(listing, "".join(n + "\n" for n in pending))
    # {} is quoted by parallel; the fixed part of the command is quoted here.
    command = " ".join(shlex.quote(p) for p in (tool_path(), "member", out)) + " {}"
    cmd = ["parallel", "--halt", "never", "--joblog", os.path.join(out, WORK, "parallel.joblog"),
           "-a", listing]
    if args.jobs:
        cmd += ["--jobs", str(args.jobs)]
    for login in args.sshlogin or []:
        cmd += ["--sshlogin", login]
    cmd.append(command)
    # The joblog and the members' own files record failures; parallel's count is not needed.
    subprocess.call(cmd, stdin=subprocess.DEVNULL)


def sbatch_line(option, value):
    if any(c in value for c in "\r\n\0"):
        raise Refusal(f"the Slurm option {option} contains a line break")
    return f"#SBATCH {option}={value}\n" if option else f"#SBATCH {value}\n"


def slurm_script(args, out, tasks, count):
    limit = f"%{args.jobs}" if args.jobs else ""
    text = ("#!/bin/sh\n"
            "# Alluvia sweep: one array task per member named in the task list.\n"
            + sbatch_line("--job-name", args.job_name)
            + sbatch_line("--array", f"1-{min(count, args.array_max)}{limit}")
            + sbatch_line("--output", os.path.join(out, WORK, "slurm", "%A_%a.out")))
    if args.time:
        text += sbatch_line("--time", args.time)
    if args.mem:
        text += sbatch_line("--mem", args.mem)
    for extra in args.sbatch_option or []:
        text += sbatch_line("", extra)
    text += ("# Tasks beyond one array's size are submitted as further arrays with an offset.\n"
             "task=$((SLURM_ARRAY_TASK_ID + ${ALLUVIA_SWEEP_OFFSET:-0}))\n"
             f"exec {shlex.quote(tool_path())} member {shlex.quote(out)} "
             f"--tasks {shlex.quote(tasks)} --task \"$task\"\n")
    return text


def run_slurm(args, out, pending):
    """Writes the job-array script; submits it (and waits) when asked."""
    slurm_dir = os.path.join(out, WORK, "slurm")
    os.makedirs(slurm_dir, exist_ok=True)
    names = "".join(n + "\n" for n in pending)
    tasks = os.path.join(slurm_dir, "tasks-" + hashlib.sha256(names.encode()).hexdigest()[:12] + ".txt")
    write_atomic(tasks, names)
    script = os.path.join(out, WORK, "sweep.sbatch")
    write_atomic(script, slurm_script(args, out, tasks, len(pending)))
    os.chmod(script, 0o755)
    print(f"Slurm job-array script: {script} ({len(pending)} task{'s' if len(pending) != 1 else ''})")
    if not (args.submit or args.wait):
        print(f"submit it with: sbatch {script}")
        return False
    if shutil.which("sbatch") is None:
        raise Refusal("sbatch is not on PATH (Debian package \"slurm-client\" or \"slurm-wlm\")")
    limit = f"%{args.jobs}" if args.jobs else ""
    jobs = []
    for offset in range(0, len(pending), args.array_max):
        n = min(args.array_max, len(pending) - offset)
        cmd = ["sbatch", "--parsable", f"--array=1-{n}{limit}",
               f"--export=ALL,ALLUVIA_SWEEP_OFFSET={offset}", script]
        done = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if done.returncode != 0:
            raise Refusal("sbatch refused the job: " + (done.stderr.strip() or done.stdout.strip()))
        jobs.append(done.stdout.strip().split(";")[0])
    write_atomic(os.path.join(out, WORK, "slurm-jobs.txt"), "".join(j + "\n" for j in jobs))
    print("submitted Slurm job " + ", ".join(jobs))
    if not args.wait:
        return False
    while slurm_active(jobs):
        time.sleep(1)
    return True


def slurm_active(jobs):
    """True while squeue still lists a task of the jobs (an unknown job has ended)."""
    if not jobs or shutil.which("squeue") is None:
        return False
    done = subprocess.run(["squeue", "-h", "-o", "%i", "-j", ",".join(jobs)],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return done.returncode == 0 and done.stdout.strip() != ""


# ---------------------------------------------------------------------------
# Results of one member

def read_snapshots(path, nx_ny=None, moving=False):
    """The flow snapshot file: (zb of the grid block, last snapshot's time, h, zb),
    or None when the file holds no complete snapshot."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    if len(data) < 16:
        return None
    head = array.array("i", data[:16])
    if sys.byteorder == "big":
        head.byteswap()
    nx, ny = head[0], head[1]
    if not (1 <= nx <= 300 and 1 <= ny <= 50):
        return None
    nodes = (nx + 1) * (ny + 1)
    grid_at = 16 + 4 * nx * ny
    first = grid_at + 12 * nodes
    snap = 12 + 4 * (nx + 1) + 16 * nodes + (8 * nodes if moving else 0)
    count = (len(data) - first) // snap if len(data) >= first else 0
    if count < 1:
        return None

    def floats(offset, n):
        a = array.array("f", data[offset:offset + 4 * n])
        if sys.byteorder == "big":
            a.byteswap()
        return a

    zb0 = floats(grid_at + 8 * nodes, nodes)
    last = first + (count - 1) * snap
    t = array.array("d", data[last:last + 8])
    if sys.byteorder == "big":
        t.byteswap()
    depth_at = last + 12 + 4 * (nx + 1) + 8 * nodes + (8 * nodes if moving else 0)
    return {"nx": nx, "ny": ny, "zb0": zb0, "time": t[0],
            "h": floats(depth_at, nodes), "zb": floats(depth_at + 4 * nodes, nodes)}


def reference_depth(folder):
    """h0 of "avhyd.d" (its third line reads "h= <depth> ..."), or None."""
    try:
        with open(os.path.join(folder, "avhyd.d"), encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.search(r"\bh=\s*([-+0-9.Ee]+)", line)
                if m:
                    return float(m.group(1))
    except (OSError, ValueError):
        pass
    return None


def section_level(s, i, wet_depth):
    """Mean water level zb + h over the wet nodes of node line i (m)."""
    n = s["nx"] + 1
    levels = [s["zb"][j * n + i] + s["h"][j * n + i] for j in range(s["ny"] + 1)
              if s["h"][j * n + i] > wet_depth]
    return sum(levels) / len(levels) if levels else None


def slug(text):
    return re.sub(r"[^a-z0-9]+", "_", text.lower()).strip("_") or "value"


BUDGET_NUMBER = re.compile(r"(?<![\w.])([-+]?(?:\d+\.?\d*|\.\d+)(?:[EeDd][-+]?\d+)?)(?![\w.])")


def read_budget(folder):
    """Figures of "budget.d" as ordered (column, value) pairs, or [] without the report.

    Each number is named after the text before it on its line, under the line's
    "prefix:" or else the last heading line (a line without numbers): "water: inflow
    12.5 outflow 12.4" gives budget_water_inflow and budget_water_outflow.
    """
    try:
        with open(os.path.join(folder, "budget.d"), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return []
    figures, seen, heading = [], set(), ""
    for line in lines:
        parts = BUDGET_NUMBER.split(line)
        if len(parts) == 1:
            if line.strip():  # "water, m3": the name, then its unit
                heading = slug(line.split(",")[0])
            continue
        prefix, texts = "", parts[0::2]
        if ":" in texts[0]:
            prefix, texts[0] = texts[0].split(":", 1)
        base = slug(prefix) if prefix.strip() else heading
        name = base
        for text, value in zip(texts, parts[1::2]):
            if text.strip():
                name = "_".join(t for t in (base, slug(text)) if t)
            column = "budget_" + (name or "value")
            k = 1
            while column in seen:  # two numbers under one name
                k += 1
                column = f"budget_{name or 'value'}_{k}"
            seen.add(column)
            figures.append((column, value.replace("D", "E").replace("d", "e")))
    return figures


def fmt(value):
    return "" if value is None or not math.isfinite(value) else f"{value:.7g}"


def member_figures(manifest, folder):
    """Result figures of a member that ended normally."""
    lines, first = read_conditions(os.path.join(folder, manifest["condition_file"]))
    outfile = (condition_value(lines, first, "outfile") or "").strip()
    j_bank = (condition_value(lines, first, "j_bank") or "0").strip()
    moving = INTEGER_RE.fullmatch(j_bank) is not None and int(j_bank) != 0
    figures = {}
    s = read_snapshots(os.path.join(folder, outfile), moving=moving) if outfile else None
    if s:
        h0 = reference_depth(folder)
        wet = h0 / 100 if h0 and h0 > 0 else 0.0  # the solver's dry-cell depth hmin
        dz = [b - b0 for b, b0 in zip(s["zb"], s["zb0"])]
        figures.update({"final_time_s": fmt(s["time"]),
                        "wl_first_m": fmt(section_level(s, 0, wet)),
                        "wl_last_m": fmt(section_level(s, s["nx"], wet)),
                        "max_scour_m": fmt(max(0.0, -min(dz))),
                        "max_deposition_m": fmt(max(0.0, max(dz)))})
    return figures


# ---------------------------------------------------------------------------
# Commands

def tool_path():
    return os.path.abspath(sys.argv[0])


def load_manifest(out):
    try:
        with open(os.path.join(out, MANIFEST), encoding="utf-8") as f:
            return json.load(f)
    except OSError:
        raise Refusal(f"{out} holds no {MANIFEST}: not a sweep folder")
    except ValueError:
        raise Refusal(f"{os.path.join(out, MANIFEST)} is damaged")


def default_solver():
    here = os.path.dirname(os.path.abspath(sys.argv[0]))
    found = os.path.join(here, "alluvia")
    return found if os.access(found, os.X_OK) else (shutil.which("alluvia") or found)


def cmd_run(args):
    out = os.path.abspath(args.out)
    manifest = plan(args.base, args.table, args.cnd)
    solver = os.path.abspath(args.solver) if args.solver else default_solver()
    if not os.access(solver, os.X_OK):
        raise Refusal(f"the solver {solver} is not an executable file (use --solver)")
    manifest["solver"] = solver
    open_sweep_dir(out)
    with open(os.path.join(out, WORK, "lock"), "w") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            raise Refusal(f"another alluvia-sweep is running on {out}")
        jobs_file = os.path.join(out, WORK, "slurm-jobs.txt")
        if os.path.isfile(jobs_file):
            with open(jobs_file) as f:
                earlier = f.read().split()
            if slurm_active(earlier):
                raise Refusal(f"Slurm job {', '.join(earlier)} of this sweep is still queued "
                              "or running")
        write_atomic(os.path.join(out, MANIFEST), json.dumps(manifest, indent=1) + "\n")
        pending = prepare(manifest, out)
        skipped = len(manifest["members"]) - len(pending)
        print(f"{len(manifest['members'])} members: {skipped} finished before and skipped, "
              f"{len(pending)} to run")
        finished = True
        if pending:
            if args.engine == "parallel":
                run_parallel(args, out, pending)
            else:
                finished = run_slurm(args, out, pending)
    if not finished:
        return 0
    return collect(out)


def collect(out):
    manifest = load_manifest(out)
    rows, budget_columns, failed = [], [], 0
    for m in manifest["members"]:
        folder = os.path.join(out, m["name"])
        status = read_status(folder)
        row = dict(zip(manifest["labels"], m["values"]))
        row["name"] = m["name"]
        if status is None:
            row["message"] = "no exit status: not run, still running or killed"
            if last_message(folder):
                row["message"] += "; last output: " + last_message(folder)
            failed += 1
        else:
            row["exit_status"] = str(status["exit_status"])
            row["run_time_s"] = f"{status['run_time_s']:.3f}"
            if status.get("fingerprint") != m["fingerprint"]:
                row["message"] = "ran with other inputs than the manifest's; run the sweep again"
                failed += 1
            elif status["exit_status"] != 0:
                row["message"] = last_message(folder)
                if status.get("signal"):
                    row["message"] = (f"ended by signal {status['signal']}; last output: "
                                      + row["message"])
                failed += 1
            else:
                row.update(member_figures(manifest, folder))
                for column, value in read_budget(folder):
                    row[column] = value
                    if column not in budget_columns:
                        budget_columns.append(column)
        rows.append(row)
    columns = (["name"] + manifest["labels"] + ["exit_status", "run_time_s", "message",
               "final_time_s", "wl_first_m", "wl_last_m", "max_scour_m", "max_deposition_m"]
               + budget_columns)
    tmp = os.path.join(out, f"{SUMMARY}.tmp{os.getpid()}")
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(columns)
        for row in rows:
            w.writerow([row.get(c, "") for c in columns])
    os.replace(tmp, os.path.join(out, SUMMARY))
    print(f"{os.path.join(out, SUMMARY)}: {len(rows)} members, {len(rows) - failed} ended "
          f"normally, {failed} failed or missing")
    return 3 if failed else 0


def cmd_member(args):
    out = os.path.abspath(args.sweep_dir)
    name = args.name
    if args.task is not None:
        try:
            with open(args.tasks, encoding="utf-8") as f:
                names = f.read().split()
        except (OSError, TypeError):
            raise Refusal(f"cannot read the task list {args.tasks}")
        if not 1 <= args.task <= len(names):
            raise Refusal(f"task {args.task} is not in the task list {args.tasks}")
        name = names[args.task - 1]
    if not name or not NAME_RE.fullmatch(name):
        raise Refusal("name a member, or give --tasks and --task")
    return run_member(out, name)


def positive(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not a positive integer")
    return value


def main(argv):
    p = argparse.ArgumentParser(prog="alluvia-sweep", description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="command", required=True)
    r = sub.add_parser("run", help="write the member folders and run the members")
    r.add_argument("base", metavar="BASE_DIR", help="folder of the base case")
    r.add_argument("table", metavar="TABLE.csv", help="sweep table: name, then one column per label")
    r.add_argument("--out", required=True, metavar="SWEEP_DIR", help="sweep folder")
    r.add_argument("--engine", choices=("parallel", "slurm"), default="parallel")
    r.add_argument("--jobs", type=positive, metavar="N",
                   help="members at a time (parallel: per host; slurm: array throttle %%N)")
    r.add_argument("--sshlogin", action="append", metavar="LOGIN",
                   help="parallel: run members on this host (repeatable; ':' is this machine; "
                        "the hosts must see SWEEP_DIR and the tools at the same paths)")
    r.add_argument("--submit", action="store_true", help="slurm: submit the script with sbatch")
    r.add_argument("--wait", action="store_true",
                   help="slurm: submit, wait until the array has ended, then collect")
    r.add_argument("--time", metavar="LIMIT", help="slurm: time limit per task (sbatch --time)")
    r.add_argument("--mem", metavar="SIZE", help="slurm: memory per task (sbatch --mem)")
    r.add_argument("--job-name", default="alluvia-sweep", help="slurm: job name")
    r.add_argument("--array-max", type=positive, default=SLURM_ARRAY_MAX, metavar="N",
                   help="slurm: at most N tasks per array job; more members are submitted as "
                        "further arrays (the cluster's MaxArraySize - 1; default %(default)s)")
    r.add_argument("--sbatch-option", action="append", metavar="OPT",
                   help="slurm: another #SBATCH option, e.g. --partition=short (repeatable)")
    r.add_argument("--cnd", metavar="FILE",
                   help="condition file of the base case (default: its only .cnd file)")
    r.add_argument("--solver", metavar="PATH",
                   help="solver binary (default: the alluvia beside this tool)")
    c = sub.add_parser("collect", help="write SWEEP_DIR/summary.csv")
    c.add_argument("sweep_dir", metavar="SWEEP_DIR")
    m = sub.add_parser("member", help="run one member (what the engines call)")
    m.add_argument("sweep_dir", metavar="SWEEP_DIR")
    m.add_argument("name", nargs="?", metavar="NAME")
    m.add_argument("--tasks", metavar="FILE", help="task list: one member name a line")
    m.add_argument("--task", type=positive, metavar="K", help="the K-th member of --tasks")
    args = p.parse_args(argv)
    try:
        if args.command == "run":
            return cmd_run(args)
        if args.command == "collect":
            return collect(os.path.abspath(args.sweep_dir))
        return cmd_member(args)
    except Refusal as e:
        print(f"alluvia-sweep: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
