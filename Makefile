# Thin wrapper over the CMake presets.
.PHONY: test test-service fault-run demo install deb test-deb package-windows test-package-windows asan tsan test-windows soak-model bench bench-service fuzz fuzz-long coverage reliability-report valgrind deps windows-deps clean format

test: deps
	cmake --workflow --preset default

# The whole suite again, each test program against a manager service
# (qzkelud) of its own instead of its in-process system; with the views'
# checks in tmux and headless Chromium, and kelra view's browser test
# (playwright-core from npm, into the build tree, as its lock file says).
test-service:
	@tools/install-deps.sh tmux chromium nodejs
	cmake --workflow --preset service

# The service driven as a hostile local program would drive it, under limits
# on its files and threads (as an unprivileged user when run as root).
fault-run: deps
	cmake --preset default
	cmake --build --preset default --target qzkelud_fault_run
	build/default/bin/qzkelud_fault_run

# The guided tour of kelra on the default simulated system: builds only the
# libraries, kelra and qzkelud (which the docs start), and installs only what
# they need.
demo:
	@tools/install-deps.sh --only libcli11-dev libasio-dev
	cmake --preset demo
	cmake --build --preset demo
	build/demo/bin/kelra demo

# Release build of the libraries and kelra, installed under PREFIX.
# QZKELRA_BUILD_TOOLS=OFF leaves kelra (and CLI11) out.
PREFIX ?= /usr/local
QZKELRA_BUILD_TOOLS ?= ON
install:
	@tools/install-deps.sh --only $(if $(filter ON,$(QZKELRA_BUILD_TOOLS)),libcli11-dev libasio-dev) pkg-config
	cmake --preset release -DQZKELRA_BUILD_TOOLS=$(QZKELRA_BUILD_TOOLS)
	cmake --build --preset release
	cmake --install build/release --prefix $(PREFIX)

# Debian packages (debhelper, dpkg-buildpackage) in build/deb, checked with
# lintian; test-deb installs them with apt-get, uses them and removes them
# (as root). See docs/packaging.md.
deb:
	tools/packaging/make-deb.sh

test-deb: deb
	tools/packaging/test-deb.sh build/deb

# The Windows package in build/windows-package: a zip (bin, include, lib,
# share\doc) and an NSIS installer for the current user; the test runs both
# under wine. See docs/packaging.md.
package-windows:
	tools/packaging/make-package-windows.sh

test-package-windows: package-windows
	tools/packaging/test-package-windows.sh build/windows-package

asan: deps
	cmake --workflow --preset asan

tsan: deps
	cmake --workflow --preset tsan

# 64-bit Windows DLLs cross-built with mingw-w64, tests run under wine64.
test-windows: deps windows-deps
	cmake --workflow --preset mingw

# libFuzzer targets (clang-14, ASan + UBSan): every kept corpus replayed,
# then each target run FUZZ_SECONDS on a copy of its corpus, all at once.
FUZZ_SECONDS ?= 60
fuzz: deps
	@tools/install-deps.sh clang-14 libclang-rt-14-dev
	cmake --preset fuzz
	cmake --build --preset fuzz
	fuzz/run $(FUZZ_SECONDS)

# The long runs: every target ten minutes, in two waves of 15 processes
# (about 20 minutes; each target with the workers it needs for 10^7
# executions; the end-to-end targets from the fuzz-long build, ASan without
# UBSan). Run it on a quiet machine; it ends with the table of executions
# per target and keeps its output in $(FUZZ_LOG). Not part of CI. New inputs
# stay in build/fuzz/corpus; fuzz/minimise folds them into fuzz/corpus.
FUZZ_LONG_SECONDS ?= 600
fuzz-long: deps
	@tools/install-deps.sh clang-14 libclang-rt-14-dev
	cmake --preset fuzz
	cmake --build --preset fuzz
	cmake --preset fuzz-long
	cmake --build --preset fuzz-long
	FUZZ_LONG=1 FUZZ_LOG=$(FUZZ_LOG) fuzz/run $(FUZZ_LONG_SECONDS)

# Line coverage of src/ by the tests and the replayed corpora (clang-14), the
# tests run in-process and against a manager service.
coverage: deps
	@tools/install-deps.sh llvm-14 tmux chromium
	cmake --preset coverage
	cmake --build --preset coverage
	tools/coverage-report build/coverage

# The figures of docs/reliability.md from one run: the tests on Linux and
# under wine (every sweep, the stress and soak tests), make coverage, and the
# output of a make fuzz-long (kept in $(FUZZ_LOG));
# the hand-written text is kept. Not part of CI (several minutes); logs in
# build/reliability/.
FUZZ_LOG ?= build/fuzz/fuzz-long.log
reliability-report: deps windows-deps
	tools/reliability-report $(FUZZ_LOG)

# Under valgrind's memcheck, no error and no definite leak: the boundary
# tests, a share of the sweeps (memcheck is ~30 times slower, and its own
# operator new leaves only the platform allocator to the allocation sweeps),
# the stress tests for a short while (fair scheduling: memcheck runs one
# thread at a time), and kelra's tour and example script.
VALGRIND = valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite -q
VALGRIND_SWEEPS = *EveryAllocationFailsInTurn/routeLifecycle:*EveryAllocationFromKFails/clockRoute:*EveryManagerCallFailsInTurn/wiredOrGroups:*EveryManagerCallFromKFails/demotionDuringChurn:*EveryHostCallbackFailsInTurn/*
valgrind: deps
	@tools/install-deps.sh valgrind
	cmake --preset default
	cmake --build --preset default
	$(VALGRIND) build/default/bin/qzkelra_abi_test
	$(VALGRIND) build/default/bin/qzkelra_abi_demotion_test
	QZHUXU_FAIL_ALLOC=1 $(VALGRIND) build/default/bin/qzkelra_load_failure_test
	$(VALGRIND) build/default/bin/qzkelra_sweep_test --gtest_filter='$(VALGRIND_SWEEPS)'
	QZKELRA_STRESS_MS=600 $(VALGRIND) --fair-sched=yes build/default/bin/qzkelra_race_stress_test
	$(VALGRIND) build/default/bin/kelra demo >/dev/null
	$(VALGRIND) build/default/bin/kelra run docs/example-script.jsonl >/dev/null

# Release build of the benchmark suite, run once; figures and plot in docs/.
# Not part of CI (slow, and timings are noisy on shared machines).
bench: deps
	@tools/install-deps.sh rapidjson-dev libsimdjson-dev libbenchmark-dev python3-matplotlib
	cmake --preset bench
	cmake --build --preset bench
	tools/bench-report --bench build/bench/bin/qzkelra_bench --json build/bench/bench.json \
	  --markdown docs/performance.md

# One manager call through the service (median and 99th percentile per
# benchmark, in microseconds). Not part of CI.
bench-service: deps
	@tools/install-deps.sh libbenchmark-dev rapidjson-dev
	cmake --preset bench
	cmake --build --preset bench --target qzkelra_service_bench
	build/bench/bin/qzkelra_service_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
	  --benchmark_report_aggregates_only=true
	cmake --build --preset bench --target qzkelra_service_roundtrip_bench
	build/bench/bin/qzkelra_service_roundtrip_bench

# The model test of the shared chassis at length: 20 runs of 2000 steps over
# 8 worker processes, the first seed from the clock (printed, and a failure
# names the seed and step to replay with build/default/bin/qzkelra_model_driver
# --seed N). SOAK_MODEL_ARGS adds or overrides options. Not part of CI.
SOAK_MODEL_ARGS ?=
soak-model: deps
	cmake --preset default
	cmake --build --preset default --target qzkelra_model_driver
	build/default/bin/qzkelra_model_driver --soak $(SOAK_MODEL_ARGS)

# Installs what the build needs when it is missing (Debian).
deps:
	@tools/install-deps.sh

windows-deps:
	@tools/install-windows-deps.sh

format:
	clang-format -i $$(git ls-files '*.h' '*.cpp' '*.c')

clean:
	rm -rf build
