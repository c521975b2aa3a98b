# When cross-compiling for Windows, run the programs under Wine so that the
# same tests run against the real executable. The Wine prefix matches the
# target: win32 for 32-bit programs, win64 for 64-bit ones.
include(${CMAKE_CURRENT_LIST_DIR}/find-wine.cmake)
unwinding_find_wine(${CMAKE_SIZEOF_VOID_P} UNWINDING_WINE UNWINDING_WINE_SERVER wine_unusable)
# Kept for whoever runs this tree's tests: empty where Wine can run them.
set(UNWINDING_WINE_UNUSABLE "${wine_unusable}" CACHE INTERNAL "Why Wine cannot run this build's programs")
if(UNWINDING_WINE)
    set(UNWINDING_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(UNWINDING_WINE_ARCH win64)
    else()
        set(UNWINDING_WINE_ARCH win32)
    endif()
    set(UNWINDING_WINE_ENVIRONMENT "${CMAKE_CURRENT_LIST_DIR}/wine-environment.sh")
    configure_file("${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in" "${CMAKE_BINARY_DIR}/wine-run.sh" @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                    WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run.sh")
else()
    # (tests/windows_suite.sh reads this line.)
    message(STATUS "The Windows programs' tests will be skipped: ${wine_unusable}")
endif()
