# Cross-builds for Windows x86-64 with Debian's MinGW-w64 (the POSIX-threads
# variant, for std::thread and friends in GoogleTest) and runs what it builds
# through Wine.
#
#   OLMET_WINDOWS_DEPS  install prefixes of the cross-built libraries
#                       (libsecp256k1, Nettle, GoogleTest, ...), a list
#   OLMET_WINE          the Wine loader, and OLMET_WINEPREFIX its prefix: the
#                       build (test discovery) and ctest run programs there
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)

# Try-compiles read this file again; hand them the caller's settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OLMET_WINDOWS_DEPS OLMET_WINE
     OLMET_WINEPREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${triplet} ${OLMET_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the cross-built libraries and never the machine's own.
set(pkg_config_dirs "")
foreach(prefix IN LISTS OLMET_WINDOWS_DEPS)
  list(APPEND pkg_config_dirs ${prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" pkg_config_dirs "${pkg_config_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${pkg_config_dirs}")
set(ENV{PKG_CONFIG_PATH} "")

# Every program is linked statically: it then imports system DLLs only, and
# Wine needs no path to the compiler's runtime DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Quiet, with no debugger started on a crash and no window, in the given
# prefix whatever the caller's environment holds.
# OLMET_WINE_ENV is that environment alone, for the tests that start Wine
# themselves (a terminal's, the Wine server's).
if(OLMET_WINE)
  set(OLMET_WINE_ENV env -u DISPLAY -u WAYLAND_DISPLAY
      WINEPREFIX=${OLMET_WINEPREFIX} WINEDEBUG=-all
      WINEDLLOVERRIDES=winedbg.exe=d)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OLMET_WINE_ENV} ${OLMET_WINE})
endif()
