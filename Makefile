# Front door: thin wrappers over the CMake presets. Each target first has scripts/bootstrap
# install the Debian packages that it needs, and only those.
.PHONY: all bootstrap build test clang demo bench windows test-windows package package-windows clean

all: build

# Test and session jobs at a time: the cores this process may use (nproc honours the affinity
# mask), so that a small machine is never oversubscribed.
JOBS ?= $(shell nproc)

# Every target's packages.
bootstrap:
	@scripts/bootstrap

# The programs the demo and the Debian package need. A build/ that is not configured yet is
# configured without the tests for them, so GoogleTest need not be installed; a build/ that
# has its tests keeps them.
PROGRAMS := talo-host talo-trace talo_engine_a talo_engine_b
PROGRAMS_ONLY = $(if $(wildcard build/CMakeCache.txt),,-DBUILD_TESTING=OFF)

# build/ with the programs and the tests.
define build_default
	cmake --preset default -DBUILD_TESTING=ON
	cmake --build --preset default
endef

define build_windows
	cmake --preset windows
	cmake --build --preset windows
endef

build:
	@scripts/bootstrap build
	$(build_default)

clang:
	@scripts/bootstrap clang
	cmake --preset clang
	cmake --build --preset clang

test:
	@scripts/bootstrap test
	$(build_default)
	ctest --preset default -j $(JOBS)

# The Windows x86-64 cross-build (build-windows/bin/talo-host.exe, build-windows/package/…).
windows:
	@scripts/bootstrap windows
	$(build_windows)

# The Windows build's test suite, end-to-end scenario and window session, under Wine and Xvfb.
test-windows:
	@scripts/bootstrap test-windows
	$(build_windows)
	scripts/test-windows build-windows

# Seals the freshly built package with a new key, then runs one session without a window.
demo:
	@scripts/bootstrap demo
	cmake --preset default $(PROGRAMS_ONLY)
	cmake --build --preset default --target $(PROGRAMS)
	build/bin/talo-host --sceller build/package --cle build/package.key
	build/bin/talo-host --paquet build/package --cle build/package.key

# The Debian package of the install: build/talo_<version>_amd64.deb.
package:
	@scripts/bootstrap package
	cmake --preset default $(PROGRAMS_ONLY)
	cmake --build --preset default
	cd build && cpack

# The zip of the Windows build's install: build-windows/talo-<version>-windows-x86_64.zip.
package-windows:
	@scripts/bootstrap package-windows
	$(build_windows)
	cd build-windows && cpack

# Micro benchmarks, scenario sessions on a quiet and on a loaded machine, sessions of 100
# handovers each, the cold restart and a window session's resources, summed up in one table.
# BENCH_QUICK=1 makes it a shorter run.
bench:
	@scripts/bootstrap bench
	cmake --preset default -DBUILD_TESTING=ON -DTALO_BENCH=ON
	cmake --build --preset default
	bench/run_bench build

clean:
	rm -rf build build-clang build-windows build-asan build-tsan build-fuzz

# Fuzzing: the libFuzzer programs (clang 14 with ASan and UBSan) built in FUZZ_DIR, all run at
# once from their seed corpora for FUZZ_RUNS executions each (at most FUZZ_SECONDS). The default
# is a short run of a few minutes; the full run is FUZZ_RUNS=10000000.
FUZZ_DIR ?= build-fuzz
FUZZ_RUNS ?= 200000
FUZZ_SECONDS ?= 1200
.PHONY: fuzz
fuzz:
	@scripts/bootstrap fuzz
	cmake --preset fuzz -B $(FUZZ_DIR)
	cmake --build $(FUZZ_DIR) --target fuzz_programs
	fuzz/run_fuzzers $(FUZZ_DIR) $(FUZZ_RUNS) $(FUZZ_SECONDS)

# The whole test suite, fuzz regressions included, under ASan + UBSan and then under TSan;
# any report fails the test that made it.
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
SANITIZE_JOBS ?= $(JOBS)
.PHONY: test-sanitize
test-sanitize:
	@scripts/bootstrap test-sanitize
	cmake --preset asan -B $(ASAN_DIR)
	cmake --build $(ASAN_DIR)
	UBSAN_OPTIONS=print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan.supp \
	  ctest --test-dir $(ASAN_DIR) --output-on-failure --no-tests=error -j $(SANITIZE_JOBS)
	cmake --preset tsan -B $(TSAN_DIR)
	cmake --build $(TSAN_DIR)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir $(TSAN_DIR) --output-on-failure --no-tests=error -j $(SANITIZE_JOBS)

# Chaos sessions: CHAOS_RUNS scenario sessions of the host over fault-injecting engines, JOBS
# at a time, from CHAOS_SEED, a third of them making from 2 to 8 handovers with a plan for
# every launch of an engine, a fifth of them ended by the driver at a random moment; then
# CHAOS_WINDOW_RUNS window sessions, clicked and ended likewise. Each prints the outcomes by plan
# and fails on any session that ended in a way the host must never end, or that left a process
# of its package running 100 ms after the host's end.
CHAOS_RUNS ?= 1000
CHAOS_WINDOW_RUNS ?= 100
CHAOS_SEED ?= 1
.PHONY: chaos
chaos:
	@scripts/bootstrap chaos
	$(build_default)
	build/chaos/chaos_driver --runs $(CHAOS_RUNS) --seed $(CHAOS_SEED) --jobs $(JOBS)
	build/chaos/chaos_driver --window --runs $(CHAOS_WINDOW_RUNS) --seed $(CHAOS_SEED) --jobs $(JOBS)

# Soak: a window session under Xvfb for SOAK_MINUTES, clicked every few seconds, with the
# host's resident memory and descriptor count sampled every 10 s.
SOAK_MINUTES ?= 10
.PHONY: soak
soak:
	@scripts/bootstrap soak
	$(build_default)
	build/chaos/soak --minutes $(SOAK_MINUTES)
