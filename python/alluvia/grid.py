"""The grid file ("gridfile"): framed records of the header (im, jm, nz = 2, iflag),
the node coordinates X, Y, Z of two layers (8-byte reals, i fastest, then j, then the
layer: Z is the bed in layer 1 and the initial water surface in layer 2), and, when
iflag = 1, the cell codes."""

import struct

from ._arrays import flat_values, layer, shape, values
from .records import FileFormatError, Records, read_regular, record

__all__ = ["Grid", "read_grid", "write_grid"]


class Grid:
    """im, jm (nodes), x, y, bed, water_surface as (jm, im) arrays [j, i], and
    cell_code as (jm-1, im-1) integers or None."""

    def __init__(self, im, jm, x, y, bed, water_surface, cell_code=None):
        self.im, self.jm = im, jm
        self.x, self.y, self.bed, self.water_surface = x, y, bed, water_surface
        self.cell_code = cell_code


def read_grid(path):
    buf = read_regular(path, "grid file")
    recs = Records(path, buf)
    _, _, p = recs.take_at_least(16, "the header")
    im, jm, nz, iflag = struct.unpack_from("<4i", p)
    if nz != 2:
        recs.fail(1, 0, "the header", "nz must be 2, not %d" % nz)
    if not (2 <= im and 2 <= jm):
        recs.fail(1, 0, "the header", "im = %d, jm = %d: at least 2 nodes each way are needed" % (im, jm))
    n = im * jm
    _, at, _ = recs.take_at_least(48 * n, "the node coordinates")
    base = at + 4
    xyz = [layer(values(buf, base + 16 * n * k, n, "d"), im, jm) for k in range(3)]
    zs = layer(values(buf, base + 16 * n * 2 + 8 * n, n, "d"), im, jm)
    codes = None
    if iflag == 1:
        cells = (im - 1) * (jm - 1)
        _, at, _ = recs.take_at_least(4 * cells, "the cell codes")
        codes = layer(values(buf, at + 4, cells, "i"), im - 1, jm - 1)
    return Grid(im, jm, xyz[0], xyz[1], xyz[2], zs, codes)


def write_grid(path, x, y, bed, water_surface, cell_code=None):
    """Writes a grid file from (jm, im) arrays indexed [j, i] (numpy arrays or lists of
    rows): node x, y (m), bed and initial water-surface elevation (m); cell_code, when
    given, (jm-1, im-1) integers."""
    jm, im = shape(x)
    if not (2 <= im and 2 <= jm):
        raise ValueError(f"a grid of {im} x {jm} nodes: at least 2 nodes each way are needed")
    n = im * jm
    xs, ys = flat_values(x, "d", n, "x"), flat_values(y, "d", n, "y")
    coords = xs + xs + ys + ys + flat_values(bed, "d", n, "bed") + flat_values(water_surface, "d", n, "water_surface")
    out = record(struct.pack("<4i", im, jm, 2, 0 if cell_code is None else 1)) + record(coords)
    if cell_code is not None:
        out += record(flat_values(cell_code, "i", (im - 1) * (jm - 1), "cell_code"))
    with open(path, "wb") as f:
        f.write(out)
    return path
