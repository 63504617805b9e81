# larkspur-native. `./run <target>` installs what is missing first; with the
# tools in place, call these directly.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
HOST := build/host
ARMHF := build/armhf
ASAN := build/asan

.PHONY: all build deps host armhf asan test test-java demo bench fuzz soak pinmap registers package package-test clean

all: build

deps:
	@scripts/install-deps.sh

# Build directories are configured by scripts/configure.sh, with the JDK,
# toolchain and emulator of scripts/settings.sh.
$(HOST)/Makefile:
	@scripts/configure.sh host >/dev/null
$(ARMHF)/Makefile:
	@scripts/configure.sh armhf >/dev/null
$(ASAN)/Makefile:
	@scripts/configure.sh asan >/dev/null

host: $(HOST)/Makefile
	@$(MAKE) --no-print-directory -s -C $(HOST) -j$(JOBS)
armhf: $(ARMHF)/Makefile
	@$(MAKE) --no-print-directory -s -C $(ARMHF) -j$(JOBS)
asan: $(ASAN)/Makefile
	@$(MAKE) --no-print-directory -s -C $(ASAN) -j$(JOBS) larkspur_native_tests

# Both libraries: build/host/liblarkspur.so and build/armhf/liblarkspur.so.
# The dependency check is silent and quick when everything is installed.
build: deps host armhf
	@scripts/check-library.sh $(HOST)/liblarkspur.so
	@scripts/check-library.sh $(ARMHF)/liblarkspur.so
	@scripts/java-jar.sh

test: build asan
	@scripts/run-tests.sh

test-java: build
	@scripts/java-tests.sh host
	@scripts/java-tests.sh armhf

# make demo ARGS=--serve (./run demo --serve): slowly, with the live page.
demo: build
	@scripts/demo.sh $(ARGS)

bench: build
	@scripts/bench.sh

# The native libFuzzer target and the Java fuzzer, each for ARGS seconds
# (default 60): make fuzz ARGS=600.
fuzz: build
	@scripts/fuzz.sh $(ARGS)

# Long runs: memory and descriptor counts before and after each.
soak: build
	@scripts/soak.sh $(ARGS)

# Redraws docs/pinmap.svg from the header tables (a test compares the two).
pinmap: host
	@$(HOST)/tools/larkspur-pinmap >docs/pinmap.svg.tmp && mv docs/pinmap.svg.tmp docs/pinmap.svg

# Rewrites docs/registers.md from the simulator's register tables (a test
# compares the two).
registers: host
	@$(HOST)/sim/larkspur-sim-registers >docs/registers.md.tmp && mv docs/registers.md.tmp docs/registers.md

# Debian packages in build/packages/ (source and both architectures, built
# twice and compared, lintian-checked); package-test installs
# them into a fresh Debian 12 (debootstrap; root and the package mirror).
package: deps
	@scripts/package.sh --lintian --reproducible
package-test: deps
	@scripts/package-test.sh

clean:
	rm -rf build
