# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix
# thread model, whose C++ threads the platform layer does not need but
# GoogleTest does). Everything links statically, so the programs import
# system DLLs only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOVACONV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOVACONV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOVACONV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TOVACONV_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TOVACONV_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TOVACONV_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Libraries and headers come from the mingw sysroot and from the prefix that
# holds zlib, libpng and GoogleTest built for Windows (TOVACONV_WINDOWS_DEPS,
# made by scripts/build-windows.sh), never from the build machine.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOVACONV_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${TOVACONV_MINGW_TRIPLE} ${TOVACONV_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under wine, through a wrapper that runs a program again
# when the wine server killed it at its exit (see the script).
find_program(TOVACONV_WINE wine)
if(TOVACONV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/run-under-wine.sh ${TOVACONV_WINE})
endif()
