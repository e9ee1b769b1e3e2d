// Set-up of the peer sparse Cholesky library (SuiteSparse CHOLMOD) for the benchmarks and
// the programs that made the tests' peer figures; never part of the library.  Include it
// only where the peer is present (after its own header, inside KX_HAVE_CHOLMOD where the
// peer is optional).
#pragma once

#include <cholmod.h>

#include <cstddef>
#include <type_traits>

namespace kx::test {

/// How the peer orders: the caller's permutation as given, or its own AMD.
enum class PeerOrdering { given, amd };

/// Starts c (cholmod_l_start with 64-bit indices, else cholmod_start) with one ordering
/// method: the given permutation without postordering, or AMD with postordering.
/// `supernodal` is CHOLMOD_SUPERNODAL, CHOLMOD_SIMPLICIAL or CHOLMOD_AUTO.
inline void peer_start(cholmod_common& c, PeerOrdering ordering, int supernodal = CHOLMOD_SUPERNODAL,
                       bool long_index = false) {
    if (long_index)
        cholmod_l_start(&c);
    else
        cholmod_start(&c);
    c.nmethods = 1;
    c.method[0].ordering = ordering == PeerOrdering::given ? CHOLMOD_GIVEN : CHOLMOD_AMD;
    c.postorder = ordering == PeerOrdering::given ? 0 : 1;
    c.supernodal = supernodal;
}

/// The upper triangle by rows of an n x n matrix in 1-based compressed rows (`ia` of n + 1
/// entries, `ja` and `a` of ia[n] - 1) as the peer's symmetric matrix: the same entries as
/// its lower triangle by columns, 0-based.  A null `a` gives a pattern only.  `Index` is int
/// for the peer's 32-bit interface and SuiteSparse_long for its 64-bit one (c started with
/// the matching call).
template <class Index>
cholmod_sparse* peer_matrix(int n, const int* ia, const int* ja, const double* a, cholmod_common& c) {
    const std::size_t nnz = static_cast<std::size_t>(ia[n] - 1);
    const int xtype = a ? CHOLMOD_REAL : CHOLMOD_PATTERN;
    cholmod_sparse* m = nullptr;
    if constexpr (std::is_same_v<Index, int>)
        m = cholmod_allocate_sparse(n, n, nnz, 1, 1, -1, xtype, &c);
    else
        m = cholmod_l_allocate_sparse(n, n, nnz, 1, 1, -1, xtype, &c);
    Index* mp = static_cast<Index*>(m->p);
    Index* mi = static_cast<Index*>(m->i);
    for (int j = 0; j <= n; ++j) mp[j] = ia[j] - 1;
    for (std::size_t k = 0; k < nnz; ++k) mi[k] = ja[k] - 1;
    if (a)
        for (std::size_t k = 0; k < nnz; ++k) static_cast<double*>(m->x)[k] = a[k];
    return m;
}

}  // namespace kx::test
