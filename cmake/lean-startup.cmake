# The program's own work is tiny, so its cost is almost all process start-up:
# the dynamic loader relocating and looking up the symbols of the shared
# libstdc++, then libstdc++'s own initialisation. bench/run.sh measures each
# choice below (--explore); the README gives the figures. -fvisibility=hidden
# was measured too and changed nothing, so it is not used.
include(CheckLinkerFlag)

if(NOT WIN32 AND NOT UNWINDING_SANITIZE AND NOT UNWINDING_WITH_LIBCXX AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # Linking libstdc++ and libgcc in leaves glibc as the only shared library,
    # and with it only the symbols the program really uses to look up.
    target_link_options(unwinding_options INTERFACE -static-libstdc++ -static-libgcc)
    # With libstdc++ linked in, valgrind can free its emergency exception pool
    # at exit only if it can find this function in the dynamic symbol table.
    target_link_options(unwinding_options INTERFACE LINKER:--export-dynamic-symbol=_ZN9__gnu_cxx9__freeresEv)

    # Drop the parts of libstdc++ that nothing calls: fewer relocations to apply.
    target_compile_options(unwinding_options INTERFACE -ffunction-sections -fdata-sections)
    target_link_options(unwinding_options INTERFACE LINKER:--gc-sections)

    # Call glibc through the GOT, which immediate binding fills at start-up
    # anyway, rather than through a PLT stub.
    target_compile_options(unwinding_options INTERFACE -fno-plt)

    # Store the relative relocations that remain in a compact form (binutils
    # 2.38 and glibc 2.36 or later).
    check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" UNWINDING_HAVE_PACK_RELATIVE_RELOCS)
    if(UNWINDING_HAVE_PACK_RELATIVE_RELOCS)
        target_link_options(unwinding_options INTERFACE LINKER:-z,pack-relative-relocs)
    endif()
endif()
