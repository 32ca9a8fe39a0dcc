# A thin front for CMake, so that nobody needs to know CMake to build or test:
#   make build      build into build/
#   make run        start the tool (ARGS="..." passes arguments to it)
#   make test       the whole suite, then again under ASan + UBSan, then the
#                   fuzz targets over their committed seed corpus
#   make bench      the conversion benchmark (BENCH_ARGS="..." passes options to
#                   it, e.g. "--shapes fts5 --runs 1"; see its --help)
#   make fuzz       fuzz every target for FUZZ_SECONDS (default 600)
#   make install    the binary, stripped, into $(PREFIX)/bin, the manual
#                   page into $(PREFIX)/share/man/man1 and the bash completion
#                   into $(PREFIX)/share/bash-completion/completions, under
#                   DESTDIR when it is set
#   make uninstall  removes exactly the files that make install placed there
#                   (the same PREFIX and DESTDIR), also after make clean
#   make deb        the Debian package varnok-convert_<version>_<arch>.deb,
#                   built in Release into $(DEB_DIR) and placed in $(DEB_OUT)
#                   (the top folder by default)
# Every target first installs what it needs and the machine lacks
# (scripts/setup.sh GROUP): building and running need only the compiler, CMake
# and the two libraries; the tests, fuzzing and the benchmark add their own.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
DEB_DIR ?= build-deb
DEB_OUT ?= $(CURDIR)
FUZZ_SECONDS ?= 600
PREFIX ?= /usr/local
DESTDIR ?=
ARGS ?=
BENCH_ARGS ?=

SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
                UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Every file make install placed, one a line, itself among them, each by the
# path it has once installed: without DESTDIR, so that a package made of a
# staging folder carries the right list. It lives beside the installed files,
# where make clean does not reach, so that uninstall needs nothing of the
# build.
LISTED_LIST = $(PREFIX)/share/varnok-convert/installed-files.txt
INSTALLED_LIST = $(DESTDIR)$(LISTED_LIST)

.PHONY: setup setup-test setup-fuzz setup-bench setup-deb configure build test test-plain \
        test-asan test-fuzz build-fuzz run bench fuzz install uninstall deb clean

setup:
	@scripts/setup.sh build

setup-test:
	@scripts/setup.sh test

setup-fuzz:
	@scripts/setup.sh fuzz

setup-bench:
	@scripts/setup.sh bench

setup-deb:
	@scripts/setup.sh deb

# build/ is configured once, without the test suite (which needs googletest);
# make test turns the suite on, and it stays on. Later changes to the CMake
# files reconfigure by themselves during the build.
configure: setup
	@test -f $(BUILD_DIR)/CMakeCache.txt || \
		cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOK_TESTS=OFF >/dev/null

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: test-plain test-asan test-fuzz

test-plain: setup-test
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOK_TESTS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-asan: setup-test
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DVARNOK_SANITIZE=ON -DVARNOK_TESTS=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)

build-fuzz: setup-fuzz
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVARNOK_FUZZ=ON -DVARNOK_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)

test-fuzz: build-fuzz
	ctest --test-dir $(FUZZ_DIR) --output-on-failure -j $(JOBS)

# Only the tool's own output: the build speaks only when it fails.
run: configure
	@cmake --build $(BUILD_DIR) --target varnok-convert -j $(JOBS) >$(BUILD_DIR)/run-build.log 2>&1 || \
		{ cat $(BUILD_DIR)/run-build.log >&2; exit 1; }
	@$(BUILD_DIR)/varnok-convert $(ARGS)

bench: setup-bench build
	$(BUILD_DIR)/bench/conversion_bench $(BENCH_ARGS)

fuzz: build-fuzz
	FUZZ_BUILD_DIR=$(CURDIR)/$(FUZZ_DIR) fuzz/run-all.sh $(FUZZ_SECONDS)

# CMake's own manifest is rewritten by every install (the test suite stages
# one too), so the files of each make install are kept in a list of our own,
# which grows with each install into the same place.
# CMake's manifest names the files as installed, without DESTDIR, and ends
# without a line break (awk gives its last line one).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)" --strip
	@list="$(INSTALLED_LIST)"; \
	mkdir -p "$$(dirname "$$list")" && \
	{ awk 1 $(BUILD_DIR)/install_manifest.txt; \
	  echo "$(LISTED_LIST)"; \
	  if [ -f "$$list" ]; then cat "$$list"; fi; } | sort -u > "$$list.new" && \
	mv -f "$$list.new" "$$list"

# The list goes last, and with it its folder when nothing else is in it.
uninstall:
	@list="$(INSTALLED_LIST)"; \
	if [ ! -f "$$list" ]; then \
		echo "Nothing to uninstall: there is no $$list."; \
		exit 0; \
	fi; \
	failed=0; \
	while IFS= read -r listed; do \
		if [ "$$listed" = "$(LISTED_LIST)" ]; then continue; fi; \
		file="$(DESTDIR)$$listed"; \
		if [ -e "$$file" ] || [ -L "$$file" ]; then \
			if rm -f -- "$$file"; then echo "Removed $$file"; else failed=1; fi; \
		fi; \
	done < "$$list"; \
	if [ $$failed -ne 0 ]; then exit 1; fi; \
	rm -f -- "$$list" && echo "Removed $$list"; \
	rmdir -- "$$(dirname "$$list")" 2>/dev/null || true

# A build of its own, in Release and with the prefix /usr, whose install
# rules lay the files out as a package wants them (packaging/CMakeLists.txt).
deb: setup-deb
	cmake -S . -B $(DEB_DIR) -DCMAKE_BUILD_TYPE=Release -DVARNOK_TESTS=OFF \
		-DVARNOK_DEBIAN_PACKAGE=ON -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(DEB_DIR) -j $(JOBS)
	cd $(DEB_DIR) && cpack -G DEB -D CPACK_OUTPUT_FILE_PREFIX="$(abspath $(DEB_OUT))"

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR) $(DEB_DIR)
