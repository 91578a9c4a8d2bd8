"""Tests of the alluvia package with pytest: installation, writers against the solver's
own files, runs through the solver, open_dataset.

Environment (set by CTest): ALLUVIA_BIN, ALLUVIA_CASE_BIN, PYTHONPATH=python/.
"""

import math
import os
import shutil
import struct
import subprocess
import sys

import numpy as np
import pytest

import alluvia
from alluvia import conditions as cnd
from alluvia.sweep import cgroup_cpu_limit

PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def case(tmp_path, kind="flume", *options):
    out = tmp_path / kind
    subprocess.run([os.environ["ALLUVIA_CASE_BIN"], kind, "--out", str(out), *options], check=True,
                   capture_output=True)
    return out


@pytest.fixture(scope="module")
def bend_run(tmp_path_factory):
    """A movable-bed bend built in numpy: a 90-degree arc of radius 20 m, 4 m wide."""
    d = tmp_path_factory.mktemp("bend")
    nx, ny = 40, 8
    s = np.linspace(0.0, 1.0, nx + 1)[None, :]
    n = np.linspace(-2.0, 2.0, ny + 1)[:, None]
    theta = s * math.pi / 2
    radius = 20.0 - n  # j = 0 is the right bank: the outer bank of a left-hand bend
    x = 5000.0 + radius * np.sin(theta)
    y = 3000.0 - radius * np.cos(theta) + 20.0
    length = 20.0 * math.pi / 2
    bed = 10.0 + 0.002 * length * (1.0 - s) + 0.0 * n
    alluvia.write_grid(d / "grid.dat", x, y, bed, bed + 0.3)
    alluvia.write_hydrograph(d / "hydro.txt", [(0.0, 2.0), (0.1, 2.0)])
    alluvia.write_conditions(d / "case.cnd", {"bslope": 0.002, "diam": 1.0, "tuk": 60.0, "dt": 0.125,
                                              "j_qbqs": 1, "j_snu": 1, "j_wl": 1},
                             base=alluvia.DEFAULTS)
    run = alluvia.run(d)
    return {"dir": d, "run": run, "x": x, "y": y, "bed": bed}


def test_installs_offline_into_a_venv_with_system_site_packages(tmp_path):
    src = tmp_path / "src"
    shutil.copytree(PACKAGE_DIR, src, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    done = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "--no-index", str(src)],
                          capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stdout + done.stderr
    done = subprocess.run([str(venv / "bin" / "python"), "-c",
                           "import alluvia, alluvia.sweep; print(alluvia.__file__); print(alluvia.read_result)"],
                          capture_output=True, text=True, env=env, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(str(venv)), done.stdout
    done = subprocess.run([str(venv / "bin" / "alluvia-sweep"), "--help"], capture_output=True, text=True, env=env)
    assert done.returncode == 0 and "usage: alluvia-sweep" in done.stdout


def test_installs_for_the_system_python_into_a_target_folder(tmp_path):
    src = tmp_path / "src"
    shutil.copytree(PACKAGE_DIR, src, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    done = subprocess.run(["/usr/bin/python3", "-m", "pip", "install", "--no-build-isolation", "--no-index",
                           "--target", str(tmp_path / "site"), str(src)], capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stdout + done.stderr
    env["PYTHONPATH"] = str(tmp_path / "site")
    done = subprocess.run(["/usr/bin/python3", "-c", "import alluvia; print(alluvia.__file__)"],
                          capture_output=True, text=True, env=env, cwd=tmp_path)
    assert done.returncode == 0 and done.stdout.startswith(str(tmp_path / "site")), done.stderr


def test_grid_writer_writes_the_bytes_of_the_case_generator(tmp_path):
    for options in ((), ("--bends", "1", "--nx", "20", "--ny", "4")):
        d = case(tmp_path, "meander" if options else "flume", *options)
        g = alluvia.read_grid(d / "grid.dat")
        alluvia.write_grid(tmp_path / "again.dat", g.x, g.y, g.bed, g.water_surface, g.cell_code)
        assert (tmp_path / "again.dat").read_bytes() == (d / "grid.dat").read_bytes()
    codes = np.arange(g.im - 1)[None, :] % 3 + np.zeros((g.jm - 1, 1), dtype=int)
    alluvia.write_grid(tmp_path / "codes.dat", g.x, g.y, g.bed, g.water_surface, codes)
    back = alluvia.read_grid(tmp_path / "codes.dat")
    assert (back.cell_code == codes).all() and (back.x == g.x).all() and (back.water_surface == g.water_surface).all()
    raw = (tmp_path / "codes.dat").read_bytes()
    assert struct.unpack_from("<6i", raw) == (16, g.im, g.jm, 2, 1, 16)


def test_condition_writer_round_trips_the_case_generator_file(tmp_path):
    d = case(tmp_path)
    c = alluvia.read_conditions(d / "case.cnd")
    assert list(c.values()) == list(cnd.LABELS)
    alluvia.write_conditions(tmp_path / "again.cnd", {"dt": 0.2, "gridfile": "a grid.dat"}, base=c)
    again = alluvia.read_conditions(tmp_path / "again.cnd")
    assert again.values() == {**c.values(), "dt": 0.2, "gridfile": "a grid.dat"}
    assert {label: again.type(label) for label in again.labels()} == cnd.LABELS
    with pytest.raises(alluvia.ConditionFileError, match="labels the solver does not read: d_t"):
        alluvia.write_conditions(tmp_path / "x.cnd", {"d_t": 1.0}, base=c)
    with pytest.raises(alluvia.ConditionFileError, match="labels missing: j_wl, h_down"):
        alluvia.write_conditions(tmp_path / "x.cnd", {"dt": 1.0})
    with pytest.raises(alluvia.ConditionFileError, match=r"label lmax \(integer\): 2.5 is not a 4-byte integer"):
        alluvia.write_conditions(tmp_path / "x.cnd", {"lmax": 2.5}, base=c)


def test_a_case_written_from_numpy_runs_and_reads_back(bend_run):
    run, d = bend_run["run"], bend_run["dir"]
    r = run.result
    s = run.snapshot
    assert r.error == "" and s.error == ""
    assert (r.im, r.jm, r.grid_mode) == (41, 9, 0)
    assert r.times == [60.0, 120.0, 180.0, 240.0, 300.0, 360.0]
    # The grid comes back as written: positions in 8 bytes, the bed in the solver's 4.
    assert np.abs(r.outputs[0].x - bend_run["x"]).max() < 1e-9
    assert np.abs(r.outputs[0].y - bend_run["y"]).max() < 1e-9
    # The node bed of the end lines is the solver's own extrapolation from the cells.
    assert np.abs(s.zb - bend_run["bed"])[:, 1:-1].max() < 1e-5
    # The snapshot's 4-byte values are the result's rounded once (the same in a 4-byte build).
    snapshot_type = "f4" if os.environ.get("ALLUVIA_REAL") == "double" else "f8"
    for out, snap in zip(r.outputs, s.snapshots):
        assert (out["Water Depth"].astype(snapshot_type) == snap["h"]).all()
        # Elevations: from the solver's datum in 4 bytes; the snapshot rounds the sum to 4 bytes.
        assert (out["Bed Elevation"].astype("f4") == snap["zb"]).all()
        u, v = out["Velocity Vector"]
        assert (u.astype(snapshot_type) == snap["ux"]).all() and (v.astype(snapshot_type) == snap["uy"]).all()
    # A movable bed: scour and deposition, the volume budget of the run.
    dz = r.outputs[-1]["Deviation of Bed Elevation"]
    assert dz.min() < 0 < dz.max()
    b = run.budget
    assert b["water_inflow"] == pytest.approx(2.0 * 360.0, rel=1e-3)
    assert b["sediment_closing_error"] == pytest.approx(0.0, abs=1e-3 * abs(b["sediment_bed_volume_change"]) + 1e-9)


def test_open_dataset_gives_cf_names_and_units(bend_run):
    import xarray as xr
    run = bend_run["run"]
    ds = alluvia.open_dataset(run.path("ruvo_outfile"))
    assert isinstance(ds, xr.Dataset)
    assert ds.attrs["Conventions"] == "CF-1.8"
    assert list(ds["time"].values) == run.result.times
    assert ds["time"].attrs["units"] == "s"
    assert ds["depth"].dims == ("time", "j", "i") and ds["depth"].attrs["units"] == "m"
    assert ds["u"].attrs["units"] == "m s-1" and ds["discharge"].attrs["units"] == "m3 s-1"
    assert ds["water_surface"].attrs["standard_name"] == "water_surface_height_above_reference_datum"
    last = run.result.outputs[-1]
    assert (ds["bed_change"].values[-1] == last["Deviation of Bed Elevation"]).all()
    assert (ds["x"].values == last.x).all()


def test_open_dataset_without_xarray_gives_numpy_arrays(bend_run, monkeypatch):
    monkeypatch.setitem(sys.modules, "xarray", None)
    ds = alluvia.open_dataset(bend_run["run"].path("ruvo_outfile"))
    assert isinstance(ds["depth"], np.ndarray) and ds["depth"].shape == (6, 9, 41)
    assert ds.attrs["vorticity"]["units"] == "s-1"


def test_a_failed_run_raises_the_solvers_message(tmp_path):
    d = case(tmp_path)
    text = (d / "case.cnd").read_text().replace("j_bank integerList 0", "j_bank integerList 5")
    (d / "case.cnd").write_text(text)
    with pytest.raises(alluvia.SolverError) as e:
        alluvia.run(d)
    assert str(e.value) == 'Wrong Value of j_bank (label "j_bank" in case.cnd: 5, allowed 0, 1 and 2)'
    assert e.value.exit_status == 1


@pytest.mark.parametrize("nx,ny,extra", [(300, 50, 0), (300, 50, 244211 - 16), (2**30, 2**30, 0), (-1, 5, 0)])
def test_snapshot_sizes_are_checked_against_the_file_before_reading(tmp_path, nx, ny, extra):
    f = tmp_path / "flow.dat"
    f.write_bytes(struct.pack("<4i", nx, ny, 0, ny) + bytes(extra))
    with pytest.raises(alluvia.FileFormatError):
        alluvia.read_snapshot(f)


def test_a_snapshot_file_cut_inside_a_snapshot_keeps_the_whole_ones(tmp_path):
    f = tmp_path / "flow.dat"
    nodes = 301 * 51
    grid = 16 + 4 * 300 * 50 + 12 * nodes
    snap = 12 + 4 * 301 + 16 * nodes
    f.write_bytes(struct.pack("<4i", 300, 50, 0, 50) + bytes(grid - 16 + 2 * snap + 100))
    s = alluvia.read_snapshot(f, grid_mode=0)
    assert s.count == 2 and len(s.snapshots) == 2
    assert s.error == "%s: snapshot 3 at byte %d is cut short (100 of its %d bytes)" % (f, grid + 2 * snap, snap)


def test_devices_are_not_read(tmp_path):
    for reader in (alluvia.read_snapshot, alluvia.read_result, alluvia.read_grid, alluvia.read_hydrograph):
        with pytest.raises(alluvia.FileFormatError, match="not a regular file"):
            reader("/dev/zero")


def test_cgroup_quota_of_the_process_and_its_ancestors(tmp_path):
    (tmp_path / "cgroup").write_text("0::/a/b\n")
    root = tmp_path / "fs"
    (root / "a" / "b").mkdir(parents=True)
    assert cgroup_cpu_limit(str(tmp_path / "cgroup"), str(root)) is None
    (root / "a" / "b" / "cpu.max").write_text("max 100000\n")
    (root / "a" / "cpu.max").write_text("250000 100000\n")
    assert cgroup_cpu_limit(str(tmp_path / "cgroup"), str(root)) == 3
    (root / "a" / "b" / "cpu.max").write_text("100000 100000\n")
    assert cgroup_cpu_limit(str(tmp_path / "cgroup"), str(root)) == 1


def test_the_label_table_is_that_of_the_documentation():
    import re
    with open(os.path.join(os.path.dirname(PACKAGE_DIR), "docs", "conditions.md"), encoding="utf-8") as f:
        required, optional = f.read().split("## Optional labels")
    table = re.compile(r"^\| `(\w+)` \| (\w+) \|", re.M)
    assert dict(table.findall(required)) == cnd.LABELS
    assert dict(table.findall(optional.split("\n## ")[0])) == cnd.OPTIONAL_LABELS
