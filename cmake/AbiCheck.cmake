# The ABI check of liblindqvar.so.1 (scripts/check-abi.sh) reads the types
# of the lq_ functions from the library's debug information, so the
# shared library is compiled with -g. It changes no code, and the packages
# ship the library stripped.
if(NOT WIN32)
  target_compile_options(lindqvar_shared PRIVATE -g)
endif()
