"""Reader of the flow snapshot file ("outfile"): a little-endian byte stream of a
header, the cell codes, the grid with the first snapshot, then one snapshot per
output time."""

import struct

from ._arrays import layer, values
from .records import FileFormatError, read_regular

__all__ = ["read_snapshot", "Snapshots"]



class Snapshots:
    """nx, ny, cell_code (rows j = 1..ny of i = 1..nx), the grid x, y, zb at the first
    snapshot, and per snapshot a dict with time (s), q_in (m3/s), Q (discharge of node
    lines 0..nx), ux, uy, h, zb (and x, y on a moving grid) as (ny+1, nx+1) arrays.
    ``error`` is "" when the file was read to its end, else names the cut snapshot."""

    def __init__(self, path):
        self.path = path
        self.nx = self.ny = 0
        self.grid_mode = 0
        self.cell_code = None
        self.x = self.y = self.zb = None
        self.snapshots = []
        self.count = 0
        self.error = ""

    @property
    def times(self):
        return [s["time"] for s in self.snapshots]


def read_snapshot(path, grid_mode=None, strict=False, last_only=False):
    """Reads a flow snapshot file. The file does not record its grid mode: it is found
    from the file length unless given (0 fixed, 1 moving grid). With last_only, only
    the last complete snapshot is decoded (``count`` still counts them all)."""
    buf = read_regular(path, "snapshot file")
    s = Snapshots(path)
    if len(buf) < 16:
        raise FileFormatError("%s: the header of 16 bytes is cut short (%d bytes)" % (path, len(buf)))
    s.nx, s.ny, _, _ = struct.unpack_from("<4i", buf)
    nx, ny = s.nx, s.ny
    # Every size below follows from these bounds and is compared with the file's
    # length before anything is decoded.
    if not (1 <= nx and 1 <= ny):
        raise FileFormatError("%s: nx = %d, ny = %d are not those of a grid" % (path, nx, ny))
    nodes = (nx + 1) * (ny + 1)
    at = 16
    if len(buf) < at + 4 * nx * ny + 12 * nodes:
        raise FileFormatError("%s: the file ends inside the header or the grid block (%d bytes)" % (path, len(buf)))
    s.cell_code = layer(values(buf, at, nx * ny, "i"), nx, ny)
    at += 4 * nx * ny
    s.x, s.y, s.zb = (layer(values(buf, at + 4 * nodes * k, nodes, "f"), nx + 1, ny + 1) for k in range(3))
    at += 12 * nodes
    fixed = 12 + 4 * (nx + 1) + 16 * nodes
    rest = len(buf) - at
    if grid_mode is None:
        fits = [m for m in (0, 1) if rest % (fixed + 8 * nodes * m) == 0]
        if len(fits) == 2 and rest > 0:
            raise FileFormatError("%s: the length fits both grid modes; pass grid_mode" % path)
        grid_mode = fits[0] if fits else 0
    s.grid_mode = grid_mode
    size = fixed + 8 * nodes * grid_mode
    s.count = rest // size
    if rest % size:
        msg = "%s: snapshot %d at byte %d is cut short (%d of its %d bytes)" % (
            path, s.count + 1, at + s.count * size, rest % size, size)
        if strict:
            raise FileFormatError(msg)
        s.error = msg
    names = ["ux", "uy"] + (["x", "y"] if grid_mode == 1 else []) + ["h", "zb"]
    for k in range(s.count - 1 if last_only and s.count else 0, s.count):
        p = at + k * size
        snap = {"time": struct.unpack_from("<d", buf, p)[0], "q_in": struct.unpack_from("<f", buf, p + 8)[0]}
        p += 12
        snap["Q"] = values(buf, p, nx + 1, "f")
        p += 4 * (nx + 1)
        for name in names:
            snap[name] = layer(values(buf, p, nodes, "f"), nx + 1, ny + 1)
            p += 4 * nodes
        s.snapshots.append(snap)
    return s
