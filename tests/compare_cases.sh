#!/usr/bin/env bash
# Runs the same generated cases with the solver of two builds and compares every
# file they write (results, snapshots, reports, console). Build B runs once per
# thread count of THREADS (default "1"); build A runs on A_THREADS (default: its
# default threads). KEEP=1 keeps the work folder.
# Usage: compare_cases.sh A_BUILD B_BUILD      (A_THREADS=1 THREADS="2 4" compare_cases.sh ...)
# Exit status 0 when every file of every run is identical.
set -uo pipefail
A=$(cd "$1" && pwd); B=$(cd "$2" && pwd)
THREADS=${THREADS:-1}
W=$(mktemp -d); [ -n "${KEEP:-}" ] && echo "work in $W" || trap 'rm -rf "$W"' EXIT
rc=0
mk() {  # name, sed edits of case.cnd, generator arguments...
    local n=$1 edits=$2; shift 2
    "$A/alluvia-case" "$@" --out "$W/$n" > /dev/null || { echo "cannot generate $n"; exit 2; }
    [ -n "$edits" ] && sed -i "$edits" "$W/$n/case.cnd"
    return 0
}
# Small grids (one thread) and grids above the threading threshold.
mk meander '' meander --duration 300
mk meander_moving 's/^j_bank integerList 0/j_bank integerList 2/' meander --duration 300
mk flume_upwind '' flume --j-cip 1 --duration 300
mk meander_keps_sed '' meander --j-snu 2 --j-qbqs 2 --duration 300
mk big_meander '' meander --nx 150 --ny 40 --bends 1.5 --duration 40 --tuk 10
mk big_keps_sed '' meander --nx 150 --ny 40 --bends 1.5 --j-snu 2 --j-qbqs 2 --duration 40 --tuk 10
mk big_periodic '' flume --nx 150 --ny 40 --length 150 --jrep 1 --j-wl 0 --h-down 0.9 --duration 40 --tuk 10
mk big_obstacle '' flume --nx 150 --ny 40 --length 150 --obstacle 60:70:15:25 --obstacle 100:104:1:8 --j-snu 1 --j-qbqs 1 --duration 40 --tuk 10
mk big_upwind_zero '' meander --nx 150 --ny 40 --bends 1.5 --j-cip 1 --j-snu 1 --duration 40 --tuk 10
[ -n "${EXTRA_EDITS:-}" ] && mk meander_extra "$EXTRA_EDITS" meander --duration 300
run() {  # build dir, case dir, threads ("" = default)
    (cd "$2" && if [ -n "$3" ]; then export OMP_NUM_THREADS=$3; fi
     "$1/alluvia" case.cnd > console.txt 2> /dev/null; echo "exit $?" >> console.txt)
}
ncase=0
for c in "$W"/*/; do
    c=${c%/}; n=$(basename "$c")
    case $n in *.a|*.b*) continue;; esac
    ncase=$((ncase + 1))
    cp -r "$c" "$c.a"; run "$A" "$c.a" "${A_THREADS:-}"
    for t in $THREADS; do
        cp -r "$c" "$c.b$t"; run "$B" "$c.b$t" "$t"
        for f in $(ls "$c.a"); do
            cmp -s "$c.a/$f" "$c.b$t/$f" || { echo "DIFF $n/$f (threads $t)"; rc=1; }
        done
        [ -n "${KEEP:-}" ] || rm -rf "$c.b$t"
    done
done
[ $rc = 0 ] && echo "all identical ($ncase cases, threads $THREADS)"
exit $rc
