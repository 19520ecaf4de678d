# Cross-builds for Linux on arm64 (aarch64) with Debian's cross toolchain
# (crossbuild-essential-arm64), against the arm64 packages of a multiarch
# Debian: the arm64 build root of tools/build-root.sh, or a machine with
# arm64 as a foreign architecture. The compilers find those headers and
# libraries in their multiarch folders by themselves; pkg-config is the cross
# one.
#
# Programs built here run under qemu-user: ctest and test discovery start
# them through qemu-aarch64, and anything else through binfmt_misc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})
set(PKG_CONFIG_EXECUTABLE ${triplet}-pkg-config CACHE FILEPATH "")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
