# Thin wrapper over CMake so the quick start is two commands.
BUILD ?= build
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all run test bench fuzz install uninstall clean

all: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

# The program alone: the pad starts without the tests being built, or GoogleTest installed.
run: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target quorvane
	$(abspath $(BUILD))/quorvane

# The configure runs again (the cache as it is) so that a tree set up before GoogleTest
# was installed finds it now.
test: $(BUILD)/build.ninja
	cmake -S . -B $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Release build of its own; every benchmark gets the built pad's path.
BENCH_BUILD ?= build-bench
bench:
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON -DQV_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/*_bench; do $$b $(BENCH_BUILD)/quorvane || exit 1; done

clean:
	rm -rf $(BUILD) $(INSTALL_BUILD)

# The program alone in a release tree of its own: no tests, so installing needs
# no test framework; the binary goes in stripped.
INSTALL_BUILD ?= build-install
install:
	cmake -S . -B $(INSTALL_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(INSTALL_BUILD) -j $(JOBS) --target quorvane
	install -d $(DESTDIR)$(PREFIX)/bin $(DESTDIR)$(PREFIX)/share/man/man1
	install -s -m 0755 $(INSTALL_BUILD)/quorvane $(DESTDIR)$(PREFIX)/bin/quorvane
	install -m 0644 man/quorvane.1 $(DESTDIR)$(PREFIX)/share/man/man1/quorvane.1

uninstall:
	rm -f $(DESTDIR)$(PREFIX)/bin/quorvane $(DESTDIR)$(PREFIX)/share/man/man1/quorvane.1

# libFuzzer harnesses, built with clang and both sanitizers in their own tree; each
# runs FUZZ_SECONDS on a copy of its seeds in fuzz/corpus, and any finding fails.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_HARNESSES := file_reader_fuzz journal_reader_fuzz key_decoder_fuzz pad_fuzz

fuzz:
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
	  -DQV_SANITIZE=ON -DQV_WERROR=ON -DQV_TESTS=OFF -DQV_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_HARNESSES)
	bash fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_HARNESSES)
