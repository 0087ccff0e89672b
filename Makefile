# Thin wrapper over CMake so the quick start is two commands.
BUILD ?= build
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all run test bench fuzz release-tree install uninstall deb clean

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

# The program alone in a release tree of its own: no tests, so installing or packing
# needs no test framework. Both go by the same install rules (packaging/install.cmake):
# the program stripped, the man page and changelog compressed, the copyright file.
# The tree is set up once, so that `sudo make install` after a build finds nothing to
# redo and leaves no file of root's in it.
INSTALL_BUILD ?= build-install
$(INSTALL_BUILD)/build.ninja:
	cmake -S . -B $(INSTALL_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF $(CMAKE_FLAGS)

release-tree: $(INSTALL_BUILD)/build.ninja
	cmake --build $(INSTALL_BUILD) -j $(JOBS)

# The list of what went where (install_manifest.txt) stays the tree owner's, so a later
# build or package by the user can write it again.
install: release-tree
	DESTDIR="$(DESTDIR)" cmake --install $(INSTALL_BUILD) --prefix $(PREFIX) --strip
	chown --reference=$(INSTALL_BUILD) $(INSTALL_BUILD)/install_manifest.txt

# What install puts in place, and the uncompressed man page older versions installed.
uninstall:
	rm -f $(DESTDIR)$(PREFIX)/bin/quorvane $(DESTDIR)$(PREFIX)/share/man/man1/quorvane.1 \
	  $(DESTDIR)$(PREFIX)/share/man/man1/quorvane.1.gz \
	  $(DESTDIR)$(PREFIX)/share/doc/quorvane/copyright \
	  $(DESTDIR)$(PREFIX)/share/doc/quorvane/changelog.gz \
	  $(DESTDIR)$(PREFIX)/share/bash-completion/completions/quorvane \
	  $(DESTDIR)$(PREFIX)/share/zsh/site-functions/_quorvane
	if [ -d $(DESTDIR)$(PREFIX)/share/doc/quorvane ]; then rmdir $(DESTDIR)$(PREFIX)/share/doc/quorvane; fi

# A Debian package of the same files under /usr: build-install/quorvane_<version>_<arch>.deb.
# Its library dependencies are read off the program (dpkg-shlibdeps, which needs file);
# lintian, where installed, checks it, and an error or a warning fails the build.
deb:
	@command -v dpkg-shlibdeps >/dev/null && command -v file >/dev/null || \
	  { echo "make deb needs dpkg-dev and file: sudo apt-get install -y dpkg-dev file"; exit 1; }
	$(MAKE) --no-print-directory release-tree
	rm -f $(INSTALL_BUILD)/*.deb
	cd $(INSTALL_BUILD) && cpack -G DEB
	@if command -v lintian >/dev/null; then \
	  echo "lintian $$(ls $(INSTALL_BUILD)/*.deb)"; \
	  lintian --fail-on error,warning --info $(INSTALL_BUILD)/*.deb; \
	else echo "lintian is not installed: the package is not checked (apt-get install lintian)"; fi
	@echo "package: $$(ls $(INSTALL_BUILD)/*.deb)"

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
