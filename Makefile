# Zubo's build front end: three CMake trees, one per target.
#   make          build everything (native tools first: the Windows builds use them)
#   make test     install what is missing, build, run every test (all three lanes)
#   make test32   only the 32-bit lane: the i686 build under 32-bit Wine in a qemu guest
#   make run      start build/win64/zubo.exe under Wine (ARGS='Z:\tmp\a.txt /tmp/folder')
#   make bench    archiver benchmark on the shared corpus
#   make dist     the release archives dist/zubo-<version>-x86.zip and -x64.zip
BUILD    ?= build
DIST     ?= dist
JOBS     ?= $(shell nproc)
CMAKE_GEN = -G "Unix Makefiles"
# No link time in the PE headers: the same sources give the same programs.
WIN_LINK  = -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp -DCMAKE_SHARED_LINKER_FLAGS=-Wl,--no-insert-timestamp
VERSION   = $(shell sed -n 's/^\#define ZUBO_VERSION_TEXT *"\(.*\)"/\1/p' res/version.h)

.PHONY: all setup native win32 win64 test test32 run bench dist clean

all: native win32 win64

setup:
	@bash scripts/setup.sh

native:
	cmake -S . -B $(BUILD)/native $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD)/native -j $(JOBS) $(NATIVE_TARGETS)

# Both Windows trees from one rule; only the compiler differs.
win32_MACHINE = i686
win64_MACHINE = x86_64
win32 win64: native
	cmake -S . -B $(BUILD)/$@ $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-$($@_MACHINE)-mingw.cmake -DZUBO_NATIVE_DIR=$(abspath $(BUILD)/native) \
	  -DZUBO_DIST_DIR=$(abspath $(DIST)) $(WIN_LINK) >/dev/null
	cmake --build $(BUILD)/$@ -j $(JOBS) $(WIN_TARGETS)

test: setup
	bash scripts/check-format.sh
	$(MAKE) all
	$(MAKE) dist
	bash scripts/run-tests.sh $(BUILD)

test32: setup
	$(MAKE) win32
	$(MAKE) dist
	bash scripts/test32.sh $(BUILD)

# ARGS reaches the program's command line as written (backslashes and all):
# its raw text, in single quotes.
run: setup
	$(MAKE) all
	bash scripts/run-zubo.sh $(BUILD) '$(subst ','\'',$(value ARGS))'

bench: setup
	$(MAKE) native
	bash archiver/bench/run.sh $(BUILD)/native

# Each zip: zubo/ with zubo.exe, UNLHA32.DLL, zubo.hlp, zubo.html, readme.txt;
# every entry dated with the last commit (or SOURCE_DATE_EPOCH), so that two
# builds give the same bytes.
# Builds only what ships (and the tools that make it); release/check-reproducible.sh
# shows that two clones give the same archives.
dist:
	$(MAKE) win32 win64 NATIVE_TARGETS="--target hlpc pixmap" WIN_TARGETS="--target zubo unlha32 zubo_help"
	@test -n "$(VERSION)" || { echo "dist: no ZUBO_VERSION_TEXT in res/version.h" >&2; exit 1; }
	@date=$${SOURCE_DATE_EPOCH:-$$(git log -1 --format=%ct 2>/dev/null)}; \
	test -n "$$date" || { echo "dist: needs a git checkout (the date of the last commit) or SOURCE_DATE_EPOCH" >&2; exit 1; }; \
	python3 release/pack.py $(BUILD)/win32 release/readme.txt $(DIST)/zubo-$(VERSION)-x86.zip $$date && \
	python3 release/pack.py $(BUILD)/win64 release/readme.txt $(DIST)/zubo-$(VERSION)-x64.zip $$date && \
	ls -l $(DIST)/zubo-$(VERSION)-x86.zip $(DIST)/zubo-$(VERSION)-x64.zip

clean:
	rm -rf $(BUILD)
