"""Smoke test of the validation scripts' theory and extraction (numpy, seconds)."""

import math
import os
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "validate"))
import bed_1d  # noqa: E402
import casefiles as cf  # noqa: E402
import linear_theory as lt  # noqa: E402

BAR = dict(h=0.1, S=0.002, d=1e-3)


class Theory(unittest.TestCase):
    def test_critical_shields_ranges(self):
        self.assertAlmostEqual(lt.critical_shields(0.01), 0.05, places=12)
        self.assertAlmostEqual(lt.critical_shields(1e-3), 0.034, places=12)  # R = 127

    def test_uniform_flow_is_manning(self):
        f = lt.Uniform(q=0.0849, S=0.002, d=1e-3)
        self.assertAlmostEqual(f.U, f.h ** (2 / 3) * math.sqrt(f.S) / f.n, places=12)
        # Shields number of uniform flow: h S / (s d)
        self.assertAlmostEqual(f.tau, f.h * f.S / (f.s * f.d), places=10)

    def test_bend_factor_is_the_axisymmetric_balance(self):
        f = lt.Uniform(B=1.0, **BAR)
        self.assertAlmostEqual(f.bend_slope_factor(), 10.0 * math.sqrt(f.tau) / f.slope_coef, places=12)

    def test_instantaneous_unbounded_adapted_bounded(self):
        f = lt.Uniform(B=1.0, **BAR)
        kb = np.linspace(0.05, 200, 4000)
        inst = [f.fastest(m, la=0.0, kb=kb)[1] for m in (1, 2, 4, 8)]
        for a, b in zip(inst, inst[1:]):
            self.assertGreater(b, 3.5 * a)  # ~ m^2
        self.assertTrue(all(f.fastest(m, kb=kb)[1] < 0 for m in (1, 2, 4, 8)))

    def test_short_wave_limit(self):
        # k >> m pi / B: Re w -> qb ky^2 (sec/(1-F^2) - G)/(1-lam) - qb G k^2/(1-lam)
        f = lt.Uniform(B=1.0, **BAR)
        ky, k = math.pi, 400.0
        limit = f.qb * (ky ** 2 * (f.sec_coef / (1 - f.froude ** 2) - f.G) - f.G * k ** 2) / (1 - f.lam)
        got = f.growth(np.array([k]), 1, 0.0)[0].real
        self.assertAlmostEqual(got / limit, 1.0, delta=0.02)

    def test_bed_wave_short_wave_celerity(self):
        f = lt.Uniform(B=1.0, h=0.2, S=0.001, d=1e-3)
        c, _ = lt.bed_wave_celerity(f, 0.5)
        expect = 7 / 3 * f.tau * f.dqb_dtau / ((1 - f.lam) * f.h * (1 - f.froude ** 2))
        self.assertAlmostEqual(c / expect, 1.0, delta=0.005)


class Extraction(unittest.TestCase):
    def test_rate_and_celerity_of_a_travelling_bar(self):
        B, L, nx, ny = 2.0, 36.0, 180, 8
        x = np.arange(nx) * L / nx
        y = np.arange(ny + 1) * B / ny
        k, rate, cel = 2 * np.pi * 4 / L, 2e-4, 1e-3
        t = np.array([0.0, 1000.0, 2000.0, 3000.0])
        coefs = []
        for tt in t:
            eta = 0.003 * np.exp(rate * tt) * np.cos(np.pi * y / B)[:, None] * np.cos(k * (x - cel * tt) + 0.3)
            coefs.append(cf.fourier(cf.lateral_mode(eta, y[:, None] * np.ones(nx), B), 6))
        coefs = np.array(coefs)
        self.assertAlmostEqual(cf.fit_rate(t, coefs[:, 3]) / rate, 1.0, places=6)
        self.assertAlmostEqual(cf.fit_celerity(t, coefs[:, 3], k) / cel, 1.0, places=6)
        self.assertLess(np.abs(coefs[:, [0, 1, 2, 4, 5]]).max(), 1e-12)

    def test_grid_file_round_trip(self):
        g = cf.GridFile.__new__(cf.GridFile)
        g.im, g.jm, g.nz = 4, 3, 2
        g.x, g.y, g.z = (np.arange(24.0).reshape(2, 3, 4) * s for s in (1.0, 2.0, 0.5))
        g.codes = np.arange(6, dtype=np.int32).reshape(2, 3)
        with tempfile.TemporaryDirectory() as d:
            p = os.path.join(d, "grid.dat")
            g.write(p)
            raw = cf.read_bytes(p)
            self.assertEqual(raw[:4], (16).to_bytes(4, "little"))
            h = cf.GridFile(p)
            self.assertTrue(np.array_equal(h.z, g.z) and np.array_equal(h.codes, g.codes))
            h.write(p)
            self.assertEqual(cf.read_bytes(p), raw)


class BedModel(unittest.TestCase):
    """The 1-D quasi-steady bed model of the aggradation case."""

    flow = lt.Uniform(B=1.0, n=0.03, h=0.1, S=0.005, d=2e-3)

    def test_uniform_flow_over_a_uniform_bed_stays(self):
        x = np.arange(50) * 2.0 + 1.0
        bed = -self.flow.S * x
        h = bed_1d._depths(bed, self.flow.q, self.flow.n, 2.0, self.flow.h)
        np.testing.assert_allclose(h, self.flow.h, rtol=1e-9)
        (end,) = bed_1d.aggradation(self.flow, bed, 2.0, [3600.0], dt=8.0)
        np.testing.assert_allclose(end, bed, rtol=0, atol=1e-12)

    def test_a_low_long_front_follows_the_parabolic_model(self):
        # 5 mm over the first 4 m cell, 24 h: sqrt(Kt) = 3.9 backwater lengths, so the
        # deposit comes within a few % of 2 Δ sqrt(Kt/π) (cells of 4 m: the first cell's
        # share of the model's deposit is left out on both sides).
        f, dx, rise, t = self.flow, 4.0, 0.005, 86400.0
        xc = (np.arange(150) + 0.5) * dx
        bed = -f.S * xc
        bed[0] += rise
        (end,) = bed_1d.aggradation(f, bed, dx, [t], dt=20.0, flow_every=40.0)
        deposit = float(((end + f.S * xc)[1:]).sum() * dx)
        K = lt.diffusivity(f)
        expected = 2 * rise * math.sqrt(K * t / math.pi) - rise * dx / 2
        self.assertAlmostEqual(deposit / expected, 1.0, delta=0.05)
        self.assertLess(deposit, expected)  # the front is not yet infinitely long


if __name__ == "__main__":
    unittest.main()
