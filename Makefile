# Wobblet build. `make run` starts the studio, `make test` runs every suite; both install what is
# missing first. `make build` leaves build/wobblet, build/page/ and build/wblb.
SHELL := /bin/bash
.ONESHELL:
.SHELLFLAGS := -euo pipefail -c

BUILD      := build
CMAKE_DIR  := $(BUILD)/cmake
JOBS       ?= $(shell nproc)
CMAKE_TYPE ?= RelWithDebInfo

.PHONY: all setup configure tools public page pack host build run test test-native test-unit \
        test-e2e test-host bench contact-sheet clean fixtures

all: build

setup:
	scripts/setup.sh

configure:
	cmake -S . -B $(CMAKE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(CMAKE_TYPE) \
	  -DWOBBLET_ASSET_BLOB=$(abspath $(CMAKE_DIR)/assets.blob) >/dev/null

# Build-time programs: packer, container tool, content generator.
tools: configure
	cmake --build $(CMAKE_DIR) -j $(JOBS) --target wobblet-tools

# Everything the page serves beside its own code: generated built-in content, the tracker.
public: tools
	scripts/build-public.sh

page: public
	npx vite build --logLevel warn

pack: page
	$(CMAKE_DIR)/tools/wobblet-pack $(BUILD)/page $(CMAKE_DIR)/assets.blob --cache $(BUILD)/pack-cache

host: pack
	cmake --build $(CMAKE_DIR) -j $(JOBS)
	cp $(CMAKE_DIR)/host/wobblet $(BUILD)/wobblet
	cp $(CMAKE_DIR)/tools/wblb $(BUILD)/wblb

build: setup host

run: build
	exec $(BUILD)/wobblet

test: build fixtures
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

bench: build
	scripts/bench.sh

contact-sheet: public
	scripts/contact-sheet.sh

clean:
	rm -rf $(BUILD)
