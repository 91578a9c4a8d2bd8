"""Reader of the result file ("ruvo_outfile").

Only the standard library is needed; when numpy can be imported, node fields come
back as numpy arrays of shape (jm, im) indexed [j, i], otherwise as lists of rows.
Node indices are the solver's: i = 0..nx along the channel, j = 0..ny across it.

Example with matplotlib (a depth map of the last output)::

    import matplotlib.pyplot as plt
    from alluvia import read_result
    out = read_result("result.dat").outputs[-1]
    plt.pcolormesh(out.x, out.y, out["Water Depth"], shading="gouraud"); plt.colorbar(label="Water Depth [m]")
    plt.gca().set_aspect("equal"); plt.show()

A file cut short (a run killed mid-way) or damaged is read up to the last complete
output; ``error`` then names the record where reading stopped, e.g.
"result.dat: record 57 at byte 1234 (the values of "Water Depth" in output 4): the
file ends inside the record". Pass ``strict=True`` to raise ResultFileError instead.
"""

import struct

from ._arrays import layer as _grid2d, values as _reals_any
from .records import FileFormatError as ResultFileError, Records as _Records, read_regular

__all__ = ["read_result", "ResultFile", "Output", "ResultFileError"]

_LABEL_MAX = 4096


def _reals(buf, offset, count):
    return _reals_any(buf, offset, count, "d")


def _ints(buf, offset, count):
    return _reals_any(buf, offset, count, "i")


def _is_text(b):
    return all(0x20 <= c != 0x7F for c in b)


class Output:
    """One output time: ``time`` (s), ``fields`` {label: list of components, each a
    flat array of im*jm*km values, layer 1 first}, and ``grid`` (x, y, z flat, all
    layers; cell codes) in force at this time. ``out[label]`` gives layer 1 as a
    (jm, im) array; for a vector, a tuple (u, v)."""

    def __init__(self, owner, time, grid):
        self._owner = owner
        self.time = time
        self.grid = grid
        self.fields = {}

    def _layer(self, flat):
        o = self._owner
        return _grid2d(flat[:o.im * o.jm], o.im, o.jm)

    def __getitem__(self, label):
        comps = self.fields[label]
        if len(comps) == 1:
            return self._layer(comps[0])
        return tuple(self._layer(c) for c in comps)

    def __contains__(self, label):
        return label in self.fields

    @property
    def x(self):
        return self._layer(self.grid["x"])

    @property
    def y(self):
        return self._layer(self.grid["y"])


class ResultFile:
    """The conditions group (im, jm, km, grid_mode, iflag, items as (name, dims)),
    the outputs in time order, and ``error`` ("" when the file was read to its end)."""

    def __init__(self, path):
        self.path = path
        self.im = self.jm = self.km = self.grid_mode = self.iflag = 0
        self.items = []
        self.grid = None  # the fixed grid (grid_mode 0)
        self.outputs = []
        self.error = ""

    @property
    def times(self):
        return [o.time for o in self.outputs]


def _read_grid(r, recs, owner):
    n = r.im * r.jm * r.km
    _, at, p = recs.take_exact(24 * n, "node coordinates of " + owner)
    base = at + 4
    grid = {"x": _reals(recs.buf, base, n), "y": _reals(recs.buf, base + 8 * n, n),
            "z": _reals(recs.buf, base + 16 * n, n), "cell_code": None}
    if r.iflag != 0:
        cells = (r.im - 1) * (r.jm - 1) * (r.km - 1)
        _, at, _ = recs.take_exact(4 * cells, "cell codes of " + owner)
        grid["cell_code"] = _ints(recs.buf, at + 4, cells)
    return grid


def read_result(path, strict=False):
    """Reads a result file; see the module docstring."""
    buf = read_regular(path, "result file")
    r = ResultFile(path)
    recs = _Records(path, buf)
    # The header must be readable: its failures always raise.
    _, at, p = recs.take_exact(20, "sizes and modes of the conditions group")
    r.im, r.jm, r.km, r.grid_mode, r.iflag = struct.unpack_from("<5i", p)
    if r.im < 1 or r.jm < 1 or r.km < 1 or 24 * r.im * r.jm * r.km > 0x7FFFFFFF:
        recs.fail(1, 0, "sizes and modes of the conditions group",
                  "node counts im = %d, jm = %d, km = %d are not those of a grid" % (r.im, r.jm, r.km))
    if r.grid_mode not in (0, 1):
        recs.fail(1, 0, "sizes and modes of the conditions group", "grid mode %d is neither 0 nor 1" % r.grid_mode)
    num, at, p = recs.take_exact(4, "item count of the conditions group")
    (n,) = struct.unpack_from("<i", p)
    if not 0 <= n <= 10000:
        recs.fail(num, at, "item count of the conditions group", "item count %d is out of range" % n)
    for k in range(1, n + 1):
        role = "output item %d of the conditions group" % k
        rec = recs.take(_LABEL_MAX + 4, role)
        if rec is None:
            recs.fail(recs.number + 1, len(buf), role, "the file ends where this record should begin")
        if len(rec[2]) < 4:
            recs.fail(rec[0], rec[1], role, "it holds %d bytes, at least 4 expected" % len(rec[2]))
        p = rec[2]
        r.items.append((bytes(p[:-4]).decode("utf-8", "replace"), struct.unpack_from("<i", p, len(p) - 4)[0]))
    if r.grid_mode == 0:
        r.grid = _read_grid(r, recs, "the grid group")
    try:
        _read_outputs(r, recs)
    except ResultFileError as e:
        if strict:
            raise
        r.error = str(e)
    return r


def _read_outputs(r, recs):
    block = 8 * r.im * r.jm * r.km
    grid_bytes = 3 * block

    def components(size):
        return size // block if size and size % block == 0 and size // block <= 3 else 0

    def label_then_values(a, b):
        if components(len(b)) == 0:
            return False
        if len(a) != 8 or _is_text(a):
            return True
        return not (_is_text(b) or (r.grid_mode == 1 and len(b) == grid_bytes))

    def maybe_time(a):
        return len(a) == 8 and not _is_text(a)

    last_groups = len(r.items)
    while True:
        number = len(r.outputs) + 1
        name = "output %d" % number
        rec = recs.take(_LABEL_MAX, "the time record of " + name)
        if rec is None:
            return
        if len(rec[2]) != 8:
            recs.fail(rec[0], rec[1], "the time record of " + name, "it holds %d bytes, 8 expected" % len(rec[2]))
        grid = _read_grid(r, recs, "the grid group of " + name) if r.grid_mode == 1 else r.grid
        out = Output(r, struct.unpack_from("<d", rec[2])[0], grid)
        at_end = False
        pending_error = None
        while True:
            a = recs.take(_LABEL_MAX, "a field label of %s or the next time record" % name)
            if a is None:
                at_end = True
                break
            if maybe_time(a[2]):
                role = "the record after the time record of output %d" % (number + 1)
            else:
                role = 'the values of "%s" in %s' % (bytes(a[2]).decode("utf-8", "replace"), name)
            try:
                b = recs.take(grid_bytes, role)
            except ResultFileError as e:
                if out.fields and maybe_time(a[2]):
                    pending_error = e  # this output is complete; the next one is damaged
                    break
                raise
            if b is not None and label_then_values(a[2], b[2]):
                c = components(len(b[2]))
                per = block // 8
                label = bytes(a[2]).decode("utf-8", "replace")
                out.fields[label] = [_reals(recs.buf, b[1] + 4 + 8 * per * k, per) for k in range(c)]
                continue
            if out.fields and maybe_time(a[2]):
                if b is None:
                    pending_error = ResultFileError(
                        "%s: record %d at byte %d (%s): the file ends after the time record of output %d"
                        % (recs.path, a[0] + 1, len(recs.buf), role, number + 1))
                else:
                    recs.pending = [a, b]
                break
            if b is None:
                recs.fail(a[0] + 1, len(recs.buf), role, "the file ends where this record should begin")
            recs.fail(b[0], b[1], role, "it holds %d bytes, not a whole number of fields of %d bytes" % (len(b[2]), block))
        if not out.fields:
            recs.fail(recs.number + 1, len(recs.buf), "the first field group of " + name,
                      "the file ends after the time record of " + name)
        if at_end and len(out.fields) < last_groups:
            recs.fail(recs.number + 1, len(recs.buf), "field group %d of %s" % (len(out.fields) + 1, name),
                      "the file ends after %d of the %d field groups of this output" % (len(out.fields), last_groups))
        last_groups = len(out.fields)
        r.outputs.append(out)
        if pending_error is not None:
            raise pending_error
