# The Debian package of a target's compiler, from what its preset sets: the
# toolchain files name it when the compiler is missing, and
# cmake/preset-facts.cmake counts it among the preset's packages, so that no
# preset names it.

# A Linux target's: g++-TRIPLE (UNWINDING_TARGET_TRIPLE).
function(unwinding_linux_compiler_package out triple)
    set(${out} "g++-${triple}" PARENT_SCOPE)
endfunction()

# A Windows target's: MinGW-w64's compiler in its POSIX-threads variant for
# PROCESSOR (UNWINDING_WINDOWS_PROCESSOR), whose _ the package's name writes
# as -.
function(unwinding_windows_compiler_package out processor)
    string(REPLACE "_" "-" package "g++-mingw-w64-${processor}-posix")
    set(${out} "${package}" PARENT_SCOPE)
endfunction()
