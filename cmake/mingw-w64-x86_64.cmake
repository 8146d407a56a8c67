# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads).
#
#   cmake --preset mingw      (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
#
# The runtime (libgcc, libstdc++, winpthread) is linked statically, so the
# DLL and the test programs need nothing beyond the system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(INKBAND_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${INKBAND_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${INKBAND_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${INKBAND_MINGW_TRIPLE}-windres)
set(CMAKE_AR           ${INKBAND_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       ${INKBAND_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP      ${INKBAND_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

# Look for libraries and headers in the target's tree only, programs on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${INKBAND_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static is the only way to leave libwinpthread-1.dll behind; with it the
# images import from KERNEL32.dll and msvcrt.dll only.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# pkg-config would answer with the host's packages, whose headers the cross
# compiler cannot use: it looks in the target's tree only, so a library that
# has no Windows build there counts as missing.
set(ENV{PKG_CONFIG_LIBDIR} ${CMAKE_FIND_ROOT_PATH}/lib/pkgconfig:${CMAKE_FIND_ROOT_PATH}/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
