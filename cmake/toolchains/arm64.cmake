# Debian's arm64: cross-built with g++-aarch64-linux-gnu, run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TARNVELD_CROSS_TRIPLET aarch64-linux-gnu)
set(TARNVELD_CROSS_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
