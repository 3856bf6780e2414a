# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu, linked
# statically so that qemu-aarch64 runs the programs and tests without an ARM
# sysroot. Use:
#   cmake -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
# On an ARM machine build natively instead (the plain presets need nothing more).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# ctest and test discovery run the target's binaries through the emulator.
find_program(QUELMO_QEMU_AARCH64 qemu-aarch64)
if(QUELMO_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUELMO_QEMU_AARCH64})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
