#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan, UBSan, libFuzzer), seeds each from cases
# that alluvia-case writes and from the outputs of real runs of them (result files,
# a checkpoint), and runs each for FUZZ_TIME seconds (default 60).
# A crash, a sanitizer report, an input taking more than 2 s or more than 1 GB of
# memory fails the run; the input is kept in $FUZZ_BUILD/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_TIME=${FUZZ_TIME:-60}
BUILD=${FUZZ_BUILD:-build-fuzz}
mkdir -p "$BUILD"
# Absolute: the checkpoint target works in the case's folder, and libFuzzer reads
# the corpus files after the first input has run.
BUILD="$(cd "$BUILD" && pwd)"
JOBS=${JOBS:-4}
targets=(fuzz_condition_file fuzz_grid_file fuzz_hydrograph fuzz_result_file fuzz_checkpoint)

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}" -DALLUVIA_FUZZ=ON -DALLUVIA_TESTS=OFF > /dev/null
cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}" alluvia-case alluvia

# Seeds: the three input files of a few generated cases.
seeds="$BUILD/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"/{fuzz_condition_file,fuzz_grid_file,fuzz_hydrograph}
n=0
for args in "flume --nx 8 --ny 3" "flume --nx 6 --ny 2 --j-wl 2 --obstacle 2:3:1:1" \
            "flume --nx 10 --ny 4 --jrep 1 --fixed 1:4:1:2" "meander --bends 1 --nx 12 --ny 4"; do
  n=$((n + 1))
  dir="$seeds/case$n"
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  "$BUILD/alluvia-case" $args --out "$dir" --force > /dev/null
  cp "$dir/case.cnd" "$seeds/fuzz_condition_file/case$n.cnd"
  cp "$dir/grid.dat" "$seeds/fuzz_grid_file/grid$n.dat"
  cp "$dir/hydro.txt" "$seeds/fuzz_hydrograph/hydro$n.txt"
done

bin="$(cd "$BUILD" && pwd)"
# Result files of real runs, fixed grid and moving grid (short runs, a few outputs).
mkdir -p "$seeds/fuzz_result_file" "$seeds/fuzz_checkpoint"
n=0
for args in "flume --nx 8 --ny 3 --duration 30 --tuk 10" "flume --nx 6 --ny 2 --duration 20 --tuk 10 --obstacle 2:3:1:1" \
            "meander --bends 1 --nx 12 --ny 4 --duration 20 --tuk 10 --j-bank 2"; do
  n=$((n + 1))
  dir="$seeds/run$n"
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  "$BUILD/alluvia-case" $args --out "$dir" --force > /dev/null
  (cd "$dir" && "$bin/alluvia" -q case.cnd > /dev/null 2>&1)
  cp "$dir/result.dat" "$seeds/fuzz_result_file/result$n.dat"
done
# The checkpoint reader reads the checkpoint of a real run, in that run's folder;
# the seeds are its header as it is (mode byte 1) and with the checksum kept
# matching (3), and the file cut inside the header (0).
ck_case="$bin/checkpoint-case"
rm -rf "$ck_case"
mkdir -p "$ck_case"
"$BUILD/alluvia-case" flume --nx 8 --ny 3 --duration 30 --tuk 10 --out "$ck_case" --force > /dev/null
(cd "$ck_case" && "$bin/alluvia" -q --checkpoint-every 20 case.cnd > /dev/null 2>&1)
for m in 1 3; do
  { printf "\\$(printf %o $m)"; head -c 256 "$ck_case/checkpoint.d"; } > "$seeds/fuzz_checkpoint/header$m"
done
{ printf '\0'; head -c 100 "$ck_case/checkpoint.d"; } > "$seeds/fuzz_checkpoint/cut"
export ALLUVIA_FUZZ_CASE="$ck_case"

mkdir -p "$BUILD/artifacts"
failed=0
for t in "${targets[@]}"; do
  corpus="$BUILD/corpus/$t"
  log="$BUILD/$t.log"
  mkdir -p "$corpus"
  status=0
  max_len=()
  [ "$t" = fuzz_result_file ] && max_len=(-max_len=65536)
  [ "$t" = fuzz_checkpoint ] && max_len=(-max_len=1024)
  "$BUILD/fuzz/$t" "$corpus" "$seeds/$t" "${max_len[@]}" -max_total_time="$FUZZ_TIME" -timeout=2 \
    -rss_limit_mb=1024 -malloc_limit_mb=1024 -print_final_stats=1 \
    -artifact_prefix="$BUILD/artifacts/$t-" > "$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  edges=$(sed -n 's/.*Loaded [0-9]* modules *(\([0-9]*\) inline 8-bit counters).*/\1/p' "$log" | head -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  corp=$(grep -o 'corp: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  if [ "$status" -ne 0 ]; then
    failed=1
    echo " $t: FAILED (status $status), see $log"
    grep -E 'ERROR|SUMMARY|ALARM|Test unit written' "$log" | head -5 || true
  else
    echo " $t: ${FUZZ_TIME} s, ${execs:-?} executions, coverage ${cov:-?} of ${edges:-?} edges, corpus ${corp:-?} inputs"
  fi
done
exit $failed
