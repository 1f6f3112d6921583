# Installation and packages: a .deb on Linux (cpack -G DEB), a ZIP of the
# programs on Windows. Included from the top-level CMakeLists.txt after the
# programs are defined. The version is the project's, and only that.

set(LINDQVAR_PACKAGE_PROGRAMS lindqvar crcdat)

set(LINDQVAR_PACKAGE_VENDOR "The lindqvar developers")
set(LINDQVAR_PACKAGE_MAINTAINER "The lindqvar developers <lindqvar@example.org>"
  CACHE STRING "Maintainer field of the Debian package")

if(WIN32)
  # Everything side by side at the top of the ZIP.
  install(TARGETS ${LINDQVAR_PACKAGE_PROGRAMS} RUNTIME DESTINATION . COMPONENT programs)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT programs)
else()
  set(doc_dir share/doc/${PROJECT_NAME})
  set(generated ${CMAKE_BINARY_DIR}/packaging)
  install(TARGETS ${LINDQVAR_PACKAGE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${doc_dir}
    COMPONENT programs)

  # Debian's machine-readable copyright file, made from LICENSE: the
  # Copyright line goes to its field, the rest is the licence text.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  if(NOT licence MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
    message(FATAL_ERROR "LICENSE is not the MIT licence in its usual layout; "
                        "cmake/Packaging.cmake cannot make Debian's copyright file from it")
  endif()
  set(holder "${CMAKE_MATCH_1}")
  string(REPLACE "\n\n" "\n.\n" body "${CMAKE_MATCH_2}")
  string(REPLACE "\n" "\n " body " ${body}")
  file(WRITE ${generated}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holder}\n"
    "License: Expat\n"
    "${body}\n")
  install(FILES ${generated}/copyright DESTINATION ${doc_dir} COMPONENT programs)

  # Manual pages and the changelog compressed as Debian wants them: gzip -9
  # without name and time, so that builds of the same sources are the same.
  set(gzipped "")
  foreach(page lindqvar.1 crcdat.1)
    add_custom_command(OUTPUT ${generated}/${page}.gz
      COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/doc/${page} -DOUTPUT=${generated}/${page}.gz
              -P ${CMAKE_CURRENT_LIST_DIR}/../packaging/gzip.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/doc/${page} ${CMAKE_CURRENT_LIST_DIR}/../packaging/gzip.cmake
      VERBATIM)
    install(FILES ${generated}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
    list(APPEND gzipped ${generated}/${page}.gz)
  endforeach()

  # Debian wants a changelog in every package. The project keeps none of
  # its own, so this one records the version packaged, dated by
  # SOURCE_DATE_EPOCH when that is set and by the configure run otherwise.
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${generated}/changelog
    "${PROJECT_NAME} (${PROJECT_VERSION}) unstable; urgency=medium\n"
    "\n"
    "  * lindqvar ${PROJECT_VERSION}, packaged with CPack from the project's sources.\n"
    "\n"
    " -- ${LINDQVAR_PACKAGE_MAINTAINER}  ${changelog_date}\n")
  add_custom_command(OUTPUT ${generated}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -DINPUT=${generated}/changelog -DOUTPUT=${generated}/changelog.gz
            -P ${CMAKE_CURRENT_LIST_DIR}/../packaging/gzip.cmake
    DEPENDS ${generated}/changelog ${CMAKE_CURRENT_LIST_DIR}/../packaging/gzip.cmake
    VERBATIM)
  install(FILES ${generated}/changelog.gz DESTINATION ${doc_dir} COMPONENT programs)
  list(APPEND gzipped ${generated}/changelog.gz)

  add_custom_target(lindqvar_package_files ALL DEPENDS ${gzipped})
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "${LINDQVAR_PACKAGE_VENDOR}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CRC-32 file verifier for installers, launchers and patchers")
set(CPACK_PACKAGE_DESCRIPTION
"lindqvar reads the manifest crc.dat of a directory, checks the CRC-32 of
every file listed there, stops at the first file that is missing or
differs, and leaves its verdict in handler.ini for the program that
started it. It prints nothing and shows no window.

crcdat creates crc.dat manifests for directory trees, checks trees against
them and finds what in a manifest would make lindqvar fail.")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
# Directories 0755 in the packages, whatever the umask of the machine that
# builds them.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LINDQVAR_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # dpkg-shlibdeps works out the Depends line from the programs' libraries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
