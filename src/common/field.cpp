/*
 * Keeps the one storage shape that fields copy when they are made, and checks whether a grid fits.
 * Shapes come from a single function, so the memory estimate and the storage use the same padded
 * stride. The grid check goes from index overflow to channel length to memory, and the first
 * failure throws.
 */
#include "common/field.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "common/fatal.hpp"

namespace alluvia {

namespace {

// Fields copy these extents, so a later change leaves fields already made as they were.
FieldShape g_shape = field_shape_for(300, 50);

// Memory the process may use: physical memory, lowered by an address-space or
// data-segment limit.
std::uint64_t usable_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    // A failed sysconf query returns -1; the maximum then stands in, and only the limits below can
    // lower it.
    std::uint64_t m = pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) *
                                                  static_cast<std::uint64_t>(page)
                                            : std::numeric_limits<std::uint64_t>::max();
    for (const int which : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit r{};
        if (getrlimit(which, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur < m)
            m = r.rlim_cur;
    }
    return m;
}

std::string mib(std::uint64_t bytes) {
    char b[64];
    std::snprintf(b, sizeof b, "%.0f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return b;
}

}  // namespace

FieldShape field_shape_for(int nx, int ny) {
    FieldShape s;
    s.ni = nx + 2;
    s.nj = ny + 2;
    // Integer division rounds up: nx = 300 gives ni = 302, 317 / 16 = 19 and a stride of 304.
    s.stride = (s.ni + 15) / 16 * 16;
    return s;
}

const FieldShape& field_shape() { return g_shape; }

void set_field_shape(int nx, int ny) { g_shape = field_shape_for(nx, ny); }

std::size_t grid_memory_bytes(int nx, int ny) {
    const FieldShape s = field_shape_for(nx, ny);
    return kBytesPerCell * s.values() + kFixedBytes;
}

// With im = nx + 1 the padded stride is at most im + 16, so im + 17 bounds it from above; 64-bit
// factors keep the product itself from wrapping before it is compared.
void check_grid_size(int im, int jm) {
    // Storage positions, node numbers and the 4-byte counts of the files stay in int32.
    const std::uint64_t ni = static_cast<std::uint64_t>(im) + 17,
                        nj = static_cast<std::uint64_t>(jm) + 1;
    const std::string size = std::to_string(im) + " x " + std::to_string(jm) + " nodes";
    if (ni * nj > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        fatal("err: the grid is too large: its positions overflow 32-bit indices.",
              size + ", " + std::to_string(ni * nj) + " storage positions per field");
    if (im - 1 > kMaxIntervalsI)
        fatal("err: the grid is too long: at most " + std::to_string(kMaxIntervalsI) +
                  " cells along the channel.",
              size);
    const std::uint64_t need = grid_memory_bytes(im - 1, jm - 1), have = usable_memory();
    if (need > have)
        fatal("err: the grid is too large for the memory of this machine.",
              size + " need " + mib(need) + " (" + std::to_string(kBytesPerCell) +
                  " bytes per cell + " + mib(kFixedBytes) + "), " + mib(have) + " usable");
}

}  // namespace alluvia
