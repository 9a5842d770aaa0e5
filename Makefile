# Thin wrapper over the CMake presets.
.PHONY: test asan deps clean format

test: deps
	cmake --workflow --preset default

asan: deps
	cmake --workflow --preset asan

# Installs what the build needs when it is missing (Debian).
deps:
	@tools/install-deps.sh

format:
	clang-format -i $$(git ls-files '*.h' '*.cpp' '*.c')

clean:
	rm -rf build
