# Cross-builds for Windows x86_64 with Debian's MinGW-w64 (posix threads: std::thread and
# std::mutex need them). Libraries, headers and packages come only from the MinGW sysroot and
# the static third-party prefix (TOVARINE_WINDOWS_PREFIX, made by scripts/windows-third-party.sh);
# programs (pkg-config, juceaide, nasm) come from this machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")

# The prefix reaches try_compile projects and the third-party builds through the environment.
if(NOT TOVARINE_WINDOWS_PREFIX AND DEFINED ENV{TOVARINE_WINDOWS_PREFIX})
    set(TOVARINE_WINDOWS_PREFIX "$ENV{TOVARINE_WINDOWS_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOVARINE_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${TOVARINE_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the prefix's .pc files, never this machine's.
if(TOVARINE_WINDOWS_PREFIX)
    set(ENV{PKG_CONFIG_LIBDIR} "${TOVARINE_WINDOWS_PREFIX}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Test programs (gtest_discover_tests, ctest) run under Wine. Debian keeps wine64 off PATH.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)

# Programs carry their C and C++ runtimes: nothing beside them needs installing on Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
