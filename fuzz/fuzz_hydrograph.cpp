// Fuzz target: the hydrograph file in both row layouts (two and three values),
// and the interpolation of a table that was read.
#include <memory>

#include "fuzz_input.hpp"
#include "initial/hydrograph.hpp"

using namespace alluvia;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = fuzz::write_input("hydro.txt", data, size);
    static const auto hyd = std::make_unique<Hydrograph>();
    for (const std::int32_t j_wl : {0, 2}) {
        const bool read = !fuzz::refused([&] { read_hydrograph(file, j_wl, *hyd, 12.5); });
        if (!read) continue;
        const double end = hyd->hyd_t[static_cast<std::size_t>(hyd->nq)];
        for (const double t : {-1.0, 0.0, 0.37 * end, end, end + 1.0})
            static_cast<void>(interpolate_hydrograph(*hyd, hyd->hyd_q, t) +
                              interpolate_hydrograph(*hyd, hyd->hyd_hdown, t));
    }
    return 0;
}
