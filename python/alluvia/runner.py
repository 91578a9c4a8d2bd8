"""Runs of the solver from Python."""

import os
import shutil
import subprocess

from .conditions import read_conditions

__all__ = ["run", "Run", "SolverError", "find_solver"]


class SolverError(RuntimeError):
    """A run that ended with a message: str(e) is the solver's message; exit_status,
    stdout and stderr are kept."""

    def __init__(self, message, exit_status, stdout, stderr):
        super().__init__(message)
        self.exit_status, self.stdout, self.stderr = exit_status, stdout, stderr


def find_solver(solver=None):
    """The solver binary: `solver`, else $ALLUVIA_BIN, else `alluvia` on PATH."""
    found = solver or os.environ.get("ALLUVIA_BIN") or shutil.which("alluvia")
    if not found or not os.access(found, os.X_OK):
        raise FileNotFoundError("the solver binary alluvia is not found: pass solver=, set ALLUVIA_BIN "
                                "or put alluvia on PATH" + (f" ({found} is not executable)" if found else ""))
    return os.path.abspath(found)


def _condition_file(case_dir, cnd):
    if cnd:
        return cnd
    found = sorted(f for f in os.listdir(case_dir) if f.endswith(".cnd"))
    if len(found) != 1:
        raise FileNotFoundError(f"{case_dir} holds {len(found)} .cnd files: pass cnd=")
    return found[0]


class Run:
    """A finished run: its folder, conditions and output files, read on demand."""

    def __init__(self, case_dir, cnd, stdout, stderr, netcdf=None):
        self.case_dir, self.cnd = case_dir, cnd
        self.stdout, self.stderr = stdout, stderr
        self.conditions = read_conditions(os.path.join(case_dir, cnd))
        nc = netcdf or self.conditions.get("nc_outfile")
        self.netcdf_path = os.path.join(case_dir, nc) if nc else None

    def path(self, label):
        return os.path.join(self.case_dir, self.conditions[label])

    @property
    def result(self):
        from .results import read_result
        return read_result(self.path("ruvo_outfile"))

    @property
    def snapshot(self):
        from .snapshot import read_snapshot
        return read_snapshot(self.path("outfile"), grid_mode=1 if self.conditions.get("j_bank", 0) else 0)

    @property
    def budget(self):
        from .budget import read_budget
        return read_budget(os.path.join(self.case_dir, "budget.d"))

    def dataset(self):
        """open_dataset of the NetCDF output when the run wrote one, else of the result file."""
        from .dataset import open_dataset
        return open_dataset(self.netcdf_path or self.path("ruvo_outfile"))


def run(case_dir, cnd=None, solver=None, netcdf=None, threads=None, args=(), timeout=None):
    """Runs the solver on the case in `case_dir` (its only .cnd file unless `cnd` names
    one) and returns a Run. `netcdf` names a NetCDF output file (--netcdf), `threads`
    the thread count, `args` further options. A run that ends with a message raises
    SolverError carrying it."""
    case_dir = os.path.abspath(case_dir)
    cnd = _condition_file(case_dir, cnd)
    cmd = [find_solver(solver), "--quiet"]
    if threads is not None:
        cmd += ["--threads", str(int(threads))]
    if netcdf is not None:
        cmd += ["--netcdf", str(netcdf)]
    cmd += [str(a) for a in args] + [cnd]
    done = subprocess.run(cmd, cwd=case_dir, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, errors="replace", timeout=timeout)
    if done.returncode != 0:
        lines = [l.strip() for l in done.stdout.splitlines() if l.strip()]
        if not lines:
            lines = [l.strip() for l in done.stderr.splitlines() if l.strip()][-2:]
        message = " ".join(lines) or f"the solver ended with exit status {done.returncode}"
        raise SolverError(message, done.returncode, done.stdout, done.stderr)
    return Run(case_dir, cnd, done.stdout, done.stderr, netcdf)
