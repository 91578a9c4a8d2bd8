/*
 * Turns the name of each file a run writes or reads into a comparable key and ends the run at the
 * first clash. Outputs are tested against one another and against the three inputs; inputs are not
 * tested among themselves. The checkpoint and its temporary file take part only when a checkpoint
 * name is set.
 */
#include "driver/file_names.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include "common/fatal.hpp"

namespace alluvia {

namespace {

namespace fs = std::filesystem;

struct NamedFile {
    std::string role;  // condition label or report name, for the message
    std::string name;  // as given
    fs::path key;      // absolute, normalised, symbolic links resolved where they exist
};

NamedFile named(const std::string& role, const std::string& name) {
    std::error_code ec;
    // Also works for an output still to be made: links are resolved in the part of the path that
    // exists and the rest is normalised as text.
    fs::path key = fs::weakly_canonical(fs::absolute(name, ec), ec);
    // Fallback on text alone, without resolving links; this absolute throws if it fails too.
    if (ec) key = fs::absolute(name).lexically_normal();
    return {role, name, key};
}

bool same_file(const NamedFile& a, const NamedFile& b) {
    if (a.key == b.key) return true;
    std::error_code ec;
    // Two names without a file behind them give an error here, which counts as different.
    return fs::equivalent(a.key, b.key, ec) && !ec;  // hard links to one file
}

}  // namespace

void check_file_names(const RunConditions& rc) {
    std::vector<NamedFile> outputs = {named("ruvo_outfile", rc.result_file),
                                      named("outfile", rc.snapshot_file)};
    for (const char* report : kReportFiles)
        outputs.push_back(named(std::string("the report ") + report, report));
    if (!rc.checkpoint_file.empty()) {
        outputs.push_back(named("the checkpoint", rc.checkpoint_file));
        outputs.push_back(named("the checkpoint's temporary file", rc.checkpoint_file + ".tmp"));
    }
    const NamedFile inputs[] = {named("the condition file", rc.condition_file),
                                named("gridfile", rc.grid_file),
                                named("qhfile", rc.hydrograph_file)};

    const auto refuse = [](const NamedFile& a, const NamedFile& b) {
        fatal("err: " + a.role + " and " + b.role + " name the same file: " + a.name +
              (a.name == b.name ? "" : " = " + b.name) + ". Every output needs a file of its own.");
    };
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        // Starting at k + 1 compares each pair once and no output with itself.
        for (std::size_t l = k + 1; l < outputs.size(); ++l)
            if (same_file(outputs[k], outputs[l])) refuse(outputs[k], outputs[l]);
        for (const NamedFile& in : inputs)
            if (same_file(outputs[k], in)) refuse(outputs[k], in);
    }
}

}  // namespace alluvia
