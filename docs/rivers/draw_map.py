#!/usr/bin/python3
"""A map of an alluvia-export raster with the bank lines and centreline of the
GeoPackage over it, both read through GDAL/OGR, in the files' own CRS.

    /usr/bin/python3 docs/rivers/draw_map.py RASTER.tif MAP.gpkg OUT.png
"""
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
from osgeo import gdal, ogr

gdal.UseExceptions()


def main(raster, gpkg, out):
    ds = gdal.Open(raster)
    band = ds.GetRasterBand(1)
    z = np.ma.masked_equal(band.ReadAsArray(), band.GetNoDataValue())
    x0, dx, _, y0, _, dy = ds.GetGeoTransform()
    extent = (x0, x0 + dx * ds.RasterXSize, y0 + dy * ds.RasterYSize, y0)
    crs = ds.GetSpatialRef().GetName()
    fig, ax = plt.subplots(figsize=(12, 2.9), dpi=110)
    im = ax.imshow(z, extent=extent, cmap="viridis", interpolation="nearest")
    fig.colorbar(im, ax=ax, shrink=0.9, pad=0.01, label=f"{band.GetDescription()} ({band.GetUnitType()})")
    v = ogr.Open(gpkg)
    for layer, style in (("bank_lines", dict(color="k", lw=1.2)), ("centreline", dict(color="w", lw=0.8, ls="--"))):
        lyr = v.GetLayerByName(layer)
        lyr.SetAttributeFilter("output = 1")
        for f in lyr:
            pts = np.array(f.GetGeometryRef().GetPoints())
            ax.plot(pts[:, 0], pts[:, 1], **style)
    cells = v.GetLayerByName("cells")
    cells.SetAttributeFilter("cell_code = 2")
    for f in cells:
        ring = np.array(f.GetGeometryRef().GetGeometryRef(0).GetPoints())
        ax.fill(ring[:, 0], ring[:, 1], facecolor="none", edgecolor="r", lw=0.4)
    ax.set_xlabel(f"easting, m ({crs})")
    ax.set_ylabel("northing, m")
    ax.ticklabel_format(useOffset=False, style="plain")
    ax.set_aspect("equal")
    ax.set_title("depth at the last output; banks (black), centreline (white), fixed bed (red)")
    fig.tight_layout()
    fig.savefig(out)


if __name__ == "__main__":
    main(*sys.argv[1:4])
