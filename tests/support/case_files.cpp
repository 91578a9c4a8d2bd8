/*
 * Edits a case's files by reading them whole, changing them in memory and writing them back under
 * the same name. A grid file is a run of framed records, of which only the second is changed. A
 * failed ASSERT returns from the helper alone, so the calling test carries on.
 */
#include "support/case_files.hpp"

#include "common/framed_record.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <vector>

namespace alluvia::test {

void edit_grid_nodes(const std::filesystem::path& file,
                     const std::function<void(int, int, double&, double&, double&, double&)>& f) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::vector<Payload> records;
    Payload p;
    while (read_record(in, p, 1u << 28) == RecordStatus::ok) records.push_back(p);
    std::fclose(in);
    ASSERT_GE(records.size(), 2u);
    const std::int32_t im = get_i32(records[0].data()), jm = get_i32(records[0].data() + 4);
    const std::size_t layer = static_cast<std::size_t>(im) * static_cast<std::size_t>(jm);
    Payload& xyz = records[1];
    // Six layers of 8-byte values: a 3 by 2 grid has layers of 6 nodes and needs 288 bytes.
    ASSERT_EQ(xyz.size(), 6 * layer * 8);
    // Six layers: x, x, y, y, bed, surface.
    std::vector<double> v(6 * layer);
    for (std::size_t n = 0; n < v.size(); ++n) v[n] = get_f64(xyz.data() + 8 * n);
    for (int j = 0; j < jm; ++j)
        for (int i = 0; i < im; ++i) {
            const std::size_t n = static_cast<std::size_t>(i + j * im);
            f(i, j, v[n], v[2 * layer + n], v[4 * layer + n], v[5 * layer + n]);
            // The second x and y layers are overwritten from the edited first ones, so both stay
            // equal.
            v[layer + n] = v[n];
            v[3 * layer + n] = v[2 * layer + n];
        }
    Payload edited;
    put_f64s(edited, v.data(), v.size());
    xyz = edited;
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    for (const Payload& r : records) ASSERT_TRUE(write_record(out, r));
    std::fclose(out);
}

void shift_grid_file(const std::filesystem::path& file, double dx, double dy, double dz) {
    edit_grid_nodes(file, [=](int, int, double& x, double& y, double& zb, double& zs) {
        x += dx;
        y += dy;
        if (zb < 999.0) zb += dz;
        zs += dz;
    });
}
void set_condition_line(const ScratchDir& dir, const std::string& label, const std::string& line) {
    std::istringstream in(read_text(dir / "case.cnd"));
    std::string out, l;
    bool found = false;
    while (std::getline(in, l)) {
        std::istringstream items(l);
        std::string first;
        items >> first;
        // Only the first word of a line is compared, and once one line has matched, later lines
        // with the same label are kept.
        if (first == label && !found) {
            found = true;
            if (!line.empty()) out += line + "\n";
            continue;
        }
        out += l + "\n";
    }
    // Checked before writing, so a missing label leaves the file untouched.
    ASSERT_TRUE(found) << label;
    write_text(dir / "case.cnd", out);
}

}  // namespace alluvia::test
