"""Tests of the result and snapshot readers on generated runs, with or without numpy.

Run by CTest as: python3 test_results.py (environment: ALLUVIA_BIN,
ALLUVIA_CASE_BIN, ALLUVIA_EXPORT_BIN; ALLUVIA_REQUIRE_NUMPY=1 fails when numpy
is missing, ALLUVIA_NO_NUMPY=1 hides it).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import types
import unittest

if os.environ.get("ALLUVIA_NO_NUMPY") == "1":
    sys.modules["numpy"] = None  # the import in the reader then fails

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import struct  # noqa: E402

import alluvia as ar  # noqa: E402
from alluvia import results  # noqa: E402

try:
    import numpy  # noqa: F401
    HAVE_NUMPY = os.environ.get("ALLUVIA_NO_NUMPY") != "1"
except ImportError:
    HAVE_NUMPY = False


def flat(a):
    """Values of a (jm, im) array or list of rows, row by row."""
    if HAVE_NUMPY:
        return [float(v) for v in a.reshape(-1)]
    return [float(v) for row in a for v in row]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(cmd, cwd):
    return subprocess.run(cmd, cwd=cwd, shell=True, capture_output=True, text=True)



def as_snapshot(values):
    """A result field as the snapshot holds it: rounded once to 4 bytes (in a 4-byte
    build the values are 4-byte reals already and are compared as they are)."""
    if os.environ.get("ALLUVIA_REAL") != "double":
        return values
    return [struct.unpack("<f", struct.pack("<f", x))[0] for x in values]

class GeneratedRun:
    def __init__(self, j_bank):
        self.dir = tempfile.mkdtemp(prefix="alluvia-py-")
        r = run("'%s' meander --bends 1 --nx 20 --ny 4 --duration 180 --tuk 60 --j-bank %d --out . && '%s' case.cnd"
                % (os.environ["ALLUVIA_CASE_BIN"], j_bank, os.environ["ALLUVIA_BIN"]), self.dir)
        assert r.returncode == 0, r.stdout + r.stderr

    def path(self, name):
        return os.path.join(self.dir, name)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class ReaderTest(unittest.TestCase):
    runs = {}

    @classmethod
    def setUpClass(cls):
        cls.runs = {0: GeneratedRun(0), 2: GeneratedRun(2)}

    @classmethod
    def tearDownClass(cls):
        for r in cls.runs.values():
            r.close()

    def test_numpy_is_used_when_importable(self):
        if os.environ.get("ALLUVIA_REQUIRE_NUMPY") == "1":
            self.assertTrue(HAVE_NUMPY, "numpy missing for " + sys.executable)
        out = ar.read_result(self.runs[0].path("result.dat")).outputs[0]
        self.assertEqual(type(out["Water Depth"]).__module__ == "numpy", HAVE_NUMPY)

    def test_result_agrees_with_snapshot_in_both_grid_modes(self):
        for j_bank, run_ in self.runs.items():
            with self.subTest(j_bank=j_bank):
                r = ar.read_result(run_.path("result.dat"))
                s = ar.read_snapshot(run_.path("flow.dat"))
                self.assertEqual(r.error, "")
                self.assertEqual(s.error, "")
                self.assertEqual((r.im, r.jm, r.km), (21, 5, 2))
                self.assertEqual(r.grid_mode, 1 if j_bank else 0)
                self.assertEqual(s.grid_mode, r.grid_mode)
                self.assertEqual([n for n, _ in r.items][:3], ["Velocity Vector", "Velocity", "Water Depth"])
                self.assertEqual(r.times, [60.0, 120.0, 180.0])
                self.assertEqual(s.times, r.times)
                for out, snap in zip(r.outputs, s.snapshots):
                    u, v = out["Velocity Vector"]
                    self.assertEqual(as_snapshot(flat(u)), flat(snap["ux"]))
                    self.assertEqual(as_snapshot(flat(v)), flat(snap["uy"]))
                    self.assertEqual(as_snapshot(flat(out["Water Depth"])), flat(snap["h"]))
                    self.assertEqual(as_snapshot(flat(out["Bed Elevation"])), flat(snap["zb"]))
                    grid_x = snap["x"] if j_bank else s.x
                    self.assertEqual([float(struct.unpack("<f", struct.pack("<f", v))[0]) for v in flat(out.x)],
                                     flat(grid_x))
                    self.assertEqual(len(out.fields["Velocity Vector"]), 2)
                    self.assertEqual(len(out.fields["Water Depth"][0]), 21 * 5 * 2)  # both layers

    def test_values_equal_those_of_the_csv_export(self):
        run_ = self.runs[2]
        csv = run("'%s' csv result.dat --profile 2 --time 120" % os.environ["ALLUVIA_EXPORT_BIN"], run_.dir)
        self.assertEqual(csv.returncode, 0, csv.stderr)
        rows = [line.split(",") for line in csv.stdout.splitlines()]
        head = rows[0]
        out = ar.read_result(run_.path("result.dat")).outputs[1]
        depth = out["Water Depth"]
        for row in rows[1:]:
            i, j = int(row[1]), int(row[2])
            self.assertEqual(float(row[head.index("Water Depth [m]")]), float(depth[j][i]))
            self.assertEqual(float(row[head.index("x [m]")]), float(out.x[j][i]))

    def test_cut_files_keep_the_outputs_before_and_name_the_record_as_the_exporter_does(self):
        run_ = self.runs[0]
        data = read(run_.path("result.dat"))
        cut_path = run_.path("cut.dat")
        for cut in (len(data) - 1, len(data) - 5000, len(data) // 2, len(data) // 3 + 7):
            with self.subTest(cut=cut):
                with open(cut_path, "wb") as f:
                    f.write(data[:cut])
                r = ar.read_result(cut_path)
                self.assertRegex(r.error, r"cut\.dat: record \d+ at byte \d+ \(")
                full = ar.read_result(run_.path("result.dat"))
                self.assertLess(len(r.outputs), 3)
                self.assertEqual(r.times, full.times[:len(r.outputs)])
                exp = run("'%s' csv cut.dat --node 3,2" % os.environ["ALLUVIA_EXPORT_BIN"], run_.dir)
                self.assertEqual(exp.returncode, 1)
                named = re.search(r"record \d+ at byte \d+ \([^)]*\)", exp.stderr).group(0)
                self.assertIn(named, r.error)
                self.assertEqual(len(exp.stdout.splitlines()) - (1 if r.outputs else 0), len(r.outputs))
                with self.assertRaises(ar.ResultFileError):
                    ar.read_result(cut_path, strict=True)
        with open(cut_path, "wb") as f:
            f.write(data[:30])
        with self.assertRaisesRegex(ar.ResultFileError, r"record 2 at byte 28 \(item count of the conditions group\)"):
            ar.read_result(cut_path)

    def test_cut_snapshot_file_keeps_the_whole_snapshots(self):
        run_ = self.runs[2]
        data = read(run_.path("flow.dat"))
        with open(run_.path("cut.bin"), "wb") as f:
            f.write(data[:-10])
        s = ar.read_snapshot(run_.path("cut.bin"), grid_mode=1)
        self.assertEqual(len(s.snapshots), 2)
        self.assertIn("snapshot 3 at byte", s.error)

    def test_docstring_example_runs(self):
        calls = []
        plt = types.ModuleType("matplotlib.pyplot")
        for name in ("pcolormesh", "colorbar", "show"):
            setattr(plt, name, lambda *a, _n=name, **k: calls.append(_n))
        plt.gca = lambda: types.SimpleNamespace(set_aspect=lambda *a: calls.append("set_aspect"))
        mpl = types.ModuleType("matplotlib")
        mpl.pyplot = plt
        saved = {k: sys.modules.get(k) for k in ("matplotlib", "matplotlib.pyplot")}
        sys.modules.update({"matplotlib": mpl, "matplotlib.pyplot": plt})
        try:
            code = results.__doc__.split("::\n\n", 1)[1].split("\n\n", 1)[0]
            lines = [line[4:] for line in code.splitlines()]
            self.assertEqual(len(lines), 5)
            cwd = os.getcwd()
            os.chdir(self.runs[0].dir)
            try:
                exec("\n".join(lines), {})
            finally:
                os.chdir(cwd)
        finally:
            for k, v in saved.items():
                if v is None:
                    sys.modules.pop(k, None)
                else:
                    sys.modules[k] = v
        self.assertEqual(calls, ["pcolormesh", "colorbar", "set_aspect", "show"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
