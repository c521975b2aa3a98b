# Cross-compiles for another Linux target with Debian's cross toolchains
# (cmake/compiler-package.cmake names the package) and runs its programs under qemu-user (package
# qemu-user). The preset sets UNWINDING_TARGET_TRIPLE, such as
# arm-linux-gnueabihf, and UNWINDING_QEMU, qemu's name for the processor,
# such as qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
# The variables reach the checks that CMake compiles in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES UNWINDING_TARGET_TRIPLE UNWINDING_QEMU)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${UNWINDING_TARGET_TRIPLE}")

# GoogleTest, built from source for this target, also enables C.
find_program(UNWINDING_CROSS_CXX ${UNWINDING_TARGET_TRIPLE}-g++)
if(NOT UNWINDING_CROSS_CXX)
    include(${CMAKE_CURRENT_LIST_DIR}/compiler-package.cmake)
    unwinding_linux_compiler_package(package ${UNWINDING_TARGET_TRIPLE})
    message(FATAL_ERROR "${UNWINDING_TARGET_TRIPLE}-g++ is not installed (Debian package ${package})")
endif()
set(CMAKE_C_COMPILER ${UNWINDING_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${UNWINDING_TARGET_TRIPLE}-g++)

# Debian installs each target's C library and headers here.
set(sysroot /usr/${UNWINDING_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user runs the target's programs here, finding their shared libraries
# under the same root. Without it, the tests that run programs are skipped.
# (For i686: where libc6:i386 is installed, as wine32:i386 brings it, the
# loader finds that C library before the cross compiler's, which is the same
# glibc release.)
find_program(UNWINDING_QEMU_PROGRAM ${UNWINDING_QEMU})
if(UNWINDING_QEMU_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${UNWINDING_QEMU_PROGRAM} -L ${sysroot})
endif()
