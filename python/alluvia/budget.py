"""The volume budget report "budget.d" of a run."""

import re

__all__ = ["read_budget", "budget_figures"]

NUMBER = re.compile(r"(?<![\w.])([-+]?(?:\d+\.?\d*|\.\d+)(?:[EeDd][-+]?\d+)?)(?![\w.])")


def _slug(text):
    return re.sub(r"[^a-z0-9]+", "_", text.lower()).strip("_") or "value"


def budget_figures(path):
    """The figures of the report as ordered (name, text of the number) pairs.

    Each number is named after the text before it on its line, under the line's
    "prefix:" or else the last heading line (a line without numbers): below
    " water, m3" the line " inflow  1.25E+04" gives water_inflow.
    """
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    figures, seen, heading = [], set(), ""
    for line in lines:
        parts = NUMBER.split(line)
        if len(parts) == 1:
            if line.strip():  # "water, m3": the name, then its unit
                heading = _slug(line.split(",")[0])
            continue
        prefix, texts = "", parts[0::2]
        if ":" in texts[0]:
            prefix, texts[0] = texts[0].split(":", 1)
        base = _slug(prefix) if prefix.strip() else heading
        name = base
        for text, value in zip(texts, parts[1::2]):
            if text.strip():
                name = "_".join(t for t in (base, _slug(text)) if t)
            column = name or "value"
            k = 1
            while column in seen:  # two numbers under one name
                k += 1
                column = f"{name or 'value'}_{k}"
            seen.add(column)
            figures.append((column, value))
    return figures


def read_budget(path):
    """{name: value} of the report, e.g. water_inflow, water_closing_error,
    sediment_bed_volume_change (m3)."""
    return {name: float(text.replace("D", "E").replace("d", "e")) for name, text in budget_figures(path)}
