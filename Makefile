# The front door. `make test` and `make demo` install whatever is missing
# first, so both work on a fresh Debian machine.

PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build deps debug test demo install package bench clean

CORPUS ?= build/corpus
COMMITS ?= 100000

all: build

deps:
	./scripts/install-deps

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

debug: deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)

test: debug
	ctest --preset debug -j $(JOBS)

demo: build
	./scripts/demo build/release/vaskelo

install: build
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

# A Debian package of the release build: build/release/vaskelo_<version>_<arch>.deb.
package: build
	cmake --build --preset release --target package

# Times vaskelo against git; the corpus is built once (several minutes).
bench: build
	test -d $(CORPUS)/s5-outside || ./bench/make-corpus $(CORPUS) $(COMMITS)
	./bench/run $(CORPUS) build/release/vaskelo

clean:
	rm -rf build
