// Row-parallel execution of the field operations.
//
// Operations hand the rows j of a field to the run's thread team; each row is
// computed by the same instructions whatever the thread count, and no float sum
// runs across rows in thread order, so results do not depend on the number of
// threads. Grids below kThreadedCells cells run on the calling thread.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>

#include "common/field.hpp"
#include "common/run_conditions.hpp"
#include "common/thread_team.hpp"

// Hot row kernels are compiled three times, for x86-64-v4 (AVX-512), x86-64-v3
// (AVX2 and FMA) and any x86-64 (SSE2), and the loader picks the one the
// processor runs. Without contraction (-ffp-contract=off) all perform the same
// IEEE operations, and an explicit std::fma is exactly rounded in each (an
// instruction or libm's), so they give the same bits.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(ALLUVIA_NO_MULTIVERSION)
#define ALLUVIA_MULTIVERSION \
    __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define ALLUVIA_MULTIVERSION
#endif

// Scratch values along one row, on the calling function's stack: no heap
// allocation in the time loop. At most kMaxIntervalsI + 2 values of a few kinds per
// row kernel, well inside a thread's stack.
#define ALLUVIA_ROW_SCRATCH(T, name, n) \
    T* name = static_cast<T*>(__builtin_alloca(sizeof(T) * static_cast<std::size_t>(n)))

namespace alluvia {

inline constexpr int kThreadedCells = 5000;

inline bool threaded_grid(const RunConditions& rc) { return rc.nx * rc.ny >= kThreadedCells; }

// body(j) for j = first..last, over the team on threaded grids; the call returns
// when every row is done. Only for rows that are independent of each other.
template <class Body>
inline void parallel_rows(const RunConditions& rc, int first, int last, Body&& body) {
    if (threaded_grid(rc) && team_size() > 1) {
        team_rows(first, last, body);
        return;
    }
    for (int j = first; j <= last; ++j) body(j);
}

// parallel_rows, with side() run once meanwhile on one thread of the team (the
// caller, which takes it before its own rows): a serial sweep, such as a sum in a
// fixed order, that reads nothing the rows write and writes nothing they read.
template <class Body, class Side>
inline void parallel_rows_beside(const RunConditions& rc, int first, int last, Body&& body,
                                 Side&& side) {
    if (threaded_grid(rc) && team_size() > 1) {
        team_rows(first - 1, last, [&](int j) {
            if (j < first)
                side();
            else
                body(j);
        });
        return;
    }
    side();
    for (int j = first; j <= last; ++j) body(j);
}

// Every stored value of f (ghosts and row padding included) set to `value`, a
// storage row at a time over the team.
template <class T>
void parallel_fill(const RunConditions& rc, Field2<T>& f, T value) {
    const std::size_t n = static_cast<std::size_t>(f.stride);
    parallel_rows(rc, 0, f.nj - 1, [&](int j) { std::fill_n(&f(0, j), n, value); });
}

// dst = src for fields of one shape, a storage row at a time over the team.
template <class T>
void parallel_copy(const RunConditions& rc, const Field2<T>& src, Field2<T>& dst) {
    assert(src.stride == dst.stride && src.nj == dst.nj);
    const std::size_t n = static_cast<std::size_t>(src.stride);
    parallel_rows(rc, 0, src.nj - 1, [&](int j) { std::copy_n(&src(0, j), n, &dst(0, j)); });
}

}  // namespace alluvia
