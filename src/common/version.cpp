/*
 * Joins the build's version, commit, date, compiler, build type and flags, taken from macros fixed
 * at compile time, into the lines that identify this build.
 */
#include "common/version.hpp"

#include "alluvia_build_info.hpp"

namespace alluvia {

const char* version() { return ALLUVIA_VERSION; }
const char* commit() { return ALLUVIA_COMMIT; }
const char* commit_date() { return ALLUVIA_COMMIT_DATE; }

std::string version_line() {
    return std::string("alluvia ") + version() + " (" + commit() + ", " + commit_date() + ")";
}

std::string build_description() {
    return std::string(ALLUVIA_COMPILER) + "; " + ALLUVIA_BUILD_TYPE + "; " + ALLUVIA_BUILD_FLAGS;
}

}  // namespace alluvia
