# Included by watch/CMakeLists.txt, in its scope, once the demo's narration
# tests are registered.
# The contrasts the narration tells, each narrated from a copy compiled with
# -g, which changes no instruction, so that its inlined frames and their
# lines are seen in any build, and held to its events as the C++ rules and
# the ABI say them, watch/expected-contrasts/NAME.txt, written by hand: the
# lines tagged for another compiler, standard library, unwinder, unwinding
# ABI or C library left out. In every build that narrates the demo, but in an
# optimised one only, whose compiler inlines each contrast's function into
# main, as the expectations say (in a Debug build Zefra lives in that
# function's own frame, which they do not tell yet). The tags:
#   g++, clang++          the compiler: each has its own way to std::terminate
#                         from code that must not throw
#   libstdc++, libc++     the C++ runtime: its terminate path and handler
#   libgcc, libunwind     the unwinder linked in: libgcc's shows the search's
#                         walk past main in the lookups of each frame's table
#   dwarf, arm-ehabi      the unwinding ABI: where the search runs off the end
#                         of the stack, _Unwind_RaiseException returns
#                         _URC_END_OF_STACK, and ARM EHABI's _URC_FAILURE (its
#                         only code for a search without a handler); and on
#                         ARM, in the cleanup, gdb reads the registers that
#                         the unwinder has already moved to the frame it
#                         cleans up, and loses its way in the stack
#   glibc, mingw          the C library and its start-up: the search walks
#                         past main through glibc's start-up to _start; MinGW
#                         never gives the unwinder the call-frame tables of its
#                         start-up code, so there the walk ends at the first
#                         frame past main, __tmainCRTStartup; glibc's abort()
#                         raises SIGABRT, msvcrt's ends the program with
#                         status 3, without a signal
# (Under qemu-user and Wine, no-memory-map: nothing is known to be on the
# free store there.)
if(watched_contrasts)
    set(contrast_tags g++)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        set(contrast_tags clang++)
    endif()
    if(UNWINDING_WITH_LIBCXX)
        list(APPEND contrast_tags libc++)
    else()
        list(APPEND contrast_tags libstdc++)
    endif()
    # And the unwinder linked in: libgcc's, or LLVM's where the link asks for it.
    if("${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES "--unwindlib=libunwind")
        list(APPEND contrast_tags libunwind)
    else()
        list(APPEND contrast_tags libgcc)
    endif()
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
        list(APPEND contrast_tags arm-ehabi)
    else()
        list(APPEND contrast_tags dwarf)
    endif()
    if(WIN32)
        list(APPEND contrast_tags mingw)
    else()
        list(APPEND contrast_tags glibc)
    endif()
    list(APPEND contrast_tags ${memory_map})
    # The README's section of each contrast shows the stop that carries its
    # lesson, as the watch-unwinding preset's build tells it (readme_build).
    set(readme_stop_what-if-no-handler "#### Watching the search find nothing")
    set(readme_stop_what-if-destructor-throws "#### Watching the call that must not throw")
    set(readme_stop_what-if-constructor-throws "#### Watching the storage given back")
    set(readme_stop_what-if-raw-pointer "### When nothing deletes Dovanik")
    foreach(contrast IN LISTS watched_contrasts)
        # Narrated once (${watch}.NAME.narration), the run kept for the
        # checks that read it: against its events written by hand; its page,
        # against the run's events and what each picture must show, written
        # by hand (expected-contrast-pages/NAME.txt, its lines tagged as the
        # contrasts' events are), then every stop in a real browser; and the
        # README's block of it.
        unwinding_add_watch_test(${watch}.${contrast}.narration PROGRAM watched-${contrast}
                                 ARGS narrate "${CMAKE_CURRENT_BINARY_DIR}/${contrast}-narrated")
        set_property(TEST ${watch}.${contrast}.narration APPEND PROPERTY FIXTURES_SETUP
                                                                         ${watch}.${contrast}.narration)
        unwinding_add_watch_test(${watch}.${contrast} CONTRAST ${contrast}
                                 ARGS contrast "${CMAKE_CURRENT_SOURCE_DIR}/expected-contrasts/${contrast}.txt"
                                      ${contrast_tags})
        # (Wherever gdb cuts a stack short, as on ARM in the cleanup, or
        # after a frame it cannot read past, as clang++'s
        # __clang_call_terminate in a build without -g, what is there and
        # what is gone is not known: cut-stops-unknown.)
        unwinding_add_watch_test(${watch}.${contrast}.page CONTRAST ${contrast}
                                 ARGS page "${CMAKE_CURRENT_SOURCE_DIR}/expected-contrast-pages/${contrast}.txt"
                                      debug-info cut-stops-unknown ${contrast_tags})
        unwinding_add_watch_test(${watch}.${contrast}.browser CONTRAST ${contrast} ARGS browser)
        unwinding_needs_tool(${watch}.${contrast}.browser chromium chromium)
        if(readme_build)
            unwinding_add_watch_test(readme.watch-${contrast} CONTRAST ${contrast} LABELS docs
                                     ARGS readme-stop "${PROJECT_SOURCE_DIR}/README.md"
                                          "${readme_stop_${contrast}}" ${contrast})
        endif()
    endforeach()
    # The contrast check itself must refuse a kept run with a fault planted
    # in its events: the runtime's __cxa_begin_catch told as a handler, a
    # destructor told for an employee still alive at terminate, Zefra
    # outside main's frame (tests/check_checkers.sh).
    unwinding_add_script_test(${checks}.watch-contrasts SCRIPT tests/check_checkers.sh LABELS watch checks
                              ARGS watch-contrasts "${CMAKE_CURRENT_BINARY_DIR}/what-if-no-handler-narrated"
                                   "${CMAKE_CURRENT_BINARY_DIR}/what-if-destructor-throws-narrated" ${contrast_tags}
                                   -- ${runner} $<TARGET_FILE:watched-what-if-no-handler>)
    set_tests_properties(${checks}.watch-contrasts PROPERTIES FIXTURES_REQUIRED
                         "${watch}.what-if-no-handler.narration;${watch}.what-if-destructor-throws.narration")
    # The page check must see the object the raw pointer leaks at the end,
    # and the browser's every stop of a page with no landing pad.
    unwinding_add_script_test(${checks}.watch-contrast-page SCRIPT tests/check_checkers.sh LABELS watch checks
                              ARGS watch-contrast-page "${CMAKE_CURRENT_BINARY_DIR}/what-if-raw-pointer-narrated"
                                   page "${CMAKE_CURRENT_SOURCE_DIR}/expected-contrast-pages/what-if-raw-pointer.txt"
                                   debug-info cut-stops-unknown ${contrast_tags} -- ${runner} $<TARGET_FILE:watched-what-if-raw-pointer>)
    set_tests_properties(${checks}.watch-contrast-page PROPERTIES FIXTURES_REQUIRED
                                                                 ${watch}.what-if-raw-pointer.narration)
    if(missing_tool)
        message(STATUS "${checks}.watch-contrasts and ${checks}.watch-contrast-page will be skipped: ${missing_tool}")
    endif()
endif()
