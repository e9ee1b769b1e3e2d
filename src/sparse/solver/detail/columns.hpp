// Column view of the supernodal factor shared by the solves, the products and the inverse.
#pragma once

#include "sparse/solver/numeric.hpp"

namespace kx::kolt::detail {

/// Column t (0-based) of supernode s: its diagonal entry, the nbelow entries below it in
/// the diagonal block (rows c+1 .. last, contiguous) and the nb entries of its row-list
/// part (rows BSUB(q0 .. q0+nb-1)).
struct Col {
    double* d;
    double* below;
    i8 nbelow;
    double* rect;
    i8 nb;
    i8 q0;
};

inline Col column(const Sx2Ref& f, i4 s, i4 t) {
    const i4 w = f.width(s);
    double* b = f.block(s);
    double* d = b + f.diag(s, t);
    if (f.packed(s)) return {d, d + 1, w - 1 - t, nullptr, 0, f.row0(s)};
    const i8 nb = f.nrows(s);
    return {d, d + 1, w - 1 - t, b + static_cast<i8>(w) * w + t * nb, nb, f.row0(s)};
}

/// Calls fn(c, col) for every column c of the factor: supernodes and columns ascending,
/// or both descending.
template <class Fn>
void for_columns(const Sx2Ref& f, bool ascending, Fn&& fn) {
    if (ascending) {
        for (i4 s = 1; s <= f.ns; ++s)
            for (i4 t = 0; t < f.width(s); ++t) fn(f.first(s) + t, column(f, s, t));
    } else {
        for (i4 s = f.ns; s >= 1; --s)
            for (i4 t = f.width(s) - 1; t >= 0; --t) fn(f.first(s) + t, column(f, s, t));
    }
}

}  // namespace kx::kolt::detail
