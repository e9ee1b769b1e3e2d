// The symbolic analysis driver: elimination tree, permuted pattern, row lists,
// supernodes, panel size, splitting of wide supernodes, and the sx2 storage layout.
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "sparse/solver/detail/common.hpp"
#include "sparse/solver/ordering.hpp"
#include "sparse/solver/symbolic.hpp"
#include "util/clock.hpp"
#include "util/platform.hpp"

namespace kx::kolt {

FactorCounts count_factor_storage(i4 ns, const Vec<i4>& snode, const Vec<i8>& colcount, i8 p) {
    FactorCounts c;
    for (i4 s = 1; s <= ns; ++s) {
        const i4 f = snode(s);
        const i8 w = snode(s + 1) - f;
        const i8 e = colcount(f);
        c.nLNZ += snode_block_size(w, e - w, p);
        c.row_total += e;
        c.nBSUB += e - w;
    }
    return c;
}

namespace {

using detail::fw;
using detail::iw;
using detail::say;

// Pieces of each supernode of width above nsplit that has a parent (roots never split).
struct Splits {
    i4 ntarget = 0;
    i4 splns = 0;
};
i4 supernode_pieces(i4 s, const Vec<i4>& snode, const Vec<i4>& snode_parent, i4 nsplit) {
    if (snode_parent(s) <= 0) return 1;
    const double w = snode(s + 1) - snode(s);
    return static_cast<i4>(std::ceil(w / nsplit));
}
Splits count_supernode_splits(i4 ns, const Vec<i4>& snode, const Vec<i4>& snode_parent, i4 nsplit) {
    Splits r;
    for (i4 s = 1; s <= ns; ++s) {
        const i4 k = supernode_pieces(s, snode, snode_parent, nsplit);
        if (k > 1) ++r.ntarget;
        r.splns += k;
    }
    return r;
}

Vec<i4> split_supernodes(i4 ns, const Vec<i4>& snode, const Vec<i4>& snode_parent, i4 nsplit, i4 splns) {
    Vec<i4> split(splns + 1);
    i4 t = 0;
    for (i4 s = 1; s <= ns; ++s)
        for (i4 k = 0, m = supernode_pieces(s, snode, snode_parent, nsplit); k < m; ++k) split(++t) = snode(s) + k * nsplit;
    split(t + 1) = snode(ns + 1);
    return split;
}

// owner: snode(ns+1) entries of scratch (column -> supernode).
void find_supernodal_parents(const i4* parent, i4 ns, const Vec<i4>& snode, Vec<i4>& snode_parent, i4* owner) {
    for (i4 s = 1; s <= ns; ++s)
        for (i4 c = snode(s); c < snode(s + 1); ++c) owner[c] = s;
    snode_parent = Vec<i4>::generate(ns, [&](i8 s) {
        if (s == ns) return 0;
        const i4 p = parent[snode(s + 1) - 2];
        return p > 0 && p >= snode(s) ? owner[p] : 0;
    });
}

// A running sum for Vec::generate over supernodes 1..ns+1: entry s is 1 + the sum of
// step(t) for t < s.
template <class F>
auto running_start(i4 ns, F&& step) {
    return [ns, at = i8{1}, step](i8 s) mutable {
        const i8 v = at;
        if (s <= ns) at += step(s);
        return v;
    };
}

// XBSUB and sol2snode of the partition, each written once in index order; the rows
// below each supernode's block are colcount(first column) - width.
void build_row_index(i4 n, const Vec<i8>& colcount, i4 ns, const Vec<i4>& snode, kolt_state& st) {
    st.XBSUB = Vec<i8>::generate(ns + 1, running_start(ns, [&](i8 s) { return colcount(snode(s)) - snode(s + 1) + snode(s); }));
    i4 s = 1;
    st.sol2snode = Vec<i4>::generate(n, [&](i8 c) {
        while (c >= snode(s + 1)) ++s;
        return s;
    });
}

// EXTLNZ and EXIDIAG (as snode_diag_positions) of the partition and its rows XBSUB,
// each written once in index order.
void build_block_index(i4 n, i4 ns, const Vec<i4>& snode, const Vec<i8>& XBSUB, kolt_state& st, i8 p) {
    auto width = [&](i8 s) -> i8 { return snode(s + 1) - snode(s); };
    auto below = [&](i8 s) { return XBSUB(s + 1) - XBSUB(s); };
    st.EXTLNZ = Vec<i8>::generate(ns + 1, running_start(ns, [&](i8 s) { return snode_block_size(width(s), below(s), p); }));
    i4 s = 1;
    st.EXIDIAG = Vec<i8>::generate(n, [&](i8 c) {
        while (c >= snode(s + 1)) ++s;
        return snode_diag_offset(c - snode(s), width(s), below(s), p);
    });
}

// Statistics block 1 (after the first storage count).
void statistics_block1(i4 ns, const Vec<i4>& snode, const Vec<i4>& snode_parent, i8 maxcolcnt, bool detected, i8 P,
                       i4 nsplit, i8 nnz, const FactorCounts& fc, int W, bool nbsub_line, bool nlnz_line = true) {
    if (detected) say("   NOTE: panel size is automatically detecied: SM=" + iw(P, 11));
    say("   ns       =" + iw(ns, W));
    say("   maxcolcnt=" + iw(static_cast<i4>(maxcolcnt), W));
    say("   increase =" + fw(static_cast<float>(fc.nLNZ) / static_cast<float>(nnz), W, 3));
    say("   nsplit   =" + iw(nsplit, W));
    if (nlnz_line) say("   nLNZ     =" + iw(fc.nLNZ, W));
    if (nbsub_line) say("   nBSUB    =" + iw(fc.nBSUB, W));
    i4 Sm = 0, Sj = 0;
    std::vector<i4> kids(static_cast<std::size_t>(ns) + 1, 0);
    for (i4 s = 1; s <= ns; ++s) {
        const i4 w = snode(s + 1) - snode(s);
        if (snode_parent(s) > 0) {
            Sj = std::max(Sj, w);
            ++kids[snode_parent(s)];
        } else {
            Sm = std::max(Sm, w);
        }
    }
    i4 kmax = std::numeric_limits<i4>::min(), kroot = std::numeric_limits<i4>::min();
    for (i4 s = 1; s <= ns; ++s) {
        kmax = std::max(kmax, kids[s]);
        if (snode_parent(s) <= 0) kroot = std::max(kroot, kids[s]);
    }
    say("   |Sm|     =" + iw(Sm, W));
    say("   max|Sj|  =" + iw(Sj, W));
    say("   max_kids =" + iw(kmax, W) + iw(kroot, W));
}

void statistics_block2(i4 ntarget, i4 splns, i8 nnz, i8 L0, i8 nLNZ, i8 P, int W) {
    auto ratio = [&](i8 a, i8 b) { return fw(static_cast<float>(a) / static_cast<float>(b), W, 3); };
    say("   ntarget  =" + iw(ntarget, W));
    say("   splns    =" + iw(splns, W));
    say("   |A|      =" + iw(nnz, W));
    say("   |L0|     =" + iw(L0, W));
    say("   |Lx|     =" + iw(nLNZ, W));
    say("   Lx blk   =" + iw(P, W));
    say("   |L0|/|A| =" + ratio(L0, nnz));
    say("   |Lx|/|A| =" + ratio(nLNZ, nnz));
    say("   |Lx|/|L0|=" + ratio(nLNZ, L0));
}

std::string gb_line(const char* label, i8 bytes) {
    return std::string(label) + fw(static_cast<double>(bytes) / 1073741824.0, 9, 3) + " GB";
}

}  // namespace

namespace {

// Releases every sx2 array of the state.
void release_sx2(kolt_state& st) {
    st.snode.reset();
    st.snode_parent.reset();
    st.EXTLNZ.reset();
    st.XBSUB.reset();
    st.BSUB.reset();
    st.sol2snode.reset();
    st.EXIDIAG.reset();
    st.iszero.reset();
    st.ELNZ.reset();
}
bool holds_sx2(const kolt_state& st) {
    return st.snode || st.snode_parent || st.EXTLNZ || st.XBSUB || st.BSUB || st.sol2snode || st.EXIDIAG ||
           st.iszero || st.ELNZ;
}

// ELNZ with room for n values and none set yet (ensure_factor_values sets them up at
// the first step that uses them): the analysis itself never writes the factor's pages.
// A large array is marked for huge pages first, so that its first touch takes one page
// fault per 2 MB rather than per 4 KB.
void reserve_factor_values(kolt_state& st, i8 n) {
    st.ELNZ.emplace();
    st.ELNZ->vec().reserve(static_cast<std::size_t>(n));
    platform::advise_huge_pages(st.ELNZ->vec().data(), static_cast<std::size_t>(n) * sizeof(r8));
}

// Splits the supernodes wider than nsplit that have a parent and recounts the storage.
// owner: n+1 entries of scratch.
template <class Count>
Splits split_wide_supernodes(i4& ns, const i4* parent, i4 nsplit, kolt_state& st, FactorCounts& fc, i4* owner,
                             Count&& count) {
    const Splits sp = count_supernode_splits(ns, *st.snode, *st.snode_parent, nsplit);
    if (sp.ntarget >= 1) {
        st.snode = split_supernodes(ns, *st.snode, *st.snode_parent, nsplit, sp.splns);
        ns = sp.splns;
        find_supernodal_parents(parent, ns, *st.snode, *st.snode_parent, owner);
        fc = count();
    }
    return sp;
}

// The cells of a finished analysis and status 20.
void store_symbolic_cells(kolt_state& st, i4 ns, const FactorCounts& fc, i8 rows45, i8 maxcolcnt, i8 L0, double cpu0,
                          i4 tick0) {
    st.iparm(slot::status) = STAT_SYMB;
    st.iparm(slot::ns) = ns;
    st.iparm(slot::nLNZ) = fc.nLNZ;
    st.iparm(slot::snode_rows) = rows45;
    st.iparm(slot::nBSUB) = fc.nBSUB;
    st.iparm(slot::maxcolcnt) = static_cast<i4>(maxcolcnt);
    st.iparm(slot::L0) = L0;
    st.rparm(rslot::symfac_cpu) = clk::cpu_seconds() - cpu0;
    st.rparm(rslot::symfac_wall) = kolt_elapsed_time(tick0, clk::tick_count());
}

// Runs body; a failed allocation releases the sx2 arrays and gives error 1.
template <class F>
i4 releasing_on_no_memory(kolt_state& st, F&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        release_sx2(st);
        return ERR_NO_MEMORY;
    } catch (const std::length_error&) {
        release_sx2(st);
        return ERR_NO_MEMORY;
    }
}

// The symbolic driver; Old: the earlier form (uncompressed row lists, fewer lines).
template <class IA, bool Old>
i4 symfac_driver(i4 n, const IA* ia, const i4* ja, i4 verbosity, kolt_state& st) {
    st.ensure_init();
    const bool v3 = detail::talk(verbosity);
    const bool v3new = v3 && !Old;  // lines only the current driver prints
    const int W = Old ? 11 : 18;
    const i8 status = st.iparm(slot::status);
    if (status < STAT_ORD) {
        if (v3new) say("   ERR_STEP: status<STAT_ORD" + iw(status, 10));
        return ERR_STEP;
    }
    const i4 neq = st.neq();
    const i8 nnz = st.iparm(slot::nnz);
    if (n != neq || static_cast<i8>(ia[n]) - 1 != nnz) {
        if (v3new)
            say("   ERR_PARAM: n/=neq.or.nnz/=ia(n+1)-1" + iw(n, 10) + iw(neq, 10) + iw(nnz, 10) +
                iw(static_cast<i8>(ia[n]) - 1, 10));
        return ERR_ARGUMENTS;
    }
    const i4 detect = static_cast<i4>(st.iparm(slot::panel_detect));
    i8 P = static_cast<i4>(st.iparm(slot::panel));
    const i4 nsplit = static_cast<i4>(st.iparm(slot::nsplit));
    const double cpu0 = clk::cpu_seconds();
    const i4 tick0 = clk::tick_count();
    if (check_ija_structure<IA>(n, ia, ja) != 0) return ERR_INPUT;
    if (!st.iperm || st.iperm->size() != n) return ERR_STEP;

    // The sx2 arrays this run creates; a failure part-way releases them again, so a
    // retry works without a reset.  Arrays held from before make the run fail with 1.
    if (holds_sx2(st)) return ERR_NO_MEMORY;

    return releasing_on_no_memory(st, [&]() -> i4 {
        const auto nn = static_cast<std::size_t>(n);
        const auto nz = static_cast<std::size_t>(std::max<i8>(nnz, 1));
        const i4* iperm = st.iperm->data();
        // One block of scratch, kept with the state for the next analysis (as are the
        // column counts): 3(n+1) words.  Its first 3(n+1) four-byte entries serve the
        // tree (n+1), the counts (3 a column) and the supernodal parents (n+1); the
        // next n hold the tree itself while it is needed; the rows of the supernodes
        // then take 3 words a supernode (at most one a column) from the start.
        SymbolicWork& kept = st.symbolic_work;
        const std::size_t words = 3 * (nn + 1);
        if (kept.nwords < words) {
            kept.words.reset();
            kept.nwords = 0;
            kept.words = std::make_unique_for_overwrite<i8[]>(words);
            kept.nwords = words;
        }
        std::byte* const work = reinterpret_cast<std::byte*>(kept.words.get());
        i4* const work4 = reinterpret_cast<i4*>(work);
        i4* const parent = work4 + 3 * (nn + 1);
        Vec<i8>& colcount = kept.colcount;

        // The permuted pattern one side at a time, in one pair of arrays: each row's
        // entries left of the diagonal (the tree), then each row's entries right of it
        // (column counts; the gather below), then, for the walk below, the left ones
        // again.  Building a side from the input costs about as much as transposing the
        // other, and one pair of arrays touches half the memory of two.  The arrays are
        // written in full before they are read, so they are not cleared first.
        auto side_ptr = std::make_unique_for_overwrite<IA[]>(nn + 1);
        auto side = std::make_unique_for_overwrite<i4[]>(nz);
        lower_structure<IA, IA>(n, ia, ja, iperm, side_ptr.get(), side.get());
        find_etree_in<IA>(n, side_ptr.get(), side.get(), parent, work4);
        if (v3) say("   * find_tree");
        upper_structure<IA, IA>(n, ia, ja, iperm, side_ptr.get(), side.get());
        if (v3) say("   * upper_structure");
        // Column counts in about linear time, the maximal supernodes, then the rows of
        // each supernode only (the same structure as the row lists of L, whose merge
        // costs the nonzeros of L).  The older driver takes the counts from the row lists
        // of every column, as it always did.
        if constexpr (Old) {
            sort_matrix_indices<IA>(n, side_ptr.get(), side.get());
            if (v3) say("   * sort_matrix_indices");
            Vec<RowIndices> lists(n);
            find_row_indices(n, side_ptr.get(), side.get(), parent, colcount, lists);
            if (v3) say("   * find_row_indices");
        } else {
            count_factor_columns<IA>(n, side_ptr.get(), side.get(), parent, colcount, work4);
        }
        i4 ns = 0;
        i8 below = 0;
        count_maximal_supernodes(n, parent, colcount, ns, below);
        // The rows of the supernodes (below): walking each row's subtree visits its
        // supernodes in turn, cheap while the supernodes and their rows stay in the
        // cache; larger trees gather from the upper structure in the tree's order.
        const bool walk = i8{ns} * 24 + below * 4 <= (i8{12} << 20);
        st.snode = Vec<i4>(ns + 1);
        st.snode_parent.emplace();
        find_maximal_supernode(n, parent, colcount, ns, &*st.snode);
        if (v3) {
            if constexpr (!Old) {
                // the row lists a compressed store would hold, and all of them
                i8 stored = 0, L0 = 0;
                for (i4 s = 1; s <= ns; ++s) stored += colcount((*st.snode)(s));
                for (i4 j = 1; j <= n; ++j) L0 += colcount(j);
                say("   * count_factor_columns" + iw(ns, 10) + iw(stored, 18));
                print_row_index_totals(stored, L0);
            }
            say("   * find_maximal_supernode; ns=" + iw(ns, 10));
        }
        const i4 bad = check_supernodal_structure(ns, *st.snode);
        if (v3) say("   * check_supernodal_structure");
        // A broken partition is reported, not fatal.
        if (bad != 0) {
            release_sx2(st);
            return ERR_SYMBOLIC;
        }
        // as find_supernodal_etree_v1, in linear time
        find_supernodal_parents(parent, ns, *st.snode, *st.snode_parent, work4);
        if (v3) say("   * find_supernodal_etree_v1");
        // From here on colcount(j) counts the rows stored for column j, zeros of merged
        // supernodes included (the entries the factor holds, iparm(54)).
        if constexpr (!Old) {
            if (n >= st.merge_supernodes_from && merge_supernodes(ns, *st.snode, *st.snode_parent, colcount, nsplit) > 0)
                find_supernodal_parents(parent, ns, *st.snode, *st.snode_parent, work4);
        }

        if (detect != 0) {
            i8 widest = 0;
            for (i4 s = 1; s <= ns; ++s) widest = std::max<i8>(widest, (*st.snode)(s + 1) - (*st.snode)(s));
            P = std::max<i8>(widest, 1);
            st.iparm(slot::panel) = P;
        }
        FactorCounts fc = count_factor_storage(ns, *st.snode, colcount, P);
        i8 maxcolcnt = std::numeric_limits<i8>::min();
        for (i4 j = 1; j <= n; ++j) maxcolcnt = std::max(maxcolcnt, colcount(j));
        if (v3) statistics_block1(ns, *st.snode, *st.snode_parent, maxcolcnt, detect != 0, P, nsplit, nnz, fc, W, !Old);

        const Splits sp = split_wide_supernodes(ns, parent, nsplit, st, fc, work4,
                                                [&] { return count_factor_storage(ns, *st.snode, colcount, P); });
        // the tree is not read again: the walk below may take its place in the block
        i8 L0 = 0;
        for (i4 j = 1; j <= n; ++j) L0 += colcount(j);
        if (v3) statistics_block2(sp.ntarget, sp.splns, nnz, L0, fc.nLNZ, P, W);

        if (v3new) {
            say("   Tried to allocate memory:");
            say(gb_line("   EXTLNZ(ns)     ix:", i8{ns} * 8));
            say(gb_line("   XBSUB(ns)      ix:", i8{ns} * 8));
            say(gb_line("   BSUB(nBSUB)    ik:", fc.nBSUB * 4));
            say(gb_line("   sol2snode(neq) ik:", i8{n} * 4));
            say(gb_line("   EXIDIAG(neq)   ik:", i8{n} * 8));
        }
        build_row_index(n, colcount, ns, *st.snode, st);
        // (the rows come in an order of their own: this array is cleared first)
        st.BSUB = Vec<i4>(fc.nBSUB);
        if (walk) lower_structure<IA, IA>(n, ia, ja, iperm, side_ptr.get(), side.get());
        const bool rows_ok =
            walk ? find_supernode_rows<IA>(n, side_ptr.get(), side.get(), ns, *st.snode_parent, *st.sol2snode, *st.XBSUB,
                                           st.BSUB->data(), work)
                 : gather_supernode_rows<IA>(n, side_ptr.get(), side.get(), ns, *st.snode, *st.snode_parent, *st.XBSUB,
                                             st.BSUB->data());
        if (!rows_ok) {
            release_sx2(st);
            return ERR_SYMBOLIC;
        }
        side_ptr.reset();
        side.reset();
        // (after the structures are released: the allocator may hand their memory on)
        build_block_index(n, ns, *st.snode, *st.XBSUB, st, P);

        if (v3new) {
            say("   Tried to allocate memory:");
            say(gb_line("   iszero(neq)    lk:", i8{n} * 4));
            say(gb_line("   ELNZ(nLNZ)     r8:", fc.nLNZ * 8));
        }
        if (fc.nLNZ < 0 || (*st.EXTLNZ)(ns + 1) - 1 != fc.nLNZ) {
            if (v3new) say("   ERR_INT_OVERFLOW: nLNZ/=EXTLNZ(ns+1)-1" + iw(fc.nLNZ, 10) + iw((*st.EXTLNZ)(ns + 1) - 1, 10));
            release_sx2(st);
            return ERR_OVERFLOW;
        }
        st.iszero = Vec<i4>(n, 0);
        reserve_factor_values(st, fc.nLNZ);

        store_symbolic_cells(st, ns, fc, fc.row_total, maxcolcnt, L0, cpu0, tick0);
        return ERR_OK;
    });
}

}  // namespace

FactorCounts count_factor_storage2(i4 n, const Vec<i8>& colcount, i4 ns, const Vec<i4>& snode,
                                   const Vec<i4>& snode_parent, i8 P) {
    FactorCounts c;
    for (i4 j = 1; j <= n; ++j) c.nLNZ += colcount(j);
    for (i4 s = 1; s <= ns; ++s) {
        const i8 w = snode(s + 1) - snode(s), e = colcount(snode(s));
        c.row_total += e;
        c.nBSUB += e - w;
        c.nLNZ -= w * (w + 1) / 2;
        if (snode_parent(s) < 1 && w > P) {
            const i8 k = static_cast<i8>(std::ceil(static_cast<double>(w) / static_cast<double>(P)));
            c.nLNZ += P * P * (k * (k + 1) / 2);
        } else {
            c.nLNZ += w * w;
        }
    }
    return c;
}

i4 kolt_symfac_compressed(i4 n, const i4* ia, const i4* ja, i4 verbosity, kolt_state& st) {
    st.ensure_init();
    const bool v3 = detail::talk(verbosity);
    if (st.iparm(slot::status) < STAT_ORD) return ERR_STEP;
    const i8 nnz = st.iparm(slot::nnz);
    if (n != st.neq() || static_cast<i8>(ia[n]) - 1 != nnz) return ERR_ARGUMENTS;
    const double cpu0 = clk::cpu_seconds();
    const i4 tick0 = clk::tick_count();
    if (!st.perm || !st.iperm || st.perm->size() != n || st.iperm->size() != n) return ERR_STEP;
    // As in the main driver: arrays held from before fail the run; a failure part-way
    // releases what this run created.
    if (holds_sx2(st)) return ERR_NO_MEMORY;
    const i4 detect = static_cast<i4>(st.iparm(slot::panel_detect));
    i8 P = static_cast<i4>(st.iparm(slot::panel));
    const i4 nsplit = static_cast<i4>(st.iparm(slot::nsplit));
    return releasing_on_no_memory(st, [&]() -> i4 {
        const i8 glen = graph_length_i4(n, ia, ja);
        if (glen >= 2147483648LL) return ERR_NO_MEMORY;  // the adjacency pointers are 32-bit
        const auto nn = static_cast<std::size_t>(n);
        std::vector<i4> ia_adj(nn + 1), ja_adj(static_cast<std::size_t>(std::max<i8>(glen, 1))), parent(nn), post(nn);
        i4* perm = st.perm->data();
        i4* iperm = st.iperm->data();
        permute_structure_i4(n, ia, ja, iperm, ia_adj.data(), ja_adj.data());
        find_etree_i4(n, ia_adj.data(), ja_adj.data(), parent.data());
        postorder_etree(n, parent.data(), post.data());
        relabel_etree(n, parent.data(), post.data(), perm, iperm);
        permute_structure_i4(n, ia, ja, iperm, ia_adj.data(), ja_adj.data());

        Vec<i8> colcount;
        i8 capacity = 0;
        if (symbolic_fact_compressed8(n, ia_adj.data(), ja_adj.data(), capacity, colcount) != 0) return ERR_NO_MEMORY;

        i4 ns = 0;
        count_maximal_supernodes(n, parent.data(), colcount, ns);
        st.snode = Vec<i4>(ns + 1);
        st.snode_parent = Vec<i4>(ns);
        find_maximal_supernode(n, parent.data(), colcount, ns, &*st.snode);
        std::vector<i4> owner(nn + 1);
        find_supernodal_parents(parent.data(), ns, *st.snode, *st.snode_parent, owner.data());

        if (detect != 0) {
            i8 widest = 0;
            for (i4 s = 1; s <= ns; ++s) widest = std::max<i8>(widest, (*st.snode)(s + 1) - (*st.snode)(s));
            P = std::max<i8>(widest, 1);
            st.iparm(slot::panel) = P;
        }
        FactorCounts fc = count_factor_storage2(n, colcount, ns, *st.snode, *st.snode_parent, P);
        i8 maxcolcnt = std::numeric_limits<i8>::min();
        for (i4 j = 1; j <= n; ++j) maxcolcnt = std::max(maxcolcnt, colcount(j));
        if (v3) statistics_block1(ns, *st.snode, *st.snode_parent, maxcolcnt, detect != 0, P, nsplit, nnz, fc, 11, false, false);

        const Splits sp = split_wide_supernodes(
            ns, parent.data(), nsplit, st, fc, owner.data(),
            [&] { return count_factor_storage2(n, colcount, ns, *st.snode, *st.snode_parent, P); });
        i8 L0 = 0;
        for (i4 j = 1; j <= n; ++j) L0 += colcount(j);
        if (v3) statistics_block2(sp.ntarget, sp.splns, nnz, L0, fc.nLNZ, P, 11);

        st.EXTLNZ = Vec<i8>(ns + 1);
        st.XBSUB = Vec<i8>(ns + 1);
        st.BSUB = Vec<i4>(fc.nBSUB);
        reserve_factor_values(st, std::max<i8>(fc.nLNZ, 0));
        st.iszero = Vec<i4>(n, 0);
        st.sol2snode = Vec<i4>(n);
        const SupernodeIndexOut out{ns, &*st.snode, &*st.EXTLNZ, &*st.XBSUB, &*st.BSUB, &*st.sol2snode, P};
        capacity = fc.row_total;
        if (symbolic_fact_compressed8(n, ia_adj.data(), ja_adj.data(), capacity, colcount, &out) != 0) {
            release_sx2(st);
            return ERR_NO_MEMORY;
        }
        if (fc.nLNZ < 0 || (*st.EXTLNZ)(ns + 1) - 1 != fc.nLNZ) {
            release_sx2(st);
            return ERR_OVERFLOW;
        }
        store_symbolic_cells(st, ns, fc, capacity, maxcolcnt, L0, cpu0, tick0);
        return ERR_OK;
    });
}

template <class IA>
i4 kolt_symfac(i4 n, const IA* ia, const i4* ja, i4 verbosity, kolt_state& st) {
    return symfac_driver<IA, false>(n, ia, ja, verbosity, st);
}
i4 kolt_symfac_old(i4 n, const i4* ia, const i4* ja, i4 verbosity, kolt_state& st) {
    return symfac_driver<i4, true>(n, ia, ja, verbosity, st);
}

template i4 kolt_symfac<i4>(i4, const i4*, const i4*, i4, kolt_state&);
template i4 kolt_symfac<i8>(i4, const i8*, const i4*, i4, kolt_state&);

}  // namespace kx::kolt
