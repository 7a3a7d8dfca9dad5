#!/bin/sh
# statistics.dat of window-residuals as a GeoPackage through statistics.vrt (Debian: gdal-bin).
# Run in the folder of statistics.dat; the arguments go to ogr2ogr before the VRT beside this.
# Usage: sh statistics_to_gpkg.sh -a_srs EPSG:31983 residuals.gpkg
if [ -f statistics.dat ] && ! tail -n +2 statistics.dat | grep -q .; then  # the header alone
  echo "No record in statistics.dat" >&2
  exit 1
fi
exec ogr2ogr -f GPKG "$@" "$(dirname "$0")/statistics.vrt"
