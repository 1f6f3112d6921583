# Run by cpack through the scripts lindqvar_add_manifest() writes (see
# LindqvarManifest.cmake), after the files of the packages are staged and
# before they are packed: writes crc.dat with crcdat into the tree of each
# package, or stops cpack. Everything happens in a function, so that the
# generator that goes on afterwards sees none of its variables.

# cpack reads the scripts with its own policies, which predate IN_LIST;
# include() gives this file a policy scope of its own.
cmake_policy(VERSION 3.19)

# What cpack gives a pre-build script: CPACK_GENERATOR, the one generator
# at work; CPACK_TEMPORARY_DIRECTORY, where the files are staged, as they
# will be in the package (at the archive's top, at a .deb's /), or in one
# subdirectory per component when the generator packs components apart;
# CPACK_PACKAGING_INSTALL_PREFIX, where the install prefix lands in that
# tree (/ for the archives, /usr for DEB by default).
function(_lindqvar_manifest_pre_build)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "CRCDAT;DIRECTORY" "GENERATORS;OPTIONS")
  if(arg_GENERATORS AND NOT CPACK_GENERATOR IN_LIST arg_GENERATORS)
    list(JOIN arg_GENERATORS " " generators)
    message(STATUS "lindqvar: no crc.dat in the ${CPACK_GENERATOR} packages (GENERATORS ${generators})")
    return()
  endif()

  # Packages made of components are packed from the lists of files that
  # were installed, not from what the staged trees hold when they are
  # packed: a crc.dat written now would be left out without a word.
  set(archives 7Z TBZ2 TGZ TXZ TZ TZST ZIP)
  if(CPACK_MONOLITHIC_INSTALL OR NOT CPACK_COMPONENTS_ALL)
    set(apart OFF)
  elseif(CPACK_GENERATOR IN_LIST archives)
    set(apart "${CPACK_ARCHIVE_COMPONENT_INSTALL}")
  elseif(CPACK_GENERATOR STREQUAL "DEB")
    set(apart "${CPACK_DEB_COMPONENT_INSTALL}")
  elseif(CPACK_GENERATOR STREQUAL "RPM")
    set(apart "${CPACK_RPM_COMPONENT_INSTALL}")
  else()
    # Installers such as NSIS pack components whenever there are any.
    set(apart ON)
  endif()
  if(apart)
    message(FATAL_ERROR
      "lindqvar: the ${CPACK_GENERATOR} packages are made of components, which CPack packs from the files "
      "installed, so crc.dat would not get into them. Make them whole (CPACK_MONOLITHIC_INSTALL, or "
      "CPACK_ARCHIVE_COMPONENT_INSTALL / CPACK_DEB_COMPONENT_INSTALL / CPACK_RPM_COMPONENT_INSTALL off) "
      "or leave ${CPACK_GENERATOR} out of lindqvar_add_manifest's GENERATORS.")
  endif()

  # The manifest's directory in the package: DIRECTORY below the prefix
  # the package installs to, or from the package's root when absolute.
  if(NOT DEFINED arg_DIRECTORY)
    set(arg_DIRECTORY "")
  endif()
  if(IS_ABSOLUTE "${arg_DIRECTORY}")
    set(inside "${arg_DIRECTORY}")
  else()
    set(inside "${CPACK_PACKAGING_INSTALL_PREFIX}/${arg_DIRECTORY}")
  endif()
  string(REGEX REPLACE "/+" "/" inside "/${inside}/")
  string(REGEX REPLACE "^/|/$" "" inside "${inside}")
  if(inside MATCHES "(^|/)\\.\\.?(/|$)")
    message(FATAL_ERROR "lindqvar: DIRECTORY '${arg_DIRECTORY}' leads to '/${inside}', which holds . or ..")
  endif()
  set(root "${CPACK_TEMPORARY_DIRECTORY}/${inside}")
  string(REGEX REPLACE "/$" "" root "${root}")
  if(NOT IS_DIRECTORY "${root}")
    message(FATAL_ERROR
      "lindqvar: the ${CPACK_GENERATOR} package holds no directory '/${inside}' for its crc.dat "
      "(DIRECTORY '${arg_DIRECTORY}', packaging prefix '${CPACK_PACKAGING_INSTALL_PREFIX}')")
  endif()
  _lindqvar_manifest_create("${arg_CRCDAT}" "${root}" ${arg_OPTIONS})
endfunction()

# crcdat create for TREE, written to TREE/crc.dat; cpack stops when it
# refuses. No --force: a crc.dat the project installed there is its own.
function(_lindqvar_manifest_create crcdat tree)
  set(output "${tree}/crc.dat")
  execute_process(
    COMMAND "${crcdat}" create --progress never ${ARGN} "${tree}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(STRIP "${out}\n${err}" said)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR
      "lindqvar: crcdat wrote no ${output} (exit status ${status}), so the package is not made:\n${said}")
  endif()
  message(STATUS "lindqvar: ${said}")
endfunction()
