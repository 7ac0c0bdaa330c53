# mrbridge: `make demo` runs the built-in example, `make test` runs the whole test suite.
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 60
DEMO_DIR   ?= demo-run
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

.PHONY: all deps build build-asan build-tsan build-fuzz fuzz demo test test-quick clean

all: build

deps:
	@./scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD_ASAN)/build.ninja:
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMRBRIDGE_SANITIZE=ON $(CMAKE_ARGS)

build-asan: deps $(BUILD_ASAN)/build.ninja
	cmake --build $(BUILD_ASAN) -j $(JOBS)

$(BUILD_TSAN)/build.ninja:
	cmake -S . -B $(BUILD_TSAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMRBRIDGE_TSAN=ON $(CMAKE_ARGS)

# The thread sanitizer needs only what runs on threads: the pool, the analyses and the runner.
build-tsan: deps $(BUILD_TSAN)/build.ninja
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target mrbridge test_base test_driver test_cli test_posterior

# The fuzz targets: clang with libFuzzer, the address and undefined-behaviour sanitizers.
$(BUILD_FUZZ)/build.ninja:
	cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DMRBRIDGE_FUZZ=ON -DMRBRIDGE_TESTS=OFF $(CMAKE_ARGS)

build-fuzz: deps $(BUILD_FUZZ)/build.ninja
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target mrbridge_fuzz_mat

# Fuzzes the .mat input path (file checks, libmatio, the input checks) for FUZZ_SECONDS, seeded
# with the bundled example and simulated files of every format; any crash fails.
fuzz: build build-fuzz
	./scripts/run-fuzz.sh $(BUILD) $(BUILD_FUZZ) $(FUZZ_SECONDS)

# The demo needs only the runner, so it builds just that target.
demo: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target mrbridge
	./$(BUILD)/mrbridge demo --dir $(DEMO_DIR)

# The whole suite: every test of the normal build (unit, statistical, Octave), then the unit
# tests again under the address and undefined-behaviour sanitizers, and the threaded tests
# under the thread sanitizer; first a minute of fuzzing the .mat input path.
test: build build-asan build-tsan fuzz
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS) -L unit
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(BUILD_TSAN) --output-on-failure -j $(JOBS) -R '^(WorkerPool|Concurrency|Threads|SubjectStreams)\.|^LogLik\.MatrixDoesNotDependOnTheThreadCount|^PpcRun\.FilesAreTheSameForEveryThreadCount'


test-quick: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L unit

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN) $(BUILD_FUZZ)
