#!/usr/bin/python3
"""Example survey data of a small meandering river, written through GDAL/OGR.

    /usr/bin/python3 docs/rivers/make_example_river.py OUTDIR

writes into OUTDIR, in UTM zone 33N (EPSG:32633), near x = 500 km, y = 5000 km:
  left.geojson, right.geojson   bank lines (drawn downstream)
  centreline.geojson            the channel's centreline
  dem.tif                       1 m DEM: a trapezoidal channel 1.5 m deep in a
                                floodplain, bed 300 m above sea level at the inlet,
                                falling 1 m per km
  zones.gpkg                    one polygon, "code" 2: a fixed bed (a rock sill)
"""
import math
import os
import sys

import numpy as np
from osgeo import gdal, ogr, osr

gdal.UseExceptions()

X0, Y0 = 500000.0, 5000000.0   # m, UTM 33N
LENGTH = 600.0                 # valley length, m
AMPLITUDE = 25.0               # meander amplitude, m
WAVELENGTH = 300.0             # m
WIDTH = 20.0                   # bank to bank, m
DEPTH = 1.5                    # bank top above the channel bed, m
BED0, SLOPE = 300.0, 0.001     # inlet bed (m above sea level), valley slope


def centre(t):
    """Centreline point and unit normal (to the left) at valley distance t."""
    k = 2 * math.pi / WAVELENGTH
    x, y = X0 + t, Y0 + AMPLITUDE * math.sin(k * t)
    dx, dy = 1.0, AMPLITUDE * k * math.cos(k * t)
    n = math.hypot(dx, dy)
    return x, y, -dy / n, dx / n


def line_layer(path, points, srs):
    ds = ogr.GetDriverByName("GeoJSON").CreateDataSource(path)
    layer = ds.CreateLayer("line", srs, ogr.wkbLineString)
    line = ogr.Geometry(ogr.wkbLineString)
    for x, y in points:
        line.AddPoint_2D(x, y)
    f = ogr.Feature(layer.GetLayerDefn())
    f.SetGeometry(line)
    layer.CreateFeature(f)
    ds = None


def main(out):
    os.makedirs(out, exist_ok=True)
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    ts = np.linspace(0.0, LENGTH, 301)
    c = [centre(t) for t in ts]
    line_layer(os.path.join(out, "centreline.geojson"), [(x, y) for x, y, _, _ in c], srs)
    line_layer(os.path.join(out, "left.geojson"),
               [(x + nx * WIDTH / 2, y + ny * WIDTH / 2) for x, y, nx, ny in c], srs)
    line_layer(os.path.join(out, "right.geojson"),
               [(x - nx * WIDTH / 2, y - ny * WIDTH / 2) for x, y, nx, ny in c], srs)

    # DEM: distance across from the centreline (nearest of a dense sampling) gives
    # the trapezoid: flat bed 12 m wide, banks at 1:2.7 up to the bank top at
    # +-10 m, floodplain beyond.
    cell = 1.0
    xmin, xmax = X0 - 20.0, X0 + LENGTH + 20.0
    ymin, ymax = Y0 - AMPLITUDE - 40.0, Y0 + AMPLITUDE + 40.0
    w, h = int((xmax - xmin) / cell), int((ymax - ymin) / cell)
    gx = xmin + (np.arange(w) + 0.5) * cell
    gy = ymax - (np.arange(h) + 0.5) * cell
    X, Y = np.meshgrid(gx, gy)
    dense = np.linspace(-20.0, LENGTH + 20.0, 3201)
    k = 2 * math.pi / WAVELENGTH
    cx, cy = X0 + dense, Y0 + AMPLITUDE * np.sin(k * dense)
    across = np.full(X.shape, np.inf)
    along = np.zeros(X.shape)
    for px, py, t in zip(cx, cy, dense):
        d = np.hypot(X - px, Y - py)
        closer = d < across
        across[closer] = d[closer]
        along[closer] = t
    bed = BED0 - SLOPE * along
    shape = np.clip((np.abs(across) - 6.0) / 4.0, 0.0, 1.0) * DEPTH
    z = (bed + shape + np.where(np.abs(across) > 10.0, 0.002 * (np.abs(across) - 10.0), 0.0)).astype(np.float32)
    ds = gdal.GetDriverByName("GTiff").Create(os.path.join(out, "dem.tif"), w, h, 1, gdal.GDT_Float32)
    ds.SetGeoTransform((xmin, cell, 0.0, ymax, 0.0, -cell))
    ds.SetProjection(srs.ExportToWkt())
    band = ds.GetRasterBand(1)
    band.SetNoDataValue(-9999.0)
    band.WriteArray(z)
    ds = None

    # A fixed-bed zone (code 2) across the channel at 400..420 m down the valley.
    ds = ogr.GetDriverByName("GPKG").CreateDataSource(os.path.join(out, "zones.gpkg"))
    layer = ds.CreateLayer("zones", srs, ogr.wkbPolygon)
    layer.CreateField(ogr.FieldDefn("code", ogr.OFTInteger))
    ring = ogr.Geometry(ogr.wkbLinearRing)
    for x, y in [(400, -60), (420, -60), (420, 60), (400, 60), (400, -60)]:
        ring.AddPoint_2D(X0 + x, Y0 + y)
    poly = ogr.Geometry(ogr.wkbPolygon)
    poly.AddGeometry(ring)
    f = ogr.Feature(layer.GetLayerDefn())
    f.SetField("code", 2)
    f.SetGeometry(poly)
    layer.CreateFeature(f)
    ds = None
    print(f"example river in {out}: left.geojson, right.geojson, centreline.geojson, dem.tif, zones.gpkg")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "river")
