# Runs each contrast in turn, under a heading, its output going straight to
# the terminal; a contrast that ends abnormally is reported and the next one
# runs.
#
# usage: cmake -DLAUNCHER=EMULATOR -DPROGRAMS=PROGRAM;... -P run-contrasts.cmake
foreach(program IN LISTS PROGRAMS)
    get_filename_component(name "${program}" NAME_WE)
    message("\n==== ${name}\n")
    execute_process(COMMAND ${LAUNCHER} "${program}" RESULT_VARIABLE result)
    if(NOT result STREQUAL "0")
        message("==== ${name} ended abnormally: ${result}")
    endif()
endforeach()
