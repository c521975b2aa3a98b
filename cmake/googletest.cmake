# GoogleTest for the tests: the installed one where it is there. A build that
# cannot link the installed library (another standard library, another
# target) builds it from sources instead: FETCHCONTENT_SOURCE_DIR_GOOGLETEST names them (Debian's
# googletest package puts them in /usr/src/googletest).
# Whichever it is, a missing GoogleTest is reported here, with the package that
# brings it: left to FetchContent, it would fail for want of a download.
set(without_tests "(To build only the program, configure with -DBUILD_TESTING=OFF, as the release preset does.)")
if(FETCHCONTENT_SOURCE_DIR_GOOGLETEST)
    if(NOT EXISTS "${FETCHCONTENT_SOURCE_DIR_GOOGLETEST}/CMakeLists.txt")
        message(
            FATAL_ERROR
                "The tests build GoogleTest from its sources in ${FETCHCONTENT_SOURCE_DIR_GOOGLETEST}, which are not there. "
                "On Debian, as root: apt-get install googletest (libgtest-dev brings it too)\n${without_tests}")
    endif()
else()
    # The same search that FetchContent makes.
    find_package(googletest NAMES GTest QUIET)
    if(NOT googletest_FOUND)
        message(
            FATAL_ERROR
                "The tests need GoogleTest, which was not found. On Debian, as root: apt-get install libgtest-dev\n${without_tests}")
    endif()
endif()
include(FetchContent)
set(INSTALL_GTEST OFF)
set(BUILD_GMOCK OFF)
set(gtest_force_shared_crt ON)
FetchContent_Declare(googletest SYSTEM FIND_PACKAGE_ARGS NAMES GTest)
FetchContent_MakeAvailable(googletest)
if(TARGET gtest)
    # Built here from source: GoogleTest's own warnings are not ours to fix.
    set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    # Nor is its speed: optimised less, it compiles in about half the time
    # (most of a new cross build's), and the tests it runs take no longer.
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        foreach(library IN ITEMS gtest gtest_main)
            target_compile_options(${library} PRIVATE -O1)
        endforeach()
    endif()
endif()
include(GoogleTest)
