# Prints, from the list of tests that `ctest --show-only=json-v1` wrote to
# FILE, the name of each test that may be skipped (that has a
# SKIP_RETURN_CODE), one a line.
#
# usage: cmake -DFILE=TESTS.json -P tests/skip_codes.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${FILE}" json)
# Each test's part taken out once and read on its own: each string(JSON)
# parses all the text it is given.
string(JSON tests GET "${json}" tests)
string(JSON count LENGTH "${tests}")
if(count EQUAL 0)
    return()
endif()
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
    string(JSON test GET "${tests}" ${index})
    string(JSON name GET "${test}" name)
    string(JSON properties ERROR_VARIABLE none GET "${test}" properties)
    if(none)
        continue()
    endif()
    string(JSON property_count LENGTH "${properties}")
    if(property_count EQUAL 0)
        continue()
    endif()
    math(EXPR last_property "${property_count} - 1")
    foreach(property RANGE ${last_property})
        string(JSON property_name GET "${properties}" ${property} name)
        if(property_name STREQUAL "SKIP_RETURN_CODE")
            message("${name}")
        endif()
    endforeach()
endforeach()
