"""The condition file ("case.cnd"): one entry `label type value` per line.

Items are separated by blanks or one comma with optional blanks around it; a slash
ends the items of a line; apostrophes or quotation marks enclose an item, a doubled
quote inside standing for one. When a label occurs twice the first line counts.

    >>> c = read_conditions("case.cnd")
    >>> c["dt"], c.type("dt")
    (0.25, 'real')
    >>> write_conditions("new.cnd", {**c.values(), "dt": 0.2})
"""

import math
import re

__all__ = ["LABELS", "OPTIONAL_LABELS", "DEFAULTS", "ConditionFile", "ConditionFileError",
           "read_conditions", "write_conditions", "format_value", "line_items"]

# Every label the solver reads, in its reading order, with the type keyword its line
# must carry.
LABELS = {
    "j_wl": "integerList", "h_down": "real", "j_slope": "integerList", "bslope": "real",
    "i_flow": "integerList", "diam": "real", "j_drg": "integerList", "sn_l": "real",
    "sn_h": "real", "sn_f": "real", "tantc": "real", "tuk": "real", "dt": "real",
    "ster": "real", "jrep": "integerList", "j_snu": "integerList", "j_cip": "integerList",
    "j_qbqs": "integerList", "j_bank": "integerList", "bheight": "real",
    "j_smg": "integerList", "ti_smg": "real", "mtime": "integer", "mave": "integer",
    "veg_lamb_1": "real", "veg_lamb_2": "real", "veg_lamb_3": "real",
    "j_fill": "integerList", "hdry": "real", "ti_fill": "real", "lmax": "integer",
    "alh": "real", "rho": "real", "spec": "real", "c_tree": "real", "slambda": "real",
    "gridfile": "file", "ruvo_outfile": "file", "outfile": "file", "qhfile": "file",
}
# Labels the solver reads when present.
OPTIONAL_LABELS = {"lmin": "integer", "tol_ws": "real", "sec_adapt": "real", "j_gravity": "integerList",
                   "nc_outfile": "file"}

# Labels whose files the solver writes, and those it reads.
OUTPUT_LABELS = ("ruvo_outfile", "outfile", "nc_outfile")
INPUT_LABELS = ("gridfile", "qhfile")

# A straight flume with a fixed bed: the values of `alluvia-case flume`, for building
# a case from a few changed labels.
DEFAULTS = {
    "j_wl": 1, "h_down": 0.0, "j_slope": 1, "bslope": 0.001, "i_flow": 1, "diam": 1.0,
    "j_drg": 1, "sn_l": 0.03, "sn_h": 0.03, "sn_f": 0.03, "tantc": 0.6, "tuk": 60.0,
    "dt": 0.25, "ster": 0.0, "jrep": 0, "j_snu": 0, "j_cip": 0, "j_qbqs": 0, "j_bank": 0,
    "bheight": 1.0, "j_smg": 0, "ti_smg": 300.0, "mtime": 1, "mave": 1, "veg_lamb_1": 0.0,
    "veg_lamb_2": 0.0, "veg_lamb_3": 0.0, "j_fill": 0, "hdry": 0.01, "ti_fill": 300.0,
    "lmax": 10, "alh": 0.5, "rho": 1000.0, "spec": 1.65, "c_tree": 0.0, "slambda": 0.4,
    "gridfile": "grid.dat", "ruvo_outfile": "result.dat", "outfile": "flow.dat",
    "qhfile": "hydro.txt",
}

NAME_MAX = 100  # characters of a file name the solver keeps
REAL_RE = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([EeDd][+-]?\d+)?")
INTEGER_RE = re.compile(r"[+-]?\d+")
LOGICAL_RE = re.compile(r"\.?[TtFf].*")


class ConditionFileError(ValueError):
    """A condition file that cannot be read, or values that cannot be written."""


def line_items(line):
    """Items of one line as (text, start, end) character spans."""
    items = []
    pos, n = 0, len(line)
    while True:
        while pos < n and line[pos] in " \t":
            pos += 1
        if items and pos < n and line[pos] == ",":  # the separating comma
            pos += 1
            while pos < n and line[pos] in " \t":
                pos += 1
        if pos >= n or line[pos] in "/\r\n":
            return items
        start = pos
        if line[pos] in "'\"":
            quote, text = line[pos], []
            pos += 1
            while pos < n:
                if line[pos] == quote:
                    if pos + 1 < n and line[pos + 1] == quote:
                        text.append(quote)
                        pos += 2
                        continue
                    pos += 1
                    break
                text.append(line[pos])
                pos += 1
            items.append(("".join(text), start, pos))
        else:
            while pos < n and line[pos] not in " \t,/\r\n":
                pos += 1
            items.append((line[start:pos], start, pos))


def _typed(type_keyword, text):
    if type_keyword in ("real", "realList"):
        if not REAL_RE.fullmatch(text):
            raise ValueError(f"{text!r} is not a real number")
        return float(text.replace("D", "E").replace("d", "e"))
    if type_keyword in ("integer", "integerList"):
        if not INTEGER_RE.fullmatch(text):
            raise ValueError(f"{text!r} is not an integer")
        return int(text)
    if type_keyword == "logical":
        return text.lstrip(".")[:1] in ("T", "t")
    return text


class ConditionFile:
    """The lines of a condition file and, per label, its first line."""

    def __init__(self, path, lines):
        self.path = path
        self.lines = lines
        self.first = {}
        for k, line in enumerate(lines):
            items = line_items(line)
            if len(items) >= 2:
                self.first.setdefault(items[0][0][:256].rstrip(), k)

    def __contains__(self, label):
        return label in self.first

    def labels(self):
        return list(self.first)

    def items(self, label):
        return line_items(self.lines[self.first[label]])

    def type(self, label):
        return self.items(label)[1][0][:256].rstrip()

    def text(self, label):
        """The value item as written (quotes removed), or None without one."""
        if label not in self.first:
            return None
        items = self.items(label)
        return items[2][0] if len(items) >= 3 else None

    def __getitem__(self, label):
        """The first value of the label, typed by its type keyword."""
        text = self.text(label)
        if text is None:
            raise KeyError(label)
        try:
            return _typed(self.type(label), text)
        except ValueError as e:
            raise ConditionFileError(f"{self.path}: label {label}: {e}") from None

    def get(self, label, default=None):
        return self[label] if self.text(label) is not None else default

    def values(self):
        """{label: typed value} of every label with a value."""
        return {label: self[label] for label in self.first if self.text(label) is not None}

    def replaced(self, items):
        """The file's text with the value items of some labels replaced:
        {label: value item as it is to be written}."""
        new = list(self.lines)
        for label, item in items.items():
            k = self.first[label]
            start = line_items(self.lines[k])[2][1]
            new[k] = self.lines[k][:start] + item
        return "\n".join(new) + "\n"


def read_conditions(path):
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise ConditionFileError(f"cannot read the condition file {path}: {e.strerror}") from None
    return ConditionFile(path, lines)


def format_value(label, type_keyword, value):
    """The value item of a line, checked against the type keyword."""
    where = f"label {label} ({type_keyword})"
    if type_keyword in ("real", "realList"):
        if isinstance(value, str):
            if not REAL_RE.fullmatch(value.strip()):
                raise ConditionFileError(f"{where}: {value!r} is not a real number")
            return value.strip()
        if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
            raise ConditionFileError(f"{where}: {value!r} is not a finite real number")
        return repr(float(value))
    if type_keyword in ("integer", "integerList"):
        if isinstance(value, str) and INTEGER_RE.fullmatch(value.strip()):
            value = int(value)
        if isinstance(value, bool) or not isinstance(value, int) or not -2**31 <= value < 2**31:
            raise ConditionFileError(f"{where}: {value!r} is not a 4-byte integer")
        return str(value)
    if type_keyword == "logical":
        return "T" if value else "F"
    text = str(value)
    if any(c in text for c in "\r\n\0"):
        raise ConditionFileError(f"{where}: the value contains a line break or NUL character")
    if type_keyword == "file" and not 0 < len(text) <= NAME_MAX:
        raise ConditionFileError(f"{where}: a file name of 1 to {NAME_MAX} characters is needed")
    return "'" + text.replace("'", "''") + "'"


def write_conditions(path, conditions, base=None):
    """Writes a condition file from {label: value}; labels missing there are taken from
    `base` (a mapping, a ConditionFile or a path; DEFAULTS for the built-in flume).
    Every label the solver needs must be given; unknown labels are refused."""
    if isinstance(base, str):
        base = read_conditions(base).values()
    elif isinstance(base, ConditionFile):
        base = base.values()
    merged = dict(base or {})
    merged.update(conditions)
    known = {**LABELS, **OPTIONAL_LABELS}
    unknown = [label for label in merged if label not in known]
    if unknown:
        raise ConditionFileError("labels the solver does not read: " + ", ".join(unknown))
    missing = [label for label in LABELS if label not in merged]
    if missing:
        raise ConditionFileError("labels missing: " + ", ".join(missing))
    lines = [f"{label} {known[label]} {format_value(label, known[label], merged[label])}"
             for label in known if label in merged]
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("\n".join(lines) + "\n")
    return path
