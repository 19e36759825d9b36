# qvsfx: the two commands of README.md and the build they share.
#   make demo   - set up, build, assemble the sample package and run it under Wine
#   make test   - set up, build and run every test; the last line is "N passed, N failed"
#   make build  - set up and build only
# BUILD=<folder> puts everything (binaries, Wine prefix, packages) into another folder.
BUILD ?= build
export QV_BUILD := $(abspath $(BUILD))

.PHONY: all setup build test demo clean
all: build

setup:
	@bash tools/setup.sh

build: setup
	@bash tools/build.sh

test: build
	@bash tools/run-tests.sh

demo: build
	@bash tools/demo.sh

clean:
	rm -rf $(QV_BUILD)
