// Pattern checks, graph length and the symmetric adjacency graph of the orderings.

#include "util/clock.hpp"
#include "sparse/solver/detail/ordering_kernels.hpp"
#include "sparse/solver/ordering.hpp"
#include "util/stop.hpp"

namespace kx::kolt {

template <class IA>
i8 check_ija_structure(i4 n, const IA* ia, const i4* ja) {
    if (ia[0] != 1) return -1;
    // A decreasing row pointer is rejected like a non-positive one: the later steps
    // need every row inside 1..nnz.
    for (i4 k = 2; k <= n + 1; ++k)
        if (ia[k - 1] < 1 || ia[k - 1] < ia[k - 2]) return -static_cast<i8>(k);
    const i8 nnz = static_cast<i8>(ia[n]) - 1;
    for (i8 k = 1; k <= nnz; ++k)
        if (ja[k - 1] < 1 || ja[k - 1] > n) return k;
    return 0;
}

template <class IA>
i8 graph_length(i4 n, const IA* ia, const i4* ja) {
    i8 g = 0;
    for (i4 i = 1; i <= n; ++i)
        for (IA k = ia[i - 1]; k < ia[i]; ++k)
            if (ja[k - 1] != i) g += 2;
    return g;
}

void kolt_invert_perm(i4 n, const i4* perm, i4* iperm) {
    for (i4 k = 1; k <= n; ++k) {
        const i4 p = perm[k - 1];
        if (p >= 1 && p <= n) iperm[p - 1] = k;
    }
}

double kolt_elapsed_time(i4 t0, i4 t1) {
    const double rate = clk::tick_rate();
    if (t1 >= t0) return static_cast<double>(t1 - t0) / rate;
    return (static_cast<double>(clk::tick_max()) - t0 + t1) / rate;
}

namespace detail {
template <class IA, class PE>
void fill_graph(i4 n, const IA* ia, const i4* ja, PE* pe, i4* iw) {
    // The counts go into pe(1..n) and become each row's end; the second pass walks the
    // entries backwards and fills every row from its end, so a row lists its neighbours
    // in the order of the forward walk and pe(i) ends at the row's start.
    auto keep = [n](i4 i, i4 j) { return j != i && j >= 1 && j <= n; };
    for (i4 i = 0; i < n; ++i) pe[i] = 0;
    for (i4 i = 1; i <= n; ++i)
        for (IA k = ia[i - 1]; k < ia[i]; ++k) {
            const i4 j = ja[k - 1];
            if (!keep(i, j)) continue;
            ++pe[i - 1];
            ++pe[j - 1];
        }
    PE at = 1;
    for (i4 i = 0; i < n; ++i) pe[i] = at += pe[i];
    pe[n] = at;
    for (i4 i = n; i >= 1; --i)
        for (IA k = ia[i] - 1; k >= ia[i - 1]; --k) {
            const i4 j = ja[k - 1];
            if (!keep(i, j)) continue;
            iw[--pe[j - 1] - 1] = i;
            iw[--pe[i - 1] - 1] = j;
        }
}
}  // namespace detail

template <class IA, class PE>
void build_graph(i4 n, const IA* ia, const i4* ja, PE* pe, i4* iw, i8 iwsize, i4* status) {
    if (n >= 0)
        for (i4 i = 0; i <= n; ++i) pe[i] = 0;
    for (i8 k = 0; k < iwsize; ++k) iw[k] = 0;
    if (n >= 0) detail::fill_graph<IA, PE>(n, ia, ja, pe, iw); else pe[0] = 1;
    if (status) *status = 0;
}

void get_size_for_graph(i4 n, i4 nnz) {
    (void)n, (void)nnz;
    stop_lines({"This function (get_size_for_graph) is obsolete.",
                "You have to use new function [get_size_for_graph_robust(n,ia,ja) ]."});
}

template i8 check_ija_structure<i4>(i4, const i4*, const i4*);
template i8 check_ija_structure<i8>(i4, const i8*, const i4*);
template i8 graph_length<i4>(i4, const i4*, const i4*);
template i8 graph_length<i8>(i4, const i8*, const i4*);
template void build_graph<i4, i4>(i4, const i4*, const i4*, i4*, i4*, i8, i4*);
template void build_graph<i4, i8>(i4, const i4*, const i4*, i8*, i4*, i8, i4*);
template void build_graph<i8, i8>(i4, const i8*, const i4*, i8*, i4*, i8, i4*);
template void detail::fill_graph<i4, i4>(i4, const i4*, const i4*, i4*, i4*);
template void detail::fill_graph<i8, i4>(i4, const i8*, const i4*, i4*, i4*);

}  // namespace kx::kolt
