# What every directory's tests share: how a program of this build is run (its
# launcher, its line ends, a terminal, the write errors it is put through),
# and the helpers that register a script test. tests/ registers the
# program's tests, examples/ the contrasts', watch/ the narration's.

# A cross build runs its programs through an emulator (Wine, qemu-user). Without
# one the tests are still built, but only those that read the binaries run.
set(UNWINDING_LAUNCHER "")
set(UNWINDING_CAN_RUN ON)
if(CMAKE_CROSSCOMPILING)
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        set(UNWINDING_LAUNCHER ${CMAKE_CROSSCOMPILING_EMULATOR})
    else()
        set(UNWINDING_CAN_RUN OFF)
    endif()
endif()

# Windows' console opens standard output in text mode: each newline becomes CR LF.
set(UNWINDING_LINE_ENDS lf)
if(WIN32)
    set(UNWINDING_LINE_ENDS crlf)
endif()

# A pseudo-terminal for a program's standard output, as a reader's terminal
# window gives it (a host program, so native builds only), and a probe of what
# the C library's fwrite does when a line-buffered flush fails.
set(UNWINDING_PTY_RUN "")
set(UNWINDING_FWRITE_PROBE "")
if(UNIX AND NOT CMAKE_CROSSCOMPILING)
    add_executable(pty_run "${PROJECT_SOURCE_DIR}/tests/pty_run.cpp")
    target_link_libraries(pty_run PRIVATE unwinding_options)
    set(UNWINDING_PTY_RUN --pty-run $<TARGET_FILE:pty_run>)
    add_executable(fwrite_probe "${PROJECT_SOURCE_DIR}/tests/fwrite_probe.cpp")
    target_link_libraries(fwrite_probe PRIVATE unwinding_options)
    set(UNWINDING_FWRITE_PROBE --fwrite-probe $<TARGET_FILE:fwrite_probe>)
endif()

# The ways standard output fails (tests/run_program.sh's runs) that every
# program ending with finishOutput is put through: a pipe whose reader has
# gone everywhere, /dev/full where there is one, and a close that fails,
# injected with strace (which LeakSanitizer cannot run under; and under Wine
# the close cannot be made to fail).
set(UNWINDING_WRITE_ERROR_RUNS stdout-broken-pipe)
set(UNWINDING_CLOSE_FAILS_RUN "")
if(NOT WIN32)
    list(APPEND UNWINDING_WRITE_ERROR_RUNS stdout-full)
    if(NOT UNWINDING_SANITIZE)
        set(UNWINDING_CLOSE_FAILS_RUN stdout-close-fails)
        list(APPEND UNWINDING_WRITE_ERROR_RUNS ${UNWINDING_CLOSE_FAILS_RUN})
    endif()
endif()

# The Windows programs' tests share one Wine session (tests/ starts and stops it).
set(UNWINDING_WINE_SESSION "")
if(WIN32 AND UNWINDING_CAN_RUN)
    set(UNWINDING_WINE_SESSION FIXTURES_REQUIRED wine-session)
endif()

# Tells, when the tests are configured, where a newcomer reads it, that TEST
# will be skipped because TOOL is missing, and what installs it; the test says
# so again when it runs. FOUND, if given, is set to whether the tool is there.
function(unwinding_needs_tool test tool package)
    string(MAKE_C_IDENTIFIER "UNWINDING_TOOL_${tool}" variable)
    find_program(${variable} ${tool})
    if(NOT ${variable})
        message(STATUS "${test} will be skipped: ${tool} is not installed (Debian package ${package})")
    endif()
    if(ARGC GREATER 3)
        if(${variable})
            set(${ARGV3} ON PARENT_SCOPE)
        else()
            set(${ARGV3} OFF PARENT_SCOPE)
        endif()
    endif()
endfunction()

# Adds a test that runs SCRIPT, a bash script named from the project's root,
# with ARGS. Every script test follows the same rules: exit status 77 means
# that a tool it needs is missing, or there but unable to work, which CTest
# reports as skipped (the script says which). Where every tool is installed,
# as in CI, a skip is a failure instead: UNWINDING_EXPECTED_SKIPS, when it is
# in the configure's environment, names the only tests that may still be
# skipped (separated by spaces; empty for none), and any other test's status
# 77 fails it. In a Windows build every test is labelled windows and runs in
# the build's Wine session, but for the session's own (OUTSIDE_SESSION).
function(unwinding_add_script_test name)
    cmake_parse_arguments(PARSE_ARGV 1 test "OUTSIDE_SESSION" "SCRIPT" "LABELS;ARGS")
    add_test(NAME ${name} COMMAND bash "${PROJECT_SOURCE_DIR}/${test_SCRIPT}" ${test_ARGS})
    set(labels ${test_LABELS})
    if(WIN32)
        list(APPEND labels windows)
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
    set(may_skip ON)
    if(DEFINED ENV{UNWINDING_EXPECTED_SKIPS})
        separate_arguments(expected_skips UNIX_COMMAND "$ENV{UNWINDING_EXPECTED_SKIPS}")
        if(NOT name IN_LIST expected_skips)
            set(may_skip OFF)
        endif()
    endif()
    if(may_skip)
        set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
    endif()
    if(UNWINDING_WINE_SESSION AND NOT test_OUTSIDE_SESSION)
        set_tests_properties(${name} PROPERTIES ${UNWINDING_WINE_SESSION})
    endif()
endfunction()

# A test that only reports, in every test run, why the tests it stands for
# cannot run here.
function(unwinding_add_skipped_test name reason)
    unwinding_add_script_test(${name} SCRIPT tests/skipped.sh LABELS ${ARGN} ARGS "${reason}" OUTSIDE_SESSION)
endfunction()

# Runs PROGRAM, a target of this build, as tests/run_program.sh's RUN and checks
# it against GOLDEN, with the build's launcher and line ends; OPTIONS go to
# run_program.sh before the run's name.
function(unwinding_add_run_test name)
    cmake_parse_arguments(PARSE_ARGV 1 test "" "RUN;PROGRAM;GOLDEN" "LABELS;OPTIONS")
    unwinding_add_script_test(
        ${name} SCRIPT tests/run_program.sh LABELS ${test_LABELS}
        ARGS ${UNWINDING_PTY_RUN} ${test_OPTIONS} ${test_RUN} "${test_GOLDEN}" ${UNWINDING_LINE_ENDS} ${test_PROGRAM}
             ${UNWINDING_LAUNCHER} $<TARGET_FILE:${test_PROGRAM}>)
endfunction()
