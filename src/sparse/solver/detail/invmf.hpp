// The backward sweep of the sparse inverse, shared by its forms: work arrays, the step of
// a supernode with rows below it, and the sweep skeleton that takes the root step of the
// form.
#pragma once

#include <algorithm>
#include <vector>

#include "sparse/solver/numeric.hpp"
#include "util/lapack.hpp"

namespace kx::kolt::detail {

/// Work arrays of the sweep: TMP (zero-filled), the p x p block of the packed root
/// inverse and the packed diagonal positions of C.
struct InvmfWork {
    std::vector<double> tmp, w;
    std::vector<i8> pd;
    /// false when an array cannot be obtained.
    bool obtain(const Sx2Ref& f, const InvmfSizes& z);
};

/// Step times of one supernode (seconds), in the order of the timed report.
struct StepTimes {
    double t[9] = {};  // tpanel, troot, tstep0, tstep1, tstep1a, tstep2, tstep3, tstep4, tstep5
};

/// How the step of a non-root supernode runs: with its steps timed into `times` (and
/// the large ancestor-block lines), and/or with the block-packed positions of C from the
/// layout rule instead of the position table.
struct InnerOps {
    StepTimes* times = nullptr;
    bool computed_positions = false;
};

/// Z21 and Z11 of non-root supernode s from the inverse already in place for the later
/// supernodes.
void invert_inner(const Sx2Ref& f, const InvmfOptions& o, i4 s, InvmfWork& wk, const InnerOps& ops);

/// The sweep: work arrays (no_memory when missing, nothing written), dropped equations
/// decoupled, supernodes from the last to the first (root(s, wk) returns the LAPACK info
/// of a root; the first non-zero one is reported), dropped diagonals cleared.
template <class Root, class Inner>
InvmfResult invmf_sweep(const Sx2Ref& f, const InvmfSizes& z, Root&& root, Inner&& inner) {
    InvmfResult res;
    InvmfWork wk;
    if (!wk.obtain(f, z)) {
        res.status = InvStatus::no_memory;
        return res;
    }
    sx2_decouple_dropped(f, 1.0);
    for (i4 s = f.ns; s >= 1; --s) {
        if (f.nrows(s) >= 1) {
            inner(s, wk);
            continue;
        }
        const i4 info = root(s, wk);
        if (info != 0 && res.info == 0) {
            res.status = InvStatus::root_failed;
            res.info = info;
            res.snode = s;
        }
    }
    sx2_clear_dropped_diagonal(f, 0.0);
    return res;
}

/// Calls put(j, value) for the stored entries Z(R(j), R(i)), j = i..nr, of column i of
/// the ancestor block; diag(v, u) is the 0-based diagonal offset of column u inside the
/// block of supernode v (used for panel-packed sources).
template <class Diag, class Put>
void gather_column(const Sx2Ref& f, i4 nr, const i4* R, i4 i, Diag&& diag, Put&& put) {
    const i4 u = R[i - 1];
    const i4 v = f.owner(u);
    const i4 fv = f.first(v), lv = f.last(v), wv = f.width(v);
    const double* bv = f.block(v);
    if (f.packed(v)) {
        const double* d = bv + diag(v, u);
        for (i4 j = i; j <= nr; ++j) put(j, d[R[j - 1] - u]);
        return;
    }
    const i8 nv = f.nrows(v);
    i8 q = f.row0(v);
    const i8 qend = f.xbsub[v];
    for (i4 j = i; j <= nr; ++j) {
        const i4 x = R[j - 1];
        if (x <= lv) {
            put(j, bv[static_cast<i8>(u - fv) * wv + (x - fv)]);
            continue;
        }
        while (q < qend && f.row(q) < x) ++q;
        if (q < qend && f.row(q) == x) put(j, bv[static_cast<i8>(wv) * wv + static_cast<i8>(u - fv) * nv + (q - f.row0(v))]);
    }
}

/// Diagonal offsets from the layout rule.
inline auto layout_diag(const Sx2Ref& f) {
    return [&f](i4 v, i4 u) { return f.diag(v, u - f.first(v)); };
}

/// C * B by block columns of the block-packed lower triangle; block column k (1-based)
/// is returned by col(k) with its leading dimension (E-k+1)*b.
template <class BlockCol>
void block_symm(i4 m, i4 n, double* z21, i4 ldc, i4 E, i4 b, const double* bm, BlockCol&& col) {
    for (i4 k = 1; k <= E; ++k) {
        const double* ak = col(k);
        const i4 ldk = (E - k + 1) * b;
        const i4 r0 = (k - 1) * b + 1;
        const i4 mb = std::min(m - (k - 1) * b, b);
        const i4 below = m - k * b;
        la::dsymm('L', 'L', mb, n, 1.0, ak, ldk, bm + (r0 - 1), m, 1.0, z21 + (r0 - 1), ldc);
        if (k < E && below > 0) {
            la::dgemm('T', 'N', b, n, below, 1.0, ak + b, ldk, bm + k * b, m, 1.0, z21 + (r0 - 1), ldc);
            la::dgemm('N', 'N', below, n, b, 1.0, ak + b, ldk, bm + (r0 - 1), m, 1.0, z21 + k * b, ldc);
        }
    }
}

inline void zero_cols(i4 m, i4 n, double* z, i4 ld) {
    for (i4 j = 0; j < n; ++j) std::fill(z + static_cast<i8>(j) * ld, z + static_cast<i8>(j) * ld + m, 0.0);
}


}  // namespace kx::kolt::detail
