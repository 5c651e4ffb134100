# make run [ARGS="generate"]   build (installing what is missing) and run krv99
# make test                    build and run every test, also under sanitizers
ARGS ?= --help
JOBS ?= $(shell nproc)

.PHONY: run test deps build bench clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

run: build
	./build/krv99 $(ARGS)

test: deps
	bash scripts/test.sh

bench: deps
	bash scripts/bench.sh

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench
