# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model)
# and tests run under wine.
#   cmake -S . -B build/mingw --toolchain cmake/mingw-w64.cmake   (or: --preset mingw)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QZKELRA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QZKELRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QZKELRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QZKELRA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QZKELRA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows has no rpath, and a test run must need nothing from outside the
# build: link the compiler's runtimes (libgcc, libstdc++, winpthread) into
# every executable and DLL, leaving only system DLLs and our own.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# Test executables run under wine through a wrapper that keeps one wine
# server alive between tests, in a prefix of the build tree's own.
get_filename_component(_qzkelra_wine_run ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_qzkelra_wine_run} --prefix ${CMAKE_BINARY_DIR}/wine-prefix)
