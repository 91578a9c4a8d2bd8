#!/usr/bin/env bash
# The same cases run by two builds (optimised Release, unoptimised Debug with
# sanitizers) must give byte-identical result, snapshot and report files. The
# large case (threaded rows) runs on 4 threads in Release and on 1 in Debug;
# make test builds Debug without the AVX2 clones, so instruction sets are compared too.
# Usage: compare_builds.sh RELEASE_BUILD_DIR DEBUG_BUILD_DIR
set -euo pipefail
release=$(cd "$1" && pwd)
debug=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
compare() {  # case name, generator arguments...
    local name=$1
    shift
    for b in release debug; do
        mkdir -p "$work/$name/$b"
        (cd "$work/$name/$b" && "$release/alluvia-case" "$@" --out . > /dev/null)
    done
    (cd "$work/$name/release" && "$release/alluvia" --threads 4 case.cnd > console.txt)
    (cd "$work/$name/debug" && "$debug/alluvia" --threads 1 case.cnd > console.txt)
    for f in result.dat flow.dat metrics.d iniuh.d tqh.d avhyd.d console.txt; do
        if cmp -s "$work/$name/release/$f" "$work/$name/debug/$f"; then
            echo " identical: $name/$f"
        else
            echo " DIFFERENT: $name/$f"
            status=1
        fi
    done
}
compare meander meander --duration 120 --tuk 30
compare large_keps_sediment meander --nx 100 --ny 50 --bends 1 --j-snu 2 --j-qbqs 2 --duration 10 --tuk 5
exit $status
