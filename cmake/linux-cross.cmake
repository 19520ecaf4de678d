# Cross-builds for Linux on another Debian architecture, named by
# OLMET_CROSS_ARCH (arm64, armhf, armel, ppc64el, s390x, riscv64), with
# Debian's cross toolchain (crossbuild-essential-ARCH), against that
# architecture's packages of a multiarch Debian: the cross roots of
# tools/build-root.sh, or a machine with ARCH as a foreign architecture. The
# compilers find those headers and libraries in their multiarch folders by
# themselves; pkg-config is the cross one.
#
# Programs built here run under qemu-user: ctest and test discovery start
# them through its emulator, and anything else through binfmt_misc.
set(CMAKE_SYSTEM_NAME Linux)
# The projects CMake makes to try the compiler read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OLMET_CROSS_ARCH)

# Debian's name: the GNU triplet, the machine uname names, qemu's name.
set(olmet_cross_machines
    "arm64|aarch64-linux-gnu|aarch64|aarch64"
    "armhf|arm-linux-gnueabihf|armv7l|arm"
    "armel|arm-linux-gnueabi|armv5tel|arm"
    "ppc64el|powerpc64le-linux-gnu|ppc64le|ppc64le"
    "s390x|s390x-linux-gnu|s390x|s390x"
    "riscv64|riscv64-linux-gnu|riscv64|riscv64")
set(triplet "")
foreach(row IN LISTS olmet_cross_machines)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  if(name STREQUAL "${OLMET_CROSS_ARCH}")
    list(GET row 1 triplet)
    list(GET row 2 CMAKE_SYSTEM_PROCESSOR)
    list(GET row 3 qemu)
  endif()
endforeach()
if(NOT triplet)
  message(FATAL_ERROR "OLMET_CROSS_ARCH is '${OLMET_CROSS_ARCH}': no Debian "
                      "architecture this file knows")
endif()

set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})
set(PKG_CONFIG_EXECUTABLE ${triplet}-pkg-config CACHE FILEPATH "")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${qemu})
