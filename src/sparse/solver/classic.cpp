// Column-oriented sparse Cholesky with compressed row subscripts: the symbolic step
// (columns whose subscripts are a tail of another column's share them) and the
// single-precision numeric step of the older sparse package.
#include <algorithm>
#include <cmath>
#include <vector>

#include "sparse/solver/detail/common.hpp"
#include "sparse/solver/ordering.hpp"
#include "sparse/solver/symbolic.hpp"

namespace kx::kolt {

/// Process default of the counter that the column factorization adds to.
double& operation_count() {
    // Grows across the factorizations that receive it as ops; the returned reference lets a caller
    // reset it.
    static double count = 0.0;
    return count;
}

namespace {

/// Subscript store of the compressed symbolic step: a fixed array (fails when full) or a
/// growing one (enlarged by half as often as the column needs).
template <class I>
struct FixedSubscripts {
    detail::A1<I> a;
    I capacity;
    I& operator()(I j) const { return a(j); }
    bool fit(I end) { return end <= capacity; }
};
template <class I>
struct GrowingSubscripts {
    std::vector<I> v;
    I& operator()(I j) { return v[static_cast<std::size_t>(j - 1)]; }
    bool fit(I end) {
        while (end > static_cast<I>(v.size())) {
            const I grown = static_cast<i4>(1.5f * static_cast<float>(v.size()));
            // Taking at least end makes one round enough: 100 entries become 150 when 120 are
            // needed, and 200 when 200 are. The old entries are copied because earlier columns
            // still refer to them by position.
            std::vector<I> w(static_cast<std::size_t>(std::max<I>(grown, end)));
            std::copy(v.begin(), v.end(), w.begin());
            v.swap(w);
        }
        return true;
    }
};

// Column pointers and compressed subscripts; perm/iperm null: the graph is already in
// the new numbering.  bound out: subscript_ptr(n).
template <class I, class Sub>
i4 compressed_symbolic(i4 n, const i4* pe_, const i4* iw_, const i4* perm_, const i4* iperm_, I* factor_ptr_,
                       I* subscript_ptr_, Sub& sub, I& bound, I* sorted_rows_, I* feeder_list_, I* row_owner_) {
    using detail::one_based;
    auto pe = one_based(pe_);
    auto iw = one_based(iw_);
    auto fptr = one_based(factor_ptr_);
    auto sptr = one_based(subscript_ptr_);
    auto rch = one_based(sorted_rows_);
    auto mrg = one_based(feeder_list_);  // head of k's feeder list, then k's next link
    auto owner = one_based(row_owner_);
    I nzbeg = 1, nzend = 0;
    fptr(1) = 1;
    for (i4 k = 1; k <= n; ++k) {
        mrg(k) = 0;
        owner(k) = 0;
    }
    const I end = n + 1;
    // The rows of column k are its neighbours after k plus, from each feeder, the rows beyond its
    // first; a feeder is an earlier column whose first row below the diagonal is k. They form an
    // ascending linked list in rch that starts at k and ends with the marker n + 1.
    for (i4 k = 1; k <= n; ++k) {
        I knz = 0;
        const I mrgk = mrg(k);
        bool mismatch = false;
        // owner(r) is the column that last stored row r. If k's later neighbours all have the
        // owner of its feeder, the feeder's rows already contain them and they add nothing.
        owner(k) = mrgk != 0 ? owner(mrgk) : k;
        sptr(k) = nzend;
        const i4 node = perm_ ? perm_[k - 1] : k;
        if (pe(node) <= pe(node + 1) - 1) {
            rch(k) = end;
            for (i4 j = pe(node); j < pe(node + 1); ++j) {
                const I r = iperm_ ? iperm_[iw(j) - 1] : iw(j);
                // Only the endpoint eliminated first takes an edge, so the edge must be in that
                // node's list. A neighbour may be listed just once: a repeat would raise knz
                // without adding a row.
                if (r <= k) continue;
                I m, rchm = k;
                do {
                    m = rchm;
                    rchm = rch(m);
                } while (rchm <= r);
                ++knz;
                rch(m) = r;
                rch(r) = rchm;
                if (owner(r) != owner(k)) mismatch = true;
            }
            I best = 0;
            bool shared = false;
            if (!mismatch && mrgk != 0 && mrg(mrgk) == 0) {
                // mass symbolic elimination: the one feeder's subscripts without its first
                sptr(k) = sptr(mrgk) + 1;
                // Example: a lone feeder with rows 5, 7, 9 gives column 5 the rows 7, 9, read one
                // entry further into the same list, so knz = 3 - 1 = 2.
                knz = fptr(mrgk + 1) - (fptr(mrgk) + 1);
                shared = true;
            } else {
                for (I i = mrg(k); i != 0; i = mrg(i)) {
                    const I inz = fptr(i + 1) - (fptr(i) + 1);
                    const I jstrt = sptr(i) + 1, jstop = sptr(i) + inz;
                    if (inz > best) {
                        best = inz;
                        sptr(k) = jstrt;
                    }
                    I rchm = k;
                    for (i4 j = jstrt; j <= jstop; ++j) {
                        const I r = sub(j);
                        I m;
                        do {
                            m = rchm;
                            rchm = rch(m);
                        } while (rchm < r);
                        if (rchm == r) continue;
                        ++knz;
                        rch(m) = r;
                        rch(r) = rchm;
                        rchm = r;
                    }
                }
                // The merged rows include each feeder's remaining rows, so an equal count means
                // they are exactly the longest such tail, to which sptr(k) already points. A
                // column without rows (0 == 0) also has nothing to store.
                shared = knz == best;
            }
            if (!shared) {
                bool reuse = false;
                // Tries the list stored last. Stored 4, 6, 8, 9 serves rows 6, 8 as it is. Stored
                // 4, 6, 8 matches rows 6, 8, 9 up to its end, so nzend drops back to the 4 and the
                // column is written from the 6 on; the earlier column still reads 4, 6, 8.
                if (nzbeg <= nzend) {
                    I i = rch(k);
                    I p = nzbeg;
                    while (p <= nzend && sub(p) < i) ++p;
                    if (p <= nzend && sub(p) == i) {
                        sptr(k) = p;
                        bool differ = false;
                        for (I j = p; j <= nzend; ++j) {
                            if (sub(j) != i) {
                                differ = true;
                                break;
                            }
                            i = rch(i);
                            if (i > n) {
                                reuse = true;
                                break;
                            }
                        }
                        if (!differ && !reuse) nzend = p - 1;  // overwrite and extend the tail
                    }
                }
                if (!reuse) {
                    nzbeg = nzend + 1;
                    nzend += knz;
                    if (!sub.fit(nzend)) return 1;
                    I i = k;
                    for (I j = nzbeg; j <= nzend; ++j) {
                        i = rch(i);
                        sub(j) = i;
                        owner(i) = k;
                    }
                    sptr(k) = nzbeg;
                    owner(k) = k;
                }
            }
            // k joins the feeder list of its first row's column. With a single row nothing would
            // be left to pass on. mrg(k) can now serve as a link because k's own feeders have been
            // merged.
            if (knz > 1) {
                const I i = sub(sptr(k));
                mrg(k) = mrg(i);
                mrg(i) = k;
            }
        }
        fptr(k + 1) = fptr(k) + knz;
    }
    // The last column has no rows below it, so its pointer is still nzend and bound is the number
    // of subscripts stored.
    bound = sptr(n);
    sptr(n + 1) = sptr(n);
    return 0;
}

}  // namespace

i4 symbolic_fact_compressed(i4 n, const i4* pe, const i4* iw, const i4* perm, const i4* iperm, i4* factor_ptr,
                            i4& factor_size, i4* subscript_ptr, i4* subscripts, i4& subscript_bound,
                            i4* sorted_rows, i4* feeder_list, i4* row_owner) {
    // The capacity is copied here, before the call replaces subscript_bound with the length used.
    // On failure neither it nor factor_size changes.
    FixedSubscripts<i4> sub{detail::one_based(subscripts), subscript_bound};
    const i4 flag = compressed_symbolic<i4>(n, pe, iw, perm, iperm, factor_ptr, subscript_ptr, sub, subscript_bound,
                                            sorted_rows, feeder_list, row_owner);
    if (flag == 0) factor_size = factor_ptr[n] - 1;
    return flag;
}

i4 numeric_fact_single(i4 n, const i4* factor_ptr_, r4* values_, const i4* subscript_ptr_, const i4* subscripts_,
                       r4* diag_, i4* update_link_, i4* update_pos_, r4* update_sum_, double& ops) {
    using detail::one_based;
    auto fptr = one_based(factor_ptr_);
    auto val = one_based(values_);
    auto sptr = one_based(subscript_ptr_);
    auto sub = one_based(subscripts_);
    auto diag = one_based(diag_);
    auto link = one_based(update_link_);
    auto pos = one_based(update_pos_);
    auto sum = one_based(update_sum_);
    for (i4 j = 1; j <= n; ++j) {
        link(j) = 0;
        sum(j) = 0.0f;
    }
    for (i4 j = 1; j <= n; ++j) {
        r4 s = 0.0f;
        // link(j) chains the earlier columns with an entry in row j, and pos(k) locates that
        // entry. Each column then moves to the chain of its next row, which rewrites link(k), so
        // the successor is saved first.
        for (i4 k = link(j); k != 0;) {
            const i4 next_k = link(k);
            const i4 p = pos(k);
            const r4 l = val(p);
            s += l * l;
            ops += 1.0;
            const i4 stop = fptr(k + 1) - 1;
            if (p + 1 <= stop) {
                pos(k) = p + 1;
                const i4 isub = sptr(k) + (p + 1 - fptr(k));
                const i4 row = sub(isub);
                link(k) = link(row);
                link(row) = k;
                for (i4 q = p + 1; q <= stop; ++q) sum(sub(isub + (q - p - 1))) += val(q) * l;
                ops += stop - p;
            }
            k = next_k;
        }
        r4 d = diag(j) - s;
        // A pivot of zero or less means the matrix is not numerically positive definite. Earlier
        // columns already hold factor values by then, so another attempt needs the input values
        // again.
        if (d <= 0.0f) return 1;
        d = std::sqrt(d);
        diag(j) = d;
        if (fptr(j) < fptr(j + 1)) {
            pos(j) = fptr(j);
            const i4 row = sub(sptr(j));
            link(j) = link(row);
            link(row) = j;
            for (i4 q = fptr(j); q < fptr(j + 1); ++q) {
                const i4 r = sub(sptr(j) + (q - fptr(j)));
                // Example: diagonal 4, 5 with off-diagonal 2. Column 1 gets diagonal 2 and entry 2
                // / 2 = 1; in column 2 s = 1, so its diagonal is sqrt(5 - 1) = 2.
                val(q) = (val(q) - sum(r)) / d;
                // sum must be zero again before the next column. Clearing only column j's rows is
                // enough because the pattern has to include the fill from the columns that updated
                // it.
                sum(r) = 0.0f;
            }
            ops += fptr(j + 1) - fptr(j);
        }
    }
    return 0;
}

}  // namespace kx::kolt

namespace kx::kolt {

i4 symbolic_fact_compressed8(i4 n, const i4* ia_adj, const i4* ja_adj, i8& capacity, Vec<i8>& colcount,
                             const SupernodeIndexOut* index) {
    try {
        const auto nn = static_cast<std::size_t>(n);
        std::vector<i8> fptr(nn + 1), sptr(nn + 1), rch(nn + 1), mrg(nn), owner(nn);
        if (capacity < 1) {
            const i8 m = ia_adj[n];
            // Only a starting size, since the store grows: m = 31 gives 310, and m = 5 gives 100.
            capacity = std::max<i8>({100, m, static_cast<i8>(10.0 * static_cast<double>(m))});
        }
        GrowingSubscripts<i8> sub{std::vector<i8>(static_cast<std::size_t>(capacity))};
        i8 stored = 0;
        // The result needs no check: the growing store's fit returns true or throws, and a failed
        // allocation is caught below.
        compressed_symbolic<i8>(n, ia_adj, ja_adj, nullptr, nullptr, fptr.data(), sptr.data(), sub, stored,
                                rch.data(), mrg.data(), owner.data());
        colcount = Vec<i8>(n);
        for (i4 k = 1; k <= n; ++k) colcount(k) = fptr[k] - fptr[k - 1] + 1;
        capacity = stored;
        if (!index) return 0;
        const SupernodeIndexOut& x = *index;
        (*x.XBSUB)(1) = 1;
        (*x.EXTLNZ)(1) = 1;
        for (i4 s = 1; s <= x.ns; ++s) {
            const i4 f = (*x.snode)(s), w = (*x.snode)(s + 1) - f;
            for (i4 c = f; c < f + w; ++c) (*x.sol2snode)(c) = s;
            const i8 cnt = fptr[f] - fptr[f - 1];
            const i8 rows = cnt + 1 - w, at = (*x.XBSUB)(s);
            // Skips the w - 1 rows inside the supernode. With f = 3, w = 2 and rows 4, 7, 9 in
            // column 3, cnt is 3 and rows is 2, so 7 and 9 are copied. The first column speaks for
            // the whole supernode, so its columns must share these rows.
            for (i8 r = 0; r < rows; ++r) (*x.BSUB)(at + r) = static_cast<i4>(sub(sptr[f - 1] + w - 1 + r));
            (*x.XBSUB)(s + 1) = at + std::max<i8>(rows, 0);
            (*x.EXTLNZ)(s + 1) = (*x.EXTLNZ)(s) + snode_block_size(w, cnt + 1 - w, x.P);
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

}  // namespace kx::kolt
