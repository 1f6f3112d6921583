# The control files and the Depends line of the shared library's Debian
# package, made with Debian's tools when cpack runs (the project config
# file that cmake/Packaging.cmake writes includes this). It reads
# LINDQVAR_SHARED_LIBRARY (the library in the build tree),
# LINDQVAR_LIBRARY_PACKAGE, LINDQVAR_DEVELOPMENT_PACKAGE and
# LINDQVAR_CONTROL_DIR (where the files are made), and sets
# CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA and _DEPENDS.
#
#   shlibs    liblindqvar 1 liblindqvar1 (>= VERSION)
#   symbols   every exported symbol with its version node, as
#             dpkg-gensymbols lists them, each first needing this version
#   triggers  activate-noawait ldconfig: the loader's cache is renewed
#             once dpkg is done, without maintainer scripts
set(version "${CPACK_PACKAGE_VERSION}")
set(package "${LINDQVAR_LIBRARY_PACKAGE}")
set(dir "${LINDQVAR_CONTROL_DIR}")
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}/work/debian")

# dpkg-gensymbols and dpkg-shlibdeps run where a debian/control names the
# package; this one says only that.
file(WRITE "${dir}/work/debian/control"
  "Source: ${CPACK_DEBIAN_PACKAGE_SOURCE}\n\nPackage: ${package}\nArchitecture: any\n")

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${dir}/work" RESULT_VARIABLE result
    OUTPUT_VARIABLE output ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${result}):\n${output}\n${errors}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

# The soname, split as shlibs wants it: liblindqvar.so.1 is liblindqvar 1.
run(objdump -p "${LINDQVAR_SHARED_LIBRARY}")
if(NOT output MATCHES "\n *SONAME +([^\n]+)\\.so\\.([0-9]+)\n")
  message(FATAL_ERROR "${LINDQVAR_SHARED_LIBRARY} has no soname of the form NAME.so.NUMBER")
endif()
set(soname "${CMAKE_MATCH_1}.so.${CMAKE_MATCH_2}")
file(WRITE "${dir}/shlibs" "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${package} (>= ${version})\n")

run(dpkg-gensymbols -q -p${package} -v${version} -e${LINDQVAR_SHARED_LIBRARY} -O${dir}/symbols.made)
file(READ "${dir}/symbols.made" symbols)
if(NOT symbols MATCHES "^${soname} ${package} #MINVER#\n( [^\n]+\n)+$")
  message(FATAL_ERROR "dpkg-gensymbols made no symbols for ${soname}:\n${symbols}")
endif()
# Programs built against the library name it through the -dev package.
string(REPLACE "#MINVER#\n" "#MINVER#\n* Build-Depends-Package: ${LINDQVAR_DEVELOPMENT_PACKAGE}\n" symbols "${symbols}")
file(WRITE "${dir}/symbols" "${symbols}")

file(WRITE "${dir}/triggers" "activate-noawait ldconfig\n")

run(dpkg-shlibdeps -O "${LINDQVAR_SHARED_LIBRARY}")
if(NOT output MATCHES "^shlibs:Depends=([^\n]+)$")
  message(FATAL_ERROR "dpkg-shlibdeps gave no Depends for ${LINDQVAR_SHARED_LIBRARY}: ${output}")
endif()
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA "${dir}/shlibs;${dir}/symbols;${dir}/triggers")
