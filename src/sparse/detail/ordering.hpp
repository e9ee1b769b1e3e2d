// Minimum-degree ordering and symbolic factorization used by the DORVIK ordering and
// symbolic options.  Argument lists follow the ordering services of the sparse solver
// (graph in both directions, 1-based), so either implementation can serve.
#pragma once

#include "util/array.hpp"

namespace kx::dorvik::detail {

/// Minimum-degree ordering of the graph (pe: n+1 pointers, iw: neighbours; 0 ends a list
/// early).  perm: new to old, iperm: old to new (1-based values, 0-based arrays).
/// subscript_bound receives the number of row subscripts the symbolic step needs.
/// Ties go to the lowest node number.  The four work vectors are not needed here.
void order_min_degree(i4 n, const i4* pe, const i4* iw, i4* iperm, i4* perm, i4& subscript_bound);

/// Column structure of the factor for the ordering: factor_ptr (n+1), factor_size (number
/// of below-diagonal entries), subscript_ptr (n+1) and subscripts (capacity given in
/// subscript_bound, which receives the count used).  Row subscripts of each column are
/// increasing.  flag 1 when the capacity is too small (outputs then incomplete).
void symbolic_structure(i4 n, const i4* pe, const i4* iw, const i4* perm, const i4* iperm, i4* factor_ptr,
                        i4& factor_size, i4* subscript_ptr, i4* subscripts, i4& subscript_bound, i4& flag);

}  // namespace kx::dorvik::detail
