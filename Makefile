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

run: all
	./$(BUILD)/quorvane

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

install: all
	install -d $(DESTDIR)$(PREFIX)/bin $(DESTDIR)$(PREFIX)/share/man/man1
	install -m 0755 $(BUILD)/quorvane $(DESTDIR)$(PREFIX)/bin/quorvane
	install -m 0644 man/quorvane.1 $(DESTDIR)$(PREFIX)/share/man/man1/quorvane.1

uninstall:
	rm -f $(DESTDIR)$(PREFIX)/bin/quorvane $(DESTDIR)$(PREFIX)/share/man/man1/quorvane.1
