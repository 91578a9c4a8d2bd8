"""open_dataset: a result file or the solver's NetCDF output as an xarray Dataset with
CF names and units (numpy arrays when xarray is not installed)."""

__all__ = ["open_dataset", "RESULT_VARIABLES"]

# Result-file items: (label, component) -> variable name and its attributes.
RESULT_VARIABLES = [
    (("Velocity Vector", 0), "u", {"long_name": "depth-averaged velocity, x component", "units": "m s-1"}),
    (("Velocity Vector", 1), "v", {"long_name": "depth-averaged velocity, y component", "units": "m s-1"}),
    (("Velocity", 0), "speed", {"long_name": "depth-averaged speed", "units": "m s-1"}),
    (("Water Depth", 0), "depth", {"long_name": "water depth", "units": "m"}),
    (("Water Surface Elevation", 0), "water_surface",
     {"standard_name": "water_surface_height_above_reference_datum", "long_name": "water-surface elevation",
      "units": "m"}),
    (("Bed Elevation", 0), "bed", {"long_name": "bed elevation", "units": "m"}),
    (("Deviation of Bed Elevation", 0), "bed_change",
     {"long_name": "bed elevation change since the start of the run", "units": "m"}),
    (("Discharge", 0), "discharge", {"long_name": "discharge through the node line", "units": "m3 s-1"}),
    (("Vorticity", 0), "vorticity", {"long_name": "vertical vorticity", "units": "s-1"}),
]

_TIME = {"standard_name": "time", "long_name": "model time", "units": "s", "axis": "T"}


def _complete(times):
    """Leading records with a time."""
    n = 0
    for t in times:
        if not t == t or abs(t) >= 9.9e36:  # NaN, or libnetcdf's default fill value
            break
        n += 1
    return n


def _is_netcdf(path):
    with open(path, "rb") as f:
        magic = f.read(8)
    return magic.startswith(b"CDF") or magic.startswith(b"\x89HDF\r\n\x1a\n")


class NumpyDataset:
    """Without xarray: ``ds[name]`` is a numpy array, ``ds.attrs[name]`` its attributes,
    ``ds.dims[name]`` its dimension names."""

    def __init__(self):
        self.data_vars, self.attrs, self.dims = {}, {}, {}

    def add(self, name, dims, data, attrs):
        self.data_vars[name], self.dims[name], self.attrs[name] = data, tuple(dims), dict(attrs)

    def __getitem__(self, name):
        return self.data_vars[name]

    def __contains__(self, name):
        return name in self.data_vars


def _result_dataset(path):
    import numpy as np

    from .results import read_result
    r = read_result(path)
    im, jm, n = r.im, r.jm, r.im * r.jm
    ds = NumpyDataset()
    ds.add("time", ("time",), np.array(r.times, dtype="f8"), _TIME)
    moving = r.grid_mode == 1
    for name, k, attrs in (("x", "x", {"long_name": "node x coordinate", "units": "m"}),
                           ("y", "y", {"long_name": "node y coordinate", "units": "m"})):
        if moving:
            data = np.stack([np.asarray(o.grid[k][:n]).reshape(jm, im) for o in r.outputs]) if r.outputs \
                else np.zeros((0, jm, im))
            ds.add(name, ("time", "j", "i"), data, attrs)
        else:
            ds.add(name, ("j", "i"), np.asarray(r.grid[k][:n]).reshape(jm, im), attrs)
    for (label, comp), name, attrs in RESULT_VARIABLES:
        if not r.outputs or label not in r.outputs[0].fields:
            continue
        data = np.stack([np.asarray(o.fields[label][comp][:n]).reshape(jm, im) for o in r.outputs])
        ds.add(name, ("time", "j", "i"), data, {**attrs, "coordinates": "x y", "location": "node"})
    return ds, {"Conventions": "CF-1.8", "source": "Alluvia result file " + str(path),
                "grid_mode": r.grid_mode, "error": r.error}


def open_dataset(path):
    """The outputs of a result file ("ruvo_outfile") or of the solver's NetCDF file:
    an xarray.Dataset when xarray is installed (time in s; node fields on (time, j, i)
    with x, y coordinates), else a NumpyDataset of numpy arrays."""
    try:
        import xarray as xr
    except ImportError:
        xr = None
    if _is_netcdf(path):
        # A record whose time is missing was cut by the end of a killed run: the
        # records before it are complete.
        if xr is not None:
            ds = xr.open_dataset(path, decode_times=False)
            if "time" in ds.dims:
                ds = ds.isel(time=slice(0, _complete(ds["time"].values)))
            return ds
        import netCDF4
        import numpy as np
        ds = NumpyDataset()
        with netCDF4.Dataset(path) as nc:
            n = _complete(np.ma.filled(nc["time"][:], np.nan)) if "time" in nc.variables else None
            for name, var in nc.variables.items():
                timed = var.dimensions[:1] == ("time",)
                data = var[:n] if timed else var[...]
                ds.add(name, var.dimensions, np.ma.filled(data, np.nan) if np.ma.isMaskedArray(data) else data,
                       {a: var.getncattr(a) for a in var.ncattrs()})
        return ds
    ds, global_attrs = _result_dataset(path)
    if xr is None:
        return ds
    coords = {"time": (("time",), ds["time"], ds.attrs["time"]),
              "x": (ds.dims["x"], ds["x"], ds.attrs["x"]), "y": (ds.dims["y"], ds["y"], ds.attrs["y"])}
    data_vars = {}
    for name in ds.data_vars:
        if name in coords:
            continue
        attrs = {k: v for k, v in ds.attrs[name].items() if k != "coordinates"}
        data_vars[name] = (ds.dims[name], ds[name], attrs)
    return xr.Dataset(data_vars, coords=coords, attrs=global_attrs)
