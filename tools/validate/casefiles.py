"""Reading and rewriting the grid file the case generator writes, and reading results.

Grid file: framed records (4-byte little-endian count, payload, count again):
header (im, jm, nz = 2, iflag), node X, Y, Z over (i fastest, j, layer 1 bed / 2 water
surface) as 8-byte reals, then the cell codes (nx*ny 4-byte integers) when iflag = 1.
"""

import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from alluvia import read_result  # noqa: E402


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def _records(buf):
    out, at = [], 0
    while at < len(buf):
        (n,) = struct.unpack_from("<i", buf, at)
        out.append(buf[at + 4:at + 4 + n])
        at += 8 + n
    return out


def _frame(payload):
    return struct.pack("<i", len(payload)) + payload + struct.pack("<i", len(payload))


class GridFile:
    """x, y, z as (layer, jm, im) arrays; codes (ny, nx) or None."""

    def __init__(self, path):
        recs = _records(read_bytes(path))
        self.im, self.jm, self.nz, iflag = struct.unpack("<4i", recs[0])
        v = np.frombuffer(recs[1], dtype="<f8").reshape(3, 2, self.jm, self.im).copy()
        self.x, self.y, self.z = v[0], v[1], v[2]
        self.codes = (np.frombuffer(recs[2], dtype="<i4").reshape(self.jm - 1, self.im - 1).copy()
                      if iflag == 1 and len(recs) > 2 else None)

    def write(self, path):
        head = struct.pack("<4i", self.im, self.jm, self.nz, 0 if self.codes is None else 1)
        body = np.stack([self.x, self.y, self.z]).astype("<f8").tobytes()
        data = _frame(head) + _frame(body)
        if self.codes is not None:
            data += _frame(self.codes.astype("<i4").tobytes())
        with open(path, "wb") as f:
            f.write(data)


def set_condition(path, label, value):
    """Replace (or append) one condition entry, keeping its type keyword."""
    with open(path) as f:
        lines = f.read().splitlines()
    for a, line in enumerate(lines):
        items = line.split()
        if items and items[0] == label:
            lines[a] = f"{label} {items[1]} {value}"
            break
    else:
        raise KeyError(label)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def add_condition(path, label, kind, value):
    with open(path, "a") as f:
        f.write(f"{label} {kind} {value}\n")


def write_hydrograph(path, rows):
    """rows: (seconds, discharge) pairs; the file holds hours."""
    with open(path, "w") as f:
        for t, q in rows:
            f.write(f"{t / 3600.0!r} {q!r}\n")


def results(folder):
    path = os.path.join(folder, "result.dat")
    return read_result(path) if os.path.exists(path) else None


def budget(folder):
    """budget.d as {(section, name): value}."""
    path = os.path.join(folder, "budget.d")
    out, section = {}, ""
    if not os.path.exists(path):
        return out
    with open(path) as f:
        text_lines = f.readlines()
    for line in text_lines:
        text = line.strip()
        if text.endswith(", m3") or text.endswith("m3 of grains"):
            section = text.split(",")[0]
            continue
        name, _, value = text.rpartition(" ")
        try:
            out[(section, name.strip())] = float(value)
        except ValueError:
            pass
    return out


def lateral_mode(eta, y, width, m=1):
    """Projection of eta (jm, im) onto cos(m pi y / B) across, per node line (trapezoid weights)."""
    w = np.ones(eta.shape[0])
    w[0] = w[-1] = 0.5
    c = np.cos(m * np.pi * y / width)
    return (w[:, None] * c * eta).sum(0) / (w[:, None] * c * c).sum(0)


def fourier(line, n_max):
    """Complex amplitudes of harmonics 1..n_max of one period of node values (cos amplitude scale)."""
    f = np.fft.rfft(line) * 2.0 / len(line)
    return f[1:n_max + 1]


def fit_rate(t, amp):
    """Least-squares slope of ln|amp| against t."""
    return float(np.polyfit(np.asarray(t), np.log(np.abs(np.asarray(amp))), 1)[0])


def fit_celerity(t, coef, k):
    """Celerity from the phase of exp(i k x) coefficients: cos(k(x - c t)) has phase -k c t."""
    ph = np.unwrap(np.angle(np.asarray(coef)))
    return float(-np.polyfit(np.asarray(t), ph, 1)[0] / k)
