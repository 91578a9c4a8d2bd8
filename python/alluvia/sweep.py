"""alluvia-sweep: parameter sweeps of the Alluvia solver on GNU Parallel or Slurm.

  alluvia-sweep run BASE_DIR TABLE.csv --out SWEEP_DIR [--engine parallel|slurm] [--jobs N] ...
  alluvia-sweep collect SWEEP_DIR
  alluvia-sweep member SWEEP_DIR NAME            (one member; what the engines call)

The table is CSV: a first column "name", then one column per condition label to
change, one row per member; two further columns change the hydrograph: "discharge"
multiplies its discharges, "hydrograph" names another hydrograph file (relative to
the table's folder). Every member gets its own folder SWEEP_DIR/NAME with the base
case files and the changed values; SWEEP_DIR/manifest.json lists the members.
Members run with --threads 1 (--threads-per-member), as many at a time as the CPUs
granted to the tool. `collect` writes SWEEP_DIR/summary.csv.

Exit status: 0 success; 1 refused input or a tool failure (message on standard
error); 2 bad command line; 3 the sweep ran but at least one member failed.
"""

import argparse
import csv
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
from pathlib import Path

from .conditions import (INPUT_LABELS, LABELS, OPTIONAL_LABELS, OUTPUT_LABELS, ConditionFileError,
                         INTEGER_RE, LOGICAL_RE, REAL_RE, line_items, read_conditions)

MANIFEST = "manifest.json"
SUMMARY = "summary.csv"
PROVENANCE_COLUMNS = ("alluvia_version", "input_hash_condition_file", "input_hash_gridfile",
                      "input_hash_qhfile")
WORK = ".sweep"               # the tool's own files inside SWEEP_DIR
MEMBERS = "members"           # WORK/members/NAME.json: what one member's run needs
STATUS = ".sweep-status.json"  # inside each member folder, written when the run ends
CONSOLE = "console.log"        # solver standard output and error, inside each member folder
MEMBER_HYDROGRAPH = "sweep-hydrograph.txt"  # a member's own hydrograph (discharge, hydrograph)
REPORTS = ("metrics.d", "tqh.d", "avhyd.d", "iniuh.d", "budget.d")
RESERVED = {MANIFEST, SUMMARY}
TOOL_FILES = {STATUS, CONSOLE}
SLURM_ARRAY_MAX = 1000         # tasks per array job (Slurm's default MaxArraySize is 1001)
PSEUDO = ("discharge", "hydrograph")  # table columns that are not condition labels

NAME_MAX = 100
NAME_RE = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,99}")
TEXT_TYPES = ("string", "stringList", "file")
SCALAR_TYPES = ("real", "realList", "integer", "integerList", "logical") + TEXT_TYPES


class Refusal(Exception):
    """A request the tool refuses; the message is printed and the exit status is 1."""


# ---------------------------------------------------------------------------
# Values of the member condition files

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


def plain_name(text):
    """True for a file name without a folder: it stays inside the member's folder."""
    return (0 < len(text) <= NAME_MAX and "/" not in text and "\0" not in text
            and text not in (".", "..") and text not in TOOL_FILES)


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
        if not plain_name(name):
            raise Refusal(f"--cnd {name}: name a condition file of the base case folder by its "
                          "file name alone")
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


def base_files(base, cnd, conditions):
    """The base case's files to copy: every regular file at the top level except
    the outputs of an earlier run there."""
    outputs = set(REPORTS) | TOOL_FILES
    for label in OUTPUT_LABELS:
        value = conditions.text(label)
        if value:
            outputs.add(value.strip())
    return [f for f in sorted(os.listdir(base))
            if f == cnd or (os.path.isfile(os.path.join(base, f)) and f not in outputs)]


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def fnv1a64_file(path, cache={}):
    """"fnv1a64:" and the 16 hex digits of the FNV-1a 64 hash of a file's bytes, as
    alluvia-export records it; "" when the file cannot be read. Kept per path, size
    and time, since members share their grid."""
    try:
        st = os.stat(path)
        key = (path, st.st_size, st.st_mtime_ns)
        if key not in cache:
            h = 0xcbf29ce484222325
            with open(path, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    for b in block:
                        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
            cache[key] = f"fnv1a64:{h:016x}"
        return cache[key]
    except OSError:
        return ""


def member_provenance(manifest, folder):
    """The build that collects and the hashes of the member's condition file and of
    the grid and hydrograph files it names."""
    cnd = os.path.join(folder, manifest["condition_file"])
    row = {"alluvia_version": version_line(), "input_hash_condition_file": fnv1a64_file(cnd)}
    try:
        conditions = read_conditions(cnd)
    except (OSError, ConditionFileError):
        return row
    for label in ("gridfile", "qhfile"):
        value = (conditions.text(label) or "").strip()
        if value:
            row["input_hash_" + label] = fnv1a64_file(os.path.join(folder, value))
    return row


class Fingerprints:
    """Size, modification time and hash of the input files outside the member
    folders; a file whose size and time are those of the last sweep keeps its hash."""

    def __init__(self, earlier):
        self.earlier = earlier or {}
        self.files = {}

    def of(self, path, member, label):
        if path in self.files:
            return self.files[path]["sha256"]
        try:
            st = os.stat(path)
        except OSError as e:
            raise Refusal(f"member {member}: the {label} {path} cannot be read: {e.strerror}")
        if not os.path.stat.S_ISREG(st.st_mode):
            raise Refusal(f"member {member}: the {label} {path} is not a regular file")
        old = self.earlier.get(path)
        if old and old.get("size") == st.st_size and old.get("mtime_ns") == st.st_mtime_ns:
            sha = old["sha256"]
        else:
            sha = sha256_file(path)
        self.files[path] = {"size": st.st_size, "mtime_ns": st.st_mtime_ns, "sha256": sha}
        return sha


def member_hydrograph(source, factor, member):
    """The text of a member's own hydrograph: `source` with its discharges times `factor`."""
    from .hydrograph import read_hydrograph, scaled_hydrograph
    from .records import FileFormatError
    try:
        rows = read_hydrograph(source)
    except (OSError, FileFormatError) as e:
        raise Refusal(f"member {member}: cannot read the hydrograph {source}: {e}")
    if factor != 1.0:
        rows = scaled_hydrograph(rows, factor)
    return "".join(" ".join(r) + "\n" for r in rows)


def plan(base, table, cnd_name, earlier_files=None):
    """Checks the base case and the table; returns the manifest and, per member, the
    files to write (nothing is written)."""
    if not os.path.isdir(base):
        raise Refusal(f"the base case folder {base} does not exist")
    base = os.path.abspath(base)
    cnd = find_condition_file(base, cnd_name)
    try:
        conditions = read_conditions(os.path.join(base, cnd))
    except ConditionFileError as e:
        raise Refusal(str(e))
    labels, rows = read_table(table)
    known = {**LABELS, **OPTIONAL_LABELS}
    for label in labels:
        if label in PSEUDO:
            continue
        if label not in conditions:
            raise Refusal(f"label {label} of the sweep table is not in the base case's "
                          f"condition file {cnd}")
        if label not in known:
            raise Refusal(f"label {label} of the sweep table is not read by the solver: changing "
                          "it would change nothing (the labels are listed in docs/conditions.md)")
        type_keyword = conditions.type(label)
        if type_keyword not in SCALAR_TYPES:
            raise Refusal(f"label {label} has type {type_keyword!r} in the base case; "
                          "only single values (" + ", ".join(SCALAR_TYPES) + ") can be swept")
        if len(conditions.items(label)) < 3:
            raise Refusal(f"label {label} has no value on its line in the base case")
    if "hydrograph" in labels and "qhfile" in labels:
        raise Refusal("the sweep table has columns qhfile and hydrograph; give one of them")
    for label in OUTPUT_LABELS:
        value = conditions.text(label)
        if value is not None and label not in labels and not plain_name(value.strip()):
            raise Refusal(f"the base case's {label} {value!r} is not a plain file name: a member "
                          "writes its outputs inside its own folder")
    files = base_files(base, cnd, conditions)
    if MEMBER_HYDROGRAPH in files and any(p in labels for p in PSEUDO):
        raise Refusal(f"the base case holds a file {MEMBER_HYDROGRAPH}, the name of a member's "
                      "own hydrograph")
    digest = hashlib.sha256()
    for f in files:
        if f != cnd:
            digest.update(f.encode() + b"\0" + bytes.fromhex(sha256_file(os.path.join(base, f))))
    table_dir = os.path.dirname(os.path.abspath(table))
    prints = Fingerprints(earlier_files)
    members = []
    for name, values in rows:
        changed = dict(zip(labels, values))
        items, extra = {}, []
        for label, value in changed.items():
            if label not in PSEUDO:
                items[label] = check_value(label, conditions.type(label), value, name)
        for label in OUTPUT_LABELS:
            if label in changed and not plain_name(changed[label]):
                raise Refusal(f"member {name}, label {label}: {changed[label]!r} is not a plain file "
                              "name; a member writes its outputs inside its own folder")
        # Inputs: a plain name is a file of the base case, copied into the member
        # folder; any other path is read where it is, and fingerprinted.
        inputs = {}
        for label in INPUT_LABELS:
            value = changed.get(label, conditions.text(label))
            if value is None:
                continue
            value = value.strip() if label not in changed else value
            if plain_name(value):
                if value not in files:
                    raise Refusal(f"member {name}, label {label}: the base case has no file {value}")
                inputs[label] = None
                continue
            path = value if os.path.isabs(value) else os.path.normpath(os.path.join(base, value))
            extra.append(f"{label}={prints.of(path, name, label)}")
            inputs[label] = path
            if path != value:  # the member folder is not the base folder
                items[label] = check_value(label, "file", path, name)
        hydrograph = None
        if "discharge" in changed or "hydrograph" in changed:
            factor = 1.0
            if "discharge" in changed:
                text = changed["discharge"]
                factor = float(text.replace("D", "E").replace("d", "e")) if REAL_RE.fullmatch(text) else math.nan
                if not (math.isfinite(factor) and factor > 0):
                    raise Refusal(f"member {name}, discharge: {text!r} is not a positive factor")
            if "hydrograph" in changed:
                source = changed["hydrograph"]
                if not os.path.isabs(source):
                    source = os.path.normpath(os.path.join(table_dir, source))
                prints.of(source, name, "hydrograph")
            else:
                source = inputs.get("qhfile") or os.path.join(base, conditions.text("qhfile").strip())
            hydrograph = member_hydrograph(source, factor, name)
            items["qhfile"] = check_value("qhfile", "file", MEMBER_HYDROGRAPH, name)
            extra.append("hydrograph=" + hashlib.sha256(hydrograph.encode()).hexdigest())
        text = conditions.replaced(items)
        fingerprint = hashlib.sha256(digest.digest() + text.encode("utf-8", "surrogateescape")
                                     + "\0".join(extra).encode("utf-8", "surrogateescape"))
        members.append({"name": name, "values": values, "fingerprint": fingerprint.hexdigest(),
                        "_conditions": text, "_hydrograph": hydrograph})
    return {"base": base, "condition_file": cnd, "files": files, "labels": labels,
            "external_files": prints.files, "members": members}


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


def member_entry(manifest, m):
    """What a member's run needs: its folder is built from this alone."""
    return {"name": m["name"], "fingerprint": m["fingerprint"], "solver": manifest["solver"],
            "condition_file": manifest["condition_file"], "threads": manifest["threads_per_member"],
            "base": manifest["base"], "files": manifest["files"], "conditions": m["_conditions"],
            "hydrograph": m["_hydrograph"]}


def prepare(manifest, out):
    """Writes every member's entry and clears the folders of the members that must run;
    returns their names. A member is finished when its last run exited with 0 on the
    same inputs: it is kept as it is."""
    pending = []
    entries = os.path.join(out, WORK, MEMBERS)
    os.makedirs(entries, exist_ok=True)
    for m in manifest["members"]:
        write_atomic(os.path.join(entries, m["name"] + ".json"), json.dumps(member_entry(manifest, m)) + "\n")
        folder = os.path.join(out, m["name"])
        status = read_status(folder)
        if status and status.get("exit_status") == 0 and status.get("fingerprint") == m["fingerprint"]:
            continue
        if os.path.isdir(folder):
            shutil.rmtree(folder)
        pending.append(m["name"])
    return pending


def build_member_folder(out, member):
    """The member's folder: the base files, its condition file and hydrograph."""
    folder = os.path.join(out, member["name"])
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    for f in member["files"]:
        if f != member["condition_file"]:
            shutil.copy2(os.path.join(member["base"], f), os.path.join(folder, f))
    with open(os.path.join(folder, member["condition_file"]), "w", encoding="utf-8",
              errors="surrogateescape", newline="") as f:
        f.write(member["conditions"])
    if member["hydrograph"] is not None:
        with open(os.path.join(folder, MEMBER_HYDROGRAPH), "w", encoding="utf-8", newline="") as f:
            f.write(member["hydrograph"])
    return folder


def open_sweep_dir(out):
    """Creates SWEEP_DIR, or checks that an existing one is a sweep folder."""
    if os.path.exists(out):
        if not os.path.isdir(out):
            raise Refusal(f"{out} exists and is not a folder")
        if os.listdir(out) and not os.path.isfile(os.path.join(out, MANIFEST)):
            raise Refusal(f"{out} is not empty and holds no {MANIFEST}: not a sweep folder")
    os.makedirs(os.path.join(out, WORK), exist_ok=True)


# ---------------------------------------------------------------------------
# CPUs granted to this process

def cgroup_cpu_limit(proc_cgroup="/proc/self/cgroup", root="/sys/fs/cgroup"):
    """CPUs allowed by the cgroup v2 quotas (cpu.max) of this process's cgroup and its
    ancestors, rounded up; None without a quota."""
    try:
        with open(proc_cgroup, encoding="utf-8") as f:
            path = next((line.strip()[3:] for line in f if line.startswith("0::")), None)
    except OSError:
        return None
    if path is None:
        return None
    limit = None
    folder = os.path.normpath(root + "/" + path)
    while True:
        try:
            with open(os.path.join(folder, "cpu.max"), encoding="utf-8") as f:
                quota, period = (f.read().split() + ["100000"])[:2]
            if quota != "max" and int(period) > 0:
                cpus = max(1, -(-int(quota) // int(period)))
                limit = cpus if limit is None else min(limit, cpus)
        except (OSError, ValueError):
            pass
        if os.path.normpath(folder) == os.path.normpath(root) or len(folder) <= len(root):
            return limit
        folder = os.path.dirname(folder)


def granted_cpus():
    """The CPUs this process may use: its affinity mask and cgroup quota, the smaller."""
    try:
        cpus = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cpus = os.cpu_count() or 1
    quota = cgroup_cpu_limit()
    return max(1, min(cpus, quota) if quota else cpus)


# ---------------------------------------------------------------------------
# Running one member (called by GNU Parallel or by a Slurm array task)

def console_lines(folder):
    try:
        with open(os.path.join(folder, CONSOLE), encoding="utf-8", errors="replace") as f:
            return [l.strip() for l in f if l.strip()]
    except OSError:
        return []


def last_message(folder):
    """The solver's closing message: its last line, with the line before when the last
    is the message's context line "(...)"."""
    lines = console_lines(folder)
    if not lines:
        return ""
    if len(lines) >= 2 and lines[-1].startswith("(") and not lines[-2].startswith("("):
        return lines[-2] + " " + lines[-1]
    return lines[-1]


def load_member(out, name):
    try:
        with open(os.path.join(out, WORK, MEMBERS, name + ".json"), encoding="utf-8") as f:
            return json.load(f)
    except OSError:
        raise Refusal(f"{name} is not a member of the sweep in {out}")
    except ValueError:
        raise Refusal(f"the entry of member {name} in {out} is damaged")


def run_member(out, name):
    member = load_member(out, name)
    try:
        folder = build_member_folder(out, member)
    except OSError as e:
        raise Refusal(f"cannot build the folder of member {name}: {e}")
    started = time.time()
    t0 = time.monotonic()
    cmd = [member["solver"], "--threads", str(member["threads"]), member["condition_file"]]
    with open(os.path.join(folder, CONSOLE), "wb") as log:
        try:
            code = subprocess.call(cmd, cwd=folder, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT)
        except OSError as e:
            log.write(f" alluvia-sweep: cannot start the solver {member['solver']}: "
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

def run_parallel(args, out, pending, jobs):
    if shutil.which("parallel") is None:
        raise Refusal("GNU Parallel is not installed (Debian package \"parallel\")")
    listing = os.path.join(out, WORK, "members.txt")
    write_atomic(listing, "".join(n + "\n" for n in pending))
    # {} is quoted by parallel; the fixed part of the command is quoted here.
    command = " ".join(shlex.quote(p) for p in (tool_path(), "member", out)) + " {}"
    cmd = ["parallel", "--halt", "never", "--joblog", os.path.join(out, WORK, "parallel.joblog"),
           "-a", listing]
    if jobs:
        cmd += ["--jobs", str(jobs)]
    for login in args.sshlogin or []:
        cmd += ["--sshlogin", login]
    cmd.append(command)
    # The joblog and the members' own files record failures; parallel's count is not needed.
    subprocess.call(cmd, stdin=subprocess.DEVNULL)


def sbatch_line(option, value):
    """An #SBATCH line; sbatch splits these lines at blanks unless quoted."""
    if any(c in value for c in "\r\n\0\""):
        raise Refusal(f"the Slurm option {option or value} contains a line break or a quotation mark")
    text = f"{option}={value}" if option else value
    return f"#SBATCH \"{text}\"\n" if any(c.isspace() for c in text) else f"#SBATCH {text}\n"


def slurm_pattern(path):
    """A file name for sbatch's --output: a literal % is written %%."""
    return path.replace("%", "%%")


# Fixed-width lines of the task list: task K is read at byte (K - 1) * TASK_LINE.
TASK_LINE = NAME_MAX + 1


def slurm_array_max(asked):
    """Tasks per array job: --array-max, else the cluster's MaxArraySize - 1."""
    if asked:
        return asked
    if shutil.which("scontrol"):
        try:
            done = subprocess.run(["scontrol", "show", "config"], stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=10)
            m = re.search(r"^MaxArraySize\s*=\s*(\d+)", done.stdout, re.M)
            if done.returncode == 0 and m and int(m.group(1)) > 1:
                return int(m.group(1)) - 1
        except (OSError, subprocess.TimeoutExpired):
            pass
    return SLURM_ARRAY_MAX


def slurm_script(args, out, tasks, offset, count):
    limit = f"%{args.jobs}" if args.jobs else ""
    text = ("#!/bin/sh\n"
            f"# Alluvia sweep: tasks {offset + 1} to {offset + count} of the task list, one array "
            "task per member.\n"
            + sbatch_line("--job-name", args.job_name)
            + sbatch_line("--array", f"1-{count}{limit}")
            + sbatch_line("--cpus-per-task", str(args.threads_per_member))
            + sbatch_line("--output", os.path.join(slurm_pattern(os.path.join(out, WORK, "slurm")), "%A_%a.out")))
    if args.time:
        text += sbatch_line("--time", args.time)
    if args.mem:
        text += sbatch_line("--mem", args.mem)
    for extra in args.sbatch_option or []:
        text += sbatch_line("", extra)
    text += (f"exec {shlex.quote(tool_path())} member {shlex.quote(out)} "
             f"--tasks {shlex.quote(tasks)} --task \"$((SLURM_ARRAY_TASK_ID + {offset}))\"\n")
    return text


def submit_script(scripts, chained):
    """Shell script that submits every array script and prints the job ids; chained,
    each array starts when the one before has ended, so --jobs holds for the sweep."""
    text = "#!/bin/sh\n# Submits every array job of the sweep.\nset -e\n"
    for k, script in enumerate(scripts):
        dep = "--dependency=afterany:\"$job\" " if chained and k else ""
        text += (f"job=$(sbatch --parsable {dep}{shlex.quote(script)})\n"
                 "job=${job%%;*}\necho \"$job\"\n")
    return text


def run_slurm(args, out, pending):
    """Writes the job-array scripts; submits them (and waits) when asked."""
    slurm_dir = os.path.join(out, WORK, "slurm")
    os.makedirs(slurm_dir, exist_ok=True)
    for old in os.listdir(slurm_dir):
        if old.endswith(".sbatch") or old.startswith("tasks-"):
            os.remove(os.path.join(slurm_dir, old))
    names = "".join(n.ljust(NAME_MAX) + "\n" for n in pending)
    tasks = os.path.join(slurm_dir, "tasks-" + hashlib.sha256(names.encode()).hexdigest()[:12] + ".txt")
    write_atomic(tasks, names)
    per_array = slurm_array_max(args.array_max)
    scripts = []
    for k, offset in enumerate(range(0, len(pending), per_array)):
        count = min(per_array, len(pending) - offset)
        script = os.path.join(slurm_dir, f"sweep-{k + 1}.sbatch")
        write_atomic(script, slurm_script(args, out, tasks, offset, count))
        os.chmod(script, 0o755)
        scripts.append(script)
    submit = os.path.join(out, WORK, "submit.sh")
    write_atomic(submit, submit_script(scripts, chained=bool(args.jobs)))
    os.chmod(submit, 0o755)
    n = len(pending)
    print(f"Slurm job-array scripts: {len(scripts)} in {slurm_dir} ({n} task{'s' if n != 1 else ''})")
    if not (args.submit or args.wait):
        print(f"submit them with: sh {shlex.quote(submit)}")
        return False
    if shutil.which("sbatch") is None:
        raise Refusal("sbatch is not on PATH (Debian package \"slurm-client\" or \"slurm-wlm\")")
    done = subprocess.run(["sh", submit], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    jobs = done.stdout.split()
    write_atomic(os.path.join(out, WORK, "slurm-jobs.txt"), "".join(j + "\n" for j in jobs))
    if done.returncode != 0:
        raise Refusal("sbatch refused the job: " + (done.stderr.strip() or done.stdout.strip())
                      + (f" (submitted before: {', '.join(jobs)})" if jobs else ""))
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


def section_level(snap, i, wet_depth):
    """Mean water level zb + h over the wet nodes of node line i (m)."""
    levels = [float(zb[i]) + float(h[i]) for zb, h in zip(snap["zb"], snap["h"]) if h[i] > wet_depth]
    return sum(levels) / len(levels) if levels else None


def fmt(value):
    return "" if value is None or not math.isfinite(value) else f"{value:.7g}"


def member_figures(manifest, folder):
    """Result figures of a member that ended normally."""
    from .records import FileFormatError
    from .snapshot import read_snapshot
    conditions = read_conditions(os.path.join(folder, manifest["condition_file"]))
    outfile = (conditions.text("outfile") or "").strip()
    j_bank = (conditions.text("j_bank") or "0").strip()
    moving = INTEGER_RE.fullmatch(j_bank) is not None and int(j_bank) != 0
    figures = {}
    try:
        s = read_snapshot(os.path.join(folder, outfile), grid_mode=1 if moving else 0,
                          last_only=True) if outfile else None
    except (OSError, FileFormatError):
        s = None
    if s and s.snapshots:
        snap = s.snapshots[-1]
        h0 = reference_depth(folder)
        wet = h0 / 100 if h0 and h0 > 0 else 0.0  # the solver's dry-cell depth hmin
        dz = [float(b) - float(b0) for row, row0 in zip(snap["zb"], s.zb) for b, b0 in zip(row, row0)]
        figures.update({"final_time_s": fmt(snap["time"]),
                        "wl_first_m": fmt(section_level(snap, 0, wet)),
                        "wl_last_m": fmt(section_level(snap, s.nx, wet)),
                        "max_scour_m": fmt(max(0.0, -min(dz))),
                        "max_deposition_m": fmt(max(0.0, max(dz)))})
    return figures


def budget_columns(folder):
    from .budget import budget_figures
    try:
        figures = budget_figures(os.path.join(folder, "budget.d"))
    except OSError:
        return []
    return [("budget_" + name, text.replace("D", "E").replace("d", "e")) for name, text in figures]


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


def earlier_fingerprints(out):
    try:
        with open(os.path.join(out, MANIFEST), encoding="utf-8") as f:
            return json.load(f).get("external_files")
    except (OSError, ValueError, AttributeError):
        return None


def cmd_run(args):
    out = os.path.abspath(args.out)
    manifest = plan(args.base, args.table, args.cnd, earlier_fingerprints(out))
    solver = os.path.abspath(args.solver) if args.solver else default_solver()
    if not os.access(solver, os.X_OK):
        raise Refusal(f"the solver {solver} is not an executable file (use --solver)")
    manifest["solver"] = solver
    manifest["threads_per_member"] = args.threads_per_member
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
        pending = prepare(manifest, out)
        kept = {k: v for k, v in manifest.items() if k != "members"}
        kept["members"] = [{k: v for k, v in m.items() if not k.startswith("_")} for m in manifest["members"]]
        write_atomic(os.path.join(out, MANIFEST), json.dumps(kept, indent=1) + "\n")
        skipped = len(manifest["members"]) - len(pending)
        print(f"{len(manifest['members'])} members: {skipped} finished before and skipped, "
              f"{len(pending)} to run")
        finished = True
        if pending:
            if args.engine == "parallel":
                jobs = args.jobs
                if not jobs and not args.sshlogin:
                    # Members at a time: the CPUs granted, each member its threads.
                    jobs = max(1, granted_cpus() // args.threads_per_member)
                print(f"running {len(pending)} member{'s' if len(pending) != 1 else ''} with "
                      f"{args.threads_per_member} thread{'s' if args.threads_per_member != 1 else ''} each, "
                      + (f"{jobs} at a time" if jobs else "as many at a time as each host has CPUs"))
                run_parallel(args, out, pending, jobs)
            else:
                finished = run_slurm(args, out, pending)
    if not finished:
        return 0
    return collect(out)


def collect(out):
    manifest = load_manifest(out)
    rows, budget_names, failed = [], [], 0
    for m in manifest["members"]:
        folder = os.path.join(out, m["name"])
        status = read_status(folder)
        row = dict(zip(manifest["labels"], m["values"]))
        row["name"] = m["name"]
        row.update(member_provenance(manifest, folder))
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
                for column, value in budget_columns(folder):
                    row[column] = value
                    if column not in budget_names:
                        budget_names.append(column)
        rows.append(row)
    columns = (["name"] + manifest["labels"] + ["exit_status", "run_time_s", "message",
               "final_time_s", "wl_first_m", "wl_last_m", "max_scour_m", "max_deposition_m"]
               + budget_names + list(PROVENANCE_COLUMNS))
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


def task_name(tasks, task):
    """The K-th name of a task list of fixed-width lines: read on its own."""
    try:
        with open(tasks, "rb") as f:
            f.seek((task - 1) * TASK_LINE)
            line = f.read(TASK_LINE)
    except (OSError, TypeError):
        raise Refusal(f"cannot read the task list {tasks}")
    if len(line) != TASK_LINE or not line.endswith(b"\n"):
        raise Refusal(f"task {task} is not in the task list {tasks}")
    return line.decode("ascii", "replace").rstrip()


def cmd_member(args):
    out = os.path.abspath(args.sweep_dir)
    name = task_name(args.tasks, args.task) if args.task is not None else args.name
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


def version_line():
    """The line `--version` prints: the build's, as the C++ programs print it.

    The build writes it beside the launcher (build/generated/alluvia-version.txt);
    an installation keeps it in <prefix>/share/alluvia/."""
    here = Path(sys.argv[0]).resolve().parent
    for f in (here / "generated" / "alluvia-version.txt",
              here.parent / "share" / "alluvia" / "alluvia-version.txt"):
        if f.is_file():
            return f.read_text().strip()
    return "alluvia (version unknown: no alluvia-version.txt beside the program)"


def main(argv):
    p = argparse.ArgumentParser(prog="alluvia-sweep", description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--version", action="version", version=version_line(),
                   help="the version and commit of the build")
    sub = p.add_subparsers(dest="command", required=True)
    r = sub.add_parser("run", help="write the member folders and run the members")
    r.add_argument("base", metavar="BASE_DIR", help="folder of the base case")
    r.add_argument("table", metavar="TABLE.csv", help="sweep table: name, then one column per label")
    r.add_argument("--out", required=True, metavar="SWEEP_DIR", help="sweep folder")
    r.add_argument("--engine", choices=("parallel", "slurm"), default="parallel")
    r.add_argument("--jobs", type=positive, metavar="N",
                   help="members at a time (parallel: per host, default the CPUs granted to this "
                        "tool over --threads-per-member; slurm: array throttle %%N, the arrays "
                        "then run one after another)")
    r.add_argument("--threads-per-member", type=positive, default=1, metavar="T",
                   help="threads of each member's solver run (--threads; slurm: --cpus-per-task); "
                        "default %(default)s")
    r.add_argument("--sshlogin", action="append", metavar="LOGIN",
                   help="parallel: run members on this host (repeatable; ':' is this machine; "
                        "the hosts must see SWEEP_DIR and the tools at the same paths)")
    r.add_argument("--submit", action="store_true", help="slurm: submit the scripts with sbatch")
    r.add_argument("--wait", action="store_true",
                   help="slurm: submit, wait until the arrays have ended, then collect")
    r.add_argument("--time", metavar="LIMIT", help="slurm: time limit per task (sbatch --time)")
    r.add_argument("--mem", metavar="SIZE", help="slurm: memory per task (sbatch --mem)")
    r.add_argument("--job-name", default="alluvia-sweep", help="slurm: job name")
    r.add_argument("--array-max", type=positive, metavar="N",
                   help="slurm: at most N tasks per array job; more members go into further "
                        f"arrays (default: the cluster's MaxArraySize - 1, else {SLURM_ARRAY_MAX})")
    r.add_argument("--sbatch-option", action="append", metavar="OPT",
                   help="slurm: another #SBATCH option, e.g. --partition=short (repeatable)")
    r.add_argument("--cnd", metavar="FILE",
                   help="condition file of the base case, by its file name (default: its only .cnd file)")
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


def entry_point():
    sys.exit(main(sys.argv[1:]))


if __name__ == "__main__":
    entry_point()
