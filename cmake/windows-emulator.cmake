# When cross-compiling for Windows, run the programs under Wine so that the
# same tests run against the real executable. The Wine prefix matches the
# target: win32 for 32-bit programs, win64 for 64-bit ones.
find_program(UNWINDING_WINE wine)
if(UNWINDING_WINE)
    set(UNWINDING_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(UNWINDING_WINE_ARCH win64)
    else()
        set(UNWINDING_WINE_ARCH win32)
    endif()
    configure_file("${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in" "${CMAKE_BINARY_DIR}/wine-run.sh" @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                    WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run.sh")
else()
    message(STATUS "The Windows programs' tests will be skipped: wine is not installed (Debian/Ubuntu package wine)")
endif()
