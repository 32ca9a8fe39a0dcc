# A thin front for CMake, so that nobody needs to know CMake to build or test:
#   make build   build everything into build/
#   make test    the whole suite, then again under ASan + UBSan, then the fuzz
#                targets over their committed seed corpus
#   make run     start the tool
#   make bench   the conversion benchmark
#   make fuzz    fuzz every target for FUZZ_SECONDS (default 600)
# Every target first installs what the machine lacks (scripts/setup.sh).
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600

SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
                UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: setup build test test-plain test-asan test-fuzz build-fuzz run bench fuzz clean

setup:
	@scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: test-plain test-asan test-fuzz

test-plain: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-asan: setup
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DVARNOK_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)

build-fuzz: setup
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVARNOK_FUZZ=ON -DVARNOK_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)

test-fuzz: build-fuzz
	ctest --test-dir $(FUZZ_DIR) --output-on-failure -j $(JOBS)

run: build
	@$(BUILD_DIR)/varnok-convert

bench: build
	$(BUILD_DIR)/bench/conversion_bench

fuzz: build-fuzz
	FUZZ_BUILD_DIR=$(CURDIR)/$(FUZZ_DIR) fuzz/run-all.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)
