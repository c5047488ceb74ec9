# Front door: thin wrappers over the CMake presets.
.PHONY: all bootstrap build test clang demo bench clean

all: build

bootstrap:
	@scripts/bootstrap

build: bootstrap
	cmake --preset default
	cmake --build --preset default

clang: bootstrap
	cmake --preset clang
	cmake --build --preset clang

test: build
	ctest --preset default

# Seals the freshly built package with a new key, then runs one session without a window.
demo: build
	build/bin/talo-host --sceller build/package --cle build/package.key
	build/bin/talo-host --paquet build/package --cle build/package.key

clean:
	rm -rf build build-clang
