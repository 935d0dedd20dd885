# Front door: `make run` starts the desktop program (or the headless server without a display),
# `make run-server` always the headless server, `make test` runs every test.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
# The app folder (configuration, ideas, models) lives in the user's data folder, never in the
# source tree, where `git clean` or a fresh checkout would take the ideas with it.
APP_DIR ?= $(or $(XDG_DATA_HOME),$(HOME)/.local/share)/murvelbox
CMAKE_FLAGS ?=
# Cache hits across clones and worktrees of the repository (paths relative to the source root).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
ifeq ($(CI),true)
  CMAKE_FLAGS += -DMURVEL_WERROR=ON
endif

.PHONY: deps deps-run build run run-server install package test test-sanitize bench fuzz soak soak-sync clean

# What building and running need, and the speech libraries in the app folder.
deps-run:
	bash scripts/install-deps.sh run
	bash scripts/install-speech-libs.sh "$(APP_DIR)"

# Plus what the tests, sanitizers, fuzzing and benchmarks add.
deps: deps-run
	bash scripts/install-deps.sh

build: deps-run
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j2

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: a display is available, starting the desktop program (murvelbox)"; \
	  $(BUILD_DIR)/bin/murvelbox --app-dir $(APP_DIR); \
	else \
	  echo "make run: no display (DISPLAY and WAYLAND_DISPLAY unset), starting the headless server (murvelbox-server)"; \
	  $(BUILD_DIR)/bin/murvelbox-server --app-dir $(APP_DIR); \
	fi

run-server: build
	$(BUILD_DIR)/bin/murvelbox-server --app-dir $(APP_DIR)

# Both programs, the dashboard, desktop entry, icons, AppStream data, manual pages and systemd
# units under PREFIX (DESTDIR is honoured); the programs find their files relative to themselves.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# The Debian package (murvelbox_<version>-1_<arch>.deb in the build folder).
package: build
	cd $(BUILD_DIR) && cpack -G DEB

test: deps build
	ctest --test-dir $(BUILD_DIR) -j2 --output-on-failure

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer, built with clang
# so the same tree also holds the libFuzzer targets of fuzz/.
SANITIZE_CONFIGURE = cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMURVEL_FUZZ=ON $(CMAKE_FLAGS)

test-sanitize: deps
	$(SANITIZE_CONFIGURE)
	cmake --build $(ASAN_DIR) -j2
	ctest --test-dir $(ASAN_DIR) -j2 --output-on-failure

# Every figure in bench/: the HTTP layer, media serving and uploads, the job queue, the users store,
# the speech pipeline, the drafts listing, peer sync, search, the desktop program's first frame and memory.
bench: deps build
	bash bench/run_http_bench.sh $(BUILD_DIR)
	bash bench/media/run_media_bench.sh $(BUILD_DIR)
	bash bench/jobs/run_job_queue_bench.sh $(BUILD_DIR)
	bash bench/users/run_users_bench.sh $(BUILD_DIR)/bench-users
	bash bench/stt/run_stt_bench.sh $(BUILD_DIR)
	bash bench/library/run_listing_bench.sh $(BUILD_DIR)
	bash bench/sync/run_sync_bench.sh $(BUILD_DIR)
	bash bench/search/run_search_bench.sh $(BUILD_DIR)
	bash bench/app/run_app_bench.sh $(BUILD_DIR)
	bash bench/app/run_drafts_bench.sh $(BUILD_DIR)
	bash bench/client/run_client_bench.sh $(BUILD_DIR)

# The libFuzzer targets (in the sanitizer tree), FUZZ_SECONDS each.
FUZZ_SECONDS ?= 60
fuzz: deps
	$(SANITIZE_CONFIGURE)
	bash fuzz/run_fuzzers.sh $(ASAN_DIR) $(FUZZ_SECONDS)

# Load and abusive clients against the real server: errors, memory and descriptors (CI runs a
# shorter form).
SOAK_SECONDS ?= 60
SOAK_STREAMS ?= 200
SOAK_SLOW_CLIENTS ?= 500
soak: deps build
	bash bench/soak/run_soak.sh $(BUILD_DIR) $(SOAK_SECONDS) $(SOAK_STREAMS)
	bash bench/soak/run_slow_clients.sh $(BUILD_DIR) $(SOAK_SECONDS) $(SOAK_SLOW_CLIENTS)

# The randomized sync convergence test over more seeds than CI runs.
SEEDS ?= 1000
soak-sync: build
	QTEST_FUNCTION_TIMEOUT=86400000 MURVEL_SYNC_SEEDS=$(SEEDS) $(BUILD_DIR)/bin/sync_test_server_sync_convergence

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
