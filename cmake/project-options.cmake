# Compile and link settings shared by the program and its tests, gathered in
# one interface target so that each target opts in explicitly.
add_library(unwinding_options INTERFACE)
target_compile_features(unwinding_options INTERFACE cxx_std_17)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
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
                  -Wuseless-cast>
                  $<$<BOOL:${UNWINDING_WARNINGS_AS_ERRORS}>:-Werror>)
endif()

if(UNWINDING_SANITIZE)
    set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(unwinding_options INTERFACE ${sanitizers})
    target_link_options(unwinding_options INTERFACE ${sanitizers})
endif()
