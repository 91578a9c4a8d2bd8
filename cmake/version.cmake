# Version and provenance: the project version (project(VERSION) in the root
# CMakeLists.txt) and the commit of the source tree, read at every build into
# generated/alluvia_build_info.hpp (used by src/common/version.cpp) and
# generated/alluvia-version.txt (one line, for the Python programs).
set(ALLUVIA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(ALLUVIA_COMMIT "" CACHE STRING "Commit to record when the source tree has no git history")
set(ALLUVIA_COMMIT_DATE "" CACHE STRING "Date of ALLUVIA_COMMIT (YYYY-MM-DD)")
string(TOUPPER "${CMAKE_BUILD_TYPE}" _alluvia_bt)
set(_alluvia_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_alluvia_bt}}")
get_directory_property(_alluvia_opts COMPILE_OPTIONS)
string(JOIN " " _alluvia_opts_text ${_alluvia_opts})
string(STRIP "${_alluvia_flags} ${_alluvia_opts_text}" _alluvia_flags)
add_custom_target(alluvia_build_info
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DOUTPUT=${ALLUVIA_GENERATED_DIR}/alluvia_build_info.hpp
    -DVERSION=${PROJECT_VERSION}
    "-DCOMPILER=${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}"
    -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
    "-DFLAGS=${_alluvia_flags}"
    "-DCOMMIT=${ALLUVIA_COMMIT}" "-DCOMMIT_DATE=${ALLUVIA_COMMIT_DATE}"
    -P ${CMAKE_SOURCE_DIR}/cmake/build_info.cmake
  BYPRODUCTS ${ALLUVIA_GENERATED_DIR}/alluvia_build_info.hpp ${ALLUVIA_GENERATED_DIR}/alluvia-version.txt
  COMMENT "Recording the commit of the build"
  VERBATIM)
