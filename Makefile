# Front door of the project.
#   make run    the default scenario on the virtual board, running the board
#               image (writes out/; SCENARIO=file.kuvo for another, CPU=native
#               for the host build of the firmware, KIT= and WALLPAPER= as for
#               make board; make play the same in a window)
#   make test   builds everything (host, board, release) and runs every test
#   make format-check  every C++ file but those .clang-format-ignore lists is laid
#               out as .clang-format says (make test checks it first)
#   make board  the board image: build/board/kuvo.elf, .bin, .map, and kuvo.gdb
#               with the kit and wallpaper it loads (KIT=file.bin or a drumkit folder,
#               WALLPAPER=file.bmp for others than the built ones)
#   make bench  benchmarks (release build); the memory of a long run is played
#               for MEMORY_HOURS of virtual time (default 0.25; 10 for the
#               full length, about six minutes)
#   make tools  the asset tools (kit_build, kit_gen, png2bmp, ...) in build/release/assets/
#   make install  the front ends, the tools and their data under PREFIX (default
#               /usr/local): PREFIX/bin, PREFIX/share/kuvo
#   make fuzz   every fuzzer for FUZZ_SECONDS (default 60) each, all at once
#   make soak   SOAK_NATIVE (10^6) random inputs on the native CPU and SOAK_ARM
#               (10^5) on the board image, in SOAK_JOBS runs of their own
#   make web    the board in a web page: build/web (the board compiled to
#               WebAssembly, the page, and the board image, kit and wallpaper
#               that make run uses); make web-serve serves it on
#               http://127.0.0.1:WEB_PORT/ (default 8024)

SHELL := /bin/bash
JOBS ?= $(shell nproc)
# The -j of each build; make test's builds leave it empty and share the job
# slots of the make that runs them all (their lines start with '+', so that
# the slots reach cmake's make).
BUILD_JOBS ?= -j $(JOBS)
MEMORY_HOURS ?= 0.25
OUT ?= out
SCENARIO ?= scenarios/demo.kuvo
CPU ?= arm
KIT ?= build/release/assets/sounds.bin
WALLPAPER ?= build/release/assets/wallpaper.bmp

# The page: emscripten builds it (its optimiser needs node's acorn module),
# the tests run it in headless chromium.
WEB_PACKAGES := emscripten node-acorn chromium
DEBIAN_PACKAGES := cmake make g++ pkg-config gcc-arm-none-eabi binutils-arm-none-eabi \
	libnewlib-arm-none-eabi libunicorn-dev libsdl2-dev libsndfile1-dev libstb-dev \
	libcli11-dev libtinyxml2-dev libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev console-setup-linux \
	xvfb xauth gdb-multiarch clang libclang-rt-dev libdw-dev ccache clang-format $(WEB_PACKAGES)
# Drumkit archives (.h2drumkit).
DEBIAN_PACKAGES += libarchive-dev
# genhtml for make coverage.
DEBIAN_PACKAGES += lcov
# The resampling of sounds.
DEBIAN_PACKAGES += libsamplerate0-dev
# The window's test types into it (xdotool) and reads it as shown (ImageMagick's import).
DEBIAN_PACKAGES += xdotool
DEBIAN_PACKAGES += imagemagick
# Debian's emscripten ships its system libraries built (a frozen cache it
# never writes to); acorn comes from Debian's node modules.
WEB_ENV := NODE_PATH=/usr/share/nodejs EM_FROZEN_CACHE=1
WEB_PORT ?= 8024

FUZZ_SECONDS ?= 60
FUZZERS := scenario wav image elf kit
SOAK_NATIVE ?= 1000000
SOAK_ARM ?= 100000
SOAK_JOBS ?= $(JOBS)

.PHONY: all deps host release board web web-serve fuzzers fuzz soak test format-check test-build test-release test-run run bench play tools install coverage docs-picture clean

all: host

# Installs what is missing: with apt-get when root, otherwise prints the command.
deps:
	@missing=""; \
	for p in $(DEBIAN_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	  else \
	    echo "Missing Debian packages. Run:"; \
	    echo "  sudo apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	fi

host: deps
	cmake --preset host >/dev/null
	+cmake --build --preset host $(BUILD_JOBS)

release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

board: deps
	cmake --preset board >/dev/null
	+cmake --build --preset board $(BUILD_JOBS)
	cmake --preset release >/dev/null
	+cmake --build --preset release $(BUILD_JOBS) --target kit wallpaper kit_build png2bmp
	if [ -d "$(KIT)" ]; then build/release/assets/kit/kit_build --out build/board/sounds.bin --drumkit "$(KIT)"; \
	else cp "$(KIT)" build/board/sounds.bin; fi
	case "$(WALLPAPER)" in *.bmp|*.BMP) cp "$(WALLPAPER)" build/board/wallpaper.bmp ;; \
	*) build/release/assets/wallpaper/png2bmp "$(WALLPAPER)" build/board/wallpaper.bmp ;; esac
	@echo "Board image: build/board/kuvo.elf, kuvo.bin, kuvo.map; JTAG load script: build/board/kuvo.gdb"
	@echo "(with $(KIT) as sounds.bin and $(WALLPAPER) as wallpaper.bmp beside it)"

# The board compiled once (build/wasm), the page beside it in build/web.
web: board
	$(WEB_ENV) cmake --preset web >/dev/null
	+$(WEB_ENV) cmake --build --preset web $(BUILD_JOBS)
	mkdir -p build/web/scenarios
	cp build/board/kuvo.elf build/board/sounds.bin build/board/wallpaper.bmp build/web/
	cp scenarios/demo.kuvo build/web/scenarios/
	@echo "The page: build/web/index.html (make web-serve serves it on http://127.0.0.1:$(WEB_PORT)/)"

web-serve: web
	python3 -m http.server $(WEB_PORT) --bind 127.0.0.1 --directory build/web

# The libFuzzer targets (clang, with ASan and UBSan): build/fuzz/fuzz/fuzz_<name>.
fuzzers: deps
	cmake --preset fuzz >/dev/null
	+cmake --build --preset fuzz $(BUILD_JOBS) --target fuzzers

# Each fuzzer over its seeds (fuzz/corpus/<name>) and what it found before
# (build/fuzz/work/<name>/corpus); failing inputs in build/fuzz/work/<name>/failures.
fuzz: fuzzers
	@pids=""; for f in $(FUZZERS); do \
	  fuzz/run.sh build/fuzz/fuzz/fuzz_$$f fuzz/corpus/$$f build/fuzz/work/$$f --seconds $(FUZZ_SECONDS) & pids="$$pids $$!"; \
	done; status=0; for p in $$pids; do wait $$p || status=1; done; exit $$status

# SOAK_JOBS runs at once, each with its own seed and share of the inputs
# (tests/soak/run.sh); logs in build/soak/.
soak: board release-kuvo-soak
	tests/soak/run.sh build/release/tests/soak/kuvo-soak $(SOAK_NATIVE) $(SOAK_ARM) $(SOAK_JOBS) build/soak

# Everything the tests run: the host build (sanitizers), the board image, the
# fuzzers (each runs a fixed number of inputs as a test), the page and the
# release binaries that run the board image's tests (tests/CMakeLists.txt),
# all built at once on JOBS cores in all (test-build); then every test, as
# many at a time as the machine has cores (JOBS=n for fewer). A test that did
# not run (skipped: a tool missing) fails it, named with its reason
# (tests/no_skips.sh); ALLOW_SKIPS=1 only warns, for a developer's machine.
# Prints how long it all took (bench/test_time.sh times each step from a
# clean clone).
ALLOW_SKIPS ?=
test:
	@start=$$(date +%s); \
	$(MAKE) --no-print-directory format-check test-build test-run; \
	status=$$?; t=$$(( $$(date +%s) - start )); \
	echo "make test: $$(( t / 60 )) min $$(( t % 60 )) s ($(JOBS) jobs)"; \
	exit $$status

# The builds make test runs, side by side in JOBS job slots: while one build
# configures or links, another compiles.
test-build:
	+$(MAKE) --no-print-directory -j $(JOBS) BUILD_JOBS= board host fuzzers web test-release

# The layout of .clang-format (clang-format 14, Debian 12's) on every C++ file
# but those .clang-format-ignore lists; clang-format -i FILE lays one out.
CLANG_FORMAT ?= clang-format
format-check:
	@files=$$(find assets bench firmware fuzz tests vboard \( -name '*.cpp' -o -name '*.h' \) | sort | \
	  grep -vxF -f <(grep -v '^#' .clang-format-ignore)); \
	bad=$$(for f in $$files; do $(CLANG_FORMAT) --dry-run -Werror "$$f" >/dev/null 2>&1 || echo "  $$f"; done); \
	if [ -n "$$bad" ]; then echo "Not laid out as .clang-format says ($(CLANG_FORMAT) -i FILE):"; echo "$$bad"; exit 1; fi

# The release binaries the board image's tests run (after the board's
# tools, which are built in the same folder).
test-release: deps board
	cmake --preset release >/dev/null
	+cmake --build --preset release $(BUILD_JOBS) --target system_tests kuvo-run kuvo-compare kuvo-soak kuvo-play tools

# Every test of the builds above, and the rule that every one ran.
test-run:
	rm -f build/host/test-report.xml
	ctest --preset host -j $(JOBS) --output-junit $(CURDIR)/build/host/test-report.xml
	tests/no_skips.sh build/host/test-report.xml $(if $(ALLOW_SKIPS),allow)

# The board image's lines and functions that the demo, every scenario and the
# system tests on the image run, as HTML: build/coverage/html/index.html.
COVERAGE := build/coverage
coverage: board release-kuvo-run
	cmake --build --preset release -j $(JOBS) --target system_tests
	rm -rf $(COVERAGE) && mkdir -p $(COVERAGE)/runs $(COVERAGE)/out
	for s in scenarios/*.kuvo tests/scenarios/*.kuvo; do \
	  build/release/vboard/apps/kuvo-run $$s --cpu arm --quiet --out $(COVERAGE)/out/$$(basename $$s .kuvo) \
	    --coverage $(COVERAGE)/runs/$$(basename $$s .kuvo).info || exit 1; \
	done
	KUVO_COVERAGE_DIR=$(CURDIR)/$(COVERAGE)/runs build/release/tests/system_tests --gtest_filter='Arm/*' \
	  --gtest_brief=1 >$(COVERAGE)/system_tests.log || { tail -20 $(COVERAGE)/system_tests.log; exit 1; }
	genhtml --quiet --output-directory $(COVERAGE)/html --title "Kuvo board image" $(COVERAGE)/runs/*.info
	@echo "coverage: $(COVERAGE)/html/index.html"

# The runner and the data it loads, optimised, with the asset tools.
release-%: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target $* kit wallpaper tools

tools: release-tools

# docs/kuvo-play.png made again from the window under Xvfb.
docs-picture: board release-kuvo-play
	docs/make-window-picture.sh

# kuvo-run, kuvo-play, kuvo-compare and the asset tools in PREFIX/bin; the board
# image, its load script, the kit, the wallpaper and the demo in PREFIX/share/kuvo,
# where the installed front ends find them.
PREFIX ?= /usr/local
install: board release-kuvo-run release-kuvo-play release-kuvo-compare
	cmake --install build/release --prefix "$(PREFIX)"

# The board image first: both run it unless CPU=native.
# KIT and WALLPAPER go to the run as they are (a drumkit folder or a picture
# is built or converted on the way).
run: board release-kuvo-run
	build/release/vboard/apps/kuvo-run $(SCENARIO) --cpu $(CPU) --out $(OUT) --strict --kit "$(KIT)" --wallpaper "$(WALLPAPER)"

play: board release-kuvo-play
	build/release/vboard/apps/kuvo-play --cpu $(CPU) --kit "$(KIT)" --wallpaper "$(WALLPAPER)"

bench: release-kuvo_bench release-kuvo_memory_bench board web
	build/release/bench/kuvo_bench
	build/release/bench/kuvo_memory_bench --hours $(MEMORY_HOURS)
	python3 bench/web/page_speed.py --web build/web

clean:
	rm -rf build $(OUT)
