"""The hydrograph file ("qhfile"): one row per non-blank line, items separated by
blanks or commas: time (hours), discharge (m3/s) and, for j_wl >= 2, the downstream
water-surface elevation (m). At most 501 rows."""

import os
import re

from .records import FileFormatError

__all__ = ["read_hydrograph", "write_hydrograph", "scaled_hydrograph", "ROWS_MAX"]

ROWS_MAX = 501
_SPLIT = re.compile(r"[\s,]+")


def read_hydrograph(path):
    """The rows as lists of item texts (time, discharge[, level])."""
    rows = []
    with open(path, "rb") as f:
        if not os.path.stat.S_ISREG(os.fstat(f.fileno()).st_mode):
            raise FileFormatError(f"{path}: the hydrograph file is not a regular file")
        for number, raw in enumerate(f, start=1):
            line = raw.decode("utf-8", "replace").strip()
            if not line:
                continue
            if len(rows) == ROWS_MAX:
                raise FileFormatError(f"{path}: more than {ROWS_MAX} rows")
            items = [t for t in _SPLIT.split(line) if t]
            try:
                [float(t.replace("D", "E").replace("d", "e")) for t in items[:2]]
            except ValueError:
                raise FileFormatError(f"{path}: line {number}: unreadable value") from None
            if len(items) < 2:
                raise FileFormatError(f"{path}: line {number}: a time and a discharge are needed")
            rows.append(items)
    return rows


def write_hydrograph(path, rows):
    """Writes rows of (time in hours, discharge[, level]) values or texts."""
    with open(path, "w", encoding="utf-8", newline="") as f:
        for row in rows:
            f.write(" ".join(v if isinstance(v, str) else repr(float(v)) for v in row) + "\n")
    return path


def scaled_hydrograph(rows, factor):
    """The rows with every discharge multiplied by `factor`; times and levels kept as
    written."""
    return [[r[0], repr(float(r[1].replace("D", "E").replace("d", "e")) * factor)] + r[2:] for r in rows]
