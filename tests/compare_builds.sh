#!/usr/bin/env bash
# The same case run by two builds (optimised Release, unoptimised Debug with
# sanitizers) must give byte-identical result and snapshot files.
# Usage: compare_builds.sh RELEASE_BUILD_DIR DEBUG_BUILD_DIR
set -euo pipefail
release=$(cd "$1" && pwd)
debug=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for b in release debug; do
  mkdir -p "$work/$b"
  (cd "$work/$b" && "$release/alluvia-case" meander --duration 120 --tuk 30 --out . > /dev/null)
done
(cd "$work/release" && "$release/alluvia" case.cnd > console.txt)
(cd "$work/debug" && "$debug/alluvia" case.cnd > console.txt)
status=0
for f in result.dat flow.dat metrics.d iniuh.d tqh.d avhyd.d console.txt; do
  if cmp -s "$work/release/$f" "$work/debug/$f"; then
    echo " identical: $f"
  else
    echo " DIFFERENT: $f"
    status=1
  fi
done
exit $status
