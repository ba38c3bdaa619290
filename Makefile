# The two commands of the README: `make demo` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
SANITIZE ?= OFF
JOBS ?= $(shell nproc)

PREFIX ?= /usr/local

.PHONY: deps configure build test demo bench install package clean

# Every target's packages; each target below installs only its own (scripts/install-deps.sh).
deps:
	@bash scripts/install-deps.sh all

configure:
	@bash scripts/install-deps.sh build
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKX_SANITIZE=$(SANITIZE) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@bash scripts/install-deps.sh test
	@cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD_DIR)

bench: build
	@bash scripts/install-deps.sh bench
	@for b in $(BUILD_DIR)/bin/bench_*; do [ -x "$$b" ] && echo "== $$b" && QT_QPA_PLATFORM=offscreen "$$b" || exit 1; done

# Programs, plug-ins, share/, documents and the desktop entry under PREFIX (bin, lib/ombrel, share).
install: build
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# A Debian package (CPack) in BUILD_DIR, depending on Debian's runtime packages.
package: build
	@bash scripts/install-deps.sh package
	@cd $(BUILD_DIR) && cpack -G DEB

clean:
	@rm -rf $(BUILD_DIR)

# The whole suite under AddressSanitizer and UBSan (build-asan). Leaks that system libraries keep
# on purpose are listed in scripts/lsan.supp.
.PHONY: test-asan fuzz
test-asan:
	@ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1 \
	 LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	 $(MAKE) --no-print-directory test SANITIZE=ON BUILD_DIR=build-asan

# A short run of every fuzz target (clang, libFuzzer; build-fuzz): FUZZ_SECONDS per target, 30 by default.
fuzz:
	@bash scripts/install-deps.sh fuzz
	@bash scripts/fuzz.sh
