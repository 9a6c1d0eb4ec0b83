# Shared part of the cross toolchains: Debian's cross compiler for
# TARNVELD_CROSS_TRIPLET, its libraries under /usr/<triplet>, and qemu-user
# to run what it builds. The per-architecture files set the two names and
# include this one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TARNVELD_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TARNVELD_CROSS_TRIPLET}-g++)

# Test discovery and ctest run the target's programs through the emulator,
# which finds the target's C library and loader under -L. binfmt_misc is
# not needed, and not relied on.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${TARNVELD_CROSS_QEMU} -L /usr/${TARNVELD_CROSS_TRIPLET})

# Libraries, headers and CMake packages come from the target's tree only, so
# that nothing built for this machine is picked up by mistake; GoogleTest,
# built for the target, is named with GTest_DIR.
set(CMAKE_FIND_ROOT_PATH /usr/${TARNVELD_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config too looks in the target's tree only: this machine's .pc files
# (hiredis's, for one) name libraries the cross linker cannot use.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TARNVELD_CROSS_TRIPLET}/pkgconfig:/usr/${TARNVELD_CROSS_TRIPLET}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
