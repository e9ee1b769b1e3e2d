// The ordering driver: pattern check, graph, method dispatch, postorder, pair check.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "sparse/solver/detail/common.hpp"
#include "sparse/solver/detail/ordering_kernels.hpp"
#include "sparse/solver/ordering.hpp"
#include "sparse/solver/symbolic.hpp"
#include "util/clock.hpp"

namespace kx::kolt {

namespace {

constexpr i8 kMax4 = 2147483646;  // largest size the 4-byte graphs and kernels take

// Renumbers the pair by the postorder of a forest given by parent (parent(k) > k, 0 for
// a root) that lists roots ascending and each node's children ascending, each node
// right after its subtree: perm(k) := perm(post(k)), iperm its inverse.  Subtree sizes
// go up the tree in one ascending pass (children come before their parent); a
// descending pass then hands every node the last position of its range, taking ranges
// from the end of its parent's (or the forest's) free space, so the larger siblings land
// behind the smaller ones.  size is scratch of n entries; parent is overwritten by the
// positions.
void relabel_by_postorder(i4 n, i4* parent, i4* size, i4* perm, i4* iperm) {
    for (i4 k = 0; k < n; ++k) size[k] = 1;
    for (i4 k = 1; k <= n; ++k)
        if (parent[k - 1] > 0) size[parent[k - 1] - 1] += size[k - 1];
    i4 free_end = n;  // last free position among the roots' ranges
    for (i4 k = n; k >= 1; --k) {
        const i4 p = parent[k - 1];
        i4& end = p > 0 ? size[p - 1] : free_end;  // a parent's entry holds its free end by now
        const i4 at = end;
        end -= size[k - 1];
        size[k - 1] = at - 1;  // k's own children end just before k
        parent[k - 1] = at;
    }
    for (i4 k = 1; k <= n; ++k) iperm[perm[k - 1] - 1] = parent[k - 1];
    for (i4 v = 1; v <= n; ++v) perm[iperm[v - 1] - 1] = v;
}

// Postorders the pair along the elimination tree of the permuted pattern, reusing the
// graph arrays (pe, iw of at least glen entries) for the permuted structure (the rows'
// neighbours below them: all the tree reads).  scratch (3n + 1 entries) holds the tree
// when given.
template <class IA, class PE>
void postorder_pair(i4 n, const IA* ia, const i4* ja, PE* pe, i4* iw, i4* perm, i4* iperm, i4 verbosity,
                    i4* scratch = nullptr) {
    if (detail::talk(verbosity)) detail::say("   postordering...");
    lower_structure<IA, PE>(n, ia, ja, iperm, pe, iw);
    std::unique_ptr<i4[]> own;
    if (!scratch) {
        own = std::make_unique_for_overwrite<i4[]>(3 * static_cast<std::size_t>(n) + 1);
        scratch = own.get();
    }
    find_etree_in<PE>(n, pe, iw, scratch, scratch + 2 * n);
    relabel_by_postorder(n, scratch, scratch + n, perm, iperm);
}

// True when perm is a permutation of 1..n and iperm its exact inverse (iperm(perm(k)) = k
// for every k already makes perm one-to-one).
bool pair_consistent(i4 n, const i4* perm, const i4* iperm) {
    for (i4 k = 1; k <= n; ++k) {
        const i4 p = perm[k - 1];
        if (p < 1 || p > n || iperm[p - 1] != k) return false;
    }
    return true;
}

}  // namespace

template <class IA>
i4 kolt_order(i4 n, const IA* ia, const i4* ja, i4 method, i4* perm_arg, i4* iperm_arg, i4 verbosity, kolt_state& st) {
    using detail::iw;
    st.ensure_init();
    constexpr bool wide = sizeof(IA) == 8;
    const bool v3 = detail::talk(verbosity);
    const i8 status = st.iparm(slot::status);
    const i8 postorder = st.iparm(slot::postorder);
    const r8 dense_factor = st.rparm(rslot::amdpre_factor);
    const i4 delta = static_cast<i4>(static_cast<std::uint32_t>(st.iparm(slot::mmd_delta)));
    i4 metis_opts[8];
    for (int k = 0; k < 8; ++k) metis_opts[k] = static_cast<i4>(st.iparm(slot::metis_first + k));
    i4 ndense = 0;

    if (n < 1) {
        if (v3) detail::say("   ERR_PARAM: n<1" + iw(n, 10));
        return ERR_ARGUMENTS;
    }
    if (status > STAT_ORD) {
        if (v3) detail::say("   ERR_STEP: status>STAT_ORD" + iw(status, 10));
        return ERR_STEP;
    }
    const double cpu0 = clk::cpu_seconds();
    const i4 tick0 = clk::tick_count();
    if (check_ija_structure<IA>(n, ia, ja) != 0) return ERR_INPUT;
    const i8 nnz = static_cast<i8>(ia[n]) - 1;
    if (st.perm || st.iperm) return ERR_NO_MEMORY;  // a pair is still held
    try {
        st.perm = Vec<i4>(n);
        st.iperm = Vec<i4>(n);
    } catch (const std::bad_alloc&) {
        st.perm.reset();
        st.iperm.reset();
        return ERR_NO_MEMORY;
    }
    auto release = [&](i4 e) {
        st.perm.reset();
        st.iperm.reset();
        return e;
    };
    i4* perm = st.perm->data();
    i4* iperm = st.iperm->data();

    const i8 glen = graph_length<IA>(n, ia, ja);
    const bool amd_family = method == 1 || method == 2 || method == 3 || (!wide && (method == 5 || method == 11));
    i8 iwlen8 = glen, iwlen4 = glen;
    if (amd_family) {
        iwlen8 = detail::amd_iwlen(n, glen + 1);
        // The same formula in 32-bit arithmetic (printed only).
        const std::int32_t g4 = static_cast<std::int32_t>(glen);
        const std::int32_t a = static_cast<std::int32_t>(static_cast<std::uint32_t>(g4) + 2u * static_cast<std::uint32_t>(n) + 1u);
        const double b = 1.25 * (static_cast<double>(g4) + 1.0);
        const std::int32_t bt = b >= 2147483647.0 ? std::int32_t{2147483647} : static_cast<std::int32_t>(b);
        iwlen4 = std::max(a, bt);
    }
    if (v3) detail::say("   glen/iwlen/iwlen8" + iw(glen, 14) + iw(iwlen4, 14) + iw(iwlen8, 14));

    try {
        bool postordered_kind = true;  // computed orderings are postordered
        std::vector<i4> gw;            // iw of the graph
        detail::WorkArray<i4> block;   // or the graph and the AMD kernels' workspace
        std::vector<i4> pe4;
        std::vector<i8> pe8;
        auto graph4 = [&] {
            pe4.assign(static_cast<std::size_t>(n) + 1, 0);
            gw.assign(static_cast<std::size_t>(glen) + 1, 0);
            build_graph<IA, i4>(n, ia, ja, pe4.data(), gw.data(), glen);
        };
        auto graph8 = [&] {
            pe8.assign(static_cast<std::size_t>(n) + 1, 0);
            gw.assign(static_cast<std::size_t>(glen) + 1, 0);
            build_graph<IA, i8>(n, ia, ja, pe8.data(), gw.data(), glen);
        };
        auto name = [&](const char* s) {
            if (v3) detail::say(std::string("   Ordering =") + s);
        };
        const bool route8 = wide || iwlen8 > kMax4;
        switch (method) {
        case 0:
            if (wide) return release(ERR_ORDERING);
            if (glen > kMax4) return release(ERR_ORDER_OVERFLOW);
            graph4();
            name(" METIS");
            METIS_NodeND(n, pe4.data(), gw.data(), 1, metis_opts, perm, iperm);
            break;
        case 1: case 2: case 3: {
            static const char* n4[] = {"", " AMD4", " QAMD4", " AMF4"};
            static const char* n8[] = {"", " AMD8", " QAMD8", " AMF8"};
            if (route8) {
                graph8();
                name(n8[method]);
                detail::run_amd_family<i8>(method, n, pe8.data(), gw.data(), perm, iperm);
            } else {
                // The graph is built straight into the kernel's workspace: the lists in
                // front, the pointers where the node records go.
                block = detail::WorkArray<i4>(detail::amd_block_length(n, glen + 1));
                detail::fill_graph<IA, i4>(n, ia, ja, detail::amd_records(block.data(), iwlen8), block.data());
                name(n4[method]);
                detail::run_amd_family_in_place(method, n, glen + 1, block, perm, iperm);
            }
            break;
        }
        case 4:
            if (wide) return release(ERR_ORDERING);
            if (glen > kMax4) return release(ERR_ORDER_OVERFLOW);
            graph4();
            name(" MMD");
            mmd_order_i4(n, pe4.data(), gw.data(), perm, iperm, delta);
            break;
        case 5: {
            if (wide) return release(ERR_ORDERING);
            if (glen > kMax4) return release(ERR_ORDER_OVERFLOW);
            graph4();
            const bool kind8 = 20 * nnz > 2147483647;
            name(kind8 ? " AMDPRE int(8)" : " AMDPRE int(4)");
            amdpre_order<IA>(n, ia, ja, pe4.data(), gw.data(), perm, iperm, dense_factor, &ndense, verbosity,
                             kind8 ? 8 : 4);
            break;
        }
        case 8:
            for (i4 k = 1; k <= n; ++k) perm[k - 1] = iperm[k - 1] = k;
            name(" natural");
            postordered_kind = false;
            break;
        case 9:
            for (i4 k = 1; k <= n; ++k) perm[k - 1] = perm_arg ? perm_arg[k - 1] : k;
            kolt_invert_perm(n, perm, iperm);
            name(" user");
            postordered_kind = false;
            break;
        case 11:
            // The original dense-row variant is not offered: a returned error, not an end
            // of the run.
            if (wide) return release(ERR_ORDERING);
            if (iwlen8 > kMax4) return release(ERR_ORDER_OVERFLOW);
            graph4();
            name(" AMDpre0");
            return release(amdpre_original(n, pe4.data(), gw.data(), perm, iperm));
        default:
            return release(ERR_ORDERING);
        }
        if (postordered_kind && postorder > 0) {
            if (!pe8.empty()) {
                postorder_pair<IA, i8>(n, ia, ja, pe8.data(), gw.data(), perm, iperm, verbosity);
            } else if (gw.empty()) {
                // the AMD block is free now: the structure in the lists' place, the
                // pointers and the tree arrays in the records'
                i4* nodes = detail::amd_records(block.data(), iwlen8);
                postorder_pair<IA, i4>(n, ia, ja, nodes, block.data(), perm, iperm, verbosity, nodes + n + 1);
            } else {
                postorder_pair<IA, i4>(n, ia, ja, pe4.data(), gw.data(), perm, iperm, verbosity);
            }
        }
    } catch (const std::bad_alloc&) {
        return release(ERR_NO_MEMORY);
    } catch (const detail::KernelError& e) {
        return release(e.code);
    }

    if (v3) detail::say("   checking...");
    if (!pair_consistent(n, perm, iperm)) return release(ERR_ORDERING);
    if (perm_arg)
        for (i4 k = 0; k < n; ++k) perm_arg[k] = perm[k];
    if (iperm_arg)
        for (i4 k = 0; k < n; ++k) iperm_arg[k] = iperm[k];
    st.iparm(slot::ndense) = ndense;
    st.iparm(slot::status) = STAT_ORD;
    st.iparm(slot::neq) = n;
    st.iparm(slot::nnz) = nnz;
    st.iparm(slot::method_used) = method;
    st.rparm(rslot::order_cpu) = clk::cpu_seconds() - cpu0;
    st.rparm(rslot::order_wall) = kolt_elapsed_time(tick0, clk::tick_count());
    return ERR_OK;
}

template <class IA>
i4 first_quasi_dense_row(i4 n, const IA* ia, const i4* ja, i8& degree, i8& threshold) {
    degree = threshold = 0;
    if (n < 1) return 0;
    std::vector<i8> deg(static_cast<std::size_t>(n) + 1, 0);
    i8 glen = 0;
    for (i4 i = 1; i <= n; ++i)
        for (IA k = ia[i - 1]; k < ia[i]; ++k) {
            const i4 c = ja[k - 1];
            if (c == i || c < 1 || c > n) continue;
            ++deg[static_cast<std::size_t>(i)];
            ++deg[static_cast<std::size_t>(c)];
            glen += 2;
        }
    i8 longest = 0;
    for (i4 i = 1; i <= n; ++i) longest = std::max(longest, deg[static_cast<std::size_t>(i)]);
    // QAMD's threshold with the wrappers' switch (1) and total weight n
    const i8 t = std::max<i8>(1, longest);
    const i8 a = static_cast<i8>(static_cast<double>(glen) / static_cast<double>(n));
    i8 thr = 10 * a + (t - a) / 10 + 1;
    if (thr > n || thr < 2) thr = n;
    threshold = thr;
    for (i4 i = 1; i <= n; ++i) {
        const i8 d = deg[static_cast<std::size_t>(i)];
        if (d > 0 && d + 1 >= thr) {
            degree = d;
            return i;
        }
    }
    return 0;
}

template i4 first_quasi_dense_row<i4>(i4, const i4*, const i4*, i8&, i8&);
template i4 first_quasi_dense_row<i8>(i4, const i8*, const i4*, i8&, i8&);
template i4 kolt_order<i4>(i4, const i4*, const i4*, i4, i4*, i4*, i4, kolt_state&);
template i4 kolt_order<i8>(i4, const i8*, const i4*, i4, i4*, i4*, i4, kolt_state&);

}  // namespace kx::kolt
