# The Debian package: `make package` (CPack) builds murdal_<version>_<arch>.deb
# with the programs, the default rule file, the man page of `murdal` (from its
# --help), bash completion and, when it was built, the web interface.

if(TARGET murdal-app)
  install(TARGETS murdal-app RUNTIME DESTINATION bin)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/packaging/murdal.bash-completion
        DESTINATION share/bash-completion/completions RENAME murdal)

# The web interface is data the server serves; shipped when ui/dist was built
# (looked for when the package is made, so a build after configuring counts).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/ui/dist/ DESTINATION share/murdal/ui_dist OPTIONAL)

find_program(MURDAL_HELP2MAN help2man)
if(TARGET murdal AND MURDAL_HELP2MAN)
  set(man_page ${CMAKE_BINARY_DIR}/man/murdal.1.gz)
  add_custom_command(
    OUTPUT ${man_page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -DMURDAL=$<TARGET_FILE:murdal> -DHELP2MAN=${MURDAL_HELP2MAN}
            -DINCLUDE=${CMAKE_SOURCE_DIR}/packaging/murdal.h2m -DOUTPUT=${man_page}
            -P ${CMAKE_SOURCE_DIR}/cmake/man_page.cmake
    DEPENDS murdal ${CMAKE_SOURCE_DIR}/packaging/murdal.h2m
            ${CMAKE_SOURCE_DIR}/cmake/man_page.cmake
    COMMENT "Man page of murdal from its --help")
  add_custom_target(murdal_man_page ALL DEPENDS ${man_page})
  install(FILES ${man_page} DESTINATION share/man/man1)
elseif(TARGET murdal)
  message(WARNING "help2man not found: the package will have no man page (scripts/bootstrap installs it)")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME murdal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Quality gate over a hardware project's BOM, design FMEA and schematic")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quality gate over a hardware project's BOM, design FMEA and schematic
 murdal reads a project's bill of materials (CSV), design FMEA workbook (.xlsx)
 and KiCad schematic, runs six consistency checks, scores them and composes a
 verdict against waivers and sign-offs. Every run is recorded in the project
 folder. Reports: console, Markdown, JSON, SARIF and JUnit XML.")
set(MURDAL_DEB_MAINTAINER "MURDAL Quality Gate maintainers <maintainers@murdal.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MURDAL_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)

