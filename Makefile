# Qorva — top-level commands. `make test` and `make demo` work on a fresh Debian machine.
BUILD      ?= build
BUILD_ASAN ?= build-asan
JOBS       ?= $(shell nproc)
SECONDS    ?= 60

# Every Debian package the project, its tests, fixtures and benchmarks use.
PACKAGES = cmake ninja-build g++ clang pkg-config \
  libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev \
  ffmpeg twolame dvdauthor genisoimage xorriso mjpegtools mpeg2dec vcdimager \
  libavcodec-dev libavutil-dev libmp3lame0 lame python3 \
  qt6-base-dev xvfb xauth

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build build-asan test test-release test-asan demo bench fuzz clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

$(BUILD_ASAN)/build.ninja:
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORVA_SANITIZE=ON -DQORVA_BENCH=OFF

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: $(BUILD_ASAN)/build.ninja
	cmake --build $(BUILD_ASAN) -j $(JOBS)

# The test suite, then again under AddressSanitizer + UndefinedBehaviorSanitizer.
test: deps
	$(MAKE) test-release
	$(MAKE) test-asan

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(BUILD_ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -LE slow

demo: deps build
	sh tests/fixtures/demo.sh $(BUILD)

bench: deps build
	sh bench/run.sh $(BUILD)

fuzz: deps
	sh fuzz/run.sh $(SECONDS) $(TARGETS)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN)
