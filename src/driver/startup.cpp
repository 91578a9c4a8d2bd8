#include "driver/startup.hpp"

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
    return false;
}

float real(const RunConditions& rc, const char* label) {
    return static_cast<float>(cond_real(rc.condition_file, label));
}

}  // namespace

std::string condition_file_name(const std::vector<std::string>& args, std::istream& in,
                                std::ostream& out) {
    if (args.size() == 1) return name_field(args[0]);
    out << " input filename: ?" << std::endl;
    std::string item;
    if (!read_name_item(in, item)) fatal("err: end of input while reading the condition-file name.");
    return name_field(item);
}

void read_conditions(RunConditions& rc) {
    const std::string& f = rc.condition_file;
    rc.j_wl = cond_integerList(f, "j_wl");
    rc.h_down_read = cond_real(f, "h_down");
    rc.h_down = static_cast<float>(rc.h_down_read);
    rc.j_slope = cond_integerList(f, "j_slope");
    rc.bslope = real(rc, "bslope");
    rc.i_flow = cond_integerList(f, "i_flow");
    rc.diam = real(rc, "diam");
    rc.j_drg = cond_integerList(f, "j_drg");
    rc.sn_l = real(rc, "sn_l");
    rc.sn_h = real(rc, "sn_h");
    rc.sn_f = real(rc, "sn_f");
    rc.tantc = real(rc, "tantc");
    rc.tuk = real(rc, "tuk");
    rc.dt = real(rc, "dt");
    rc.ster = real(rc, "ster");
    rc.jrep = cond_integerList(f, "jrep");
    rc.j_snu = cond_integerList(f, "j_snu");
    rc.j_cip = cond_integerList(f, "j_cip");
    rc.j_qbqs = cond_integerList(f, "j_qbqs");
    rc.j_bank = cond_integerList(f, "j_bank");
    rc.bheight = real(rc, "bheight");
    rc.j_smg = cond_integerList(f, "j_smg");
    rc.ti_smg = real(rc, "ti_smg");
    rc.mtime = cond_integer(f, "mtime");
    rc.mave = cond_integer(f, "mave");
    real(rc, "veg_lamb_1");  // read and checked; the value is not used
    real(rc, "veg_lamb_2");
    real(rc, "veg_lamb_3");
    rc.j_fill = cond_integerList(f, "j_fill");
    rc.hdry = real(rc, "hdry");
    rc.ti_fill = real(rc, "ti_fill");
    rc.lmax = cond_integer(f, "lmax");
    rc.alh = real(rc, "alh");
    real(rc, "rho");
    rc.spec = real(rc, "spec");
    real(rc, "c_tree");
    rc.slambda = real(rc, "slambda");
    rc.grid_file = name_field(cond_file(f, "gridfile"));
}

}  // namespace alluvia
