# Cross-building for arm64 on amd64 with Debian's cross toolchain (g++-aarch64-linux-gnu),
# whose libraries and headers live under /usr/aarch64-linux-gnu. The build's own programs
# and tests run under qemu-user (qemu-user-static) with that folder as the root of the
# loader and libraries, so that no foreign dpkg architecture is needed on this machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(IPV6SEQ_CROSS_ROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${IPV6SEQ_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Debian 12 names it qemu-aarch64-static; a qemu-user that is itself static names it
# qemu-aarch64.
find_program(IPV6SEQ_QEMU NAMES qemu-aarch64-static qemu-aarch64)
if(IPV6SEQ_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${IPV6SEQ_QEMU} -L ${IPV6SEQ_CROSS_ROOT})
endif()
