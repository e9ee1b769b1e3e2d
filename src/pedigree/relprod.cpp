// Products with the numerator relationship matrix and its columns without forming it:
// A = T D T', a backward pass (q = T' v), the Mendelian sampling variances (w = D q) and a
// forward pass (x = T w).  With metafounders their block of D is Gamma.
#include <algorithm>
#include <vector>

#include "pedigree/relprod.hpp"

namespace kx::ped {

namespace {

/// w := Gamma q(off+1..off+m) stored back into q and x at off+1..off+m.
void gamma_block(const Mat<r8>& gamma, i4 off, r8* q, r8* x) {
    const i4 m = static_cast<i4>(gamma.rows());
    if (m <= 0) return;
    // The product is collected in w first, since each row reads the whole block of q and storing
    // results at once would feed them into later rows.
    std::vector<r8> w(static_cast<size_t>(m), 0.0);
    for (i4 r = 1; r <= m; ++r) {
        r8 t = 0;
        for (i4 j = 1; j <= static_cast<i4>(gamma.cols()); ++j) t += gamma(r, j) * q[off + j];
        w[r - 1] = t;
    }
    for (i4 r = 1; r <= m; ++r) {
        q[off + r] = w[r - 1];
        // A null x is accepted for the caller whose forward pass takes the metafounder values from
        // q.
        if (x) x[off + r] = w[r - 1];
    }
}

/// F of a parent code: an unknown parent (outside 1..n) counts as F = 0.
inline r8 f_at(const InbVec& F, i4 c, i4 n) { return is_animal(c, n) ? F(c) : 0.0; }

}  // namespace

void a_times_vector_standard(i4 n, const PedArray& ped, const InbVec& F, r8* x, const r8* v, r8* q) {
    // An empty pedigree leaves x and q untouched.
    if (n <= 0) return;
    // 1-based views
    --x;
    --v;
    --q;
    std::fill(q + 1, q + n + 1, 0.0);
    // The parents' entries are scattered over vectors far larger than the caches: each pass
    // asks for those of the animal kAhead places on while it works on this one.
    constexpr i4 kAhead = 16;
    // Progeny come before parents, so q[i] is complete once v[i] is added and can be passed on by
    // halves. This relies on parents having lower codes than their progeny. With parents 1 and 2
    // of animal 3 and v = (0, 0, 1), q becomes (0.5, 0.5, 1).
    for (i4 i = n; i >= 1; --i) {
        if (i > kAhead) {
            const i4 s = ped(1, i - kAhead), t = ped(2, i - kAhead);
            // The second argument announces a write, as q of the parents is updated here; the
            // forward pass only reads x and F ahead.
            if (is_animal(s, n)) __builtin_prefetch(q + s, 1);
            if (is_animal(t, n)) __builtin_prefetch(q + t, 1);
        }
        q[i] += v[i];
        const i4 s = ped(1, i), t = ped(2, i);
        if (is_animal(s, n)) q[s] += q[i] / 2.0;
        if (is_animal(t, n)) q[t] += q[i] / 2.0;
    }
    for (i4 i = 1; i <= n; ++i) {
        if (i + kAhead <= n) {
            const i4 s = ped(1, i + kAhead), t = ped(2, i + kAhead);
            if (is_animal(s, n)) {
                __builtin_prefetch(x + s);
                __builtin_prefetch(&F(s));
            }
            if (is_animal(t, n)) {
                __builtin_prefetch(x + t);
                __builtin_prefetch(&F(t));
            }
        }
        const i4 s = ped(1, i), t = ped(2, i);
        // f_at gives 0 for an unknown parent, so c gains 1 in its place, the same as F = -1, and
        // F(0) is never read. With F = 0 for known parents the variance is 1, 3/4 or 1/2 for none,
        // one or two of them.
        r8 c = 2.0, sum = 0.0;
        if (is_animal(s, n)) sum += x[s]; else c += 1.0;
        if (is_animal(t, n)) sum += x[t]; else c += 1.0;
        // The parents' x is final by now. In the example above with F = 0, x[1] = x[2] = 0.5 and
        // x[3] = 0.5 + 0.5 * 1 = 1, which is column 3 of A.
        x[i] = sum / 2.0 + (c - f_at(F, s, n) - f_at(F, t, n)) / 4.0 * q[i];
    }
}

void a_times_vector_mf(i4 n, const PedArray& ped, const InbVec& F, r8* x, i8 xlen, const r8* v, r8* q,
                       const Mat<r8>& gamma) {
    const i4 m = static_cast<i4>(gamma.rows());
    n = std::max(n, 0);
    std::fill(q, q + n + m, 0.0);
    // x must have room for n + m values even when xlen is smaller; a larger xlen clears the tail
    // as well.
    std::fill(x, x + std::max<i8>(xlen, n + m), 0.0);
    --x;
    --v;
    --q;
    for (i4 j = 1; j <= m; ++j) q[n + j] += v[n + j];
    for (i4 i = n; i >= 1; --i) {
        q[i] += v[i];
        // The test is only for a code above 0, so halves also collect on metafounders at n+1..n+m.
        // There is no upper check: codes must not exceed n + m.
        if (ped(1, i) > 0) q[ped(1, i)] += q[i] / 2.0;
        if (ped(2, i) > 0) q[ped(2, i)] += q[i] / 2.0;
    }
    // Has to stand between the passes: it needs the complete sums in q, and it fills x at
    // n+1..n+m, which animals with metafounder parents read in the forward pass.
    gamma_block(gamma, n, q, x);
    for (i4 i = 1; i <= n; ++i) {
        const i4 s = ped(1, i), t = ped(2, i);
        // F must reach the metafounder codes too. Two parents with F = -0.5 give a variance of (2
        // + 0.5 + 0.5) / 4 = 0.75.
        x[i] = ((s > 0 ? x[s] : 0.0) + (t > 0 ? x[t] : 0.0)) / 2.0 + mendelian_variance_mf(s, t, F) * q[i];
    }
}

void a_times_vector_mf_first(const PedArray& ped, const InbVec& F, r8* x, i8 xlen, const r8* v, i8 vlen,
                             const Mat<r8>& gamma) {
    const i4 S = ncols(ped);
    const i4 m = static_cast<i4>(gamma.rows());
    std::vector<r8> qv(static_cast<size_t>(std::max<i8>(vlen, S)) + 1, 0.0), wv(qv.size(), 0.0);
    r8* q = qv.data();  // 1-based: q[1..]
    r8* w = wv.data();
    std::fill(x, x + std::max<i8>(xlen, S), 0.0);
    --x;
    --v;
    // Metafounders hold the lowest codes here, so the descending loop gets to them last, with all
    // their progeny's halves already in.
    for (i4 i = S; i >= 1; --i) {
        q[i] += v[i];
        const i4 s = ped(1, i), t = ped(2, i);
        if (s > 0) q[s] += q[i] / 2.0;
        if (t > 0) q[t] += q[i] / 2.0;
    }
    for (i4 i = m + 1; i <= S; ++i) w[i] = mendelian_variance_mf(ped(1, i), ped(2, i), F);
    gamma_block(gamma, 0, q, nullptr);
    // Starts after the metafounders, whose q already holds the Gamma product; their w is still 0
    // and would wipe it out.
    for (i4 i = m + 1; i <= S; ++i) q[i] *= w[i];
    // Starts at 1 because metafounders, having no parents, simply take x = q before any animal
    // reads them.
    for (i4 i = 1; i <= S; ++i) {
        const i4 s = ped(1, i), t = ped(2, i);
        r8 sum = 0;
        if (s > 0) sum += x[s];
        if (t > 0) sum += x[t];
        x[i] = sum / 2.0 + q[i];
    }
}

namespace {

/// Block passes shared by the matrix product and the block of columns: Q holds the
/// backward result; Gamma on the metafounder block; forward pass into X.
void block_tail(i4 n, const PedArray& ped, const r8* d, i4 k, r8* X, r8* Q, const Mat<r8>& gamma) {
    const i4 m = static_cast<i4>(gamma.rows());
    // The k values of one code lie side by side, code after code, so the inner loops over r run
    // through adjacent memory.
    auto col = [k](r8* A, i8 c) { return A + (c - 1) * static_cast<i8>(k); };
    std::vector<r8> w(static_cast<size_t>(m)), tmp(static_cast<size_t>(m));
    for (i4 r = 0; r < k; ++r) {
        for (i4 j = 1; j <= m; ++j) tmp[j - 1] = col(Q, n + j)[r];
        for (i4 a = 1; a <= m; ++a) {
            r8 t = 0;
            for (i4 j = 1; j <= m; ++j) t += gamma(a, j) * tmp[j - 1];
            w[a - 1] = t;
        }
        for (i4 j = 1; j <= m; ++j) col(Q, n + j)[r] = w[j - 1];
    }
    // Copied before the forward pass, which reads these columns as parents. X needs no clearing,
    // since each column is written before it is used.
    for (i4 j = 1; j <= m; ++j) std::copy(col(Q, n + j), col(Q, n + j) + k, col(X, n + j));
    for (i4 i = 1; i <= n; ++i) {
        r8* xi = col(X, i);
        const i4 s = ped(1, i), t = ped(2, i);
        const r8* qi = col(Q, i);
        const r8 di = d[i - 1];
        for (i4 r = 0; r < k; ++r) {
            const r8 sum = (s > 0 ? col(X, s)[r] : 0.0) + (t > 0 ? col(X, t)[r] : 0.0);
            xi[r] = sum / 2.0 + di * qi[r];
        }
    }
}

}  // namespace

void a_times_matrix_mf(i4 n, const PedArray& ped, const r8* d, i4 k, r8* X, const r8* V, r8* Q,
                       const Mat<r8>& gamma) {
    const i4 m = static_cast<i4>(gamma.rows());
    const i8 len = static_cast<i8>(k) * (n + m);
    std::fill(Q, Q + len, 0.0);
    auto col = [k](auto* A, i8 c) { return A + (c - 1) * static_cast<i8>(k); };
    for (i4 j = m; j >= 1; --j)
        for (i4 r = 0; r < k; ++r) col(Q, n + j)[r] += col(V, n + j)[r];
    // Same order rule as for a single vector: column i of Q is complete before its halves go to
    // the parents.
    for (i4 i = n; i >= 1; --i) {
        r8* qi = col(Q, i);
        const r8* vi = col(V, i);
        for (i4 r = 0; r < k; ++r) qi[r] += vi[r];
        if (ped(1, i) > 0) {
            r8* qs = col(Q, ped(1, i));
            for (i4 r = 0; r < k; ++r) qs[r] += qi[r] / 2.0;
        }
        if (ped(2, i) > 0) {
            r8* qt = col(Q, ped(2, i));
            for (i4 r = 0; r < k; ++r) qt[r] += qi[r] / 2.0;
        }
    }
    block_tail(n, ped, d, k, X, Q, gamma);
}

// ---- columns ------------------------------------------------------------------------------

void propagate_up_add_standard(i4 n, const PedArray& ped, i4 first, i4 last, r8 c, r8* q) {
    --q;
    for (i4 i = last; i >= first; --i) {
        // Adds c and passes on the sum in one sweep, so a parent inside first..last receives its
        // progeny's half before its own turn. With q all 0, c = 1 and the range 5..5, q(5) becomes
        // 1 and each known parent gets 0.5.
        const r8 h = q[i] + c;
        if (is_animal(ped(1, i), n)) q[ped(1, i)] += h / 2.0;
        if (is_animal(ped(2, i), n)) q[ped(2, i)] += h / 2.0;
        q[i] = h;
    }
}

void propagate_up_standard(i4 n, const PedArray& ped, i4 first, i4 last, r8* q) {
    --q;
    for (i4 i = last; i >= first; --i) {
        // A zero entry has nothing to pass on, so codes that are not ancestors cost only this
        // test.
        if (q[i] == 0.0) continue;
        if (is_animal(ped(1, i), n)) q[ped(1, i)] += q[i] / 2.0;
        if (is_animal(ped(2, i), n)) q[ped(2, i)] += q[i] / 2.0;
    }
}

void propagate_up_add_mf(i4 n, const PedArray& ped, i4 first, i4 last, r8 c, r8* q) {
    --q;
    for (i4 i = last; i >= first; --i) {
        const r8 h = q[i] + c;
        // Unlike the standard form, codes above n collect their share here, ready for the Gamma
        // step.
        if (ped(1, i) > 0) q[ped(1, i)] += h / 2.0;
        if (ped(2, i) > 0) q[ped(2, i)] += h / 2.0;
        q[i] = h;
    }
    (void)n;
}

void propagate_up_mf(i4 n, const PedArray& ped, i4 first, i4 last, r8* q) {
    --q;
    for (i4 i = last; i >= first; --i) {
        if (q[i] == 0.0) continue;
        if (ped(1, i) > 0) q[ped(1, i)] += q[i] / 2.0;
        if (ped(2, i) > 0) q[ped(2, i)] += q[i] / 2.0;
    }
    (void)n;
}

namespace {

// Column e of A, as the product with a unit vector. Standard ignores parent codes above n; the
// other form follows them into the metafounder block. The caller supplies the variances d, so F is
// not needed.
template <bool Standard>
void a_column(i4 n, const PedArray& ped, const r8* d, i4 e, r8* x, r8* q, i4 m, const Mat<r8>& gamma) {
    std::fill(q, q + n + m, 0.0);
    if (e > n) {
        q[e - 1] = 1.0;  // animals' entries stay 0: no backward step needed
    } else if constexpr (Standard) {
        // The one-element range puts 1 at e and a half on each known parent; the second call
        // carries these up from e - 1. Codes above e need no backward step, as their q is 0.
        propagate_up_add_standard(n, ped, e, e, 1.0, q);
        propagate_up_standard(n, ped, 1, e - 1, q);
    } else {
        propagate_up_add_mf(n, ped, e, e, 1.0, q);
        propagate_up_mf(n, ped, 1, e - 1, q);
    }
    // The shifted pointers give gamma_block its 1-based view. It takes its order from gamma, which
    // must agree with m.
    if (m > 0) gamma_block(gamma, n, q - 1, x - 1);
    // Runs to n, not e, because descendants of e get their values through their parents although
    // their own q is 0.
    for (i4 i = 1; i <= n; ++i) {
        const i4 s = ped(1, i), t = ped(2, i);
        r8 sum;
        if constexpr (Standard)
            sum = (is_animal(s, n) ? x[s - 1] : 0.0) + (is_animal(t, n) ? x[t - 1] : 0.0);
        else
            sum = (s > 0 ? x[s - 1] : 0.0) + (t > 0 ? x[t - 1] : 0.0);
        x[i - 1] = sum / 2.0 + d[i - 1] * q[i - 1];
    }
}

}  // namespace

void a_column_standard(i4 n, const PedArray& ped, const r8* d, i4 e, r8* x, r8* q, i4 m, const Mat<r8>& gamma) {
    a_column<true>(n, ped, d, e, x, q, m, gamma);
}

void a_column_mf(i4 n, const PedArray& ped, const r8* d, i4 e, r8* x, r8* q, i4 m, const Mat<r8>& gamma) {
    a_column<false>(n, ped, d, e, x, q, m, gamma);
}

// Uses the same instantiation as a_column_mf, so equal arguments give equal results.
void a_column_mf2(i4 n, const PedArray& ped, const r8* d, i4 e, r8* x, r8* q, i4 m, const Mat<r8>& gamma) {
    a_column<false>(n, ped, d, e, x, q, m, gamma);
}

void a_columns_mf(i4 n, const PedArray& ped, const r8* d, i4 k, const i4* ids, r8* X, r8* Q, const Mat<r8>& gamma) {
    const i4 m = static_cast<i4>(gamma.rows());
    std::fill(Q, Q + static_cast<i8>(k) * (n + m), 0.0);
    auto at = [k, Q](i4 r, i8 c) -> r8& { return Q[(c - 1) * static_cast<i8>(k) + r]; };
    for (i4 r = 0; r < k; ++r) {
        const i4 e = ids[r];
        at(r, e) = 1.0;
        // For a metafounder the walk covers all animals but passes on only zeros.
        i4 from = n;
        if (e <= n) {
            // Added rather than assigned, so an animal whose sire and dam are the same code gives
            // that parent 1.0 in total.
            if (ped(1, e) > 0) at(r, ped(1, e)) += 0.5;
            if (ped(2, e) > 0) at(r, ped(2, e)) += 0.5;
            // The animal's own halves were handed out just above; starting at e would pass them on
            // twice.
            from = e - 1;
        }
        for (i4 i = from; i >= 1; --i) {
            if (ped(1, i) > 0) at(r, ped(1, i)) += at(r, i) / 2.0;
            if (ped(2, i) > 0) at(r, ped(2, i)) += at(r, i) / 2.0;
        }
    }
    block_tail(n, ped, d, k, X, Q, gamma);
}

}  // namespace kx::ped
