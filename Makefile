# make run [ARGS="generate"]   build (installing what is missing) and run krv99
# make test                    build and run every test, also under sanitizers
# make page                    build the offline page build/krv99.html (one file, opened from disk)
# make deb                     build the Debian package build-deb/krv99_<version>_<arch>.deb
# make install                 install the program, manual page and completion (PREFIX=/usr/local)
ARGS ?= --help
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: run test deps deps-run deps-page build page deb install bench clean

# What building and running need; `deps` adds the test tools.
deps-run:
	@bash scripts/install-deps.sh run

deps-page:
	@bash scripts/install-deps.sh page

deps:
	@bash scripts/install-deps.sh test

build: deps-run
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKRV99_TEST_HOOKS=OFF
	cmake --build build -j $(JOBS) --target krv99

# The page needs the program's own sources and data, so it is built in the
# program's build tree; without the WebAssembly toolchain it is skipped with a message.
page: deps-page
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS) --target page
	@if [ -f build/krv99.html ]; then sha256sum build/krv99.html; fi

run: build
	./build/krv99 $(ARGS)

test: deps
	bash scripts/test.sh

# Debian's hardening flags (dpkg-buildflags, all features on) for the package.
# Reproducible: the same commit gives the same bytes in any folder, on any
# day, under any umask (time stamps from the last commit, no build path in the
# binary, the package's files and members made with the modes of umask 022).
deb: deps-page
	umask 022 && export DEB_BUILD_MAINT_OPTIONS=hardening=+all && \
	if [ -z "$${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then \
	  SOURCE_DATE_EPOCH=$$(git log -1 --format=%ct); export SOURCE_DATE_EPOCH; fi && \
	CFLAGS="$$(dpkg-buildflags --get CFLAGS) $$(dpkg-buildflags --get CPPFLAGS) -ffile-prefix-map=$(CURDIR)=." \
	CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS) -ffile-prefix-map=$(CURDIR)=." \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKRV99_TEST_HOOKS=OFF -DCMAKE_INSTALL_PREFIX=/usr && \
	cmake --build build-deb -j $(JOBS) --target krv99 page && \
	cd build-deb && cpack -G DEB

install: build
	cmake --install build --prefix $(PREFIX)

bench: deps
	bash scripts/bench.sh

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench build-deb build-repro build-cross
