// The sx2 supernodal factor storage: block sizes, diagonal positions and the locate
// rule.  Every reader and writer of ELNZ goes through these rules.
#include <cmath>
#include <utility>

#include "sparse/solver/kolt.hpp"

namespace kx::kolt {

i4 snode_panel_count(i8 w, i8 p) {
    return static_cast<i4>(std::ceil(static_cast<double>(w) / static_cast<double>(p)));
}

i8 snode_block_size(i8 w, i8 nb, i8 p) {
    if (snode_panel_packed(w, nb, p)) return panel_block_size(snode_panel_count(w, p), p);
    return w * (w + nb);
}

i8 snode_diag_offset(i8 t, i8 w, i8 nb, i8 p) {
    if (snode_panel_packed(w, nb, p)) return panel_offset(t, t, snode_panel_count(w, p), p) + 1;
    return t * (w + 1) + 1;
}

void snode_diag_positions(i4 neq, const Vec<i8>& EXTLNZ, const Vec<i8>& XBSUB, i8 p, i4 ns,
                          const Vec<i4>& snode, Vec<i8>& EXIDIAG) {
    (void)neq;
    (void)EXTLNZ;
    for (i4 s = 1; s <= ns; ++s) {
        const i4 f = snode(s);
        const i8 w = snode(s + 1) - f;
        const i8 nb = XBSUB(s + 1) - XBSUB(s);
        for (i8 t = 0; t < w; ++t) EXIDIAG(f + t) = snode_diag_offset(t, w, nb, p);
    }
}

i8 Sx2View::locate(i4 i, i4 j) const {
    if (i < j) std::swap(i, j);
    const i4 s = (*sol2snode)(j);
    const i4 f = first(s);
    const i8 w = width(s);
    const i8 rows = nb(s);
    const i8 b = (*EXTLNZ)(s);
    const i8 c = j - f;
    const i8 r = i - f;
    if (snode_panel_packed(w, rows, p)) {
        if (r >= w || c >= w) return 0;
        return b + panel_offset(r, c, snode_panel_count(w, p), p);
    }
    if (r < w) return b + c * w + r;
    // Rows below the diagonal block are ascending: bisection.
    i8 lo = (*XBSUB)(s), hi = (*XBSUB)(s + 1) - 1;
    while (lo <= hi) {
        const i8 mid = lo + (hi - lo) / 2;
        const i4 v = (*BSUB)(mid);
        if (v == i) return b + w * w + c * rows + (mid - (*XBSUB)(s));
        if (v < i) lo = mid + 1; else hi = mid - 1;
    }
    return 0;
}

i8 Sx2View::diag(i4 k) const {
    const i4 s = (*sol2snode)(k);
    return (*EXTLNZ)(s) + snode_diag_offset(k - first(s), width(s), nb(s), p) - 1;
}

Sx2View sx2_view(const kolt_state& st) {
    Sx2View v;
    v.neq = st.neq();
    v.ns = st.ns();
    v.p = st.panel();
    v.snode = &*st.snode;
    v.sol2snode = &*st.sol2snode;
    v.EXTLNZ = &*st.EXTLNZ;
    v.XBSUB = &*st.XBSUB;
    v.BSUB = &*st.BSUB;
    return v;
}

i8 sx2_locate(i4 i, i4 j, const kolt_state& st) { return sx2_view(st).locate(i, j); }

void ensure_factor_values(kolt_state& st) {
    // The numeric steps need the memory the analysis kept for a next analysis.
    if (st.symbolic_work.nwords != 0 || st.symbolic_work.colcount.size() != 0) st.symbolic_work = SymbolicWork();
    if (!st.ELNZ) return;
    const i8 n = st.nLNZ();
    // The symbolic analysis reserved n values: growing sets them to zero in place.
    if (st.ELNZ->size() < n) st.ELNZ->vec().resize(static_cast<std::size_t>(n));
}

}  // namespace kx::kolt
