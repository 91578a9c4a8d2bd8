"""The solver's NetCDF output (--netcdf, "nc_outfile") read back with netCDF4 and xarray.

Environment (set by CTest): ALLUVIA_BIN, ALLUVIA_CASE_BIN, PYTHONPATH=python/.
"""

import math
import os
import re
import signal
import subprocess
import time

import netCDF4
import numpy as np
import pytest

import alluvia

G = 9.8
RHO = 1000.0


def solver(*args, cwd):
    return subprocess.run([os.environ["ALLUVIA_BIN"], "-q", *args], cwd=cwd, capture_output=True, text=True)


def make_case(d, j_qbqs=1, j_snu=2, j_bank=0, duration=600, tuk=60, nx=40, ny=8):
    subprocess.run([os.environ["ALLUVIA_CASE_BIN"], "meander", "--bends", "1", "--nx", str(nx), "--ny", str(ny),
                    "--duration", str(duration), "--tuk", str(tuk), "--j-bank", str(j_bank), "--out", str(d)],
                   check=True, capture_output=True)
    text = (d / "case.cnd").read_text()
    text = re.sub(r"(?m)^j_qbqs integerList .*", f"j_qbqs integerList {j_qbqs}", text)
    text = re.sub(r"(?m)^j_snu integerList .*", f"j_snu integerList {j_snu}", text)
    (d / "case.cnd").write_text(text)
    return d


@pytest.fixture(scope="module")
def bend(tmp_path_factory):
    d = make_case(tmp_path_factory.mktemp("nc"))
    r = solver("case.cnd", cwd=d)
    assert r.returncode == 0, r.stdout + r.stderr
    (d / "result.dat").rename(d / "plain.dat")
    r = solver("--netcdf", "out.nc", "case.cnd", cwd=d)
    assert r.returncode == 0, r.stdout + r.stderr
    return d


def test_the_netcdf_output_changes_nothing_of_the_run(bend):
    assert (bend / "result.dat").read_bytes() == (bend / "plain.dat").read_bytes()


def test_records_at_time_0_and_every_output_hold_the_result_files_items(bend):
    r = alluvia.read_result(str(bend / "result.dat"))
    with netCDF4.Dataset(bend / "out.nc") as nc:
        assert nc.data_model == "NETCDF4" and nc.Conventions.startswith("CF-1.8")
        assert list(nc["time"][:]) == [0.0] + r.times
        for k, out in enumerate(r.outputs, start=1):
            u, v = out["Velocity Vector"]
            assert (nc["u"][k] == u.astype("f4")).all() and (nc["v"][k] == v.astype("f4")).all()
            assert (nc["depth"][k] == out["Water Depth"].astype("f4")).all()
            assert (nc["bed"][k] == out["Bed Elevation"]).all()
            assert (nc["water_surface"][k] == out["Water Surface Elevation"]).all()
            assert (nc["bed_change"][k] == out["Deviation of Bed Elevation"].astype("f4")).all()
            assert (nc["vorticity"][k] == out["Vorticity"].astype("f4")).all()
            assert (nc["x"][:] == out.x).all()
        # At time 0 the bed has not changed yet: inside, up to the rounding of the node
        # mean; the end lines show the node bed's extrapolation, as in every output.
        assert abs(nc["bed_change"][0][:, 1:-1]).max() < 1e-6
        assert abs(nc["bed_change"][0]).max() < 2e-3
        for name, units, location in (("bed_shear_stress", "Pa", "face"), ("shields_number", "1", "face"),
                                      ("bedload_x", "m2 s-1", "face"), ("k", "m2 s-2", "face"),
                                      ("epsilon", "m2 s-3", "face"), ("eddy_viscosity", "m2 s-1", "face"),
                                      ("streamline_curvature", "m-1", "face"), ("depth", "m", "node")):
            var = nc[name]
            assert var.units == units and var.location == location and var.long_name, name
        assert "suspended_concentration" not in nc.variables  # no suspended load in this run
        assert nc["grid"].cf_role == "grid_topology"
        # The spiral-flow intensity, which the bedload turns with: zero on a dry or
        # straight start, nonzero in the bends once the bed moves.
        sec = nc["secondary_flow_intensity"]
        assert sec.units == "m s-1" and sec.location == "face"
        assert abs(sec[-1]).max() > 0


def fnv1a64(path):
    h = 0xcbf29ce484222325
    for b in path.read_bytes():
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return f"fnv1a64:{h:016x}"


def test_the_file_names_the_build_and_its_inputs(bend):
    version = subprocess.run([os.environ["ALLUVIA_BIN"], "--version"], capture_output=True, text=True).stdout
    with netCDF4.Dataset(bend / "out.nc") as nc:
        assert nc.alluvia_version == version.strip()
        assert nc.input_hash_condition_file == fnv1a64(bend / "case.cnd")
        assert nc.input_hash_gridfile == fnv1a64(bend / "grid.dat")
        assert nc.input_hash_qhfile == fnv1a64(bend / "hydro.txt")


def test_shields_number_and_bedload_follow_from_the_files_own_shear(bend):
    text = (bend / "case.cnd").read_text()
    spec = float(re.search(r"(?m)^spec real (\S+)", text).group(1))
    diam = float(re.search(r"(?m)^diam real (\S+)", text).group(1)) / 1000.0
    tsc = float(re.search(r"tst,tsc,us/wf=\s*\S+\s+(\S+)", (bend / "avhyd.d").read_text()).group(1))
    with netCDF4.Dataset(bend / "out.nc") as nc:
        checked = 0
        for k in range(1, len(nc["time"])):
            tau = nc["bed_shear_stress"][k].astype("f8")
            theta = nc["shields_number"][k].astype("f8")
            wet = tau > 0
            # θ = τ / ((ρs − ρ) g d)
            assert np.allclose(theta[wet], tau[wet] / (RHO * spec * G * diam), rtol=2e-6, atol=0)
            # Ashida–Michiue: qb = 17 θ^1.5 (1 − θc/θ)(1 − √(θc/θ)) √(s g d³)
            r = np.where(theta > tsc, tsc / np.where(theta > 0, theta, 1.0), 1.0)
            qb = 17.0 * theta ** 1.5 * (1.0 - r) * (1.0 - np.sqrt(r)) * math.sqrt(spec * G * diam ** 3)
            qb = np.where(theta > tsc, qb, 0.0)
            qx, qy = nc["bedload_x"][k].astype("f8"), nc["bedload_y"][k].astype("f8")
            moving = qb > 1e-9
            assert np.allclose(np.hypot(qx, qy)[moving], qb[moving], rtol=5e-5)
            assert np.allclose(nc["bedload_rate"][k][moving], qb[moving], rtol=5e-5)
            checked += int(moving.sum())
        assert checked > 100


def test_open_dataset_of_a_moving_bed_run_starts_at_time_0(bend):
    import xarray as xr
    ds = alluvia.open_dataset(str(bend / "out.nc"))
    assert isinstance(ds, xr.Dataset)
    assert float(ds["time"][0]) == 0.0 and ds["time"].attrs["units"] == "s"
    assert ds["shields_number"].dims == ("time", "cj", "ci") and ds["shields_number"].attrs["units"] == "1"
    assert ds["bed_change"].dims == ("time", "j", "i")
    assert float(abs(ds["bed_change"][-1]).max()) > 0.01


def test_the_condition_label_names_the_file_and_a_grid_crs_is_its_grid_mapping(tmp_path):
    d = make_case(tmp_path / "c", j_qbqs=2, j_snu=1, duration=120)
    with open(d / "case.cnd", "a") as f:
        f.write("nc_outfile file 'run.nc'\n")
    wkt = 'PROJCS["WGS 84 / UTM zone 54N",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]]]]'
    (d / "grid.prj").write_text(wkt + "\n")
    r = solver("case.cnd", cwd=d)
    assert r.returncode == 0, r.stdout + r.stderr
    with netCDF4.Dataset(d / "run.nc") as nc:
        assert nc["crs"].crs_wkt == wkt
        assert nc["depth"].grid_mapping == "crs"
        assert nc["x"].standard_name == "projection_x_coordinate"
        assert "suspended_concentration" in nc.variables and "k" not in nc.variables
        assert "eddy_viscosity" in nc.variables


def same_records(a, b, n):
    return all(np.array_equal(a[name][k], b[name][k]) for name in a.variables
               if a[name].dimensions[:1] == ("time",) for k in range(n))


def test_a_run_killed_with_kill_9_leaves_every_complete_output(tmp_path):
    d = make_case(tmp_path / "k", j_bank=1, duration=1200, tuk=2, nx=60, ny=10)
    r = solver("--netcdf", "full.nc", "case.cnd", cwd=d)
    assert r.returncode == 0, r.stderr
    size = (d / "full.nc").stat().st_size
    with netCDF4.Dataset(d / "full.nc") as full:
        records = len(full["time"])
        seen = set()
        # Killed when the file has grown to a part of its full size: whatever the load.
        for fraction in (0.2, 0.45, 0.7, 0.9):
            (d / "cut.nc").unlink(missing_ok=True)
            p = subprocess.Popen([os.environ["ALLUVIA_BIN"], "-q", "--netcdf", "cut.nc", "case.cnd"], cwd=d,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            while p.poll() is None and not ((d / "cut.nc").exists() and (d / "cut.nc").stat().st_size > fraction * size):
                time.sleep(0.002)
            p.send_signal(signal.SIGKILL)
            p.wait()
            # A record is complete once its time is written (the last item of a record).
            with netCDF4.Dataset(d / "cut.nc") as cut:
                n = int(np.sum(~np.ma.getmaskarray(cut["time"][:])))
                assert 1 <= n <= records and len(cut["time"]) - n <= 1
                assert same_records(cut, full, n)
                seen.add(n)
            ds = alluvia.open_dataset(str(d / "cut.nc"))
            assert ds.sizes["time"] == n and (ds["depth"].values == full["depth"][:n]).all()
        assert len(seen) >= 2


def test_a_restart_from_a_checkpoint_continues_the_same_records(tmp_path):
    d = make_case(tmp_path / "r", duration=600, tuk=30)
    r = solver("--netcdf", "full.nc", "case.cnd", cwd=d)
    assert r.returncode == 0, r.stderr
    # Its last checkpoint is at 500 s: the file holds outputs beyond it.
    r = solver("--netcdf", "part.nc", "--checkpoint-every", "250", "case.cnd", cwd=d)
    assert r.returncode == 0, r.stderr
    with netCDF4.Dataset(d / "part.nc", "a") as part:
        part["depth"][18] = -1.0  # a record after the checkpoint: written again
    r = solver("--netcdf", "part.nc", "--restart", "checkpoint.d", "case.cnd", cwd=d)
    assert r.returncode == 0, r.stdout + r.stderr
    with netCDF4.Dataset(d / "full.nc") as full, netCDF4.Dataset(d / "part.nc") as part:
        assert len(part["time"]) == len(full["time"]) == 21
        assert same_records(part, full, 21)


def test_the_example_of_the_python_documentation_runs(tmp_path):
    docs = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "docs")
    with open(os.path.join(docs, "python.md"), encoding="utf-8") as f:
        code = re.search(r"```python\n(.*?)```", f.read(), re.S).group(1)
    done = subprocess.run(["/usr/bin/python3", "-c", code], cwd=tmp_path, capture_output=True, text=True,
                          env={**os.environ, "MPLBACKEND": "Agg"})
    assert done.returncode == 0, done.stderr
    bed_change, shields = map(float, done.stdout.split())
    assert bed_change != 0.0 and 0.1 < shields < 2.0
    assert (tmp_path / "bend.png").stat().st_size > 10000
    with netCDF4.Dataset(tmp_path / "bend" / "bend.nc") as nc:
        assert nc["time"][0] == 0.0 and len(nc["time"]) == 7
