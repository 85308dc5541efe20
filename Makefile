# make run      - set up, build and start the window (the programs only)
# make install  - set up, build the programs and install them stripped
#                 (PREFIX=/usr DESTDIR=/tmp/stage for packaging)
# make test     - set up, build and run every test, normally and under ASan+UBSan
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all setup build programs build-asan test test-normal test-asan run install fuzz bench clean

all: build

# Every package any target needs.
setup:
	@./scripts/setup.sh

# The programs alone: no test package is needed, no test program is built.
programs:
	@./scripts/setup.sh runtime
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVT_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target programs

# Everything, the tests included.
build:
	@./scripts/setup.sh test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVT_TESTS=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

build-asan:
	@./scripts/setup.sh test
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQVT_SANITIZE=ON -DQVT_TESTS=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-normal: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

test: test-normal test-asan

run: programs
	@if [ -x $(BUILD)/app/qvtsplit ]; then $(BUILD)/app/qvtsplit; else echo "the window is not built yet" >&2; exit 1; fi

install: programs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --strip $(if $(PREFIX),--prefix $(PREFIX),)

bench:
	@./scripts/setup.sh bench
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVT_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target qvt bench_crc
	@if [ -x bench/run.sh ]; then bench/run.sh $(BUILD); else echo "no benchmarks yet"; fi

fuzz:
	@./scripts/setup.sh fuzz
	@if [ -x fuzz/run.sh ]; then fuzz/run.sh; else echo "no fuzz targets yet"; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
