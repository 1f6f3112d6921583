# Installation of liblindqvar for other programs: the header, the shared and
# the static library, a CMake package and a pkg-config file.
#
#   find_package(lindqvar 1 REQUIRED)
#   target_link_libraries(app PRIVATE lindqvar::lindqvar)         # shared
#   target_link_libraries(app PRIVATE lindqvar::lindqvar_static)  # static
#
#   cc app.c $(pkg-config --cflags --libs lindqvar)
#   cc -static app.c $(pkg-config --static --cflags --libs lindqvar)
#
# Every rule names its component, which cmake/Packaging.cmake maps to the
# Debian packages: liblindqvar1 holds the shared library, liblindqvar-dev
# the rest. Included from the top-level CMakeLists.txt after src/.

# Debian puts libraries in the multiarch directory, lib/x86_64-linux-gnu,
# under /usr/local as under /usr (the loader, CMake and pkg-config search
# both). GNUInstallDirs picks it only for the prefix /usr, and the build
# trees are configured for /usr/local while their packages install to
# /usr, so the default is set here before GNUInstallDirs sees it.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND NOT CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE
   AND EXISTS /etc/debian_version)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The CMake package goes to lib/cmake, not to the multiarch directory:
# find_package searches that only once a language has told it which, and a
# data-only package (LANGUAGES NONE), the natural user of
# lindqvar_add_manifest(), enables none. The package's targets name the
# libraries where they are.
set(LINDQVAR_CMAKE_PACKAGE_DIR lib/cmake/lindqvar)
set(LINDQVAR_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The names callers see: lindqvar::lindqvar is the shared library, as the
# alias in the build tree is; lindqvar::lindqvar_static the static one.
set_target_properties(lindqvar_shared PROPERTIES EXPORT_NAME lindqvar)
set_target_properties(lindqvar_static PROPERTIES EXPORT_NAME lindqvar_static)

if(WIN32)
  # lindqvar.dll beside the programs at the top of the ZIP, the import
  # library and the static one in lib/, the header in include/.
  set(runtime_dir .)
else()
  set(runtime_dir ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS lindqvar_shared EXPORT lindqvarTargets
  RUNTIME DESTINATION ${runtime_dir} COMPONENT library
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(TARGETS lindqvar_static EXPORT lindqvarTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/lindqvar.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# The CMake package: relocatable, so it works wherever the prefix lands.
install(EXPORT lindqvarTargets NAMESPACE lindqvar:: FILE lindqvarTargets.cmake
  DESTINATION ${LINDQVAR_CMAKE_PACKAGE_DIR} COMPONENT development)
set(package_dir ${CMAKE_BINARY_DIR}/packaging/cmake)
set(config [=[# The CMake package of liblindqvar: lindqvar::lindqvar (shared) and
# lindqvar::lindqvar_static (static, compiled with LQ_STATIC).
# The libraries are for a project that builds with C or C++; one that
# enables neither (a package of data alone, for lindqvar_add_manifest)
# gets crcdat and the function, and FindThreads, which needs a compiler,
# is not asked.
get_property(_lindqvar_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
if(_lindqvar_languages MATCHES "(^|;)(C|CXX)(;|$)")
  include(CMakeFindDependencyMacro)
  # The static library's own threads, passed on to whoever links it.
  find_dependency(Threads)
  include(${CMAKE_CURRENT_LIST_DIR}/lindqvarTargets.cmake)
  # The static library is C++ inside: a program linked by the C++ compiler
  # gets its runtime from there, one linked as C needs it named.
  set_property(TARGET lindqvar::lindqvar_static APPEND PROPERTY
    INTERFACE_LINK_LIBRARIES "$<$<NOT:$<LINK_LANGUAGE:CXX>>:stdc++;m>")
endif()
unset(_lindqvar_languages)

# crcdat, where the programs are installed beside this package (on Debian
# the lindqvar package, which liblindqvar-dev does not require): then
# lindqvar::crcdat, and the component crcdat is found.
get_filename_component(_lindqvar_crcdat "@LINDQVAR_CRCDAT_FROM_PACKAGE@" ABSOLUTE)
if(NOT TARGET lindqvar::crcdat AND EXISTS "${_lindqvar_crcdat}")
  add_executable(lindqvar::crcdat IMPORTED)
  set_target_properties(lindqvar::crcdat PROPERTIES IMPORTED_LOCATION "${_lindqvar_crcdat}")
endif()
unset(_lindqvar_crcdat)
if(TARGET lindqvar::crcdat)
  set(lindqvar_crcdat_FOUND TRUE)
else()
  set(lindqvar_crcdat_FOUND FALSE)
endif()
foreach(_lindqvar_component IN LISTS lindqvar_FIND_COMPONENTS)
  if(lindqvar_FIND_REQUIRED_${_lindqvar_component} AND NOT lindqvar_${_lindqvar_component}_FOUND)
    set(lindqvar_FOUND FALSE)
    if(_lindqvar_component STREQUAL "crcdat")
      set(lindqvar_NOT_FOUND_MESSAGE "crcdat is not installed beside the package (on Debian: the lindqvar package)")
    else()
      set(lindqvar_NOT_FOUND_MESSAGE "no component ${_lindqvar_component}; there is crcdat")
    endif()
  endif()
endforeach()
unset(_lindqvar_component)

# lindqvar_add_manifest(): crc.dat made by crcdat in each package CPack makes.
include(${CMAKE_CURRENT_LIST_DIR}/LindqvarManifest.cmake)
]=])
# Where crcdat lands, seen from the package's directory, so that the
# package finds it wherever the prefix is moved (cmake/Packaging.cmake
# installs the programs beside lindqvar.dll on Windows, in bin/ elsewhere).
if(IS_ABSOLUTE "${runtime_dir}")
  set(LINDQVAR_CRCDAT_FROM_PACKAGE "${runtime_dir}/crcdat${CMAKE_EXECUTABLE_SUFFIX}")
else()
  file(RELATIVE_PATH LINDQVAR_CRCDAT_FROM_PACKAGE /prefix/${LINDQVAR_CMAKE_PACKAGE_DIR}
    /prefix/${runtime_dir}/crcdat${CMAKE_EXECUTABLE_SUFFIX})
  set(LINDQVAR_CRCDAT_FROM_PACKAGE "\${CMAKE_CURRENT_LIST_DIR}/${LINDQVAR_CRCDAT_FROM_PACKAGE}")
endif()
string(CONFIGURE "${config}" config @ONLY)
file(WRITE ${package_dir}/lindqvarConfig.cmake "${config}")
# Versions with the same major number keep the interface: the soname
# changes with it.
write_basic_package_version_file(${package_dir}/lindqvarConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${package_dir}/lindqvarConfig.cmake ${package_dir}/lindqvarConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/LindqvarManifest.cmake ${CMAKE_CURRENT_LIST_DIR}/LindqvarManifestPreBuild.cmake
  DESTINATION ${LINDQVAR_CMAKE_PACKAGE_DIR} COMPONENT development)

# pkg-config on Linux. Its paths are absolute, as pkg-config wants them to
# drop /usr/include and the system library directory from what it prints,
# so the file is written when it is installed, from the prefix of that
# install (the package build installs with DESTDIR and the prefix /usr,
# see cmake/Packaging.cmake). A static link also needs the C++ runtime,
# the maths library and the threads the engine runs on, and liburing where
# small files are read through io_uring; -DLQ_STATIC says that the
# header's functions are not imported from a DLL.
if(NOT WIN32)
  set(pc_liburing "")
  if(LINDQVAR_IO_URING)
    set(pc_liburing "-luring ")
  endif()
  set(LINDQVAR_PC_TEMPLATE ${CMAKE_BINARY_DIR}/packaging/lindqvar.pc.in)
  file(WRITE ${LINDQVAR_PC_TEMPLATE}
[=[prefix=@prefix@
exec_prefix=${prefix}
libdir=@libdir@
includedir=@includedir@

Name: lindqvar
Description: Verify a directory against its crc.dat manifest as the lindqvar verifier judges it
Version: @PROJECT_VERSION@
Libs: -L${libdir} -llindqvar
Libs.private: @LINDQVAR_PC_LIBURING@-lstdc++ -lm -pthread
Cflags: -I${includedir}
Cflags.private: -DLQ_STATIC
]=])
  install(CODE "
    set(LINDQVAR_PC_TEMPLATE \"${LINDQVAR_PC_TEMPLATE}\")
    set(LINDQVAR_PC_WORK \"${CMAKE_BINARY_DIR}/packaging/pkgconfig/lindqvar.pc\")
    set(LINDQVAR_PC_DIR \"${LINDQVAR_PKGCONFIG_DIR}\")
    set(LINDQVAR_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(LINDQVAR_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    set(LINDQVAR_PC_LIBURING \"${pc_liburing}\")
    include(\"${PROJECT_SOURCE_DIR}/packaging/install-pkgconfig.cmake\")
  " COMPONENT development)
endif()
