# Compile and link settings shared by the program and its tests, gathered in
# one interface target so that each target opts in explicitly (PRIVATE).
# Warnings become errors through CMake's own CMAKE_COMPILE_WARNING_AS_ERROR,
# which the presets that CI uses set.
add_library(unwinding_options INTERFACE)
target_compile_features(unwinding_options INTERFACE cxx_std_17)

if(MSVC)
    # After cpp-best-practices' list; declared here, but not built on this
    # project's machines (see HACKING.md).
    target_compile_options(
        unwinding_options
        INTERFACE /W4
                  /permissive-
                  /w14242 # conversion, possible loss of data
                  /w14254 # larger bit field assigned to a smaller one
                  /w14263 # member function hides a virtual one
                  /w14265 # class with virtual functions but no virtual destructor
                  /w14287 # unsigned/negative constant mismatch
                  /we4289 # loop variable used outside the loop
                  /w14296 # expression always true or false
                  /w14311 # pointer truncation
                  /w14545 /w14546 /w14547 /w14549 # suspicious comma and operator expressions
                  /w14555 # expression has no effect
                  /w14619 # unknown warning number in a pragma
                  /w14640 # thread-unsafe static member initialisation
                  /w14826 # sign-extending conversion
                  /w14905 /w14906 # string literal cast to the wrong character type
                  /w14928 # more than one user-defined conversion
    )
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(
        unwinding_options
        INTERFACE -Wall
                  -Wextra
                  -Wpedantic
                  -Wshadow
                  -Wnon-virtual-dtor
                  -Wold-style-cast
                  -Wcast-align
                  -Wunused
                  -Woverloaded-virtual
                  -Wconversion
                  -Wsign-conversion
                  -Wnull-dereference
                  -Wdouble-promotion
                  -Wformat=2
                  -Wimplicit-fallthrough
                  $<$<CXX_COMPILER_ID:GNU>:-Wmisleading-indentation
                  -Wduplicated-cond
                  -Wduplicated-branches
                  -Wlogical-op
                  -Wuseless-cast>)
endif()

# Debug information in an otherwise unchanged build, for gdb (the
# watch-unwinding preset's release build).
if(UNWINDING_DEBUG_INFO AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(unwinding_options INTERFACE -g)
endif()

if(UNWINDING_SANITIZE)
    set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(unwinding_options INTERFACE ${sanitizers})
    target_link_options(unwinding_options INTERFACE ${sanitizers})
endif()

# The flag checks. A check must fail where the build would only be warned:
# GCC takes -fstack-protector-strong on a target without a stack protector
# and warns on every compile, and GNU ld ignores a -z keyword it does not
# know, with a warning. So each check runs with warnings as errors, the
# compiler's and the linker's alike: a flag that passes builds without a word
# of warning.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CMakePushCheckState)

# Sets RESULT if this target's compiler takes FLAG without a warning.
function(unwinding_check_compiler_flag result flag)
    cmake_push_check_state(RESET)
    set(CMAKE_REQUIRED_FLAGS -Werror)
    check_cxx_compiler_flag(${flag} ${result})
    cmake_pop_check_state()
endfunction()

# Sets RESULT if this target's linker takes the flags that follow without a
# warning, from the linker or from the compiler driver that runs it.
function(unwinding_check_linker_flag result)
    cmake_push_check_state(RESET)
    set(CMAKE_REQUIRED_FLAGS -Werror)
    # (--fatal-warnings must come first: ld applies it only to what follows.)
    check_linker_flag(CXX "LINKER:--fatal-warnings;-Werror;${ARGN}" ${result})
    cmake_pop_check_state()
endfunction()
