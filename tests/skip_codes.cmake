# Prints, from the list of tests that `ctest --show-only=json-v1` wrote to
# FILE, the name of each test that may be skipped (that has a
# SKIP_RETURN_CODE), one a line.
#
# usage: cmake -DFILE=TESTS.json -P tests/skip_codes.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${FILE}" json)
string(JSON count LENGTH "${json}" tests)
if(count EQUAL 0)
    return()
endif()
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
    string(JSON name GET "${json}" tests ${index} name)
    string(JSON properties ERROR_VARIABLE none LENGTH "${json}" tests ${index} properties)
    if(none OR properties EQUAL 0)
        continue()
    endif()
    math(EXPR last_property "${properties} - 1")
    foreach(property RANGE ${last_property})
        string(JSON property_name GET "${json}" tests ${index} properties ${property} name)
        if(property_name STREQUAL "SKIP_RETURN_CODE")
            message("${name}")
        endif()
    endforeach()
endforeach()
