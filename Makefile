# Zubo's build front end: three CMake trees, one per target.
#   make          build everything (native tools first: the Windows builds use them)
#   make test     install what is missing, build, run every test (all three lanes)
#   make test32   only the 32-bit lane: the i686 build under 32-bit Wine in a qemu guest
#   make run      start build/win64/zubo.exe under Wine (ARGS='Z:\tmp\a.txt')
#   make bench    archiver benchmark on the shared corpus
BUILD    ?= build
JOBS     ?= $(shell nproc)
CMAKE_GEN = -G "Unix Makefiles"

.PHONY: all setup native win32 win64 test test32 run bench clean

all: native win32 win64

setup:
	@bash scripts/setup.sh

native:
	cmake -S . -B $(BUILD)/native $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD)/native -j $(JOBS)

win32: native
	cmake -S . -B $(BUILD)/win32 $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake -DZUBO_NATIVE_DIR=$(abspath $(BUILD)/native) >/dev/null
	cmake --build $(BUILD)/win32 -j $(JOBS)

win64: native
	cmake -S . -B $(BUILD)/win64 $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-mingw.cmake -DZUBO_NATIVE_DIR=$(abspath $(BUILD)/native) >/dev/null
	cmake --build $(BUILD)/win64 -j $(JOBS)

test: setup
	$(MAKE) all
	bash scripts/run-tests.sh $(BUILD)

test32: setup
	$(MAKE) win32
	bash scripts/test32.sh $(BUILD)

run: setup
	$(MAKE) all
	bash scripts/run-zubo.sh $(BUILD) $(ARGS)

bench: setup
	$(MAKE) native
	bash archiver/bench/run.sh $(BUILD)/native

clean:
	rm -rf $(BUILD)
