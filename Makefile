# Entry points of the project. `make demo` and `make test` are the whole set-up on a fresh machine.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)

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

install: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	cmake --install build/release --prefix $(PREFIX)

clean:
	rm -rf build
