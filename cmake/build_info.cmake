# Run at every build (cmake -P): writes the header with the commit the build is made
# from, rewriting it only when its text changes so that nothing recompiles otherwise.
# In:  SOURCE_DIR, OUTPUT, VERSION, COMPILER, BUILD_TYPE, FLAGS, [COMMIT, COMMIT_DATE]
# COMMIT and COMMIT_DATE, when given (-DALLUVIA_COMMIT=... at configure time),
# stand for a source tree without git history, e.g. an unpacked release.
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)

if(NOT COMMIT)
  execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_failed ERROR_QUIET)
  if(git_failed OR COMMIT STREQUAL "")
    set(COMMIT "unknown")
  else()
    # Uncommitted changes to tracked files: the commit alone does not reproduce the build.
    execute_process(COMMAND git -C "${SOURCE_DIR}" update-index -q --refresh
                    OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND git -C "${SOURCE_DIR}" diff-index --quiet HEAD --
                    RESULT_VARIABLE dirty ERROR_QUIET)
    if(dirty)
      string(APPEND COMMIT "-dirty")
    endif()
  endif()
endif()
if(NOT COMMIT_DATE)
  execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%cd --date=short
                  OUTPUT_VARIABLE COMMIT_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_failed ERROR_QUIET)
  if(git_failed OR COMMIT_DATE STREQUAL "")
    set(COMMIT_DATE "unknown")
  endif()
endif()

string(REPLACE "\\" "\\\\" FLAGS "${FLAGS}")
string(REPLACE "\"" "\\\"" FLAGS "${FLAGS}")
set(text "// Generated at build time by cmake/build_info.cmake; do not edit.
#pragma once
#define ALLUVIA_VERSION \"${VERSION}\"
#define ALLUVIA_COMMIT \"${COMMIT}\"
#define ALLUVIA_COMMIT_DATE \"${COMMIT_DATE}\"
#define ALLUVIA_COMPILER \"${COMPILER}\"
#define ALLUVIA_BUILD_TYPE \"${BUILD_TYPE}\"
#define ALLUVIA_BUILD_FLAGS \"${FLAGS}\"
")
write_if_changed("${OUTPUT}" "${text}")

# The same identity for programs that are not C++ (alluvia-sweep, the Python package):
# one line, as --version prints it, beside the header.
get_filename_component(dir "${OUTPUT}" DIRECTORY)
set(line "alluvia ${VERSION} (${COMMIT}, ${COMMIT_DATE})\n")
write_if_changed("${dir}/alluvia-version.txt" "${line}")
