# The Debian packages: `make package` (CPack) builds, from one build tree,
#   murdal_<version>_<arch>.deb      the command line and server, the default
#                                    rule file, man page and bash completion;
#   murdal-app_<version>_<arch>.deb  the desktop launcher, the web interface
#                                    (when ui/dist was built), a .desktop file,
#                                    an icon and man page; it brings WebKitGTK.
# Each depends on just the libraries its program links (dpkg-shlibdeps).

set(MURDAL_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)
set(MURDAL_HAS_APP FALSE)
if(TARGET murdal-app)
  set(MURDAL_HAS_APP TRUE)
endif()

# The copyright and changelog every package carries in /usr/share/doc/<name>.
set(MURDAL_DEB_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${MURDAL_DEB_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9nc ${MURDAL_PACKAGING}/changelog > ${MURDAL_DEB_CHANGELOG}
  DEPENDS ${MURDAL_PACKAGING}/changelog
  COMMENT "Debian changelog")
add_custom_target(murdal_deb_changelog ALL DEPENDS ${MURDAL_DEB_CHANGELOG})
function(murdal_package_docs component package)
  install(FILES ${MURDAL_PACKAGING}/copyright ${MURDAL_DEB_CHANGELOG}
          DESTINATION share/doc/${package} COMPONENT ${component})
endfunction()

install(FILES ${MURDAL_PACKAGING}/murdal.bash-completion
        DESTINATION share/bash-completion/completions RENAME murdal COMPONENT murdal)
murdal_package_docs(murdal murdal)

if(MURDAL_HAS_APP)
  install(TARGETS murdal-app RUNTIME DESTINATION bin COMPONENT murdal-app)
  # The web interface is data the server serves; shipped when ui/dist was built
  # (looked for when the package is made, so a build after configuring counts).
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/ui/dist/ DESTINATION share/murdal/ui_dist OPTIONAL
          COMPONENT murdal-app)
  install(FILES ${MURDAL_PACKAGING}/murdal-app.desktop DESTINATION share/applications
          COMPONENT murdal-app)
  install(FILES ${MURDAL_PACKAGING}/murdal-app.svg DESTINATION share/icons/hicolor/scalable/apps
          COMPONENT murdal-app)
  murdal_package_docs(murdal-app murdal-app)
endif()

# Man pages from each program's --help (help2man).
find_program(MURDAL_HELP2MAN help2man)
function(murdal_man_page target component name)
  set(page ${CMAKE_BINARY_DIR}/man/${target}.1.gz)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DHELP2MAN=${MURDAL_HELP2MAN}
            -DNAME=${name} -DINCLUDE=${MURDAL_PACKAGING}/${target}.h2m -DOUTPUT=${page}
            -P ${CMAKE_SOURCE_DIR}/cmake/man_page.cmake
    DEPENDS ${target} ${MURDAL_PACKAGING}/${target}.h2m ${CMAKE_SOURCE_DIR}/cmake/man_page.cmake
    COMMENT "Man page of ${target} from its --help" VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION share/man/man1 COMPONENT ${component})
endfunction()
if(TARGET murdal AND MURDAL_HELP2MAN)
  murdal_man_page(murdal murdal
                  "quality gate over a hardware project's BOM, design FMEA and schematic")
  if(MURDAL_HAS_APP)
    murdal_man_page(murdal-app murdal-app "MURDAL Quality Gate in a desktop window")
  endif()
elseif(TARGET murdal)
  message(WARNING "help2man not found: the packages will have no man pages (scripts/bootstrap installs it)")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME murdal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL murdal)
if(MURDAL_HAS_APP)
  list(APPEND CPACK_COMPONENTS_ALL murdal-app)
endif()
set(MURDAL_DEB_MAINTAINER "MURDAL Quality Gate maintainers <maintainers@murdal.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MURDAL_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The first line of each description is its synopsis.
set(CPACK_DEBIAN_MURDAL_PACKAGE_NAME murdal)
set(CPACK_COMPONENT_MURDAL_DESCRIPTION
    "quality gate over a hardware project's BOM, design FMEA and schematic
murdal reads a project's bill of materials (CSV), design FMEA workbook (.xlsx)
and KiCad schematic, runs six consistency checks, scores them and composes a
verdict against waivers and sign-offs. Every run is recorded in the project
folder. Reports: console, Markdown, JSON, SARIF and JUnit XML. `murdal serve`
offers the same over a local HTTP interface.")
set(CPACK_DEBIAN_MURDAL-APP_PACKAGE_NAME murdal-app)
set(CPACK_DEBIAN_MURDAL-APP_PACKAGE_DEPENDS "murdal (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_MURDAL-APP_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_COMPONENT_MURDAL-APP_DESCRIPTION
    "desktop window for the MURDAL hardware design quality gate
murdal-app shows the quality gate's web interface in a window of its own:
choose a project folder, run the gate check, review the findings, waivers,
sign-offs and comments, and compare runs. It serves the interface on a
loopback port; without a display it opens it in the default browser.")
include(CPack)
