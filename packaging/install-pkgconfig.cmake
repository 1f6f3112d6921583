# Installs lindqvar.pc for the prefix of this install, run by the install
# rule in cmake/InstallLibrary.cmake, which sets LINDQVAR_PC_TEMPLATE,
# LINDQVAR_PC_WORK (where the file is made before it is installed),
# LINDQVAR_PC_DIR, LINDQVAR_LIBDIR and LINDQVAR_INCLUDEDIR (relative to the
# prefix, or absolute) and PROJECT_VERSION.
set(prefix "${CMAKE_INSTALL_PREFIX}")
cmake_path(ABSOLUTE_PATH prefix NORMALIZE)
string(REGEX REPLACE "(.)/+$" "\\1" prefix "${prefix}")
foreach(dir libdir includedir)
  string(TOUPPER "LINDQVAR_${dir}" name)
  cmake_path(APPEND prefix "${${name}}" OUTPUT_VARIABLE ${dir})
  # Relative to ${prefix} where it lies below it, as pkg-config files are
  # usually written.
  string(FIND "${${dir}}" "${prefix}/" at)
  if(at EQUAL 0)
    string(LENGTH "${prefix}" length)
    string(SUBSTRING "${${dir}}" ${length} -1 rest)
    set(${dir} "\${prefix}${rest}")
  endif()
endforeach()
configure_file("${LINDQVAR_PC_TEMPLATE}" "${LINDQVAR_PC_WORK}" @ONLY)
cmake_path(APPEND CMAKE_INSTALL_PREFIX "${LINDQVAR_PC_DIR}" OUTPUT_VARIABLE destination)
file(INSTALL "${LINDQVAR_PC_WORK}" DESTINATION "${destination}")
