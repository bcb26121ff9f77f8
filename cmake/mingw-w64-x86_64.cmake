# Cross build of the 64-bit Windows console program with Debian's mingw-w64
# x86_64 compiler (posix thread model, for std::thread and std::mutex). The
# program delivered is the 32-bit one; this build is the test vehicle where a
# kernel runs no 32-bit programs, so that the Windows backend and the tests
# still run under Wine (the 64-bit Wine needs no 32-bit support). As for the
# 32-bit build, each .exe links the compiler's run-time libraries statically.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TRI2STL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TRI2STL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRI2STL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TRI2STL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TRI2STL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The 32-bit build keeps every frame pointer for its walk; this one does the
# same, so that both builds' frames look alike (the x64 walk itself unwinds
# from the executable's own unwind tables).
set(CMAKE_CXX_FLAGS_INIT "-fno-omit-frame-pointer")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# gtest_discover_tests and ctest start every test .exe through the 64-bit
# Wine, in a Wine prefix of the build folder's own: made on first use, never
# shared with the user's, and quiet (no debug channels, no offer to install
# .NET or a browser). Debian keeps the 64-bit loader out of PATH, and its
# "wine" picks the 32-bit loader whenever that is installed, even where it
# cannot start: the loader is named, and WINELOADER makes every process a
# test starts use it too.
find_program(TRI2STL_WINE64 wine64 PATHS /usr/lib/wine /usr/lib/wine64 REQUIRED)
find_program(TRI2STL_ENV env REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${TRI2STL_ENV} WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    WINELOADER=${TRI2STL_WINE64} ${TRI2STL_WINE64})
