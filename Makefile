# The two commands of the README.
#   make run   build what the example needs, generate it (a meander with a moving
#              bed), run the solver on it and draw its pictures, animation and report
#   make test  build and run every test, then again under ASan/UBSan and in the
#              8-byte build (-DALLUVIA_REAL=double)
# Both first install the Debian packages they need that are missing (.ci/packages).
BUILD ?= build
SAN_BUILD ?= build-sanitize
EXAMPLE_DIR ?= $(BUILD)/example
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build packages-build packages-test run test fuzz test-release test-sanitize test-builds-agree test-threads test-double bench validate validate-sweep clean

all: build

packages-build:
	@.ci/install-packages build

packages-test:
	@.ci/install-packages build test

build: packages-build
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# The example: a meander of two bends, 200 m long and 10 m wide, with a moving bed
# of 1 mm sand (bedload) under 20 m³/s for an hour; the bends scour at their outer
# banks and build point bars at the inner ones.
RUN_TARGETS = alluvia alluvia-case alluvia-plot alluvia-report alluvia-export
run: packages-build
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS)
	rm -rf $(EXAMPLE_DIR) && mkdir -p $(EXAMPLE_DIR)
	cd $(EXAMPLE_DIR) && ../alluvia-case meander --j-qbqs 1 --duration 3600 --tuk 120 --out . > /dev/null
	cd $(EXAMPLE_DIR) && ../alluvia case.cnd
	@echo " results are in $(abspath $(EXAMPLE_DIR)): result file result.dat, snapshot flow.dat, reports avhyd.d tqh.d iniuh.d metrics.d budget.d"
	@$(BUILD)/alluvia-export vtk $(EXAMPLE_DIR)/result.dat -o $(EXAMPLE_DIR)/paraview > /dev/null
	@echo " ParaView series (open in ParaView): $(abspath $(EXAMPLE_DIR))/paraview/result.pvd"
	@$(BUILD)/alluvia-plot all $(EXAMPLE_DIR)/result.dat --title "example meander" | sed 's|^$(EXAMPLE_DIR)/| picture $(abspath $(EXAMPLE_DIR))/|'
	@$(BUILD)/alluvia-plot animate $(EXAMPLE_DIR)/result.dat --field "Deviation of Bed Elevation" --title "example meander" \
	    -o $(EXAMPLE_DIR)/bed-change.mp4 | sed 's|^$(EXAMPLE_DIR)/| animation $(abspath $(EXAMPLE_DIR))/|'
	@$(BUILD)/alluvia-report $(EXAMPLE_DIR)/result.dat --title "example meander" -o $(EXAMPLE_DIR)/report.html \
	    | sed 's|^$(EXAMPLE_DIR)/| report (open in a browser) $(abspath $(EXAMPLE_DIR))/|'

test: test-release test-sanitize test-builds-agree test-threads test-double

test-release: packages-test build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: packages-test
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DALLUVIA_SANITIZE=ON -DALLUVIA_MULTIVERSION=OFF
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# Debug and Release builds must compute the same bytes; the Debug build has no
# AVX-512/AVX2 clones, so this also compares the clone the processor runs with SSE2.
# The AVX2 build (x86-64-v3 throughout, no clones) runs the AVX2 code on a
# processor whose clone of choice is AVX-512.
AVX2_BUILD ?= build-avx2
test-builds-agree: test-release test-sanitize
	tests/compare_builds.sh $(BUILD) $(SAN_BUILD)
	@if grep -q avx2 /proc/cpuinfo; then \
	  cmake -S . -B $(AVX2_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DALLUVIA_MULTIVERSION=OFF \
	    -DCMAKE_CXX_FLAGS=-march=x86-64-v3 && \
	  cmake --build $(AVX2_BUILD) -j $(JOBS) --target alluvia alluvia-case && \
	  tests/compare_cases.sh $(BUILD) $(AVX2_BUILD); \
	else echo "no AVX2 on this processor: the AVX2 build is not compared"; fi

# Fuzz targets of the three input readers, each run for FUZZ_TIME seconds (needs clang).
FUZZ_TIME ?= 60
fuzz:
	FUZZ_TIME=$(FUZZ_TIME) FUZZ_BUILD=build-fuzz JOBS=$(JOBS) fuzz/run.sh

# Results must not depend on the thread count: generated cases on 1 and on 4 threads.
test-threads: test-release
	A_THREADS=1 THREADS=4 tests/compare_cases.sh $(BUILD) $(BUILD)

# The 8-byte build: every field and kernel in double (docs/numerics.md), the whole
# suite in its own folder.
DOUBLE_BUILD ?= build-double
test-double: packages-test
	cmake -S . -B $(DOUBLE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DALLUVIA_REAL=double
	cmake --build $(DOUBLE_BUILD) -j $(JOBS)
	cd $(DOUBLE_BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	$(BUILD)/alluvia-bench

# Physics cases against theory and measurements: docs/validation.md (about 10 min on 2 cores).
# validate-sweep: 32 moving-bed runs of two model hours, how many end with a message.
VALIDATE_JOBS ?= 2
validate: build
	/usr/bin/python3 tools/validate/validate.py --bin $(BUILD) --jobs $(VALIDATE_JOBS) --compare before

validate-sweep: build
	/usr/bin/python3 tools/validate/sweep.py --bin $(BUILD) --jobs $(VALIDATE_JOBS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-fuzz
