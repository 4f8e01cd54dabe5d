# Entry points of the project. `make demo` and `make test` are the whole set-up on a fresh machine.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20

.PHONY: deps demo test bench install tsan fuzz clean

deps:
	@./scripts/deps.sh

demo: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target tamsel-callsim
	./build/release/tools/tamsel-callsim/tamsel-callsim

test: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)
	ctest --preset dev -j $(JOBS)

tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	@for b in build/release/bench/bench-*; do echo "== $$b"; $$b; done

# Builds the libFuzzer targets (clang) and runs each for FUZZ_SECONDS on its own corpus folder.
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	@for f in build/fuzz/fuzz/*_fuzz; do \
	  name=$$(basename $$f); mkdir -p build/fuzz/corpus/$$name; \
	  echo "== $$name"; \
	  if ! $$f -max_total_time=$(FUZZ_SECONDS) build/fuzz/corpus/$$name >build/fuzz/$$name.log 2>&1; then \
	    tail -n 40 build/fuzz/$$name.log; exit 1; fi; \
	  tail -n 1 build/fuzz/$$name.log; \
	done

install: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	cmake --install build/release --prefix $(PREFIX)

clean:
	rm -rf build
