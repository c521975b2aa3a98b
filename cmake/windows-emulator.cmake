# When cross-compiling for Windows, run the programs under Wine so that the
# same tests run against the real executable.
find_program(UNWINDING_WINE wine)
if(UNWINDING_WINE)
    set(UNWINDING_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
    configure_file("${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in" "${CMAKE_BINARY_DIR}/wine-run.sh" @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                    WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run.sh")
else()
    message(WARNING "wine not found: the Windows programs build, but their tests cannot run here")
endif()
