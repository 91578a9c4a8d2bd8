// Row views of a field for the row kernels: the rows of a stencil as pointers at
// i = 0, named by where they lie, so that every kernel names its cells alike.
#pragma once

#include "common/field.hpp"

namespace alluvia {

// Rows j − 1, j and j + 1 of a field: s[i], c[i], n[i] are the values at
// (i, j − 1), (i, j), (i, j + 1) (south, centre, north). The second form names
// the rows below and above itself, for the one-sided stencils of the bank rows.
template <class T>
struct Rows3Of {
    const T* s;
    const T* c;
    const T* n;
    Rows3Of(const Field2<T>& f, int j) : s(&f(0, j - 1)), c(&f(0, j)), n(&f(0, j + 1)) {}
    Rows3Of(const Field2<T>& f, int j_s, int j, int j_n) : s(&f(0, j_s)), c(&f(0, j)), n(&f(0, j_n)) {}
};
using Rows3 = Rows3Of<real>;

// Rows j and j + 1 of a field (the cells below and above a v-face row j):
// c[i] and n[i] are the values at (i, j) and (i, j + 1).
template <class T>
struct Rows2Of {
    const T* c;
    const T* n;
    Rows2Of(const Field2<T>& f, int j) : c(&f(0, j)), n(&f(0, j + 1)) {}
};
using Rows2 = Rows2Of<real>;

// Rows of a field seen in the frame of a face velocity of row j: v(n, t, i) is the
// value n along the velocity's normal and t across it from (i, j), for n, t in
// −1..1. Frame::kNormalAlongI: the normal runs along i (ξ velocity) or along j (η).
// The rows are j − 1, j, j + 1 unless given.
template <class Frame, class T = real>
struct FrameRows {
    Rows3Of<T> r;
    FrameRows(const Field2<T>& f, int j) : r(f, j) {}
    explicit FrameRows(const Rows3Of<T>& rows) : r(rows) {}
    const T* row(int k) const { return k < 0 ? r.s : k > 0 ? r.n : r.c; }
    T operator()(int n, int t, int i) const {
        if constexpr (Frame::kNormalAlongI)
            return row(t)[i + n];
        else
            return row(n)[i + t];
    }
};

}  // namespace alluvia
