// Column-oriented sparse Cholesky with compressed row subscripts: the symbolic step
// (columns whose subscripts are a tail of another column's share them) and the
// single-precision numeric step of the older sparse package.
#include <cmath>

#include "sparse/solver/detail/common.hpp"
#include "sparse/solver/ordering.hpp"

namespace kx::kolt {

double& operation_count() {
    static double count = 0.0;
    return count;
}

i4 symbolic_fact_compressed(i4 n, const i4* pe_, const i4* iw_, const i4* perm_, const i4* iperm_, i4* factor_ptr_,
                            i4& factor_size, i4* subscript_ptr_, i4* subscripts_, i4& subscript_bound,
                            i4* sorted_rows_, i4* feeder_list_, i4* row_owner_) {
    using detail::one_based;
    auto pe = one_based(pe_);
    auto iw = one_based(iw_);
    auto perm = one_based(perm_);
    auto iperm = one_based(iperm_);
    auto fptr = one_based(factor_ptr_);
    auto sptr = one_based(subscript_ptr_);
    auto sub = one_based(subscripts_);
    auto rch = one_based(sorted_rows_);
    auto mrg = one_based(feeder_list_);  // head of k's feeder list, then k's next link
    auto owner = one_based(row_owner_);
    const i4 capacity = subscript_bound;
    i4 nzbeg = 1, nzend = 0;
    fptr(1) = 1;
    for (i4 k = 1; k <= n; ++k) {
        mrg(k) = 0;
        owner(k) = 0;
    }
    const i4 end = n + 1;
    for (i4 k = 1; k <= n; ++k) {
        i4 knz = 0;
        const i4 mrgk = mrg(k);
        bool mismatch = false;
        owner(k) = mrgk != 0 ? owner(mrgk) : k;
        sptr(k) = nzend;
        const i4 node = perm(k);
        if (pe(node) <= pe(node + 1) - 1) {
            rch(k) = end;
            for (i4 j = pe(node); j < pe(node + 1); ++j) {
                const i4 r = iperm(iw(j));
                if (r <= k) continue;
                i4 m, rchm = k;
                do {
                    m = rchm;
                    rchm = rch(m);
                } while (rchm <= r);
                ++knz;
                rch(m) = r;
                rch(r) = rchm;
                if (owner(r) != owner(k)) mismatch = true;
            }
            i4 best = 0;
            bool shared = false;
            if (!mismatch && mrgk != 0 && mrg(mrgk) == 0) {
                // mass symbolic elimination: the one feeder's subscripts without its first
                sptr(k) = sptr(mrgk) + 1;
                knz = fptr(mrgk + 1) - (fptr(mrgk) + 1);
                shared = true;
            } else {
                for (i4 i = mrg(k); i != 0; i = mrg(i)) {
                    const i4 inz = fptr(i + 1) - (fptr(i) + 1);
                    const i4 jstrt = sptr(i) + 1, jstop = sptr(i) + inz;
                    if (inz > best) {
                        best = inz;
                        sptr(k) = jstrt;
                    }
                    i4 rchm = k;
                    for (i4 j = jstrt; j <= jstop; ++j) {
                        const i4 r = sub(j);
                        i4 m;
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
                shared = knz == best;
            }
            if (!shared) {
                bool reuse = false;
                if (nzbeg <= nzend) {
                    i4 i = rch(k);
                    i4 p = nzbeg;
                    while (p <= nzend && sub(p) < i) ++p;
                    if (p <= nzend && sub(p) == i) {
                        sptr(k) = p;
                        bool differ = false;
                        for (i4 j = p; j <= nzend; ++j) {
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
                    if (nzend > capacity) return 1;
                    i4 i = k;
                    for (i4 j = nzbeg; j <= nzend; ++j) {
                        i = rch(i);
                        sub(j) = i;
                        owner(i) = k;
                    }
                    sptr(k) = nzbeg;
                    owner(k) = k;
                }
            }
            if (knz > 1) {
                const i4 i = sub(sptr(k));
                mrg(k) = mrg(i);
                mrg(i) = k;
            }
        }
        fptr(k + 1) = fptr(k) + knz;
    }
    factor_size = fptr(n) - 1;
    subscript_bound = sptr(n);
    sptr(n + 1) = sptr(n);
    return 0;
}

i4 numeric_fact_single(i4 n, const i4* factor_ptr_, r4* values_, const i4* subscript_ptr_, const i4* subscripts_,
                       r4* diag_, i4* update_link_, i4* update_pos_, r4* update_sum_) {
    using detail::one_based;
    auto fptr = one_based(factor_ptr_);
    auto val = one_based(values_);
    auto sptr = one_based(subscript_ptr_);
    auto sub = one_based(subscripts_);
    auto diag = one_based(diag_);
    auto link = one_based(update_link_);
    auto pos = one_based(update_pos_);
    auto sum = one_based(update_sum_);
    double& ops = operation_count();
    for (i4 j = 1; j <= n; ++j) {
        link(j) = 0;
        sum(j) = 0.0f;
    }
    for (i4 j = 1; j <= n; ++j) {
        r4 s = 0.0f;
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
                val(q) = (val(q) - sum(r)) / d;
                sum(r) = 0.0f;
            }
            ops += fptr(j + 1) - fptr(j);
        }
    }
    return 0;
}

}  // namespace kx::kolt
