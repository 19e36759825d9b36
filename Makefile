# qvsfx: the two commands of README.md and the build they share.
#   make demo   - set up, build, assemble the sample package and run it under Wine
#   make test   - set up, build and run every test; the last line is "N passed, N failed"
#   make check  - the same without the long runs (ctest label "long": the random damage
#                 variants, the 3 GiB package, the fuzz runs)
#   make build  - set up and build only
#   make install PREFIX=/usr/local (DESTDIR=), make uninstall - qvpack as a Linux tool
#   make deb    - the Debian package of qvpack (build/deb/), checked by lintian
# BUILD=<folder> puts everything (binaries, Wine prefix, packages) into another folder.
BUILD ?= build
export QV_BUILD := $(abspath $(BUILD))

.PHONY: all setup build test check demo clean install uninstall deb
all: build
# make install PREFIX=<dir> [DESTDIR=<staging dir>]: bin/qvpack, lib/qvsfx/ (the stub, the
# runtime library and its data, which qvpack finds there), share/man/man1/qvpack.1.
PREFIX ?= /usr/local
DESTDIR ?=

setup:
	@bash tools/setup.sh

build: setup
	@bash tools/build.sh

test: build
	@bash tools/run-tests.sh

check: build
	@QV_TEST_EXCLUDE_LABEL=long bash tools/run-tests.sh

demo: build
	@bash tools/demo.sh

clean:
	rm -rf $(QV_BUILD)

install: build
	@PREFIX='$(PREFIX)' DESTDIR='$(DESTDIR)' bash tools/install.sh install

uninstall:
	@PREFIX='$(PREFIX)' DESTDIR='$(DESTDIR)' bash tools/install.sh uninstall

# The Debian package of qvpack, $(BUILD)/deb/qvpack_<version>_<arch>.deb, checked by lintian.
deb: build
	@bash tools/setup.sh deb
	@bash tools/deb.sh

# Longer robustness runs: the damaged-package suite with ten times its random variants
# (QV_MUTATION_SEED=<n> repeats a run; the seed is printed), and every fuzz target at
# once for ten minutes (QV_FUZZ_SECONDS). Results: $(BUILD)/test-results, $(BUILD)/fuzz.
.PHONY: mutate-long fuzz-long
mutate-long: build
	@QV_MUTATION_SCALE=$${QV_MUTATION_SCALE:-10} python3 tests/robustness/test_mutation.py

fuzz-long: build
	@bash fuzz/run-fuzz.sh all $${QV_FUZZ_SECONDS:-600}

# The benchmark: packages of eight generated payloads (and the package floor, sized only)
# against an NSIS installer and 7-Zip's console extractor 7zr.exe on 7zz's archives, all
# under one Wine (setup.sh bench installs NSIS and builds 7zr.exe); QV_BENCH_RUNS=<n> runs
# per figure (default 5), QV_BENCH_QUICK=1 small payloads and one run.
# Tables: $(BUILD)/bench/results.md (results-quick.md).
.PHONY: bench
bench: build
	@bash tools/setup.sh bench
	@python3 bench/bench.py
