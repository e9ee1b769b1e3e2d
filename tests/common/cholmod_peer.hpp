// Set-up of the peer sparse Cholesky library (SuiteSparse CHOLMOD) for the benchmarks and
// the programs that made the tests' peer figures; never part of the library.  Include it
// only where the peer is present (after its own header, inside KX_HAVE_CHOLMOD where the
// peer is optional).
#pragma once

#include <cholmod.h>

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

}  // namespace kx::test
