# Cross-compiles for Windows with Debian's MinGW-w64 toolchains, in their
# POSIX-threads variant (GoogleTest needs std::mutex, which the win32-threads
# variant lacks). UNWINDING_WINDOWS_PROCESSOR, set by the preset, picks the
# target: i686 or x86_64 (its package: cmake/compiler-package.cmake).
set(CMAKE_SYSTEM_NAME Windows)
# The variable reaches the checks that CMake compiles in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES UNWINDING_WINDOWS_PROCESSOR)
if(NOT UNWINDING_WINDOWS_PROCESSOR)
    set(UNWINDING_WINDOWS_PROCESSOR i686)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${UNWINDING_WINDOWS_PROCESSOR})
set(triple ${UNWINDING_WINDOWS_PROCESSOR}-w64-mingw32)

# GoogleTest, built from source for this target, also enables C.
find_program(UNWINDING_CROSS_CXX ${triple}-g++-posix)
if(NOT UNWINDING_CROSS_CXX)
    include(${CMAKE_CURRENT_LIST_DIR}/compiler-package.cmake)
    unwinding_windows_compiler_package(package ${UNWINDING_WINDOWS_PROCESSOR})
    message(FATAL_ERROR "${triple}-g++-posix is not installed (Debian package ${package})")
endif()
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A self-contained console program: the C++ runtime, libgcc and any thread
# library are linked in, so only system DLLs remain to be imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
