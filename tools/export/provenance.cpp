// Which build wrote an export from which inputs: the version line and FNV-1a 64
// hashes of the condition file and of the grid and hydrograph files it names.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/fatal.hpp"
#include "common/file_hash.hpp"
#include "common/version.hpp"
#include "conditions/free_format_items.hpp"
#include "export/export.hpp"

namespace fs = std::filesystem;

namespace alluvia::xport {

// Returns label and value pairs in file order. The first item is the label, the second is skipped,
// and the rest are joined by single spaces. Lines with fewer than three items or an empty label
// are dropped; repeated labels are kept.
std::vector<std::pair<std::string, std::string>> read_conditions(const std::string& file) {
    std::ifstream in(file);
    if (!in) fatal("err: cannot open the condition file " + file);
    std::vector<std::pair<std::string, std::string>> out;
    std::string line;
    while (std::getline(in, line)) {
        const auto items = split_free_format_line(line);
        if (items.size() < 3 || items[0].text.empty()) continue;
        std::string value;
        for (std::size_t k = 2; k < items.size(); ++k) value += (k > 2 ? " " : "") + items[k].text;
        out.emplace_back(items[0].text, value);
    }
    return out;
}

Provenance provenance(const std::string& conditions) {
    Provenance p = {{"alluvia_version", version_line()}};
    if (conditions.empty()) return p;
    p.emplace_back("input_hash_condition_file", file_hash(conditions));
    // Input names are resolved against the condition file's own folder, not the working directory;
    // an absolute name replaces the folder.
    const fs::path folder = fs::path(conditions).parent_path();
    const auto entries = read_conditions(conditions);
    // The outer loop fixes the output order, gridfile before qhfile, whatever the order in the
    // file. The first entry of a label decides: the break comes even when its hash is empty and
    // nothing is recorded.
    for (const char* label : {"gridfile", "qhfile"})
        for (const auto& [l, value] : entries)
            if (l == label) {
                const std::string h = file_hash((folder / value).string());
                if (!h.empty()) p.emplace_back(std::string("input_hash_") + label, h);
                break;
            }
    return p;
}

std::string provenance_lines(const Provenance& provenance) {
    std::string text;
    for (const auto& [name, value] : provenance) text += name + ": " + value + "\n";
    return text;
}

}  // namespace alluvia::xport
