# GoogleTest for the tests: the installed one where it is there. A build that
# cannot link the installed library (another standard library, another
# target) builds it from sources instead: FETCHCONTENT_SOURCE_DIR_GOOGLETEST names them (Debian's
# googletest package puts them in /usr/src/googletest).
# Whichever it is, a missing GoogleTest is reported here, with the package that
# brings it.
# Built from source, it is built once per machine for each compiler and
# settings (cmake/googletest-cache.cmake).
set(without_tests "(To build only the program, configure with -DBUILD_TESTING=OFF, as the release preset does.)")

include("${CMAKE_CURRENT_LIST_DIR}/googletest-cache.cmake")

if(FETCHCONTENT_SOURCE_DIR_GOOGLETEST)
    if(NOT EXISTS "${FETCHCONTENT_SOURCE_DIR_GOOGLETEST}/CMakeLists.txt")
        message(
            FATAL_ERROR
                "The tests build GoogleTest from its sources in ${FETCHCONTENT_SOURCE_DIR_GOOGLETEST}, which are not there. "
                "On Debian, as root: apt-get install googletest (libgtest-dev brings it too)\n${without_tests}")
    endif()
    unwinding_googletest_built(entry)
    # Its targets alone, not the package file around them: that file reads a
    # variable it never sets, which --warn-uninitialized (the presets')
    # reports as an error where the entry is not taken for a system file, as
    # in a build tree, where there is no home.
    find_package(Threads)
    include("${entry}/lib/cmake/GTest/GTestTargets.cmake")
else()
    find_package(GTest CONFIG QUIET)
    if(NOT GTest_FOUND)
        message(
            FATAL_ERROR
                "The tests need GoogleTest, which was not found. On Debian, as root: apt-get install libgtest-dev\n${without_tests}")
    endif()
endif()
include(GoogleTest)
