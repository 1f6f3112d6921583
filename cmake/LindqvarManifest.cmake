# lindqvar_add_manifest(): CPack writes crc.dat, made by crcdat, into the
# tree of each package it makes, before the archive is made. Installed with
# the CMake package, so find_package(lindqvar) brings it:
#
#   find_package(lindqvar 1 REQUIRED COMPONENTS crcdat)
#   lindqvar_add_manifest(EXCLUDE "*.log" GENERATORS ZIP TGZ)
#   include(CPack)
#
#   lindqvar_add_manifest([EXCLUDE GLOB...] [SEPARATOR \|/] [CODEPAGE CP]
#                         [DIRECTORY DIR] [GENERATORS GEN...] [CRCDAT PROGRAM])
#
# EXCLUDE, SEPARATOR and CODEPAGE are crcdat create's --exclude (each
# glob), --separator and --codepage. DIRECTORY is where in the package the
# manifest goes and what it lists: relative, below the prefix the package
# installs to (CPACK_PACKAGING_INSTALL_PREFIX; for the archives the top of
# the archive), or absolute, from the package's root (a .deb's /); by
# default the prefix itself. GENERATORS limits the manifest to the packages
# of those CPack generators (by default every one). CRCDAT is the crcdat to
# run, a target or a path; by default lindqvar::crcdat, which the package
# defines when crcdat is installed beside it (on Debian the lindqvar
# package, with liblindqvar-dev).
#
# A name crcdat refuses (one lindqvar could not read back), a file it cannot
# read, an empty tree or a crc.dat the project installed itself there stops
# cpack with crcdat's reasons, and no package is made. The packages must be
# whole, not made of components (CPACK_ARCHIVE_COMPONENT_INSTALL and the
# like): CPack packs components from the list of files installed, which a
# manifest written later is not on, so cpack is stopped there too.
#
# Call it in the directory that includes CPack, before include(CPack), which
# copies the CPACK_ variables as they are then. It needs CMake 3.19 (CPack's
# pre-build scripts). What it changes: it appends a script to
# CPACK_PRE_BUILD_SCRIPTS in the calling scope, writes that script under
# ${CMAKE_BINARY_DIR}/lindqvar-manifest/ (numbered by a global property,
# _lindqvar_manifest_count), and at the end of the configure run checks
# that CPack's configuration file runs it. Nothing else: no target, no
# install rule, no other variable.

include_guard(GLOBAL)

function(lindqvar_add_manifest)
  if(CMAKE_VERSION VERSION_LESS 3.19)
    message(FATAL_ERROR "lindqvar_add_manifest needs CMake 3.19 or later (CPACK_PRE_BUILD_SCRIPTS); "
                        "this is ${CMAKE_VERSION}")
  endif()
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "SEPARATOR;CODEPAGE;DIRECTORY;CRCDAT" "EXCLUDE;GENERATORS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "lindqvar_add_manifest: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "lindqvar_add_manifest: no value for ${arg_KEYWORDS_MISSING_VALUES}")
  endif()
  # CPack.cmake writes its configuration file when it is included: a
  # script added afterwards would never run.
  if(CPack_CMake_INCLUDED)
    message(FATAL_ERROR "lindqvar_add_manifest must be called before include(CPack)")
  endif()

  # No value may be empty: the list of options is expanded on its way to
  # crcdat, which loses empty elements, and the option before one would
  # take the next argument for its value. An empty glob leaves nothing out,
  # so it is left out itself.
  set(options "")
  foreach(glob IN LISTS arg_EXCLUDE)
    if(NOT glob STREQUAL "")
      list(APPEND options --exclude "${glob}")
    endif()
  endforeach()
  if(DEFINED arg_SEPARATOR)
    if(NOT arg_SEPARATOR MATCHES "^[\\/]$")
      message(FATAL_ERROR "lindqvar_add_manifest: SEPARATOR is \\ or /, not '${arg_SEPARATOR}'")
    endif()
    list(APPEND options --separator "${arg_SEPARATOR}")
  endif()
  if(DEFINED arg_CODEPAGE)
    if(arg_CODEPAGE STREQUAL "")
      message(FATAL_ERROR "lindqvar_add_manifest: CODEPAGE is a code page, such as 1252, not ''")
    endif()
    list(APPEND options --codepage "${arg_CODEPAGE}")
  endif()

  # crcdat: a target's file is known only when the build system is
  # generated, so it goes into a file of its own made by file(GENERATE);
  # the rest is written now, where no generator expression is evaluated in
  # what the caller gave.
  if(NOT DEFINED arg_CRCDAT)
    if(NOT TARGET lindqvar::crcdat)
      message(FATAL_ERROR
        "lindqvar_add_manifest: crcdat is not installed beside the lindqvar CMake package "
        "(on Debian it comes with the lindqvar package); install it or give CRCDAT")
    endif()
    set(arg_CRCDAT lindqvar::crcdat)
  endif()
  if(TARGET "${arg_CRCDAT}")
    set(crcdat "$<TARGET_FILE:${arg_CRCDAT}>")
  else()
    set(crcdat "${arg_CRCDAT}")
  endif()

  get_property(count GLOBAL PROPERTY _lindqvar_manifest_count)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(GLOBAL PROPERTY _lindqvar_manifest_count ${count})
  set(dir ${CMAKE_BINARY_DIR}/lindqvar-manifest)
  set(script ${dir}/pre-build-${count}.cmake)
  set(program_file ${dir}/crcdat-${count}.cmake)

  # Each value goes into the scripts as a bracket argument, which only
  # ]==] could end.
  foreach(value IN LISTS options arg_DIRECTORY arg_GENERATORS arg_CRCDAT)
    if(value MATCHES "]==]")
      message(FATAL_ERROR "lindqvar_add_manifest: ']==]' cannot appear in an argument: ${value}")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${program_file} CONTENT "set(crcdat [==[${crcdat}]==])\n")
  string(CONCAT text "# Made by lindqvar_add_manifest() in ${CMAKE_CURRENT_SOURCE_DIR}; run by cpack\n"
           "# after it stages a package's files and before it packs them.\n"
           "include([==[${program_file}]==])\n"
           "include([==[${CMAKE_CURRENT_FUNCTION_LIST_DIR}/LindqvarManifestPreBuild.cmake]==])\n"
           "_lindqvar_manifest_pre_build(CRCDAT \"\${crcdat}\"")
  foreach(keyword DIRECTORY GENERATORS)
    if(DEFINED arg_${keyword})
      string(APPEND text "\n  ${keyword}")
      foreach(value IN LISTS arg_${keyword})
        string(APPEND text " [==[${value}]==]")
      endforeach()
    endif()
  endforeach()
  if(options)
    string(APPEND text "\n  OPTIONS")
    foreach(value IN LISTS options)
      string(APPEND text " [==[${value}]==]")
    endforeach()
  endif()
  string(APPEND text ")\nunset(crcdat)\n")
  file(WRITE ${script} "${text}")

  list(APPEND CPACK_PRE_BUILD_SCRIPTS ${script})
  set(CPACK_PRE_BUILD_SCRIPTS "${CPACK_PRE_BUILD_SCRIPTS}" PARENT_SCOPE)
  # A call in a directory other than the one that includes CPack, or a
  # CPACK_PRE_BUILD_SCRIPTS set again before include(CPack), would leave
  # packages without a manifest and no word said: checked once the
  # top-level directory is done.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [==[${CMAKE_SOURCE_DIR}]==] CALL _lindqvar_manifest_check_cpack [==[${script}]==])")
endfunction()

function(_lindqvar_manifest_check_cpack script)
  set(config "${CPACK_OUTPUT_CONFIG_FILE}")
  if(NOT config)
    set(config ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
  endif()
  set(read "")
  if(EXISTS "${config}")
    file(READ "${config}" read)
  endif()
  string(FIND "${read}" "${script}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR
      "lindqvar_add_manifest: ${config} does not run ${script}, so no package would get its crc.dat. "
      "Call lindqvar_add_manifest in the directory that includes CPack, before include(CPack), "
      "and append to CPACK_PRE_BUILD_SCRIPTS rather than set it after the call.")
  endif()
endfunction()
