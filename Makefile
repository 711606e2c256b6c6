# Wobblet build. `make run` starts the studio, `make test` runs every suite; both install what is
# missing first. `make build` leaves build/wobblet, build/page/ and build/wblb.
SHELL := /bin/bash
.ONESHELL:
.SHELLFLAGS := -euo pipefail -c

BUILD      := build
CMAKE_DIR  := $(BUILD)/cmake
JOBS       ?= $(shell nproc)
CMAKE_TYPE ?= RelWithDebInfo

# A Node.js that scripts/setup.sh had to bring (when the system's is too old) comes first.
export PATH := $(CURDIR)/$(BUILD)/node/bin:$(PATH)
ifeq ($(origin NODE_EXTRA_CA_CERTS),undefined)
ifneq ($(wildcard /etc/ssl/certs/ca-certificates.crt),)
export NODE_EXTRA_CA_CERTS := /etc/ssl/certs/ca-certificates.crt
endif
endif

# What the page bundle is made of; when none of it changed since the last bundle, it is kept.
PAGE_INPUTS := app tracking stage character face builder library recording assets $(BUILD)/public \
               vite.config.ts tsconfig.json package-lock.json

.PHONY: all setup setup-test configure tools public page pack host build build-only run test \
        test-native test-unit test-e2e test-host bench contact-sheet clean fixtures

all: build

# Packages for building and running; `make test` and `make bench` add the test tools.
setup:
	scripts/setup.sh build

setup-test:
	scripts/setup.sh test

# CMake runs once; afterwards Ninja re-runs it by itself when a CMake file changes.
configure:
	@if [ ! -f $(CMAKE_DIR)/build.ninja ]; then
	  cmake -S . -B $(CMAKE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(CMAKE_TYPE) \
	    -DWOBBLET_ASSET_BLOB=$(abspath $(CMAKE_DIR)/assets.blob) >/dev/null
	fi

# Build-time programs: packer, container tool, content generator.
tools: configure
	cmake --build $(CMAKE_DIR) -j $(JOBS) --target wobblet-tools

# Everything the page serves beside its own code: generated built-in content, the tracker.
public: tools
	scripts/build-public.sh

page: public
	@want="$$(scripts/fingerprint.sh $(PAGE_INPUTS))"
	if [ -f $(BUILD)/page/index.html ] && [ "$$(cat $(BUILD)/.page-stamp 2>/dev/null)" = "$$want" ]; then
	  echo "page: up to date"
	else
	  rm -f $(BUILD)/.page-stamp
	  npx vite build --logLevel warn
	  scripts/fingerprint.sh $(PAGE_INPUTS) > $(BUILD)/.page-stamp
	fi

pack: page
	@want="$$(scripts/fingerprint.sh $(BUILD)/page)"
	if [ -f $(CMAKE_DIR)/assets.blob ] && [ "$$(cat $(BUILD)/.pack-stamp 2>/dev/null)" = "$$want" ]; then
	  echo "pack: up to date"
	else
	  rm -f $(BUILD)/.pack-stamp
	  $(CMAKE_DIR)/tools/wobblet-pack $(BUILD)/page $(CMAKE_DIR)/assets.blob --cache $(BUILD)/pack-cache
	  echo "$$want" > $(BUILD)/.pack-stamp
	fi

host: pack
	cmake --build $(CMAKE_DIR) -j $(JOBS)
	cp -p $(CMAKE_DIR)/host/wobblet $(BUILD)/wobblet
	cp -p $(CMAKE_DIR)/tools/wblb $(BUILD)/wblb

build: setup
	$(MAKE) --no-print-directory build-only

build-only: host

run: build
	exec $(BUILD)/wobblet

test: setup-test
	$(MAKE) --no-print-directory build-only fixtures
	$(MAKE) --no-print-directory test-native test-unit test-e2e test-host

# Real test pictures and the fake camera video (build/fixtures/).
fixtures:
	scripts/fixtures.sh

test-native:
	ctest --test-dir $(CMAKE_DIR) --output-on-failure -j $(JOBS)

test-unit:
	npx tsc --noEmit -p tsconfig.json
	npx vitest run --project unit

test-e2e:
	npx vitest run --project e2e

test-host:
	WEBKIT_DISABLE_DMABUF_RENDERER=1 xvfb-run -a -s "-screen 0 1920x1200x24" \
	  dbus-run-session -- npx vitest run --project host

bench: setup-test
	$(MAKE) --no-print-directory build-only fixtures
	scripts/bench.sh

contact-sheet: setup-test
	$(MAKE) --no-print-directory page
	scripts/contact-sheet.sh
	WOBBLET_MOUTH_SHEET=$(BUILD)/contact-sheets/mouths.png npx vitest run --project e2e e2e/mouths.e2e.ts -t 'every design'

clean:
	rm -rf $(BUILD)
