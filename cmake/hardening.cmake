# Hardens ELF builds the way distributions ship programs: position independent,
# stack protector, fortified libc calls, full RELRO with immediate binding, and
# a non-executable stack. The sanitizers bring their own instrumentation, so
# their builds leave this out.
set(UNWINDING_HARDENED OFF)
if(NOT WIN32 AND NOT UNWINDING_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set(UNWINDING_HARDENED ON)
    include(CheckPIESupported)
    check_pie_supported()
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    target_compile_options(
        unwinding_options
        INTERFACE -fstack-protector-strong
                  # Fortification needs the optimiser, so unoptimised builds go without it.
                  $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
    target_link_options(unwinding_options INTERFACE LINKER:-z,relro,-z,now LINKER:-z,noexecstack)
endif()
