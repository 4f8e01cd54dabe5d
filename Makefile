# Entry points of the project. `make demo` and `make test` are the whole set-up on a fresh machine.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20

.PHONY: deps demo test test-release bench install tsan fuzz clean

deps:
	@./scripts/deps.sh all

# demo and install build only the library, the plugins and the tools (the dist preset), configured
# with PREFIX so that every folder fixed at build time lies under it.
demo:
	@./scripts/deps.sh demo
	cmake --preset dist -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build --preset dist -j $(JOBS)
	./build/dist/tools/tamsel-callsim/tamsel-callsim

test:
	@./scripts/deps.sh test
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)
	ctest --preset dev -j $(JOBS)

# The suite again, optimised and without sanitizers: timing-bound paths (a fork while threads
# trace) run there as in production.
test-release:
	@./scripts/deps.sh bench
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	ctest --preset release -j $(JOBS)

tsan:
	@./scripts/deps.sh test
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

bench:
	@./scripts/deps.sh bench
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	@for b in build/release/bench/bench-*; do echo "== $$b"; $$b; done

# Builds the libFuzzer targets (clang) and runs each for FUZZ_SECONDS on its own corpus folder.
fuzz:
	@./scripts/deps.sh fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	@for f in build/fuzz/fuzz/*_fuzz; do \
	  name=$$(basename $$f); mkdir -p build/fuzz/corpus/$$name; \
	  echo "== $$name"; \
	  if ! $$f -max_total_time=$(FUZZ_SECONDS) build/fuzz/corpus/$$name >build/fuzz/$$name.log 2>&1; then \
	    tail -n 40 build/fuzz/$$name.log; exit 1; fi; \
	  tail -n 1 build/fuzz/$$name.log; \
	done

install:
	@./scripts/deps.sh demo
	cmake --preset dist -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build --preset dist -j $(JOBS)
	cmake --install build/dist

clean:
	rm -rf build
