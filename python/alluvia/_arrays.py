"""Little-endian values of a buffer as numpy arrays when numpy is importable, else
as array.array (lists of rows for node layers)."""

import sys
from array import array

try:
    import numpy as np
except ImportError:  # the readers work without numpy
    np = None

_CODES = {"d": ("<f8", 8), "f": ("<f4", 4), "i": ("<i4", 4)}


def values(buf, offset, count, code="d"):
    dtype, size = _CODES[code]
    if np is not None:
        return np.frombuffer(buf, dtype=dtype, count=count, offset=offset).copy()
    a = array(code)
    a.frombytes(bytes(buf[offset:offset + size * count]))
    if sys.byteorder == "big":
        a.byteswap()
    return a


def layer(flat, im, jm):
    """im*jm values, i fastest, as (jm, im) rows: [j][i]."""
    if np is not None:
        return np.asarray(flat).reshape(jm, im)
    return [list(flat[j * im:(j + 1) * im]) for j in range(jm)]


def flat_values(rows, code, count, what):
    """The values of a (jm, im) array or of rows, row by row, packed little-endian."""
    if np is not None:
        a = np.asarray(rows, dtype=_CODES[code][0])
        if a.size != count:
            raise ValueError(f"{what}: {a.size} values, {count} expected")
        return a.reshape(-1).tobytes()
    out = array(code, (v for row in rows for v in row))
    if len(out) != count:
        raise ValueError(f"{what}: {len(out)} values, {count} expected")
    if sys.byteorder == "big":
        out.byteswap()
    return out.tobytes()


def shape(rows):
    """(rows, columns) of a (jm, im) array or of a list of rows."""
    if np is not None:
        a = np.asarray(rows)
        if a.ndim != 2:
            raise ValueError(f"a 2-d array (rows j, columns i) is needed, not {a.ndim}-d")
        return a.shape
    return len(rows), len(rows[0]) if rows else 0
