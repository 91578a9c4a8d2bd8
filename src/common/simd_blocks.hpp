// Element-wise row loops in whole vectors only.
//
// A row computed 16 values at a time leaves a tail of up to 15 that the compiler
// runs element by element; in the heavy kernels that tail costs as much as a fifth
// of a 300-value row. Here a row shorter than a block is a plain loop; otherwise the
// last block is moved back to end at `last` (it overlaps the block before), and only
// its values not stored yet are stored. Each
// element is computed by the same instructions as before, so the results are the
// same bits.
#pragma once

// For a lambda that must be inlined into the kernel calling it (and so compiled
// for that kernel's instruction set), between its parameters and its body.
#define ALLUVIA_INLINE_LAMBDA __attribute__((always_inline))

namespace alluvia {

inline constexpr int kSimdBlock = 16;

// body(i, store) for i = first..last, for kernels with several outputs: in the
// last block, moved back, store is false on the elements the block before computed,
// whose outputs the body must leave as they are (out[i] = store ? v : out[i]); what
// it computes for them from its own outputs is discarded. A body that reads none of
// its outputs computes the same values again and may store them always. No
// reduction in the body.
template <class Body>
[[gnu::always_inline]] inline void for_each_in_blocks(int first, int last, Body body) {
    if (last - first + 1 < kSimdBlock) {
#pragma omp simd
        for (int i = first; i <= last; ++i) body(i, true);
        return;
    }
    int i = first;
    for (; i + kSimdBlock - 1 <= last; i += kSimdBlock) {
#pragma omp simd
        for (int k = 0; k < kSimdBlock; ++k) body(i + k, true);
    }
    if (i > last) return;
    const int b = last - kSimdBlock + 1;
#pragma omp simd
    for (int k = 0; k < kSimdBlock; ++k) body(b + k, b + k >= i);
}

// out[i] = value(i) for i = first..last. value(i) may read out[i] (the value before
// the store), never out at another index.
template <class T, class Value>
[[gnu::always_inline]] inline void store_in_blocks(int first, int last, T* out, Value value) {
    for_each_in_blocks(first, last, [&](int i, bool store) ALLUVIA_INLINE_LAMBDA {
        const T v = value(i);
        out[i] = store ? v : out[i];
    });
}

}  // namespace alluvia
