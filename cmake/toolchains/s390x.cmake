# Debian's s390x: cross-built with g++-s390x-linux-gnu, run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TARNVELD_CROSS_TRIPLET s390x-linux-gnu)
set(TARNVELD_CROSS_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
