# GoogleTest, where the tests build it from source, is built once per machine
# for each compiler and settings, not in every build tree (it is most of what
# a new cross build compiles): in the cache that also keeps the Wine prefix's
# template, $XDG_CACHE_HOME/unwinding-demo (by default ~/.cache/unwinding-demo),
# as googletest-KEY. KEY is a hash of all that changes what is compiled: the
# compilers (their real paths, the dates of those files and of the compiler
# proper and assembler they run, and what they say of their version), CMake's
# version, the toolchain file (its text) and the settings it reads, the
# flags, build type and C++ standard, GoogleTest's sources, and this file and
# cmake/googletest/CMakeLists.txt, which builds it. An entry also lists, each
# with its hash, every file its build read (the compiler's own list of the
# headers) and every file it installed: one that any of them no longer
# matches (a header updated, a library cut short) is never used, but built
# again. Each is built in a directory of its own under a lock, and renamed
# into place only once complete: two trees that configure at once build it
# once, and neither can see half of one. (tests/check_googletest_cache.sh
# shows the refusals.)

# unwinding_googletest_valid(ENTRY KEY RESULT): whether ENTRY was built for KEY
# and every file it lists is as it was.
function(unwinding_googletest_valid entry key result)
    set(${result} OFF PARENT_SCOPE)
    foreach(file IN ITEMS key.txt inputs.sha256 files.sha256)
        if(NOT EXISTS "${entry}/${file}")
            return()
        endif()
    endforeach()
    file(READ "${entry}/key.txt" built_for)
    if(NOT built_for STREQUAL key)
        return()
    endif()
    # Lines "HASH PATH": the build's inputs by their absolute paths, what it
    # installed relative to the entry.
    file(STRINGS "${entry}/inputs.sha256" inputs)
    file(STRINGS "${entry}/files.sha256" files)
    # A list cut short would check less: what the tests use must be in it.
    foreach(file IN ITEMS lib/libgtest.a lib/libgtest_main.a lib/cmake/GTest/GTestTargets.cmake)
        if(NOT "${files}" MATCHES "(^|;)[0-9a-f]+ ${file}(;|$)")
            return()
        endif()
    endforeach()
    if(NOT inputs)
        return()
    endif()
    foreach(line IN LISTS inputs files)
        if(NOT line MATCHES "^([0-9a-f]+) (.+)$")
            return()
        endif()
        set(path "${CMAKE_MATCH_2}")
        set(expected "${CMAKE_MATCH_1}")
        if(NOT IS_ABSOLUTE "${path}")
            set(path "${entry}/${path}")
        endif()
        if(NOT EXISTS "${path}")
            return()
        endif()
        file(SHA256 "${path}" actual)
        if(NOT actual STREQUAL expected)
            return()
        endif()
    endforeach()
    set(${result} ON PARENT_SCOPE)
endfunction()

# unwinding_googletest_built(RESULT): the entry for this tree, built if there
# is none that is valid.
function(unwinding_googletest_built result)
    set(source "${FETCHCONTENT_SOURCE_DIR_GOOGLETEST}")
    set(project "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/googletest")

    # What the build is given: every setting that it would otherwise have
    # taken from this tree's own configure.
    set(settings "-DUNWINDING_GOOGLETEST_SOURCE=${source}")
    string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
    set(passed
        CMAKE_BUILD_TYPE CMAKE_CXX_COMPILER CMAKE_CXX_FLAGS CMAKE_CXX_FLAGS_${type} CMAKE_CXX_STANDARD
        CMAKE_CXX_STANDARD_REQUIRED CMAKE_CXX_EXTENSIONS CMAKE_POSITION_INDEPENDENT_CODE)
    # (What a toolchain file reads, as CMake passes it to its own checks.)
    if(DEFINED CMAKE_TRY_COMPILE_PLATFORM_VARIABLES)
        list(APPEND passed ${CMAKE_TRY_COMPILE_PLATFORM_VARIABLES})
    endif()
    list(REMOVE_DUPLICATES passed)
    foreach(variable IN LISTS passed)
        if(DEFINED ${variable})
            if(NOT "${${variable}}" STREQUAL "")
                list(APPEND settings "-D${variable}=${${variable}}")
            endif()
        endif()
    endforeach()

    # The key's text: the settings, and what else the objects depend on.
    set(key "cmake ${CMAKE_VERSION}\n")
    foreach(setting IN LISTS settings)
        string(APPEND key "setting ${setting}\n")
    endforeach()
    # The toolchain file by its text, not its place: each clone has its own.
    if(CMAKE_TOOLCHAIN_FILE)
        list(APPEND settings "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}")
        file(SHA256 "${CMAKE_TOOLCHAIN_FILE}" hash)
        string(APPEND key "toolchain file ${hash}\n")
    endif()
    # (GoogleTest's find_package(Threads) compiles C: the toolchain's C
    # compiler, or CC's.)
    set(c_compiler "")
    set(c_flags "")
    if(CMAKE_C_COMPILER)
        set(c_compiler "${CMAKE_C_COMPILER}")
    elseif(DEFINED ENV{CC})
        set(c_compiler "$ENV{CC}")
    endif()
    if(DEFINED ENV{CFLAGS})
        set(c_flags "$ENV{CFLAGS}")
    endif()
    string(APPEND key "CC ${c_compiler}\nCFLAGS ${c_flags}\n")
    foreach(compiler IN ITEMS "${CMAKE_CXX_COMPILER}" "${c_compiler}")
        unset(path)
        if(compiler)
            find_program(path NAMES "${compiler}" NO_CACHE)
        endif()
        if(NOT path)
            continue()
        endif()
        execute_process(COMMAND "${path}" --version OUTPUT_VARIABLE version ERROR_QUIET)
        string(APPEND key "compiler ${path}: ${version}")
        set(programs "${path}")
        foreach(part IN ITEMS cc1plus cc1 as)
            execute_process(COMMAND "${path}" -print-prog-name=${part} OUTPUT_VARIABLE program ERROR_QUIET
                            OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(IS_ABSOLUTE "${program}")
                list(APPEND programs "${program}")
            endif()
        endforeach()
        foreach(program IN LISTS programs)
            file(REAL_PATH "${program}" real)
            file(TIMESTAMP "${real}" date "%Y-%m-%dT%H:%M:%S" UTC)
            string(APPEND key "program ${real} ${date}\n")
        endforeach()
    endforeach()
    file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE "${source}" "${source}/*")
    list(SORT sources)
    set(listing "")
    foreach(file IN LISTS sources)
        file(SHA256 "${source}/${file}" hash)
        string(APPEND listing "${hash} ${file}\n")
    endforeach()
    string(SHA256 hash "${listing}")
    string(APPEND key "sources ${hash}\n")
    foreach(file IN ITEMS "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" "${project}/CMakeLists.txt")
        file(SHA256 "${file}" hash)
        string(APPEND key "builder ${hash}\n")
    endforeach()

    # (Where there is no home, the build tree's own.)
    set(cache "${CMAKE_BINARY_DIR}/.cache/unwinding-demo")
    foreach(home IN ITEMS HOME XDG_CACHE_HOME)
        if(DEFINED ENV{${home}})
            if(home STREQUAL HOME AND NOT "$ENV{HOME}" STREQUAL "")
                set(cache "$ENV{HOME}/.cache/unwinding-demo")
            elseif(NOT "$ENV{${home}}" STREQUAL "")
                set(cache "$ENV{${home}}/unwinding-demo")
            endif()
        endif()
    endforeach()
    string(SHA256 hash "${key}")
    string(SUBSTRING "${hash}" 0 20 hash)
    set(entry "${cache}/googletest-${hash}")
    set(${result} "${entry}" PARENT_SCOPE)
    unwinding_googletest_valid("${entry}" "${key}" valid)
    if(valid)
        return()
    endif()

    file(MAKE_DIRECTORY "${cache}")
    file(LOCK "${entry}.lock" GUARD FUNCTION TIMEOUT 1800 RESULT_VARIABLE locked)
    if(NOT locked EQUAL 0)
        message(FATAL_ERROR "GoogleTest's build in ${entry} could not be locked: ${locked}")
    endif()
    # Another tree may have built it while this one waited.
    unwinding_googletest_valid("${entry}" "${key}" valid)
    if(valid)
        return()
    endif()
    message(STATUS "Building GoogleTest from ${source}, once for this compiler and these settings: ${entry}")
    # The compiler's lists of the headers each object read: Ninja's.
    if(CMAKE_GENERATOR STREQUAL "Ninja")
        set(ninja "${CMAKE_MAKE_PROGRAM}")
    else()
        find_program(UNWINDING_NINJA NAMES ninja ninja-build)
        mark_as_advanced(UNWINDING_NINJA)
        set(ninja "${UNWINDING_NINJA}")
        if(NOT ninja)
            message(FATAL_ERROR "GoogleTest's build needs Ninja (Debian/Ubuntu package ninja-build)")
        endif()
    endif()
    set(work "${entry}.building")
    file(REMOVE_RECURSE "${work}")
    set(log "${work}/build.log")
    file(MAKE_DIRECTORY "${work}")
    set(launchers "")
    foreach(language IN ITEMS C CXX)
        if(CMAKE_${language}_COMPILER_LAUNCHER)
            list(APPEND launchers "-DCMAKE_${language}_COMPILER_LAUNCHER=${CMAKE_${language}_COMPILER_LAUNCHER}")
        endif()
    endforeach()
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -S "${project}" -B "${work}/build" -G Ninja "-DCMAKE_MAKE_PROGRAM=${ninja}" ${settings}
                ${launchers} "-DCMAKE_INSTALL_PREFIX=${work}/entry" -DCMAKE_INSTALL_LIBDIR=lib
        RESULT_VARIABLE status
        OUTPUT_FILE "${log}"
        ERROR_FILE "${log}")
    if(status EQUAL 0)
        execute_process(COMMAND "${CMAKE_COMMAND}" --build "${work}/build" --target install RESULT_VARIABLE status
                        OUTPUT_VARIABLE output ERROR_VARIABLE output)
        file(APPEND "${log}" "${output}")
    endif()
    if(NOT status EQUAL 0)
        file(READ "${log}" output)
        message(FATAL_ERROR "GoogleTest could not be built from ${source} (log: ${log}):\n${output}")
    endif()

    execute_process(COMMAND "${ninja}" -C "${work}/build" -t deps OUTPUT_VARIABLE deps RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT deps MATCHES "\n    /")
        message(FATAL_ERROR "Ninja gave no list of the headers that GoogleTest's build read (${work}/build)")
    endif()
    string(REGEX MATCHALL "\n    /[^\n]*" inputs "${deps}")
    list(TRANSFORM inputs REPLACE "^\n    " "")
    list(REMOVE_DUPLICATES inputs)
    list(SORT inputs)
    set(manifest "")
    foreach(file IN LISTS inputs)
        file(SHA256 "${file}" hash)
        string(APPEND manifest "${hash} ${file}\n")
    endforeach()
    file(WRITE "${work}/entry/inputs.sha256" "${manifest}")
    file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${work}/entry" "${work}/entry/include/*"
         "${work}/entry/lib/*")
    list(SORT installed)
    set(manifest "")
    foreach(file IN LISTS installed)
        file(SHA256 "${work}/entry/${file}" hash)
        string(APPEND manifest "${hash} ${file}\n")
    endforeach()
    file(WRITE "${work}/entry/files.sha256" "${manifest}")
    file(WRITE "${work}/entry/key.txt" "${key}")
    file(COPY "${log}" DESTINATION "${work}/entry")

    # An entry that was refused goes aside first, in one step, so that a tree
    # checking it meanwhile finds it gone rather than half removed.
    if(EXISTS "${entry}")
        file(RENAME "${entry}" "${work}/refused")
    endif()
    file(RENAME "${work}/entry" "${entry}")
    file(REMOVE_RECURSE "${work}")
endfunction()
