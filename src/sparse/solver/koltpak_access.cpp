// Element access to the sx2 factor storage and transfers between compressed rows and
// the storage: loads, write-outs, gathers, row counts, and positions inside a triangle
// packed in panels.
#include <algorithm>
#include <cmath>

#include "sparse/solver/detail/koltpak.hpp"
#include "sparse/solver/koltpak_util.hpp"
#include "util/stop.hpp"

namespace kx::kolt {
namespace {

constexpr std::string_view kNotAllocated = "ERROR: set_sx2_factor_element() Element not allocated";

/// Position of (i, j), i >= j, 1 <= j, i <= neq; 0 when not stored.  With writing, an
/// element beyond the area of a panel-packed block stops the run.
i8 position(const Sx2Ref& f, i8 i, i8 j, bool writing) {
    // Elements above the diagonal count as not stored, so a caller holding an arbitrary pair must
    // put the larger index first.
    if (j < 1 || i < j || i > f.neq) return 0;
    const i4 s = f.owner(static_cast<i4>(j));
    // This check runs before locate because a write past a packed block's last row must end the
    // run, whereas a read goes on and lets locate decide.
    if (writing && f.packed(s) && i > f.last(s)) stop(kNotAllocated);
    const i8 at = f.locate(s, i - f.first(s) + 1, j - f.first(s) + 1, static_cast<i4>(i));
    // extlnz holds 1-based block starts and locate gives a 0-based offset, so the sum is a 1-based
    // position in elnz. That leaves 0 free to mean "not stored".
    return at < 0 ? 0 : f.extlnz[s - 1] + at;
}

/// 0-based position of (i, j) in a lower triangle packed in K panels of width p, or -1
/// when the block row of i lies above the block column of j.
i8 panel_pos(i8 K, i8 p, i8 i, i8 j) {
    const i8 I = (i - 1) / p, J = (j - 1) / p;
    // Blocks are compared, not i and j themselves. Diagonal blocks are stored as full squares, so
    // an element with i < j inside one still has a place of its own.
    if (I < J) return -1;
    // Within a panel the layout runs down columns of length (K - J) * p, starting at the panel's
    // diagonal block. With K = 3, p = 2, i = 4, j = 2 we get I = 1, J = 0, and the element lies 1
    // * 6 + 3 = 9 places after the panel's start.
    return panel_start(J, K, p) + ((j - 1) % p) * (K - J) * p + (i - 1 - J * p);
}

}  // namespace

// Builds a view of raw pointers into the state's arrays. It owns nothing and goes stale once one
// of those arrays is released or reallocated, so the callers here build it afresh for each call.
Sx2Ref detail::state_sx2(kolt_state& st) {
    // Must come before the pointers are taken, so that the view sees the arrays as this call
    // leaves them.
    ensure_factor_values(st);
    Sx2Ref f;
    f.neq = st.neq();
    f.ns = st.ns();
    f.p = static_cast<i4>(st.panel());
    // An array the state does not hold becomes a null pointer, which is how the loader recognises
    // that there is no iszero mask.
    auto ptr = [](auto& a) { return a ? a->data() : nullptr; };
    f.snode = ptr(st.snode);
    f.sol2snode = ptr(st.sol2snode);
    f.xbsub = ptr(st.XBSUB);
    f.bsub = ptr(st.BSUB);
    f.extlnz = ptr(st.EXTLNZ);
    f.elnz = ptr(st.ELNZ);
    f.iszero = ptr(st.iszero);
    return f;
}

i8 sx2_position(const Sx2Ref& f, i8 i, i8 j) { return position(f, i, j, false); }

// A result of 0.0 can be a stored zero or an element outside the structure; pos tells them apart,
// being 0 in the second case.
r8 get_sx2_factor_element(i8 i, i8 j, const Sx2Ref& f, i8& pos) {
    pos = position(f, i, j, false);
    return pos > 0 ? f.elnz[pos - 1] : 0.0;
}

// A value for an element outside the structure is dropped and reported through pos = 0, except
// beyond the area of a packed block, where position stops the run.
void set_sx2_factor_element(i8 i, i8 j, const Sx2Ref& f, i8& pos, r8 value) {
    pos = position(f, i, j, true);
    if (pos > 0) f.elnz[pos - 1] = value;
}

r8 kolt_get_factor_element(i8 i, i8 j, i4* pos, kolt_state& st) {
    st.ensure_init();
    i8 at = 0;
    r8 v = 0.0;
    // Below STAT_NUM the view is not built at all, and the caller gets 0.0 with position 0, the
    // same answer as for an element that is not stored.
    if (st.status() >= STAT_NUM) v = get_sx2_factor_element(i, j, detail::state_sx2(st), at);
    if (pos) *pos = static_cast<i4>(at);
    return v;
}

void kolt_set_factor_element(i8 i, i8 j, r8 value, i4* pos, kolt_state& st) {
    st.ensure_init();
    i8 at = 0;
    if (st.status() >= STAT_NUM) set_sx2_factor_element(i, j, detail::state_sx2(st), at, value);
    if (pos) *pos = static_cast<i4>(at);
}

// ---------------------------------------------------------------- loads
template <class IA, class JA, class PI>
void kolt_ija_to_sx2(i8 n, const IA* ia, const JA* ja, const r8* a, const PI* iperm, const Sx2Ref& f,
                     const i4* iszero, i4& err, i8* pos) {
    err = 0;
    // Row pointers are 1-based, so the last one less 1 is the number of entries.
    const i8 nnz = n >= 0 ? static_cast<i8>(ia[n]) - 1 : 0;
    if (pos && nnz > 0) std::fill(pos, pos + nnz, i8{0});
    // The whole factor area is cleared first because the structure can hold positions the matrix
    // has no entry for, and they must start from zero. A failed load therefore does not bring back
    // the earlier values.
    if (f.ns > 0) std::fill(f.elnz, f.elnz + (f.extlnz[f.ns] - 1), 0.0);
    for (i8 i = 1; i <= n; ++i) {
        for (i8 k = ia[i - 1]; k < static_cast<i8>(ia[i]); ++k) {
            const i8 c = ja[k - 1];
            if (c < 1 || c > n) {
                err = 1;
                return;
            }
            const i8 u = iperm[i - 1], v = iperm[c - 1];
            // Only the lower triangle is stored, and the permutation can turn an upper entry into
            // a lower one or the reverse. For entry (1, 3) with iperm[0] = 5 and iperm[2] = 1, the
            // value goes to row 5, column 1.
            const i8 hi = std::max(u, v), lo = std::min(u, v);
            if (lo < 1 || hi > n || hi > f.neq) {
                err = 1;
                return;
            }
            r8 value = a[k - 1];
            // The mask is indexed by permuted number. A marked equation has its row and column
            // replaced by those of the identity, so its diagonal is 1 and it is decoupled from the
            // others.
            if (iszero && (is_true(iszero[u - 1]) || is_true(iszero[v - 1]))) value = u == v ? 1.0 : 0.0;
            const i8 at = position(f, hi, lo, true);
            if (at < 1) {
                err = 1;
                return;
            }
            // The value is assigned, not added, so of several entries for the same element the
            // last one stays.
            f.elnz[at - 1] = value;
            // Records where entry k went, as a 1-based position. After an early return the entries
            // not reached keep the 0 filled in above.
            if (pos) pos[k - 1] = at;
        }
    }
}

template void kolt_ija_to_sx2<i8, i8, i8>(i8, const i8*, const i8*, const r8*, const i8*, const Sx2Ref&, const i4*,
                                          i4&, i8*);
template void kolt_ija_to_sx2<i4, i4, i4>(i8, const i4*, const i4*, const r8*, const i4*, const Sx2Ref&, const i4*,
                                          i4&, i8*);
template void kolt_ija_to_sx2<i8, i4, i4>(i8, const i8*, const i4*, const r8*, const i4*, const Sx2Ref&, const i4*,
                                          i4&, i8*);

void kolt_load_matrix(i4 n, const i4* ia, const i4* ja, const r8* a, i4& err, kolt_state& st) {
    if (st.status() < STAT_SYMB || !st.ELNZ || !st.iperm) {
        err = ERR_STEP;
        return;
    }
    // The order is compared first, so ia[n] is read only when n agrees with the state.
    if (n != st.neq() || static_cast<i8>(ia[n]) - 1 != st.iparm(slot::nnz)) {
        err = ERR_ARGUMENTS;
        return;
    }
    // Set ahead of the load, so that a flagged failure inside it reaches the caller as ERR_SIZE.
    // It is cleared only after a complete load.
    err = ERR_SIZE;
    const Sx2Ref f = detail::state_sx2(st);
    i4 flag = 0;
    kolt_ija_to_sx2<i4, i4, i4>(n, ia, ja, a, st.iperm->data(), f, f.iszero, flag);
    if (flag == 0) err = 0;
}

// ---------------------------------------------------------------- write-outs and gathers
template <class IA>
void kolt_sx2_to_ija(const Sx2Ref& f, const i4* iszero, IA* ia_out, i4* ja_out, r8* a_out,
                     std::optional<bool> drop_zeros) {
    const bool drop = drop_zeros.value_or(false);
    // The lower triangle is walked by columns, and each column is written as one row of the
    // output, which is thus an upper triangle in permuted numbering.
    ia_out[0] = 1;
    IA next = 1;
    const i4 ns = detail::walked_snodes(f);
    for (i4 s = 1; s <= ns; ++s) {
        i8 column = -1;
        detail::walk_snode(f, s, [&](i8 c, i8, i4 i, i8 pos) {
            if (c != column) {
                // Closes the previous column before the current entry is written. With first(s) =
                // 4 and column = 1 the global column is 5, and ia_out[5] receives the start of row
                // 6.
                if (column >= 0) ia_out[f.first(s) + column] = next;
                column = c;
            }
            const r8 v = f.elnz[pos - 1];
            // Comes after the column change above, so a column whose entries are all dropped still
            // gets its row pointer. The test looks at the stored value, so a nonzero entry masked
            // below is kept as an explicit zero.
            if (drop && v == 0.0) return;
            ja_out[next - 1] = i;
            a_out[next - 1] = (iszero && is_true(iszero[i - 1])) ? 0.0 : v;
            ++next;
        });
        // The last column of a block has no following entry to close it, so it is closed here.
        if (column >= 0) ia_out[f.first(s) + column] = next;
    }
}

template void kolt_sx2_to_ija<i4>(const Sx2Ref&, const i4*, i4*, i4*, r8*, std::optional<bool>);
template void kolt_sx2_to_ija<i8>(const Sx2Ref&, const i4*, i8*, i4*, r8*, std::optional<bool>);

template <class I>
void kolt_sx2_gather(I n, const I* ia, const I* ja, r8* a_out, const I* iperm, const Sx2Ref& f, i4& err, i8* pos) {
    err = 0;
    const i8 nnz = n >= 0 ? static_cast<i8>(ia[n]) - 1 : 0;
    if (pos && nnz > 0) std::fill(pos, pos + nnz, i8{0});
    for (i8 i = 1; i <= n; ++i)
        for (i8 k = ia[i - 1]; k < static_cast<i8>(ia[i]); ++k) {
            const i8 c = ja[k - 1];
            i8 at = 0;
            if (c >= 1 && c <= n) {
                const i8 u = iperm[i - 1], v = iperm[c - 1];
                // Just the upper bound is tested here; position itself rejects an index below 1.
                // Passing false keeps a lookup from stopping the run.
                if (std::max(u, v) <= n) at = position(f, std::max(u, v), std::min(u, v), false);
            }
            // The gather ends at the first entry without a place in the storage. That value is set
            // to 0, and later elements of a_out are left as they were.
            if (at < 1) {
                a_out[k - 1] = 0.0;
                err = 1;
                return;
            }
            a_out[k - 1] = f.elnz[at - 1];
            if (pos) pos[k - 1] = at;
        }
}

template void kolt_sx2_gather<i4>(i4, const i4*, const i4*, r8*, const i4*, const Sx2Ref&, i4&, i8*);
template void kolt_sx2_gather<i8>(i8, const i8*, const i8*, r8*, const i8*, const Sx2Ref&, i4&, i8*);

void kolt_sx2_row_counts(const Sx2Ref& f, i4* cnt) {
    std::fill(cnt, cnt + std::max(f.neq, 0), 0);
    const i4 ns = detail::walked_snodes(f);
    // Rows are counted in permuted numbering, and stored zeros count like other entries.
    for (i4 s = 1; s <= ns; ++s) detail::walk_snode(f, s, [&](i8, i8, i4 i, i8) { ++cnt[i - 1]; });
}

// ---------------------------------------------------------------- the state's arrays
void kolt_get_perm(std::span<i4> perm_out, std::span<i4> iperm_out, kolt_state& st) {
    st.ensure_init();
    if (st.status() < STAT_SYMB) return;
    auto copy = [&](const StateArray<i4>& src, std::span<i4> out) {
        if (!src || out.empty()) return;
        // Copies no more than the shortest of the output, the order and the source array; the rest
        // of a longer output is not touched.
        const i8 m = std::min<i8>(static_cast<i8>(out.size()), std::min<i8>(st.neq(), src->size()));
        std::copy(src->data(), src->data() + m, out.begin());
    };
    copy(st.perm, perm_out);
    copy(st.iperm, iperm_out);
}

void kolt_get_sol2snode(std::span<i4> out, const kolt_state& st) {
    const i8 neq = st.iparm(slot::neq);
    // All or nothing, unlike the permutation copy above: an output shorter than the order is
    // filled with zeros instead of receiving a part of the map.
    if (st.sol2snode && neq > 0 && static_cast<i8>(out.size()) >= neq && st.sol2snode->size() >= neq) {
        std::copy(st.sol2snode->data(), st.sol2snode->data() + neq, out.begin());
        return;
    }
    std::fill(out.begin(), out.end(), 0);
}

// ---------------------------------------------------------------- panel-packed triangles
i4 kolt_ceil_div(i4 a, i4 b) {
    // A double represents every i4 exactly, so the quotient rounds up correctly: 7 / 3 gives 3 and
    // 6 / 3 gives 2.
    return static_cast<i4>(std::ceil(static_cast<double>(a) / static_cast<double>(b)));
}

i4 kolt_panel_storage_size(i4 n, i4 p) {
    const i4 K = kolt_ceil_div(n, p);
    // An order of zero or less has no panels and needs no storage.
    if (K <= 0) return 0;
    return static_cast<i4>(panel_block_size(K, p));
}

void kolt_panel_set(r8 value, r8* x, i4 K, i4 p, i4 i, i4 j) {
    const i8 at = panel_pos(K, p, i, j);
    if (at >= 0) x[at] = value;
}

r8 kolt_panel_get(const r8* x, i4 K, i4 p, i4 i, i4 j) {
    const i8 at = panel_pos(K, p, i, j);
    return at >= 0 ? x[at] : 0.0;
}

// Columns of the lower triangle follow one another without gaps, and the result is 1-based. For n
// = 4, i = 3, j = 2 it is 6 * 1 / 2 + 3 = 6: column 1 takes places 1 to 4 and (2, 2) takes 5. The
// product is even for every j, so the halving is exact.
i4 kolt_packed_index(i4 i, i4 j, i4 n) { return (2 * n - j) * (j - 1) / 2 + i; }

// The same formula as panel_pos, but 1-based and without the test for blocks above the diagonal.
// The caller must make sure the block row of i is not above the block column of j, or use
// kolt_panel_index_or_zero.
void kolt_panel_index8(i8 K, i8 i, i8 j, i4 p, i8& pos, i8& ld) {
    const i8 J = (j - 1) / p;
    pos = panel_start(J, K, p) + ((j - 1) % p) * (K - J) * p + (i - 1 - J * p) + 1;
    // Distance between neighbouring columns of the panel. It shrinks by p from one panel to the
    // next, so it has to be passed on together with the position.
    ld = (K - J) * p;
}

void kolt_panel_index(i4 K, i4 p, i4 i, i4 j, i8& pos, i4& ld) {
    i8 l = 0;
    kolt_panel_index8(K, i, j, p, pos, l);
    ld = static_cast<i4>(l);
}

void kolt_panel_index_or_zero(i4 K, i4 p, i4 i, i4 j, i8& pos, i4& ld) {
    if ((i - 1) / p < (j - 1) / p) {
        pos = 0;
        ld = 0;
        return;
    }
    kolt_panel_index(K, p, i, j, pos, ld);
}

void kolt_panel_block_start8(i8 K, i8 I, i8 J, i4 p, i8& pos, i8& ld) {
    if (I < J) {
        pos = 0;
        ld = 0;
        return;
    }
    // The first term counts the full p by p blocks in the panels to the left. For K = 3, p = 2, I
    // = 3, J = 2 it is 4 * 3 = 12; one block down adds 2 rows, so the block starts at 15 with ld =
    // 4.
    pos = static_cast<i8>(p) * p * ((J - 1) * (2 * K - J + 2) / 2) + (I - J) * p + 1;
    ld = (K - J + 1) * p;
}

void kolt_panel_block_start(i4 K, i4 p, i4 I, i4 J, i8& pos, i4& ld) {
    i8 l = 0;
    kolt_panel_block_start8(K, I, J, p, pos, l);
    ld = static_cast<i4>(l);
}

}  // namespace kx::kolt
