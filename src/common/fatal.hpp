// The one way an operation ends the run: throw FatalError with the message line.
// main() prints it to standard output (one leading blank, like every message line)
// and exits with status 1. Files written before stay on disk.
//
// A message that does not itself name the file, label or line concerned carries a
// context, printed as a second line "  (context)", e.g.
//   fatal("err:specified label is not found.", "label \"tuk\" in case.cnd");
// A caller that knows what an operation works on can supply the context for every
// message raised inside it that has none:
//   with_context("grid.dat", [&] { return input_coordinates(...); });
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace alluvia {

struct FatalError : std::runtime_error {
    std::string context;  // what failed, when the message does not say; may be empty
    explicit FatalError(const std::string& message, std::string context_ = {})
        : std::runtime_error(message), context(std::move(context_)) {}
};

[[noreturn]] inline void fatal(const std::string& message, std::string context = {}) {
    throw FatalError(message, std::move(context));
}

// Runs f; a FatalError raised without a context gets `context`.
template <class F>
decltype(auto) with_context(const std::string& context, F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (FatalError& e) {
        if (e.context.empty()) e.context = context;
        throw;
    }
}

// The two lines that end a run: " message" and, when there is one, "  (context)".
inline std::string fatal_lines(const FatalError& e) {
    std::string text = " " + std::string(e.what()) + "\n";
    if (!e.context.empty()) text += "  (" + e.context + ")\n";
    return text;
}

}  // namespace alluvia
