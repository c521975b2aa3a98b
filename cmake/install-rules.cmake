# Installs the program: `cmake --install BUILD --prefix DIR` puts it in
# DIR/bin, and the README beside it in DIR/share/doc, with the picture it
# shows. `cpack` makes the
# archive a reader downloads: a .tar.gz on Linux, and on Windows a .zip that
# holds the .exe and the README side by side, ready to run from a console.
include(GNUInstallDirs)

if(WIN32)
    install(TARGETS unwinding-demo RUNTIME DESTINATION . COMPONENT unwinding-demo_Runtime)
    install(FILES README.md DESTINATION . COMPONENT unwinding-demo_Runtime)
    install(FILES watch/landing-pad.svg DESTINATION watch COMPONENT unwinding-demo_Runtime)
    set(CPACK_GENERATOR ZIP)
else()
    install(TARGETS unwinding-demo RUNTIME COMPONENT unwinding-demo_Runtime)
    install(FILES README.md DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT unwinding-demo_Runtime)
    install(FILES watch/landing-pad.svg DESTINATION "${CMAKE_INSTALL_DOCDIR}/watch" COMPONENT unwinding-demo_Runtime)
    set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_PACKAGE_VENDOR "unwinding-demo")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")
include(CPack)
