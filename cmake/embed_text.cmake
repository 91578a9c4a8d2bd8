# cmake -P: writes OUTPUT, a C++ file defining `FUNCTION` (in NAMESPACE) that
# returns the text of INPUT, rewritten only when it changes.
file(READ "${INPUT}" text)
set(code "// Generated from ${INPUT} by cmake/embed_text.cmake; do not edit.
#include <string_view>
namespace ${NAMESPACE} {
std::string_view ${FUNCTION}() {
    static constexpr char text[] = R\"alluvia_text(${text})alluvia_text\";
    return {text, sizeof text - 1};
}
}
")
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
write_if_changed("${OUTPUT}" "${code}")
