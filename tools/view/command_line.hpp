// Command-line parsing shared by the result tools: one subcommand, --help and
// --version with status 0, every refusal on standard error with status 1.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>

#include "common/version.hpp"

namespace alluvia::view {

// Parses argv into `app`. Returns the exit status when the program should stop
// now (help shown, or a refusal), nothing when it should go on. `kind` names what
// a subcommand stands for in the message about an unknown one.
inline std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv,
                                             const char* tool, const char* kind) {
    app.set_version_flag("--version", version_line(), "the version and commit of the build");
    const std::string first = argc > 1 ? argv[1] : "";
    if (!first.empty() && first[0] != '-' && !app.get_subcommands({}).empty()) {
        std::string names;
        bool known = false;
        for (const CLI::App* sc : app.get_subcommands({})) {
            names += (names.empty() ? "" : ", ") + sc->get_name();
            known = known || sc->get_name() == first;
        }
        if (!known) {
            std::fprintf(stderr, "%s: unknown %s \"%s\": %s\n(see %s --help)\n", tool, kind,
                         first.c_str(), names.c_str(), tool);
            return 1;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s: %s\n(see %s --help)\n", tool, e.what(), tool);
        return 1;
    }
    return std::nullopt;
}

}  // namespace alluvia::view
