/*
 * Gets the condition file's name from the arguments or a prompt, makes its folder the working
 * folder and fills RunConditions from the file. The calls go in that order, and rc.condition_file
 * must hold the returned name before read_conditions starts. Two tables pair labels with a lookup
 * and a pointer to a RunConditions member, and one reader serves both.
 */
#include "driver/startup.hpp"

#include <filesystem>

#include "common/fatal.hpp"
#include "common/padded_text.hpp"
#include "conditions/condition_file.hpp"
#include "conditions/free_format_items.hpp"

namespace alluvia {

namespace {

// The first free-format item of the first non-blank line.
bool read_name_item(std::istream& in, std::string& item) {
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<FreeItem> items = split_free_format_line(line);
        if (items.empty()) continue;
        item = items.front().text;
        return true;
    }
    // Input ended before an item was found; item keeps its old value.
    return false;
}

using RC = RunConditions;

// The initialisers are positional, in the member order of ConditionLabel. The pointer must sit in
// the slot that belongs to its lookup, because read_condition uses integer and name pointers
// without a null test.
constexpr ConditionLabel real_of(const char* label, real RC::*value) {
    return {label, Lookup::real, value, nullptr, nullptr};
}
// Kept also in the 8 bytes it is read with.
constexpr ConditionLabel real_kept_as_read(const char* label, real RC::*value, double RC::*read) {
    return {label, Lookup::real, value, nullptr, nullptr, read};
}
// The value is still looked up in its turn, then dropped, as both real pointers are null.
constexpr ConditionLabel unused_real(const char* label) {
    return {label, Lookup::real, nullptr, nullptr, nullptr};
}
constexpr ConditionLabel switch_of(const char* label, std::int32_t RC::*value) {
    return {label, Lookup::integer_list, nullptr, value, nullptr};
}
// Fills the same slot as switch_of; only the lookup function differs.
constexpr ConditionLabel count_of(const char* label, std::int32_t RC::*value) {
    return {label, Lookup::integer, nullptr, value, nullptr};
}
constexpr ConditionLabel file_of(const char* label, std::string RC::*value) {
    return {label, Lookup::file, nullptr, nullptr, value};
}

}  // namespace

// Position matters: read_conditions takes indices 0 to 36, and "gridfile" is the 37th entry. A
// label added before it without raising kStartupLookups would push "gridfile" to index 37, and
// grid_file would stay unread.
const std::array<ConditionLabel, kConditionCount> kConditionLabels = {{
    switch_of("j_wl", &RC::j_wl),
    real_kept_as_read("h_down", &RC::h_down, &RC::h_down_read),
    switch_of("j_slope", &RC::j_slope),
    real_of("bslope", &RC::bslope),
    switch_of("i_flow", &RC::i_flow),
    real_of("diam", &RC::diam),
    switch_of("j_drg", &RC::j_drg),
    real_of("sn_l", &RC::sn_l),
    real_of("sn_h", &RC::sn_h),
    real_of("sn_f", &RC::sn_f),
    real_of("tantc", &RC::tantc),
    real_of("tuk", &RC::tuk),
    real_of("dt", &RC::dt),
    real_of("ster", &RC::ster),
    switch_of("jrep", &RC::jrep),
    switch_of("j_snu", &RC::j_snu),
    switch_of("j_cip", &RC::j_cip),
    switch_of("j_qbqs", &RC::j_qbqs),
    switch_of("j_bank", &RC::j_bank),
    real_of("bheight", &RC::bheight),
    switch_of("j_smg", &RC::j_smg),
    real_of("ti_smg", &RC::ti_smg),
    count_of("mtime", &RC::mtime),
    count_of("mave", &RC::mave),
    unused_real("veg_lamb_1"),
    unused_real("veg_lamb_2"),
    unused_real("veg_lamb_3"),
    switch_of("j_fill", &RC::j_fill),
    real_of("hdry", &RC::hdry),
    real_of("ti_fill", &RC::ti_fill),
    count_of("lmax", &RC::lmax),
    real_of("alh", &RC::alh),
    unused_real("rho"),
    real_of("spec", &RC::spec),
    unused_real("c_tree"),
    real_of("slambda", &RC::slambda),
    file_of("gridfile", &RC::grid_file),
    file_of("ruvo_outfile", &RC::result_file),
    file_of("outfile", &RC::snapshot_file),
    file_of("qhfile", &RC::hydrograph_file),
}};

const std::array<ConditionLabel, kOptionalCount> kOptionalLabels = {{
    count_of("lmin", &RC::lmin),
    real_of("tol_ws", &RC::tol_ws),
    real_of("sec_adapt", &RC::sec_adapt),
    switch_of("j_gravity", &RC::j_gravity),
}};

const char* lookup_keyword(Lookup lookup) {
    switch (lookup) {
        case Lookup::real: return "real";
        case Lookup::integer: return "integer";
        case Lookup::integer_list: return "integerList";
        case Lookup::file: return "file";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

std::string condition_file_name(const std::vector<std::string>& args, std::istream& in,
                                std::ostream& out) {
    // No argument and two or more arguments both lead to the prompt.
    if (args.size() == 1) return name_field(args[0]);
    out << " input filename: ?" << std::endl;
    std::string item;
    if (!read_name_item(in, item)) fatal("err: end of input while reading the condition-file name.");
    return name_field(item);
}

std::string enter_condition_folder(const std::string& name) {
    const std::filesystem::path path(name);
    const std::filesystem::path folder = path.parent_path();
    // A bare name is not tested for existence here.
    if (folder.empty()) return name;
    std::error_code ec;
    // Tested before the folder changes, while a relative path still resolves from the starting
    // folder. A directory of that name is refused too, with an empty context because ec is not
    // set.
    if (!std::filesystem::is_regular_file(path, ec))
        fatal("err: condition file not found: " + name,
              ec ? name + ": " + ec.message() : std::string());
    // This changes the whole process, so relative names resolve differently from here on;
    // run_solver makes its command-line file names absolute beforehand.
    std::filesystem::current_path(folder, ec);
    if (ec) fatal("err: cannot work in the folder of the condition file " + name,
                  folder.string() + ": " + ec.message());
    // The folder must be dropped: from inside runs/a, "runs/a/case.cnd" would mean
    // runs/a/runs/a/case.cnd.
    return path.filename().string();
}

namespace {

void read_condition(const std::string& f, const ConditionLabel& c, RunConditions& rc) {
    switch (c.lookup) {
        case Lookup::real: {
            const double v = cond_real(f, c.label);
            // The two targets are tested separately: "h_down" fills both, an ordinary real only
            // the first, an unused one neither.
            if (c.real_value) rc.*c.real_value = static_cast<real>(v);
            if (c.read_value) rc.*c.read_value = v;
            break;
        }
        case Lookup::integer: rc.*c.integer_value = cond_integer(f, c.label); break;
        case Lookup::integer_list: rc.*c.integer_value = cond_integerList(f, c.label); break;
        case Lookup::file: rc.*c.name_value = name_field(cond_file(f, c.label)); break;
    }
}

}  // namespace

void read_conditions(RunConditions& rc) {
    // A reference into rc itself, valid throughout because no table row writes condition_file.
    const std::string& f = rc.condition_file;
    for (std::size_t k = 0; k < kStartupLookups; ++k) read_condition(f, kConditionLabels[k], rc);
    // Optional conditions: a file without them keeps the defaults.
    for (const ConditionLabel& c : kOptionalLabels)
        if (cond_present(f, c.label)) read_condition(f, c, rc);
    if (cond_present(f, "lmin")) rc.lmin = cond_integer(f, "lmin");
    if (cond_present(f, "tol_ws")) rc.tol_ws = static_cast<real>(cond_real(f, "tol_ws"));
    // Kept outside the tables; run_solver later replaces this name if the command line gives one.
    if (cond_present(f, "nc_outfile")) rc.nc_file = name_field(cond_file(f, "nc_outfile"));
    // Above 3 there is no sediment mode: such a run would compute something no
    // value documents.
    if (rc.j_qbqs > 3)
        fatal("err: j_qbqs = " + std::to_string(rc.j_qbqs) +
                  " is not a sediment mode; the values are 0 (none; a negative value as well), "
                  "1 (bedload), 2 (bedload and suspended load), 3 (suspended load, bed fixed).",
              label_context(f, "j_qbqs"));
}

}  // namespace alluvia
