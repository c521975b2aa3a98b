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
# headers) and every file it holds: one that any of them no longer matches
# (a header updated, a library cut short), or that holds a file its list
# does not name, is never used, but built again. Each is built in a
# directory of its own under a lock, and renamed into place only once
# complete: two trees that configure at once build it once, and neither can
# see half of one.
#
# The cache is trusted only as this user's own, as ssh trusts its keys: the
# cache directory, each entry, every file in it and its lock must belong to
# the user who runs the build, be no link, and be writable by no one else;
# and each directory above the cache must belong to this user or root and
# be writable by no one else, unless it is sticky (/tmp), where no one can
# rename what is not theirs. What is included from an entry runs as this
# user. A cache directory that fails is not used at all: configuring says
# why, in a warning, and builds in the build tree instead
# (BUILD/.cache/unwinding-demo); an entry that fails is said to be refused,
# with the reason, and built again beside it.
# (tests/check_googletest_cache.sh shows the refusals, each field of the key
# naming an entry of its own, and, as root, another user's planted entry and
# lock failing to get in.)

# unwinding_cache_refusal(PATH RESULT [TREE]): why PATH (with TREE, PATH and
# everything in it) may not be used as this user's own: the first path that
# is a link, belongs to another user or can be written by its group or
# others, and what it is. Empty where there is none. (cmake/wine-run.sh.in
# holds the Wine template to the same rules.)
function(unwinding_cache_refusal path result)
    execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(depth -maxdepth 0)
    if(ARGC GREATER 2)
        set(depth "")
    endif()
    execute_process(
        COMMAND
            find "${path}" ${depth} ( -type l -printf "%p is a link\\n" -quit ) -o ( ! -uid ${user} -printf
            "%p belongs to user %U, not to ${user}\\n" -quit ) -o ( -perm /022 -printf
            "%p can be written by its group or others (mode %m)\\n" -quit )
        OUTPUT_VARIABLE why
        ERROR_VARIABLE error
        RESULT_VARIABLE status
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0 AND why STREQUAL "")
        set(why "${path} could not be checked: ${error}")
    endif()
    set(${result} "${why}" PARENT_SCOPE)
endfunction()

# unwinding_cache_directory(FALLBACK RESULT): the directory of this user's
# caches, made if missing: $XDG_CACHE_HOME/unwinding-demo, else
# $HOME/.cache/unwinding-demo, where it may be trusted; else FALLBACK (the
# build tree's), with a warning that says why the other is not used.
# Configuring stops where neither may be.
function(unwinding_cache_directory fallback result)
    # (Each read only where it is set: the presets' --warn-uninitialized
    # fails on an environment variable that is not.)
    set(caches "")
    set(xdg "")
    set(home "")
    if(DEFINED ENV{XDG_CACHE_HOME})
        set(xdg "$ENV{XDG_CACHE_HOME}")
    endif()
    if(DEFINED ENV{HOME})
        set(home "$ENV{HOME}")
    endif()
    if(NOT xdg STREQUAL "")
        list(APPEND caches "${xdg}/unwinding-demo")
    elseif(NOT home STREQUAL "")
        list(APPEND caches "${home}/.cache/unwinding-demo")
    endif()
    list(APPEND caches "${fallback}")
    execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
    foreach(wanted IN LISTS caches)
        # Where it hangs: each directory above it, as the system resolves it.
        get_filename_component(parent "${wanted}" DIRECTORY)
        get_filename_component(name "${wanted}" NAME)
        file(MAKE_DIRECTORY "${parent}")
        file(REAL_PATH "${parent}" real)
        set(parent "${real}")
        set(above "${parent}")
        while(NOT parent STREQUAL "/")
            get_filename_component(parent "${parent}" DIRECTORY)
            list(APPEND above "${parent}")
        endwhile()
        execute_process(
            COMMAND
                find ${above} -maxdepth 0 ( ! -uid 0 ! -uid ${user} -printf
                "%p, above it, belongs to user %U, who could put another in its place\\n" -quit ) -o ( -perm /022
                ! -perm -1000 -printf
                "%p, above it, can be written by its group or others (mode %m), who could put another in its place\\n"
                -quit )
            OUTPUT_VARIABLE why
            ERROR_VARIABLE error
            RESULT_VARIABLE status
            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
        if(NOT status EQUAL 0 AND why STREQUAL "")
            set(why "the directories above it could not be checked: ${error}")
        endif()
        if(why STREQUAL "")
            set(cache "${real}/${name}")
            if(NOT EXISTS "${cache}" AND NOT IS_SYMLINK "${cache}")
                file(MAKE_DIRECTORY "${cache}")
                file(CHMOD "${cache}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
            endif()
            unwinding_cache_refusal("${cache}" why)
        endif()
        if(why STREQUAL "")
            set(${result} "${cache}" PARENT_SCOPE)
            return()
        endif()
        if(NOT wanted STREQUAL fallback)
            message(WARNING "The cache ${wanted} is not used, and GoogleTest is built in this tree instead: ${why}")
        endif()
    endforeach()
    message(FATAL_ERROR "GoogleTest cannot be kept in ${fallback}: ${why}")
endfunction()

# unwinding_googletest_refusal(ENTRY KEY RESULT): why ENTRY may not be used
# (empty where it may): it must be this user's own, have been built for KEY,
# hold only the files it lists, and every file it lists be as it was.
function(unwinding_googletest_refusal entry key result)
    if(NOT EXISTS "${entry}" AND NOT IS_SYMLINK "${entry}")
        set(${result} "there is none" PARENT_SCOPE)
        return()
    endif()
    unwinding_cache_refusal("${entry}" why TREE)
    if(NOT why STREQUAL "")
        set(${result} "${why}" PARENT_SCOPE)
        return()
    endif()
    foreach(file IN ITEMS key.txt inputs.sha256 files.sha256)
        if(NOT EXISTS "${entry}/${file}")
            set(${result} "it has no ${file}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    file(READ "${entry}/key.txt" built_for)
    if(NOT built_for STREQUAL key)
        set(${result} "it was built for another key" PARENT_SCOPE)
        return()
    endif()
    # Lines "HASH PATH": the build's inputs by their absolute paths, what the
    # entry holds (but these three lists) relative to it.
    file(STRINGS "${entry}/inputs.sha256" inputs)
    file(STRINGS "${entry}/files.sha256" files)
    if(NOT inputs)
        set(${result} "inputs.sha256 lists nothing" PARENT_SCOPE)
        return()
    endif()
    set(listed "")
    foreach(line IN LISTS files)
        if(NOT line MATCHES "^[0-9a-f]+ (.+)$")
            set(${result} "files.sha256 has a line that is no hash and path: ${line}" PARENT_SCOPE)
            return()
        endif()
        list(APPEND listed "${CMAKE_MATCH_1}")
    endforeach()
    # A list cut short would check less: what the tests use must be in it,
    # and nothing may be there that it does not name.
    foreach(file IN ITEMS lib/libgtest.a lib/libgtest_main.a lib/cmake/GTest/GTestTargets.cmake)
        if(NOT file IN_LIST listed)
            set(${result} "files.sha256 does not list ${file}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    file(GLOB_RECURSE held LIST_DIRECTORIES false RELATIVE "${entry}" "${entry}/*")
    list(REMOVE_ITEM held key.txt inputs.sha256 files.sha256)
    foreach(file IN LISTS held)
        if(NOT file IN_LIST listed)
            set(${result} "it holds ${file}, which files.sha256 does not list" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    foreach(file IN LISTS listed)
        if(NOT file IN_LIST held)
            set(${result} "files.sha256 lists ${file}, which it does not hold" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    foreach(line IN LISTS inputs files)
        if(NOT line MATCHES "^([0-9a-f]+) (.+)$")
            set(${result} "a line that is no hash and path: ${line}" PARENT_SCOPE)
            return()
        endif()
        set(path "${CMAKE_MATCH_2}")
        set(expected "${CMAKE_MATCH_1}")
        if(NOT IS_ABSOLUTE "${path}")
            set(path "${entry}/${path}")
        endif()
        if(NOT EXISTS "${path}")
            set(${result} "${path}, which it lists, is gone" PARENT_SCOPE)
            return()
        endif()
        file(SHA256 "${path}" actual)
        if(NOT actual STREQUAL expected)
            set(${result} "${path} has changed since it was built" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${result} "" PARENT_SCOPE)
endfunction()

# unwinding_googletest_valid(ENTRY KEY RESULT): whether ENTRY may be used.
function(unwinding_googletest_valid entry key result)
    unwinding_googletest_refusal("${entry}" "${key}" why)
    if(why STREQUAL "")
        set(${result} ON PARENT_SCOPE)
    else()
        set(${result} OFF PARENT_SCOPE)
    endif()
endfunction()

# unwinding_googletest_key(KEY NAME SETTINGS): for this tree's compilers and
# settings, the key's text (KEY), the name of its entry, googletest-HASH, the
# start of the key's hash (NAME), and the settings GoogleTest's build is
# given (SETTINGS). (tests/check_googletest_cache.sh calls it with one field
# of the key changed at a time.)
function(unwinding_googletest_key key_result name_result settings_result)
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
    string(SHA256 hash "${key}")
    string(SUBSTRING "${hash}" 0 20 hash)
    set(${key_result} "${key}" PARENT_SCOPE)
    set(${name_result} "googletest-${hash}" PARENT_SCOPE)
    set(${settings_result} "${settings}" PARENT_SCOPE)
endfunction()

# unwinding_googletest_built(RESULT): the entry for this tree, built if there
# is none that is valid.
function(unwinding_googletest_built result)
    set(source "${FETCHCONTENT_SOURCE_DIR_GOOGLETEST}")
    set(project "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/googletest")
    unwinding_googletest_key(key name settings)
    # (Where there is no home, or the home's cannot be trusted, the build
    # tree's own.)
    unwinding_cache_directory("${CMAKE_BINARY_DIR}/.cache/unwinding-demo" cache)
    set(entry "${cache}/${name}")
    set(${result} "${entry}" PARENT_SCOPE)
    unwinding_googletest_refusal("${entry}" "${key}" why)
    if(why STREQUAL "")
        return()
    endif()

    # The lock too must be this user's own, and no link: opening it would
    # write where it points. (Made here, not by file(LOCK), so that a umask
    # that lets the group write cannot make it refused next time.)
    set(lock "${entry}.lock")
    if(NOT EXISTS "${lock}" AND NOT IS_SYMLINK "${lock}")
        file(TOUCH "${lock}")
        file(CHMOD "${lock}" PERMISSIONS OWNER_READ OWNER_WRITE)
    endif()
    unwinding_cache_refusal("${lock}" refused)
    if(NOT refused STREQUAL "")
        message(FATAL_ERROR "GoogleTest's build in ${entry} cannot be locked: ${refused}")
    endif()
    file(LOCK "${lock}" GUARD FUNCTION TIMEOUT 1800 RESULT_VARIABLE locked)
    if(NOT locked EQUAL 0)
        message(FATAL_ERROR "GoogleTest's build in ${entry} could not be locked: ${locked}")
    endif()
    # Another tree may have built it while this one waited.
    unwinding_googletest_refusal("${entry}" "${key}" why)
    if(why STREQUAL "")
        return()
    endif()
    if(NOT why STREQUAL "there is none")
        message(STATUS "GoogleTest's entry ${entry} is refused, and built again: ${why}")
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
    set(inputs_manifest "")
    foreach(file IN LISTS inputs)
        file(SHA256 "${file}" hash)
        string(APPEND inputs_manifest "${hash} ${file}\n")
    endforeach()
    file(COPY "${log}" DESTINATION "${work}/entry")
    file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${work}/entry" "${work}/entry/*")
    list(SORT installed)
    set(manifest "")
    foreach(file IN LISTS installed)
        file(SHA256 "${work}/entry/${file}" hash)
        string(APPEND manifest "${hash} ${file}\n")
    endforeach()
    file(WRITE "${work}/entry/files.sha256" "${manifest}")
    file(WRITE "${work}/entry/inputs.sha256" "${inputs_manifest}")
    file(WRITE "${work}/entry/key.txt" "${key}")
    # Whatever the umask, no one else may write it, or it would be refused.
    file(CHMOD_RECURSE "${work}/entry" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
         DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

    # An entry that was refused goes aside first, in one step, so that a tree
    # checking it meanwhile finds it gone rather than half removed.
    if(EXISTS "${entry}")
        file(RENAME "${entry}" "${work}/refused")
    endif()
    file(RENAME "${work}/entry" "${entry}")
    file(REMOVE_RECURSE "${work}")
endfunction()
