# Front door: `make run` starts the headless server, `make test` runs every test.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
APP_DIR ?= $(CURDIR)/.murvelbox
CMAKE_FLAGS ?=
ifeq ($(CI),true)
  CMAKE_FLAGS += -DMURVEL_WERROR=ON
endif

.PHONY: deps build run test test-sanitize bench fuzz soak clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j2

run: build
	$(BUILD_DIR)/bin/murvelbox-server --app-dir $(APP_DIR)

test: build
	ctest --test-dir $(BUILD_DIR) -j2 --output-on-failure

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMURVEL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j2
	ctest --test-dir $(ASAN_DIR) -j2 --output-on-failure

# Every figure in bench/: the HTTP layer, media serving and uploads, the job queue, the users store,
# the speech pipeline.
bench: build
	bash bench/run_http_bench.sh $(BUILD_DIR)
	bash bench/media/run_media_bench.sh $(BUILD_DIR)
	bash bench/jobs/run_job_queue_bench.sh $(BUILD_DIR)
	bash bench/users/run_users_bench.sh $(BUILD_DIR)/bench-users
	bash bench/stt/run_stt_bench.sh $(BUILD_DIR)

# libFuzzer targets (clang, ASan+UBSan) in build-fuzz, FUZZ_SECONDS each.
FUZZ_SECONDS ?= 60
fuzz: deps
	bash fuzz/run_fuzzers.sh $(FUZZ_SECONDS)

# Load and abusive clients against the real server: errors, memory and descriptors.
soak: build
	bash bench/soak/run_soak.sh $(BUILD_DIR) 60 200
	bash bench/soak/run_slow_clients.sh $(BUILD_DIR) 60 500

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
