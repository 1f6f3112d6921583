# Version information and the application manifest for the Windows
# programs, compiled by windres (CMAKE_RC_COMPILER, from the toolchain).
#
# Include this file from the top-level CMakeLists.txt, before the programs
# are defined: enable_language() may not be called inside a function.

set(LINDQVAR_WINDOWS_RESOURCE_TEMPLATES ${CMAKE_CURRENT_LIST_DIR}/../packaging/windows)

if(WIN32)
  enable_language(RC)

  # GCC links default-manifest.o into every program when its runtime has
  # one (MSYS2's does; Debian's does not). With ours that makes two
  # manifests of the same id, which ld reports as a merge failure and still
  # writes into the program. An empty object of that name first on the -B
  # path keeps the default one out.
  set(LINDQVAR_NO_DEFAULT_MANIFEST_DIR ${CMAKE_BINARY_DIR}/no-default-manifest)
  if(NOT EXISTS ${LINDQVAR_NO_DEFAULT_MANIFEST_DIR}/default-manifest.o)
    file(MAKE_DIRECTORY ${LINDQVAR_NO_DEFAULT_MANIFEST_DIR})
    file(WRITE ${LINDQVAR_NO_DEFAULT_MANIFEST_DIR}/empty.cpp "")
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} -c ${LINDQVAR_NO_DEFAULT_MANIFEST_DIR}/empty.cpp
              -o ${LINDQVAR_NO_DEFAULT_MANIFEST_DIR}/default-manifest.o
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "could not compile an empty object with ${CMAKE_CXX_COMPILER}")
    endif()
  endif()
endif()

# lindqvar_windows_resources(target description): embeds in `target` a
# VERSIONINFO with the project's version and `description`, and the
# application manifest (asInvoker, the supported Windows versions). Does
# nothing outside Windows.
function(lindqvar_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()

  # VERSIONINFO's binary version and the manifest's assembly version have
  # four parts; Windows refuses to start a program whose manifest has fewer.
  set(numbers "")
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      list(APPEND numbers 0)
    else()
      list(APPEND numbers ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  list(JOIN numbers "," LINDQVAR_RC_VERSION_COMMAS)
  list(JOIN numbers "." LINDQVAR_RC_VERSION_DOTS)

  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  set(LINDQVAR_RC_INTERNAL_NAME ${output_name})
  set(LINDQVAR_RC_FILENAME ${output_name}${CMAKE_EXECUTABLE_SUFFIX})
  set(LINDQVAR_RC_COMPANY "The lindqvar developers")

  # The copyright line of the licence, so the two never disagree.
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE copyright REGEX "^Copyright " LIMIT_COUNT 1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  if(NOT copyright)
    message(FATAL_ERROR "LICENSE has no Copyright line")
  endif()
  set(LINDQVAR_RC_COPYRIGHT "${copyright}")

  # RC strings double their quotes; XML text escapes its markup.
  string(REPLACE "\"" "\"\"" LINDQVAR_RC_DESCRIPTION "${description}")
  string(REPLACE "&" "&amp;" LINDQVAR_RC_DESCRIPTION_XML "${description}")
  string(REPLACE "<" "&lt;" LINDQVAR_RC_DESCRIPTION_XML "${LINDQVAR_RC_DESCRIPTION_XML}")
  string(REPLACE ">" "&gt;" LINDQVAR_RC_DESCRIPTION_XML "${LINDQVAR_RC_DESCRIPTION_XML}")

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  set(LINDQVAR_RC_MANIFEST ${dir}/${output_name}.manifest)
  configure_file(${LINDQVAR_WINDOWS_RESOURCE_TEMPLATES}/app.manifest.in ${LINDQVAR_RC_MANIFEST} @ONLY)
  configure_file(${LINDQVAR_WINDOWS_RESOURCE_TEMPLATES}/version.rc.in ${dir}/${output_name}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${output_name}.rc)
  # windres does not see the manifest as an input of the .rc.
  set_property(SOURCE ${dir}/${output_name}.rc TARGET_DIRECTORY ${target}
    APPEND PROPERTY OBJECT_DEPENDS ${LINDQVAR_RC_MANIFEST})
  target_link_options(${target} PRIVATE -B${LINDQVAR_NO_DEFAULT_MANIFEST_DIR}/)
endfunction()
