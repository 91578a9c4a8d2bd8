"""Alluvia in Python: readers and writers of the solver's files, runs of the solver,
its outputs as xarray Datasets, and parameter sweeps (the alluvia-sweep command).

    import alluvia
    r = alluvia.run("case")                       # runs alluvia in the folder
    ds = alluvia.open_dataset("case/result.dat")  # xarray, CF names and units

The submodules are imported when first used, so that `import alluvia` stays light
(alluvia-sweep's tasks import it before every solver run).
"""

import importlib

__version__ = "0.1.0"

_EXPORTS = {
    "read_result": "results", "ResultFile": "results", "ResultFileError": "results",
    "read_snapshot": "snapshot", "Snapshots": "snapshot",
    "read_grid": "grid", "write_grid": "grid", "Grid": "grid",
    "read_conditions": "conditions", "write_conditions": "conditions", "ConditionFile": "conditions",
    "ConditionFileError": "conditions", "DEFAULTS": "conditions",
    "read_hydrograph": "hydrograph", "write_hydrograph": "hydrograph",
    "read_budget": "budget",
    "open_dataset": "dataset",
    "run": "runner", "Run": "runner", "SolverError": "runner",
    "FileFormatError": "records",
}

__all__ = sorted(_EXPORTS)


def __getattr__(name):
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module 'alluvia' has no attribute {name!r}")
    value = getattr(importlib.import_module("." + module, __name__), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(list(globals()) + list(_EXPORTS))
