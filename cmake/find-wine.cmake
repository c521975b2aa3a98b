# unwinding_find_wine(WORD_SIZE LOADER SERVER REASON) finds Wine's loader for
# Windows programs of WORD_SIZE bytes (4 or 8), checks that it starts, and
# finds the Wine server it starts (Debian keeps it beside the loader). LOADER
# and SERVER are set to their paths; where Wine cannot run such programs,
# LOADER is empty and REASON says what is missing and what installs it.
#
# The loader is called directly rather than through /usr/bin/wine. Debian
# keeps the loaders in /usr/lib/wine: wine, for 32-bit programs, from
# wine32:i386, and wine64 from wine64; /usr/bin/wine only picks one. Without
# wine32 it falls back to wine64, which cannot run a 32-bit program, and it
# runs a 64-bit program through a wine64 detached from the caller, so the
# status that comes back is the Windows exit code: 0, even when a Unix signal
# killed the program.
set(UNWINDING_WINE32_STEPS
    "as root: dpkg --add-architecture i386 && apt-get update && apt-get install wine32:i386")

# unwinding_wine_packaged(RESULT): whether the package sources offer Wine at
# all. On a release that has none, naming a package to install would send the
# user after nothing. Where apt is not the package manager, or has no package
# lists yet, the answer is yes.
function(unwinding_wine_packaged result)
    set(${result} ON PARENT_SCOPE)
    find_program(UNWINDING_APT_CACHE apt-cache)
    mark_as_advanced(UNWINDING_APT_CACHE)
    if(NOT UNWINDING_APT_CACHE)
        return()
    endif()
    execute_process(COMMAND "${UNWINDING_APT_CACHE}" policy OUTPUT_VARIABLE sources ERROR_QUIET)
    execute_process(COMMAND "${UNWINDING_APT_CACHE}" policy wine OUTPUT_VARIABLE wine_policy ERROR_QUIET)
    # A source whose lists apt has shows its release ("release v=13,o=Debian,...");
    # dpkg's own list of what is installed ("release a=now") does not count.
    if(sources MATCHES "\n +release [^\n]*o=" AND NOT wine_policy MATCHES "Candidate: [^(]")
        set(${result} OFF PARENT_SCOPE)
    endif()
endfunction()

function(unwinding_find_wine word_size loader server reason)
    if(word_size EQUAL 8)
        set(name wine64)
        set(missing "Wine cannot run 64-bit Windows programs: its 64-bit loader is missing (Debian package wine64)")
        set(no_wine "Wine is not installed (Debian packages wine and wine64)")
    else()
        set(name wine)
        set(missing
            "Wine cannot run 32-bit Windows programs: its 32-bit loader is missing (Debian package wine32:i386, which needs the i386 architecture first; ${UNWINDING_WINE32_STEPS})"
        )
        set(no_wine
            "Wine is not installed: 32-bit Windows programs need the Debian packages wine and wine32:i386, which needs the i386 architecture first (${UNWINDING_WINE32_STEPS} wine)"
        )
    endif()

    # A build tree outlives what was installed when it was configured.
    foreach(found IN ITEMS UNWINDING_WINE_LOADER UNWINDING_WINESERVER UNWINDING_WINE_COMMAND)
        if(DEFINED CACHE{${found}})
            if(NOT EXISTS "$CACHE{${found}}")
                unset(${found} CACHE)
            endif()
        endif()
    endforeach()
    find_program(UNWINDING_WINE_LOADER ${name} PATHS /usr/lib/wine NO_DEFAULT_PATH)
    if(NOT UNWINDING_WINE_LOADER AND NOT IS_DIRECTORY /usr/lib/wine)
        find_program(UNWINDING_WINE_LOADER ${name})
    endif()
    set(${loader} "" PARENT_SCOPE)
    if(NOT UNWINDING_WINE_LOADER)
        find_program(UNWINDING_WINE_COMMAND wine)
        if(UNWINDING_WINE_COMMAND)
            set(${reason} "${missing}" PARENT_SCOPE)
            return()
        endif()
        unwinding_wine_packaged(packaged)
        if(NOT packaged)
            set(${reason}
                "Wine is not installed, and there is no Wine package to install: this system's package sources offer none (Debian testing can be without one)"
                PARENT_SCOPE)
        else()
            set(${reason} "${no_wine}" PARENT_SCOPE)
        endif()
        return()
    endif()

    # There, but perhaps unable to run at all (a library missing, say): what
    # it says is the reason.
    execute_process(
        COMMAND "${UNWINDING_WINE_LOADER}" --version
        RESULT_VARIABLE status
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
        set(${reason} "Wine's loader ${UNWINDING_WINE_LOADER} does not start (status ${status}): ${output}" PARENT_SCOPE)
        return()
    endif()

    get_filename_component(directory "${UNWINDING_WINE_LOADER}" DIRECTORY)
    find_program(UNWINDING_WINESERVER wineserver HINTS "${directory}")
    if(NOT UNWINDING_WINESERVER)
        set(${reason} "Wine's server, wineserver, is missing (Debian package libwine)" PARENT_SCOPE)
        return()
    endif()
    set(${loader} "${UNWINDING_WINE_LOADER}" PARENT_SCOPE)
    set(${server} "${UNWINDING_WINESERVER}" PARENT_SCOPE)
    set(${reason} "" PARENT_SCOPE)
endfunction()

# unwinding_narration_server(SERVER COMPILER REASON): the Wine server that the
# narration under Wine starts itself, an ELF program, and the C compiler
# command that builds a library it can load (the narration preloads one into
# it); where none can be found, REASON says why and what installs it. The
# server found by unwinding_find_wine comes first if it is a program; Debian's
# is a script that runs wineserver64 where wine64 is installed and
# wineserver32 from wine32:i386 otherwise, so those beside it come next.
# UNWINDING_WINE_NARRATION_SERVER names another (wineserver32 where both are
# installed, say, to try the 32-bit one). The first of them that has a
# compiler here for its word size is taken; where none has, REASON is what
# the first program among them lacks. (tests/check_wine_pick.sh holds both
# functions to their picks.)
function(unwinding_narration_server server compiler reason)
    set(UNWINDING_WINE_NARRATION_SERVER "" CACHE FILEPATH
        "The Wine server the narration under Wine starts (empty: the one Wine starts)")
    get_filename_component(directory "${UNWINDING_WINESERVER}" DIRECTORY)
    set(candidates "${UNWINDING_WINESERVER}" "${directory}/wineserver64" "${directory}/wineserver32")
    if(UNWINDING_WINE_NARRATION_SERVER)
        set(candidates "${UNWINDING_WINE_NARRATION_SERVER}")
    endif()
    find_program(UNWINDING_HOST_CC NAMES cc gcc)
    find_program(UNWINDING_HOST_CC32 i686-linux-gnu-gcc)
    mark_as_advanced(UNWINDING_HOST_CC UNWINDING_HOST_CC32)
    set(lacking "")
    foreach(candidate IN LISTS candidates)
        if(NOT EXISTS "${candidate}" OR IS_DIRECTORY "${candidate}")
            continue()
        endif()
        # The ELF header: the class (1: 32-bit, 2: 64-bit) at byte 4, the
        # machine at bytes 18 and 19 (3: i386, 62: x86-64, little-endian).
        file(READ "${candidate}" header LIMIT 20 HEX)
        if(NOT header MATCHES "^7f454c46(0[12])..........................(....)$")
            continue()
        endif()
        set(machine "${CMAKE_MATCH_2}")
        if(machine STREQUAL "3e00" AND CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL "x86_64" AND UNWINDING_HOST_CC)
            set(${server} "${candidate}" PARENT_SCOPE)
            set(${compiler} "${UNWINDING_HOST_CC}" PARENT_SCOPE)
            set(${reason} "" PARENT_SCOPE)
            return()
        elseif(machine STREQUAL "0300" AND UNWINDING_HOST_CC32)
            set(${server} "${candidate}" PARENT_SCOPE)
            set(${compiler} "${UNWINDING_HOST_CC32}" PARENT_SCOPE)
            set(${reason} "" PARENT_SCOPE)
            return()
        elseif(machine STREQUAL "0300" AND lacking STREQUAL "")
            set(lacking
                "the Wine server ${candidate} is a 32-bit program, and the library that keeps the debug server's port to the loopback and to this user must be built for it, by a 32-bit x86 C compiler, i686-linux-gnu-gcc (Debian package gcc-i686-linux-gnu; or install wine64, whose 64-bit server this machine's cc serves)"
            )
        elseif(machine STREQUAL "3e00" AND lacking STREQUAL "")
            set(lacking
                "the Wine server ${candidate} is a 64-bit x86 program, and the library that keeps the debug server's port to the loopback and to this user must be built for it by this machine's C compiler, cc (Debian package gcc)"
            )
        endif()
    endforeach()
    if(lacking STREQUAL "")
        set(lacking "no Wine server program was found among ${candidates}")
    endif()
    set(${reason} "${lacking}" PARENT_SCOPE)
endfunction()

# unwinding_seh_narration_reason(LOADER GDBSERVER REASON): why the narration
# cannot follow a 64-bit Windows program run by Wine's LOADER under
# GDBSERVER (gdbserver.exe), or empty where it can. Its exception is
# Windows' own (structured exception handling), of which the debugger is told
# first and which it must hand back unhandled: that takes Wine 10 and
# gdbserver.exe 16.1 (Debian 13's), both. Under Debian 12's Wine 8.0 with its
# gdbserver.exe 10.1, gdb stops with SIGTRAP in RaiseException, and
# continue, signal SIGTRAP and "handle SIGTRAP nostop noprint pass" all
# resume it as handled: the throw then finds no handler, std::terminate ends
# the program (status 3) and no destructor runs (winedbg --gdb starts the
# program in a console of its own whose writes fail); gdbserver.exe 16.1
# under Wine 8.0 lets the exception through, but the program prints
# "Destroyed (null)" in place of Zefra. The versions are read from Wine's
# --version, and from gdbserver.exe's file, without running it (that would
# take a Wine prefix): the string of its own that is a release's number
# ("16.1") or a snapshot's ("10.1.90.20210103-git").
# (tests/check_wine_pick.sh holds it to its answers.)
set(UNWINDING_SEH_WINE_VERSION 10.0)
set(UNWINDING_SEH_GDBSERVER_VERSION 16.1)
function(unwinding_seh_narration_reason loader gdbserver reason)
    execute_process(COMMAND "${loader}" --version OUTPUT_VARIABLE wine_version ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX REPLACE "^wine-([0-9.]+).*$" "\\1" wine_version "${wine_version}")
    set(gdbserver_version "")
    if(EXISTS "${gdbserver}")
        file(STRINGS "${gdbserver}" gdbserver_version REGEX "^[1-9][0-9]*\\.[0-9]+(\\.[0-9]+\\.[0-9]+-git)?$"
             LIMIT_COUNT 1)
    endif()
    set(${reason} "" PARENT_SCOPE)
    set(gdbserver_said "gdbserver.exe ${gdbserver_version}")
    if(NOT gdbserver_version)
        set(gdbserver_said "gdbserver.exe states no version")
    endif()
    if(NOT wine_version MATCHES "^[0-9]+\\.[0-9]" OR NOT gdbserver_version MATCHES "^[0-9]"
       OR wine_version VERSION_LESS UNWINDING_SEH_WINE_VERSION
       OR gdbserver_version VERSION_LESS UNWINDING_SEH_GDBSERVER_VERSION)
        string(CONCAT why
               "64-bit Windows programs unwind with Windows' own exception handling, which the narration follows "
               "only under Wine ${UNWINDING_SEH_WINE_VERSION} or later with gdbserver.exe "
               "${UNWINDING_SEH_GDBSERVER_VERSION} or later (Debian 13's wine64 and gdb-mingw-w64-target); here Wine "
               "is ${wine_version} and ${gdbserver_said} (cmake/find-wine.cmake says what each "
               "older one does)")
        set(${reason} "${why}" PARENT_SCOPE)
    endif()
endfunction()
