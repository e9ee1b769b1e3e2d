// Steps of the symbolic analysis: permuted upper pattern and its sort, row lists of the
// factor columns, fundamental supernodes and the supernodal tree.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "sparse/solver/detail/common.hpp"
#include "sparse/solver/ordering.hpp"
#include "sparse/solver/symbolic.hpp"

namespace kx::kolt {

template <class IA>
void find_permuted_structure2(i4 n, const IA* ia, const i4* ja, const i4* iperm, IA* ia_perm, i4* ja_perm, bool sort) {
    ia_perm[0] = 1;
    if (n <= 0) return;
    std::vector<IA> cur(static_cast<std::size_t>(n) + 1, 0);
    auto pass = [&](auto&& put) {
        for (i4 i = 1; i <= n; ++i) {
            const i4 a = iperm[i - 1];
            if (ia[i] - ia[i - 1] <= 0) {
                put(a, a);
                continue;
            }
            for (IA k = ia[i - 1]; k < ia[i]; ++k) {
                const i4 b = iperm[ja[k - 1] - 1];
                put(std::min(a, b), std::max(a, b));
            }
        }
    };
    pass([&](i4 lo, i4) { ++cur[lo]; });
    for (i4 r = 1; r <= n; ++r) {
        ia_perm[r] = ia_perm[r - 1] + cur[r];
        cur[r] = 0;
    }
    pass([&](i4 lo, i4 hi) { ja_perm[ia_perm[lo - 1] + cur[lo]++ - 1] = hi; });
    if (sort) sort_matrix_indices<IA>(n, ia_perm, ja_perm);
}

void sort_index_row(i4* x, i8 m) {
    if (m < 2) return;
    // x(i) is x[i-1]; segments (l, h) are 1-based.
    std::vector<std::pair<i8, i8>> stack;
    stack.push_back({1, m});
    while (!stack.empty()) {
        const auto [l, h] = stack.back();
        stack.pop_back();
        if (h - l > 20) {
            const i4 a = x[l - 1], b = x[(l + h) / 2 - 1], c = x[h - 1];
            const i4 pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
            i8 i = l - 1, j = h + 1;
            for (;;) {
                do --j; while (x[j - 1] > pivot);
                do ++i; while (x[i - 1] < pivot);
                if (i < j) std::swap(x[i - 1], x[j - 1]); else break;
            }
            // larger part first, the smaller one on top
            if (j - l + 1 <= h - j) {
                stack.push_back({j + 1, h});
                stack.push_back({l, j});
            } else {
                stack.push_back({l, j});
                stack.push_back({j + 1, h});
            }
        } else if (h > l) {
            for (i8 p = l + 1; p <= h; ++p)
                for (i8 q = p; q > l && x[q - 1] < x[q - 2]; --q) std::swap(x[q - 1], x[q - 2]);
        }
    }
}

template <class IA>
void sort_matrix_indices(i4 n, const IA* ia_perm, i4* ja_perm) {
    for (i4 r = 1; r <= n; ++r) {
        const i8 m = static_cast<i8>(ia_perm[r]) - ia_perm[r - 1];
        if (m >= 2) sort_index_row(ja_perm + (ia_perm[r - 1] - 1), m);
    }
}

// ---------------------------------------------------------------- row lists

namespace {

// Rows merged column by column through a sorted linked list (link(r) = next larger row,
// n+1 = end and free), children linked in increasing order.
template <class IA, class Store>
void row_structure(i4 n, const IA* ia_perm, const i4* ja_perm, const i4* parent, Vec<i8>& colcount,
                   Vec<RowIndices>& ri, Store&& store) {
    for (i8 k = 1; k <= ri.size(); ++k) {
        ri(k).count = ri(k).owner = ri(k).start = 0;
        ri(k).idx.reset();
    }
    colcount = Vec<i8>(n, 0);
    if (n < 1) return;
    const i4 end = n + 1;
    Vec<i4> link(n, end), child_head(n, 0), child_tail(n, 0), child_next(n, 0), buf(n, 0);
    auto merge = [&](i4 j, const i4* src, i8 cnt) { merge_index_list(cnt, src, nullptr, j, link.data()); };
    for (i4 j = 1; j <= n; ++j) {
        link(j) = end;
        merge(j, ja_perm + (ia_perm[j - 1] - 1), static_cast<i8>(ia_perm[j]) - ia_perm[j - 1]);
        for (i4 c = child_head(j); c != 0; c = child_next(c)) {
            const RowIndices& rc = ri(c);
            if (rc.owner == 0) {
                merge(j, rc.idx->data(), rc.count);
            } else {
                const RowIndices& rf = ri(rc.owner);
                merge(j, rf.idx->data() + (rc.start - 1), rf.count - rc.start + 1);
            }
        }
        i4 m = 0;
        for (i4 p = j; p != end;) {
            buf(++m) = p;
            const i4 q = link(p);
            link(p) = end;
            p = q;
        }
        store(j, m, buf);
        colcount(j) = m;
        const i4 pj = parent[j - 1];
        if (pj != 0) {
            if (child_tail(pj) == 0) child_head(pj) = j; else child_next(child_tail(pj)) = j;
            child_tail(pj) = j;
        }
    }
}

}  // namespace

void merge_index_list(i8 m, const i4* list, const i4* /*unused*/, i4 head, i4* link) {
    i4 p = head;
    for (i8 t = 0; t < m; ++t) {
        const i4 e = list[t];
        if (e < head || e == p) continue;
        while (link[p - 1] < e) p = link[p - 1];
        if (link[p - 1] != e) {
            link[e - 1] = link[p - 1];
            link[p - 1] = e;
        }
        p = e;
    }
}

void store_index_list(Vec<RowIndices>& ri, i4 k, i4 m, const i4* list, i4& done) {
    RowIndices& r = ri(k);
    r.count = m;
    r.idx = Vec<i4>(std::max(m, 0));
    for (i4 t = 1; t <= m; ++t) (*r.idx)(t) = list[t - 1];
    done = 1;
}

i4 store_compressed_row_list(Vec<RowIndices>& ri, i4 j, i4 m, const Vec<i4>& buf) {
    if (j > 1) {
        const i4 f = ri(j - 1).owner != 0 ? ri(j - 1).owner : j - 1;
        const RowIndices& rf = ri(f);
        if (rf.count == m + (j - f)) {
            bool same = true;
            for (i4 t = 1; t <= m && same; ++t) same = (*rf.idx)(j - f + t) == buf(t);
            if (same) {
                ri(j).count = m;
                ri(j).owner = f;
                ri(j).start = j - f + 1;
                return 0;
            }
        }
    }
    RowIndices& r = ri(j);
    r.count = m;
    r.owner = 0;
    r.start = 0;
    r.idx = Vec<i4>(m);
    for (i4 t = 1; t <= m; ++t) (*r.idx)(t) = buf(t);
    return 1;
}

template <class IA>
void find_row_indices_compressed(i4 n, const IA* ia_perm, const i4* ja_perm, const i4* parent, Vec<i8>& colcount,
                                 Vec<RowIndices>& ri, i4& ns, i8& total) {
    ns = 0;
    total = 0;
    row_structure<IA>(n, ia_perm, ja_perm, parent, colcount, ri, [&](i4 j, i4 m, const Vec<i4>& buf) {
        const i4 r = store_compressed_row_list(ri, j, m, buf);
        ns += r;
        if (r == 1) total += m;
    });
}

void find_row_indices(i4 n, const i4* ia_perm, const i4* ja_perm, const i4* parent, Vec<i8>& colcount,
                      Vec<RowIndices>& ri, i4 verbosity) {
    i8 total = 0, threshold = i8{1} << 31;
    int lines = 0;
    const bool v3 = detail::talk(verbosity);
    row_structure<i4>(n, ia_perm, ja_perm, parent, colcount, ri, [&](i4 j, i4 m, const Vec<i4>& buf) {
        i4 done = 0;
        store_index_list(ri, j, m, buf.data(), done);
        total += m;
        if (v3 && total > threshold) {
            threshold += i8{1} << 31;
            ++lines;
            detail::say("find_row_indices:finished" + detail::fw(100.0 * j / n, 6, 2) + "%; n_elem=" + detail::iw(total, 15) +
                        "; approx. " + detail::iw(8 * lines, 6) + "GB");
        }
    });
    if (v3)
        detail::say("find_row_indices: elements=" + detail::iw(total, 20) + "; approx. " +
                    detail::fw(static_cast<double>(total) * 3.725290298461914e-9, 6, 1) + "GB");
}

// ---------------------------------------------------------------- counts without lists

// Column j of L holds row i > j exactly when j lies in the row subtree of i: the subtree
// of the tree spanned by the columns k < i with a_ik != 0 and their ancestors below i.
// Visiting the columns in a postorder, each stored a_ik whose column starts a new branch
// of row i's subtree (a leaf of it) adds one to column k's count and takes one off the
// branch point with the previous leaf (found in a disjoint-set forest of the visited
// columns); summing the counts up the tree then gives every column count.  Work about
// proportional to the stored entries.
template <class PA>
void transpose_structure(i4 n, const PA* ptr, const i4* idx, PA* tptr, i4* tidx) {
    for (i4 c = 0; c <= n; ++c) tptr[c] = 0;
    const PA m = n > 0 ? ptr[n] - 1 : 0;
    for (PA q = 0; q < m; ++q) ++tptr[idx[q]];
    PA at = 1;
    for (i4 c = 1; c <= n; ++c) {
        const PA k = tptr[c];
        tptr[c] = at;  // start of row c while filling; its end afterwards
        at += k;
    }
    for (i4 r = 1; r <= n; ++r)
        for (PA q = ptr[r - 1]; q < ptr[r]; ++q) {
            const i4 c = idx[q - 1];
            tidx[tptr[c]++ - 1] = r;
        }
    tptr[0] = 1;
}

template <class IA>
void count_factor_columns(i4 n, const IA* ia_perm, const i4* ja_perm, const i4* parent, Vec<i8>& colcount,
                          i4* work) {
    colcount.resize(n);  // keeps the memory it holds
    if (n < 1) return;
    const auto N = static_cast<std::size_t>(n) + 1;
    std::unique_ptr<i4[]> own;
    if (!work) {
        own = std::make_unique_for_overwrite<i4[]>(3 * N);
        work = own.get();
    }
    i4* const first = work;
    i4* const prevleaf = work + N;
    i4* const ancestor = work + 2 * N;
    auto up = [&](i4 j) { return parent[j - 1]; };
    // first[j]: the first position of j's subtree in a postorder.  When every subtree
    // already holds consecutive numbers ending at its root (the usual case: orderings
    // come postordered), the numbering itself is the postorder and none is built.
    bool numbered = true;
    for (i4 j = 1; j <= n; ++j) {
        first[j] = j;
        prevleaf[j] = 1;  // subtree size, for the check
    }
    for (i4 j = 1; j <= n && numbered; ++j) {
        const i4 p = up(j);
        if (p == 0) continue;
        if (p <= j) numbered = false;
        first[p] = std::min(first[p], first[j]);
        prevleaf[p] += prevleaf[j];
    }
    for (i4 j = 1; j <= n && numbered; ++j) numbered = j - first[j] + 1 == prevleaf[j];
    std::vector<i4> post;
    if (numbered) {
        for (i4 j = 1; j <= n; ++j) colcount(j) = first[j] == j ? 1 : 0;  // a leaf of the tree
    } else {
        post.resize(N - 1);
        postorder_etree(n, parent, post.data());
        std::fill(first, first + N, 0);
        for (i4 k = 1; k <= n; ++k) {
            i4 j = post[static_cast<std::size_t>(k) - 1];
            colcount(j) = first[j] == 0 ? 1 : 0;  // a leaf of the tree
            for (; j != 0 && first[j] == 0; j = up(j)) first[j] = k;
        }
    }
    for (i4 i = 0; i <= n; ++i) {
        ancestor[static_cast<std::size_t>(i)] = i;
        prevleaf[static_cast<std::size_t>(i)] = 0;
    }
    for (i4 k = 1; k <= n; ++k) {
        const i4 j = numbered ? k : post[static_cast<std::size_t>(k) - 1];
        if (up(j) != 0) --colcount(up(j));
        for (IA q = ia_perm[j - 1]; q < ia_perm[j]; ++q) {
            const i4 i = ja_perm[q - 1];
            // a new leaf of row i unless its last leaf lies in j's subtree
            const i4 jprev = prevleaf[i];
            if (i <= j || (jprev != 0 && first[j] <= first[jprev])) continue;
            prevleaf[i] = j;
            ++colcount(j);
            if (jprev == 0) continue;
            i4 top = jprev;
            while (top != ancestor[top]) top = ancestor[top];
            for (i4 v = jprev; v != top;) {
                const i4 next = ancestor[v];
                ancestor[v] = top;
                v = next;
            }
            --colcount(top);
        }
        if (up(j) != 0) ancestor[j] = up(j);
    }
    for (i4 j = 1; j <= n; ++j)
        if (up(j) != 0) colcount(up(j)) += colcount(j);
}

template <class IA>
bool find_supernode_rows(i4 n, const IA* lo_ptr, const i4* lows, i4 ns, const Vec<i4>& snode_parent,
                         const Vec<i4>& sol2snode, const Vec<i8>& xrow, i4* rows, std::byte* work) {
    // Row k lies below supernode s exactly when s is on the path of the supernodal tree
    // from the supernode of a stored a_ki (i < k) up to, and without, the supernode of k.
    // Rows come in ascending order, so each list is built sorted.  What a step of a path
    // reads of a supernode sits in one record.
    struct Walk {
        i8 at, end;  // next and end position of its rows (0-based)
        i4 mark;     // the last row that reached it
        i4 parent;
    };
    static_assert(sizeof(Walk) == 3 * sizeof(i8));
    std::unique_ptr<std::byte[]> own;
    if (!work) {
        own = std::make_unique_for_overwrite<std::byte[]>((static_cast<std::size_t>(ns) + 1) * sizeof(Walk));
        work = own.get();
    }
    Walk* const w = reinterpret_cast<Walk*>(work);
    for (i4 s = 1; s <= ns; ++s) w[s] = {xrow(s) - 1, xrow(s + 1) - 1, 0, snode_parent(s)};
    const i4* owner = sol2snode.data() - 1;  // owner[c]: the supernode of column c
    for (i4 k = 1; k <= n; ++k) {
        const i4 sk = owner[k];
        const IA qe = lo_ptr[k];
        for (IA q = lo_ptr[k - 1]; q < qe; ++q) {
            // the first supernode of later paths is fetched ahead (the columns are scattered)
            if (q + 16 < qe) __builtin_prefetch(owner + lows[q + 15]);
            if (q + 8 < qe) __builtin_prefetch(&w[static_cast<std::size_t>(owner[lows[q + 7]])]);
            for (i4 s = owner[lows[q - 1]]; s != sk;) {
                Walk& v = w[static_cast<std::size_t>(s)];
                if (v.mark == k) break;
                if (v.at == v.end || v.parent == 0) return false;  // more rows than counted, or k not above s
                v.mark = k;
                rows[v.at++] = k;
                s = v.parent;
            }
        }
    }
    for (i4 s = 1; s <= ns; ++s)
        if (w[static_cast<std::size_t>(s)].at != w[static_cast<std::size_t>(s)].end) return false;
    return true;
}

template <class IA>
bool gather_supernode_rows(i4 n, const IA* up_ptr, const i4* highs, i4 ns, const Vec<i4>& snode,
                           const Vec<i4>& snode_parent, const Vec<i8>& xrow, i4* rows) {
    // Each supernode takes the entries right of the diagonal of its columns and the rows
    // of its children (finished just before it in the tree's order), then sorts them.
    std::vector<i4> mark(static_cast<std::size_t>(n) + 1, 0), head(static_cast<std::size_t>(ns) + 1, 0),
        next(static_cast<std::size_t>(ns) + 1, 0);
    for (i4 s = 1; s <= ns; ++s) {
        const i4 l = snode(s + 1) - 1;
        i4* const out = rows + (xrow(s) - 1);
        const i8 room = xrow(s + 1) - xrow(s);
        i8 cnt = 0;
        auto take = [&](i4 r) {
            if (r <= l || mark[static_cast<std::size_t>(r)] == s) return true;
            mark[static_cast<std::size_t>(r)] = s;
            if (cnt == room) return false;
            out[cnt++] = r;
            return true;
        };
        bool fits = true;
        for (i4 c = snode(s); c <= l; ++c)
            for (IA q = up_ptr[c - 1]; q < up_ptr[c] && fits; ++q) fits = take(highs[q - 1]);
        for (i4 t = head[static_cast<std::size_t>(s)]; t != 0 && fits; t = next[static_cast<std::size_t>(t)]) {
            const i4* child = rows + (xrow(t) - 1);
            for (i8 q = 0; q < xrow(t + 1) - xrow(t) && fits; ++q) fits = take(child[q]);
        }
        if (!fits || cnt != room) return false;
        std::sort(out, out + cnt);
        if (const i4 p = snode_parent(s); p > s) {
            next[static_cast<std::size_t>(s)] = head[static_cast<std::size_t>(p)];
            head[static_cast<std::size_t>(p)] = s;
        }
    }
    return true;
}

void print_row_index_totals(i8 compressed, i8 uncompressed) {
    auto gb = [](i8 v) { return detail::fw(static_cast<double>(v) * 3.725290298461914e-9, 8, 3); };
    detail::say("   > compressed row_indices elements =  " + detail::iw(compressed, 18) + ";" + gb(compressed) + " GB");
    detail::say("   > uncompressed row_indices elements =" + detail::iw(uncompressed, 18) + ";" + gb(uncompressed) + " GB");
}

void print_row_index_statistics(const Vec<RowIndices>& ri, bool quiet) {
    i8 comp = 0, full = 0;
    for (i8 k = 1; k <= ri.size(); ++k) {
        full += ri(k).count;
        if (ri(k).idx) comp += ri(k).count;
    }
    print_row_index_totals(comp, full);
    if (quiet) return;
    for (i8 k = 1; k <= ri.size(); ++k) {
        const RowIndices& r = ri(k);
        std::string line = "row i=" + detail::iw(k, 5);
        const Vec<i4>* list = nullptr;
        i4 from = 1, to = 0;
        if (r.idx) {
            line += "; parent idx=";
            list = &*r.idx;
            to = r.count;
        } else if (r.owner != 0 && ri(r.owner).idx) {
            line += "; kids   idx=";
            list = &*ri(r.owner).idx;
            from = r.start;
            to = ri(r.owner).count;
        }
        // 100 indices per line; longer lists continue on further lines
        int on_line = 0;
        for (i4 t = from; list && t <= to; ++t) {
            if (on_line == 100) {
                detail::say(line);
                line.clear();
                on_line = 0;
            }
            line += detail::iw((*list)(t), 4);
            ++on_line;
        }
        detail::say(line);
    }
}

// ---------------------------------------------------------------- supernodes

namespace {
// at(s, d, i) for each fundamental supernode s: columns d..d+i-1.  Returns ns.
template <class F>
i4 each_maximal_supernode(i4 n, const i4* parent, const Vec<i8>& colcount, F&& at) {
    i4 d = 1, s = 0;
    for (;;) {
        i4 i = 1;
        while (d + i <= n && parent[d + i - 2] == d + i && colcount(d + i) + i == colcount(d)) ++i;
        at(++s, d, i);
        if (d + i > n) break;
        d += i;
    }
    return s;
}
}  // namespace

void find_maximal_supernode(i4 n, const i4* parent, const Vec<i8>& colcount, i4& ns, Vec<i4>* snode) {
    if (snode) (*snode)(1) = 1;
    ns = each_maximal_supernode(n, parent, colcount, [&](i4 s, i4 d, i4 i) {
        if (snode) (*snode)(s + 1) = d + i;
    });
}

void find_supernode_partition(i4 n, const i4* parent, const Vec<i8>& colcount, i4& ns, Vec<i4>* first, Vec<i4>* map) {
    if (first) (*first)(1) = 1;
    ns = each_maximal_supernode(n, parent, colcount, [&](i4 s, i4 d, i4 i) {
        if (!first) return;
        (*first)(s + 1) = d + i;
        if (map)
            for (i4 c = d; c < d + i; ++c) (*map)(c) = s;
    });
}

void count_maximal_supernodes(i4 n, const i4* parent, const Vec<i8>& colcount, i4& ns) {
    find_maximal_supernode(n, parent, colcount, ns, nullptr);
}

void count_maximal_supernodes(i4 n, const i4* parent, const Vec<i8>& colcount, i4& ns, i8& rows_below) {
    rows_below = 0;
    ns = each_maximal_supernode(n, parent, colcount, [&](i4, i4 d, i4 i) { rows_below += colcount(d) - i; });
}

namespace {

// Whether a merged block of width w that stores `stored` entries, `zeros` of them zeros,
// is worth keeping: narrow blocks may hold many zeros, since a wider block lets the
// updates run as matrix products; wide ones only a few.
bool worth_merging(i8 w, i8 stored, i8 zeros) {
    if (zeros == 0 || w <= 4) return true;
    const double z = static_cast<double>(zeros) / static_cast<double>(stored);
    if (w <= 16) return z < 0.5;
    if (w <= 64) return z < 0.1;
    return z < 0.05;
}

}  // namespace

i8 merge_supernodes(i4& ns, Vec<i4>& snode, const Vec<i4>& snode_parent, Vec<i8>& colcount, i8 max_width) {
    if (ns <= 1) return 0;
    // From the last supernode down: s joins the group that starts at s + 1 (the groups
    // above are final by then).  For the group starting at s: width, the rows stored for
    // its first column and the zeros stored.
    const auto m = static_cast<std::size_t>(ns) + 2;
    std::vector<i8> width(m), count(m), zeros(m, 0);
    std::vector<char> head(m, 1);
    for (i4 s = ns; s >= 1; --s) {
        const i8 w = snode(s + 1) - snode(s), c = colcount(snode(s));
        const auto u = static_cast<std::size_t>(s);
        width[u] = w;
        count[u] = c;
        if (s == ns || snode_parent(s) != s + 1) continue;
        // s's columns then store the group's rows: w (w + count(s+1) - c) new zeros
        const i8 W = w + width[u + 1], C = w + count[u + 1];
        const i8 Z = zeros[u + 1] + w * (w + count[u + 1] - c);
        const i8 stored = W * C - W * (W - 1) / 2;
        if (W > max_width || !worth_merging(W, stored, Z)) continue;
        width[u] = W;
        count[u] = C;
        zeros[u] = Z;
        head[u + 1] = 0;
    }
    i4 t = 0;
    i8 total = 0;
    for (i4 s = 1; s <= ns; ++s) {
        const auto u = static_cast<std::size_t>(s);
        if (!head[u]) continue;
        const i4 f = snode(s);
        snode(++t) = f;
        total += zeros[u];
        if (zeros[u] != 0)
            for (i4 j = f; j < f + width[u]; ++j) colcount(j) = count[u] - (j - f);
    }
    snode(t + 1) = snode(ns + 1);
    snode.vec().resize(static_cast<std::size_t>(t) + 1);
    ns = t;
    return total;
}

i4 check_supernodal_structure(i4 ns, const Vec<i4>& snode) {
    for (i4 s = 1; s <= ns; ++s)
        if (snode(s) >= snode(s + 1)) {
            detail::say("ERROR: snode is not sorted and/or has duplicate data.");
            return s;
        }
    return 0;
}

void find_supernodal_etree_v1(const i4* parent, i4 ns, const Vec<i4>& snode, Vec<i4>& snode_parent) {
    for (i4 s = 1; s <= ns - 1; ++s) {
        const i4 p = parent[snode(s + 1) - 2];
        i4 lo = s, hi = ns, found = 0;
        while (lo <= hi) {
            const i4 mid = (lo + hi) / 2;
            if (p < snode(mid)) {
                hi = mid - 1;
            } else if (p >= snode(mid + 1)) {
                lo = mid + 1;
            } else {
                found = mid;
                break;
            }
        }
        snode_parent(s) = (found >= 1 && found <= ns) ? found : 0;
    }
    if (ns >= 1) snode_parent(ns) = 0;
}

template void find_permuted_structure2<i4>(i4, const i4*, const i4*, const i4*, i4*, i4*, bool);
template void find_permuted_structure2<i8>(i4, const i8*, const i4*, const i4*, i8*, i4*, bool);
template void sort_matrix_indices<i4>(i4, const i4*, i4*);
template void sort_matrix_indices<i8>(i4, const i8*, i4*);
template void count_factor_columns<i4>(i4, const i4*, const i4*, const i4*, Vec<i8>&, i4*);
template void count_factor_columns<i8>(i4, const i8*, const i4*, const i4*, Vec<i8>&, i4*);
template bool gather_supernode_rows<i4>(i4, const i4*, const i4*, i4, const Vec<i4>&, const Vec<i4>&, const Vec<i8>&,
                                        i4*);
template bool gather_supernode_rows<i8>(i4, const i8*, const i4*, i4, const Vec<i4>&, const Vec<i4>&, const Vec<i8>&,
                                        i4*);
template void transpose_structure<i4>(i4, const i4*, const i4*, i4*, i4*);
template void transpose_structure<i8>(i4, const i8*, const i4*, i8*, i4*);
template bool find_supernode_rows<i4>(i4, const i4*, const i4*, i4, const Vec<i4>&, const Vec<i4>&, const Vec<i8>&,
                                      i4*, std::byte*);
template bool find_supernode_rows<i8>(i4, const i8*, const i4*, i4, const Vec<i4>&, const Vec<i4>&, const Vec<i8>&,
                                      i4*, std::byte*);
template void find_row_indices_compressed<i4>(i4, const i4*, const i4*, const i4*, Vec<i8>&, Vec<RowIndices>&, i4&, i8&);
template void find_row_indices_compressed<i8>(i4, const i8*, const i4*, const i4*, Vec<i8>&, Vec<RowIndices>&, i4&, i8&);

}  // namespace kx::kolt
