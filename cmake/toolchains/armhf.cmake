# Debian's armhf: cross-built with g++-arm-linux-gnueabihf, run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TARNVELD_CROSS_TRIPLET arm-linux-gnueabihf)
set(TARNVELD_CROSS_QEMU arm)
# GCC notes at every std::vector iterator passed by value that GCC 7.1 changed
# how such arguments are passed on ARM; nothing here mixes code from before.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
