# Hardens the program the way distributions ship theirs: position independent,
# stack protector, fortified libc calls, full RELRO with immediate binding, and
# a non-executable stack. Not every target has every feature, so each flag is
# tried on this target first, with warnings as errors (GCC only warns about a
# stack protector that hppa or alpha lacks), and UNWINDING_HARDENING_APPLIED
# lists what was chosen, which the configure reports. The hardening tests do
# not read it: they hold the binary to what the target promises
# (UNWINDING_EXPECTED_HARDENING, in its preset).
# The sanitizers bring their own instrumentation, so their builds leave this
# out.
#
# The flags are gathered in unwinding_hardening, which unwinding_options
# brings along, so that the benchmark's C baseline can be hardened the same way.
include(CheckPIESupported)

option(UNWINDING_HARDEN "Harden the program as distributions do (the benchmark turns it off to measure it)" ON)
add_library(unwinding_hardening INTERFACE)
target_link_libraries(unwinding_options INTERFACE unwinding_hardening)

set(UNWINDING_HARDENING_APPLIED "")
if(NOT UNWINDING_HARDEN OR UNWINDING_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
endif()

unwinding_check_compiler_flag(UNWINDING_HAVE_STACK_PROTECTOR -fstack-protector-strong)
if(UNWINDING_HAVE_STACK_PROTECTOR)
    # Linked too: MinGW-w64 then brings in its stack-protector library.
    target_compile_options(unwinding_hardening INTERFACE -fstack-protector-strong)
    target_link_options(unwinding_hardening INTERFACE -fstack-protector-strong)
    list(APPEND UNWINDING_HARDENING_APPLIED stack-protector)
endif()

if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    cmake_push_check_state(RESET)
    set(CMAKE_REQUIRED_FLAGS -Werror) # as in every other flag check
    check_pie_supported()
    cmake_pop_check_state()
    if(CMAKE_CXX_LINK_PIE_SUPPORTED)
        set(CMAKE_POSITION_INDEPENDENT_CODE ON)
        list(APPEND UNWINDING_HARDENING_APPLIED pie)
    endif()
    foreach(keyword IN ITEMS relro now noexecstack)
        unwinding_check_linker_flag(UNWINDING_HAVE_Z_${keyword} LINKER:-z,${keyword})
        if(UNWINDING_HAVE_Z_${keyword})
            target_link_options(unwinding_hardening INTERFACE LINKER:-z,${keyword})
            list(APPEND UNWINDING_HARDENING_APPLIED ${keyword})
        endif()
    endforeach()
endif()

message(STATUS "Hardening: ${UNWINDING_HARDENING_APPLIED}")

# glibc fortifies its calls only when the optimiser runs, so only the
# optimised configurations ask for it. It is not in
# UNWINDING_HARDENING_APPLIED: no call the program makes today has a checked
# form, so the binary is the same with it or without, and there is nothing in
# it for a test to find (no preset promises it). It is passed so that a checkable call added later is
# checked from the start.
if(LINUX)
    target_compile_options(unwinding_hardening
                           INTERFACE "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
