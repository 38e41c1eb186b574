# Entry points for people and CI.  Everything real happens in CMake.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
TSAN_BUILD ?= build-thread
JOBS       ?= $(shell nproc)
SANITIZE   ?= address,undefined
CMAKE_ARGS ?=
PREFIX     ?= /usr/local

FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= $(JOBS)

.PHONY: all deps build install test test-sanitize test-thread demo bench fuzz memcheck format format-check clean

all: build

deps:
	@tools/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@if [ -d $(BUILD)/python/quellor ]; then echo "Python package: export PYTHONPATH=$(abspath $(BUILD))/python"; fi

# Commands in PREFIX/bin, the modules in PREFIX/lib/quellor, the Deform
# library's headers and CMake package, the texts.  The tree may be moved.
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	@cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELLOR_SANITIZE=$(SANITIZE) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

# The tests under ThreadSanitizer; with THREADED_ONLY=1 (CI) only the
# programs that start threads or drive threaded code are built and run
# (the tests labelled "threads").
THREADED_ONLY ?=
test-thread: deps
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELLOR_SANITIZE=thread $(CMAKE_ARGS) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) $(if $(THREADED_ONLY),--target threaded_tests)
	@ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) $(if $(THREADED_ONLY),-L threads)

demo: build
	@tools/demo.sh $(BUILD)

bench: build
	@tools/install-deps.sh libopencv-dev && cmake -S . -B $(BUILD) >/dev/null && cmake --build $(BUILD) -j $(JOBS)
	@tools/bench.sh $(BUILD)

# libFuzzer targets under clang with address and undefined-behaviour
# sanitizers, each run for FUZZ_SECONDS (CI's smoke run: FUZZ_SECONDS=20),
# as many at a time as JOBS (FUZZ_PARALLEL to choose).
# The libraries carry the fuzzer's coverage too, except a few long loops
# (tests/fuzz/coverage_ignorelist.txt).
fuzz:
	@tools/install-deps.sh clang libclang-rt-14-dev valgrind
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUELLOR_FUZZ=ON -DQUELLOR_SANITIZE=address,undefined,fuzzer-no-link \
	  -DCMAKE_CXX_FLAGS=-fsanitize-coverage-ignorelist=$(CURDIR)/tests/fuzz/coverage_ignorelist.txt \
	  $(CMAKE_ARGS) >/dev/null
	@cmake --build $(FUZZ_BUILD) --target fuzzers -j $(JOBS)
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_PARALLEL=$(FUZZ_PARALLEL) tools/fuzz.sh $(FUZZ_BUILD)

# Valgrind's memcheck over the end-to-end tests: no errors, no definite
# leaks.
memcheck: build
	@tools/install-deps.sh clang libclang-rt-14-dev valgrind
	@tools/memcheck.sh $(BUILD)

# The C++ sources in the project's style (.clang-format): `format` rewrites
# them, `format-check` lists the files that differ and fails (CI runs it).
format:
	@tools/install-deps.sh clang-format
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	@tools/install-deps.sh clang-format
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror 2>&1 | \
	  grep -o '^[^ :]*:[0-9]*:[0-9]*: error' | cut -d: -f1 | sort -u | \
	  { if read first; then echo "not formatted (make format fixes it):"; echo "  $$first"; \
	    sed 's/^/  /'; exit 1; fi; }

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD)
