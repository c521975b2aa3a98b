# The program's own work is tiny, so its cost is almost all process start-up:
# the dynamic loader relocating and looking up the symbols of the shared C++
# runtime, then the runtime's own initialisation. bench/run.sh measures each
# choice below (--explore); HACKING.md gives the figures. -fvisibility=hidden
# was measured too and changed nothing, so it is not used. Each flag is tried
# on this target first, with linker warnings fatal, so that no link warns.
if(UNWINDING_SANITIZE OR NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF" OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
endif()
include(CheckCXXCompilerFlag)

function(unwinding_lean_link_option result)
    unwinding_check_linker_flag(${result} ${ARGN})
    if(${result})
        target_link_options(unwinding_options INTERFACE ${ARGN})
    endif()
endfunction()

# Link only the shared libraries that are used: clang++ would otherwise
# bring in libm, which nothing calls.
unwinding_lean_link_option(UNWINDING_HAVE_AS_NEEDED LINKER:--as-needed)

# Linking the C++ runtime (libstdc++, or libc++ with libc++abi) and libgcc in
# leaves the C library as the only shared library, and with it only the
# symbols the program really uses to look up.
unwinding_lean_link_option(UNWINDING_HAVE_STATIC_RUNTIME -static-libstdc++ -static-libgcc)

if(UNWINDING_HAVE_STATIC_RUNTIME AND NOT UNWINDING_WITH_LIBCXX)
    # With libstdc++ linked in, valgrind can free its emergency exception pool
    # at exit only if it can find this function in the dynamic symbol table.
    unwinding_lean_link_option(UNWINDING_HAVE_EXPORT_FREERES LINKER:--export-dynamic-symbol=_ZN9__gnu_cxx9__freeresEv)
endif()

# Drop the parts of the runtime that nothing calls: fewer relocations to apply.
check_cxx_compiler_flag("-ffunction-sections -fdata-sections" UNWINDING_HAVE_SECTIONS)
if(UNWINDING_HAVE_SECTIONS)
    target_compile_options(unwinding_options INTERFACE -ffunction-sections -fdata-sections)
    unwinding_lean_link_option(UNWINDING_HAVE_GC_SECTIONS LINKER:--gc-sections)
endif()

# Call the C library through the GOT, which immediate binding fills at
# start-up anyway, rather than through a PLT stub.
check_cxx_compiler_flag(-fno-plt UNWINDING_HAVE_NO_PLT)
if(UNWINDING_HAVE_NO_PLT)
    target_compile_options(unwinding_options INTERFACE -fno-plt)
endif()

# Store the relative relocations that remain in a compact form (binutils 2.38
# and glibc 2.36 or later; ld ignores it, with a warning, on most targets but
# x86).
unwinding_lean_link_option(UNWINDING_HAVE_PACK_RELATIVE_RELOCS LINKER:-z,pack-relative-relocs)
