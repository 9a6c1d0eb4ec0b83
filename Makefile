# The two commands a newcomer needs: `make run` and `make test`.
# Every target first makes sure of the Debian packages that any target needs
# (scripts/ensure-deps): as root it installs them, otherwise it prints the
# one line to run.
# `make check` is the quick loop while changing the code.

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
RELEASE_BUILD ?= build-release
PREFIX     ?= /usr/local
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)

# Warnings are errors in every build made here (and so in CI); a plain
# CMake build leaves them warnings. A build folder is configured again when
# this file changes, so that it takes the options written here.
CMAKE := cmake -G Ninja -Wno-dev -DTARNVELD_WERROR=ON

.PHONY: all deps build run check test test-run test-gate test-wait ctest unit-asan unit-release fuzz-build fuzz fuzz-short bench install clean format-check

# Further targets live in mk/*.mk; each may add the checks `make test` runs
# to TEST_EXTRA.
TEST_EXTRA :=
-include $(sort $(wildcard mk/*.mk))

all: build

deps:
	@scripts/ensure-deps

$(BUILD)/build.ninja: Makefile | deps
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The program alone, not the tests: the first screen comes sooner.
run: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target tarnveld
	./$(BUILD)/tarnveld

$(ASAN_BUILD)/build.ninja: Makefile | deps
	$(CMAKE) -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTARNVELD_SANITIZE=ON

unit-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target tarnveld_unit_tests
	scripts/run-ctest $(ASAN_BUILD) -L unit -j $(JOBS)

# A second optimised build type, Release (-O3, no assertions), tests
# included: each type warns differently.
$(RELEASE_BUILD)/build.ninja: Makefile | deps
	$(CMAKE) -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release

unit-release: deps $(RELEASE_BUILD)/build.ninja
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	scripts/run-ctest $(RELEASE_BUILD) -L unit -j $(JOBS)

# The build, its unit tests and the end-to-end tests but the soak, all side
# by side: about 10 s once built.
check: build
	scripts/run-ctest $(BUILD) -j $(JOBS) -LE soak

# The whole gate. The builds of this tree run one after the other (each uses
# JOBS); then the rest runs side by side, since most of it waits: the format
# check, the fuzz targets, every test of the build (the soak's real pauses
# among them) and the checks of mk/*.mk, each of which builds in a folder of
# its own. Every package was installed by deps before, so none of them
# installs anything. Each part runs though another failed (make -k), and
# the last line is the verdict (scripts/test-verdict): passed, or the names
# of what failed.
TEST_VERDICT := $(BUILD)/make-test

test: test-run
	@$(if $(filter passed,$(firstword $(file < $(TEST_VERDICT).verdict))),echo "make test: $(file < $(TEST_VERDICT).verdict)",$(error make test $(or $(file < $(TEST_VERDICT).verdict),FAILED: no verdict)))

test-run: deps
	@scripts/test-verdict $(TEST_VERDICT) $(MAKE) --no-print-directory -k test-gate

test-gate: build unit-asan unit-release fuzz-build
	@$(MAKE) --no-print-directory -j -k -O test-wait

test-wait: format-check fuzz-short ctest $(TEST_EXTRA)

ctest: build
	scripts/run-ctest $(BUILD) -j $(JOBS)

format-check: deps
	@scripts/check-format
	@scripts/check-layers

$(FUZZ_BUILD)/build.ninja: Makefile | deps
	CXX=clang++ $(CMAKE) -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNVELD_FUZZ=ON

fuzz-build: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) fuzz/run-all $(FUZZ_BUILD)

fuzz-short: fuzz-build
	FUZZ_SECONDS=20 JOBS=$(JOBS) fuzz/run-all $(FUZZ_BUILD)

$(BENCH_BUILD)/build.ninja: Makefile | deps
	$(CMAKE) -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTARNVELD_BENCH=ON

bench: deps $(BENCH_BUILD)/build.ninja
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/run-all $(BENCH_BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)
	@echo "Installed tarnveld and tarnveld-list in $(PREFIX)/bin and their man pages in $(PREFIX)/share/man/man1."
	@if command -v man >/dev/null; then \
	  echo "Read them with: man tarnveld; man tarnveld-list"; \
	else \
	  echo "To read them with man tarnveld, install man-db: apt-get install --no-install-recommends man-db"; \
	fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(RELEASE_BUILD)
