"""Prints the provenance an export carries, one "name: text" line each, read with
the format's own reader: VTK field data of a .vts, the comment of a .pvd, NetCDF
global attributes, GDAL metadata of a GeoPackage or GeoTIFF, a CSV's sidecar.

usage: provenance_probe.py FILE
"""
import re
import sys

path = sys.argv[1]
found = {}
if path.endswith(".vts"):
    import vtk
    r = vtk.vtkXMLStructuredGridReader()
    r.SetFileName(path)
    r.Update()
    if r.GetErrorCode() != 0:
        sys.exit(f"vtk cannot read {path}")
    fd = r.GetOutput().GetFieldData()
    for k in range(fd.GetNumberOfArrays()):
        a = fd.GetAbstractArray(k)
        if a.GetClassName() == "vtkStringArray":
            found[a.GetName()] = a.GetValue(0)
elif path.endswith(".pvd"):
    import xml.etree.ElementTree as ET
    ET.parse(path)  # still well-formed XML
    comment = re.search(r"<!--\n(.*?)-->", open(path).read(), re.S).group(1)
    found = dict(line.split(": ", 1) for line in comment.splitlines())
elif path.endswith(".nc"):
    import netCDF4
    with netCDF4.Dataset(path) as d:
        found = {k: d.getncattr(k) for k in d.ncattrs()
                 if k == "alluvia_version" or k.startswith("input_hash_")}
elif path.endswith((".gpkg", ".tif")):
    from osgeo import gdal
    d = gdal.OpenEx(path)
    found = {k: v for k, v in (d.GetMetadata() or {}).items()
             if k == "alluvia_version" or k.startswith("input_hash_")}
else:
    found = dict(line.split(": ", 1) for line in open(path + ".provenance").read().splitlines())
for k in sorted(found):
    print(f"{k}: {found[k]}")
