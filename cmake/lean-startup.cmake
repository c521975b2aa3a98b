# The program's own work is tiny, so its cost is almost all process start-up:
# the dynamic loader relocating and looking up the symbols of the shared C++
# runtime, then the runtime's own initialisation. bench/run.sh measures each
# choice below (--explore) and prints the figures. -fno-plt and
# -fvisibility=hidden were measured too and are not used (bench/ has them). Each flag is tried
# on this target first, with warnings as errors, so that no compile or link
# warns. UNWINDING_LEAN_STARTUP names the choices made; the benchmark builds
# with fewer to measure what each one brings.
set(UNWINDING_LEAN_STARTUP
    "as-needed;static-runtime;gc-sections;pack-relative-relocs"
    CACHE STRING "Start-up choices: as-needed, static-runtime, gc-sections, pack-relative-relocs (the benchmark builds with fewer)")
if(UNWINDING_SANITIZE OR NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
endif()

function(unwinding_lean_link_option choice result)
    if(NOT choice IN_LIST UNWINDING_LEAN_STARTUP)
        return()
    endif()
    unwinding_check_linker_flag(${result} ${ARGN})
    if(${result})
        target_link_options(unwinding_options INTERFACE ${ARGN})
    endif()
endfunction()

# Link only the shared libraries that are used: clang++ would otherwise
# bring in libm, which nothing calls.
unwinding_lean_link_option(as-needed UNWINDING_HAVE_AS_NEEDED LINKER:--as-needed)

# Linking the C++ runtime (libstdc++, or libc++ with libc++abi) and libgcc in
# leaves the C library as the only shared library, and with it only the
# symbols the program really uses to look up.
unwinding_lean_link_option(static-runtime UNWINDING_HAVE_STATIC_RUNTIME -static-libstdc++ -static-libgcc)

if(UNWINDING_HAVE_STATIC_RUNTIME AND NOT UNWINDING_WITH_LIBCXX)
    # With libstdc++ linked in, valgrind can free its emergency exception pool
    # at exit only if it can find this function in the dynamic symbol table.
    unwinding_lean_link_option(static-runtime UNWINDING_HAVE_EXPORT_FREERES LINKER:--export-dynamic-symbol=_ZN9__gnu_cxx9__freeresEv)
endif()

# Drop the parts of the runtime that nothing calls: fewer relocations to apply.
unwinding_lean_link_option(gc-sections UNWINDING_HAVE_GC_SECTIONS LINKER:--gc-sections)
if(UNWINDING_HAVE_GC_SECTIONS AND "gc-sections" IN_LIST UNWINDING_LEAN_STARTUP)
    target_compile_options(unwinding_options INTERFACE -ffunction-sections -fdata-sections)
endif()

# Store the relative relocations that remain in a compact form (binutils 2.38
# and glibc 2.36 or later; ld ignores it, with a warning, on most targets but
# x86).
unwinding_lean_link_option(pack-relative-relocs UNWINDING_HAVE_PACK_RELATIVE_RELOCS LINKER:-z,pack-relative-relocs)
