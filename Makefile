# Thin wrapper over the CMake presets.
.PHONY: test asan tsan test-windows deps windows-deps clean format

test: deps
	cmake --workflow --preset default

asan: deps
	cmake --workflow --preset asan

tsan: deps
	cmake --workflow --preset tsan

# 64-bit Windows DLLs cross-built with mingw-w64, tests run under wine64.
test-windows: deps windows-deps
	cmake --workflow --preset mingw

# Installs what the build needs when it is missing (Debian).
deps:
	@tools/install-deps.sh

windows-deps:
	@tools/install-windows-deps.sh

format:
	clang-format -i $$(git ls-files '*.h' '*.cpp' '*.c')

clean:
	rm -rf build
