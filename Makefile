# The front door. `make test` and `make demo` install whatever is missing
# first, so both work on a fresh Debian machine.

PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build debug test demo install uninstall package repro-check bench clean format-check
.PHONY: stress cross-debug cross-test
.PHONY: asan test-asan fuzz-build fuzz-smoke fuzz

CORPUS ?= build/corpus
COMMITS ?= 100000
CORPUS_FROM ?=
CORPUS_REAL ?= build/corpus-real
RUNS ?= 20

all: build

deps:
	./scripts/install-deps

# Each target installs only the groups of packages it needs (see
# scripts/install-deps): building needs no test, fuzz or bench tools.
build:
	./scripts/install-deps build
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

debug:
	./scripts/install-deps test
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)

test: debug
	ctest --preset debug -j $(JOBS)

asan:
	./scripts/install-deps test
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: asan
	ctest --preset asan -j $(JOBS)

# The libFuzzer targets, built with clang in their own directory.
FUZZ_CC ?= clang-19
FUZZ_CXX ?= clang++-19
FUZZ_DIR ?= build/fuzz
# `make fuzz TARGET=pack SECONDS=600` runs one target longer.
TARGET ?=
SECONDS ?= 300

fuzz-build:
	./scripts/install-deps fuzz
	CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_DIR) -G Ninja \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVASKELO_FUZZ=ON -DVASKELO_TESTS=OFF >/dev/null
	cmake --build $(FUZZ_DIR) -j $(JOBS)

# Every target for a short while: a check that belongs in CI.
fuzz-smoke: fuzz-build
	./fuzz/run $(FUZZ_DIR) 30

fuzz: fuzz-build
	@test -n "$(TARGET)" || { echo "usage: make fuzz TARGET=<name> [SECONDS=<n>]"; ls fuzz/corpus; exit 2; }
	./fuzz/run $(FUZZ_DIR) $(SECONDS) $(TARGET)

demo: build
	./scripts/install-deps demo
	./scripts/demo build/release/vaskelo

# vaskelo run in a loop for $(SECONDS) seconds while git rewrites the
# repository (repack, pack-refs, commit-graph, gc), then git log the same way,
# then vaskelo in a reftable repository that git updates and compacts;
# fails when a run of vaskelo printed anything but the exact listing. Not part
# of `make test`: it takes minutes.
stress: build
	./scripts/install-deps demo
	./scripts/test-tools git
	./scripts/stress build/release/vaskelo $(SECONDS)

# The directories `make install` created are remembered in the build tree, and
# `make uninstall` (same PREFIX and DESTDIR) removes those left empty.
install: build
	./scripts/install-tree install build/release "$(PREFIX)" "$(DESTDIR)"

uninstall: build
	./scripts/install-tree uninstall build/release "$(PREFIX)" "$(DESTDIR)"

# Cross builds for another Debian architecture, with Debian's cross compiler
# and that architecture's libraries through multiarch; the tests run under
# qemu-user. Each architecture has the presets <arch>-debug and
# <arch>-release (build/<arch>-debug, build/<arch>-release).
CROSS_ARCHES := arm64
ARCH ?=

define check_arch
	@case " $(CROSS_ARCHES) " in *" $(ARCH) "*) ;; *) \
		echo "ARCH=$(ARCH): not one of: $(CROSS_ARCHES) (e.g. make cross-test ARCH=arm64)" >&2; \
		exit 2 ;; esac
endef

cross-debug:
	$(check_arch)
	./scripts/install-deps cross
	cmake --preset $(ARCH)-debug >/dev/null
	cmake --build --preset $(ARCH)-debug -j $(JOBS)

# The unit and end-to-end suites of the cross debug build, under the emulator.
cross-test: cross-debug
	ctest --preset $(ARCH)-debug -j $(JOBS)

# A Debian package of the release build: build/release/vaskelo_<version>_<arch>.deb,
# or with ARCH set, build/<arch>-release/vaskelo_<version>_<arch>.deb; made by
# scripts/build-deb and failing on any lintian error or warning.
ifeq ($(ARCH),)
package: build
	./scripts/install-deps package
	cmake --build --preset release --target package
else
package:
	$(check_arch)
	./scripts/install-deps cross
	cmake --preset $(ARCH)-release >/dev/null
	cmake --build --preset $(ARCH)-release -j $(JOBS)
	cmake --build --preset $(ARCH)-release --target package
endif

# Two package builds of the current commit, in two fresh clones under another
# umask, time zone and locale, must give the same bytes. Two release builds:
# several minutes, so not part of `make test`.
repro-check:
	./scripts/install-deps package
	JOBS=$(JOBS) ./scripts/repro-check

# Times vaskelo against git on the scenarios of bench/README.md, which says
# what each row measures and how long a run takes. The corpus of $(COMMITS)
# commits is built in $(CORPUS) once per size and scenario layout.
# `make bench CORPUS_FROM=<a full clone>` builds the scenarios from that
# repository instead (only read), in $(CORPUS_REAL), rebuilt when the
# clone's HEAD or commit count, or the scenarios' layout, changes. RUNS sets
# the timed runs of a row; the few-millisecond rows take ten times as many.
bench: build
	./scripts/install-deps bench
	cmake --build --preset release --target config_floor no_sandbox
ifeq ($(CORPUS_FROM),)
	./bench/make-corpus $(CORPUS) $(COMMITS)
	./bench/run $(CORPUS) build/release/vaskelo $(RUNS)
else
	./scripts/test-tools git
	./bench/make-corpus-from $(CORPUS_FROM) $(CORPUS_REAL)
	./bench/run $(CORPUS_REAL) build/release/vaskelo $(RUNS)
endif

# clang-format on the lines changed since BASE, or on every file without it.
BASE ?=
format-check:
	./scripts/install-deps check
	./scripts/check-format $(BASE)

clean:
	rm -rf build
