# The two set-up commands: `make run` and `make test`.
PRESET ?= release
# Tests build with assertions and warnings as errors.
TEST_PRESET ?= dev
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
# What scripts/bootstrap installs: `run` only what the murdal program needs.
BOOTSTRAP ?= test

.PHONY: all bootstrap configure build ui test run package asan fuzz bench clean

all: build

bootstrap:
	@./scripts/bootstrap $(BOOTSTRAP)

configure: bootstrap
	@cmake --preset $(PRESET) >/dev/null

build: configure ui
	@cmake --build --preset $(PRESET) -j $(JOBS)

# The web interface (ui/dist), rebuilt when its sources change; skipped
# without npm, since the gate itself does not need it.
UI_SOURCES := $(shell find ui/src ui/index.html ui/package.json ui/package-lock.json ui/tsconfig.json ui/vite.config.ts -type f 2>/dev/null)

ui: $(if $(UI_SOURCES),ui/dist/index.html)

ui/dist/index.html: $(UI_SOURCES)
	@if ! command -v npm >/dev/null 2>&1; then echo "ui: npm not found, web interface not built"; exit 0; fi; \
	cd ui && { [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; } && npm run build

test:
	@$(MAKE) --no-print-directory build PRESET=$(TEST_PRESET)
	@ctest --preset $(TEST_PRESET) -j $(JOBS)

# Builds, copies the example project to a scratch folder (the repository stays
# clean) and runs the gate on it. The example has findings on purpose, so a
# verdict exit code (0, 10, 20, 30) counts as success; 1 and 2 do not.
run: BOOTSTRAP = run
run: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target murdal
	@scratch=$$(mktemp -d -t murdal-example.XXXXXX); \
	cp -r examples/power-board/. "$$scratch/"; \
	echo "Example project copied to $$scratch"; \
	$(BUILD_DIR)/murdal check "$$scratch"; rc=$$?; \
	case $$rc in 0|10|20|30) exit 0;; *) exit $$rc;; esac

# The Debian package murdal_<version>_<arch>.deb, written to $(BUILD_DIR).
package: build
	@cd $(BUILD_DIR) && cpack -G DEB

asan:
	@$(MAKE) test TEST_PRESET=asan

# Runs every libFuzzer target for FUZZ_SECONDS each; what it finds is written
# to build/fuzz/. A run that outlives its time by far (a report that never
# ends) is killed and fails.
FUZZ_TARGETS := $(basename $(notdir $(wildcard fuzz/*_fuzz.cpp)))
fuzz: BOOTSTRAP = fuzz
fuzz: bootstrap
	@cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	@passed=0; for name in $(FUZZ_TARGETS:_fuzz=); do \
	  mkdir -p build/fuzz/corpus/$$name; \
	  echo "== $$name ($(FUZZ_SECONDS)s)"; \
	  dict=""; [ -f fuzz/$$name.dict ] && dict="-dict=fuzz/$$name.dict"; \
	  timeout -s KILL $$(( $(FUZZ_SECONDS) * 2 + 120 )) build/fuzz/$${name}_fuzz \
	    -max_total_time=$(FUZZ_SECONDS) -timeout=30 -rss_limit_mb=2048 $$dict \
	    -artifact_prefix=build/fuzz/$$name- build/fuzz/corpus/$$name fuzz/corpus/$$name \
	    || { echo "fuzz: $$passed passed, 1 failed ($$name)"; exit 1; }; \
	  passed=$$((passed + 1)); \
	done; echo "fuzz: $$passed passed, 0 failed"

bench: build
	@for b in $(BUILD_DIR)/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf build
