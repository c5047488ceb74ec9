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

clean:
	rm -rf build build-clang
