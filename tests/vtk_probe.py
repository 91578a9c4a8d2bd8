"""Reads a ParaView series with VTK's own readers and prints what it finds.

usage: vtk_probe.py SERIES.pvd NODE...   (node = point index; one line per fact)
"""
import os
import sys
import xml.etree.ElementTree as ET

import vtk

pvd, nodes = sys.argv[1], [int(n) for n in sys.argv[2:]]
root = ET.parse(pvd).getroot()
folder = os.path.dirname(pvd)
for ds in root.iter("DataSet"):
    r = vtk.vtkXMLStructuredGridReader()
    r.SetFileName(os.path.join(folder, ds.get("file")))
    r.Update()
    if r.GetErrorCode() != 0:
        print("error", ds.get("file"))
        continue
    g = r.GetOutput()
    print("step", ds.get("timestep"), g.GetFieldData().GetArray("TimeValue").GetValue(0))
    print("points", g.GetNumberOfPoints(), *g.GetDimensions())
    pd = g.GetPointData()
    names = [pd.GetArrayName(k) for k in range(pd.GetNumberOfArrays())]
    print("arrays", ";".join(names))
    for n in nodes:
        x, y, z = g.GetPoint(n)
        print("point", n, repr(x), repr(y), repr(z))
        for name in names:
            a = pd.GetArray(name)
            print("value", n, a.GetNumberOfComponents(),
                  *[repr(a.GetComponent(n, c)) for c in range(a.GetNumberOfComponents())],
                  name)
