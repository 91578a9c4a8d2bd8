"""Opens a NetCDF file with the netCDF4 module and prints what it finds.

usage: netcdf_probe.py FILE.nc NODE...   (node = flat index j*ni + i)
"""
import sys

import netCDF4

d = netCDF4.Dataset(sys.argv[1])
nodes = [int(n) for n in sys.argv[2:]]
for name, dim in d.dimensions.items():
    print("dim", name, len(dim), int(dim.isunlimited()))
for name, v in d.variables.items():
    print("var", name, ",".join(v.dimensions), getattr(v, "units", "-"),
          getattr(v, "standard_name", "-"), getattr(v, "coordinates", "-"),
          "|", getattr(v, "long_name", "-"))
for a in d.ncattrs():
    print("global", a, "=", d.getncattr(a))
print("time", *[repr(float(t)) for t in d["time"][:]])
ni = len(d.dimensions["i"])
for name, v in d.variables.items():
    if v.dimensions[-2:] != ("j", "i"):
        continue
    for n in nodes:
        j, i = divmod(n, ni)
        if v.dimensions[0] == "time":
            vals = [repr(float(x)) for x in v[:, j, i]]
        else:
            vals = [repr(float(v[j, i]))]
        print("value", name, n, *vals)
