// Private pieces shared by the genomic block products: the (co)variance block, the
// equation positions of a combination, the kernel and solve rules, the size lines.
#pragma once

#include <string_view>

#include "genomic/grm/context.hpp"
#include "storage/types.hpp"

namespace kx::grm::detail {

/// B(q1, q2) of the group whose first effect is first (0 when the model holds no block).
r8 block_value(const params::parameter_data& pd, i4 first, i4 q1, i4 q2);
/// Active combinations of the group.
i4 count_active(i4 first, i4 ne, i4 nt, const params::parameter_data& pd);
/// Stops when ne nt exceeds maxcorr or the effects fall outside addr.
void check_group(std::string_view who, i4 first, const Vec<i4>& addr, i4 ne, i4 nt);
/// pos(k) := nt (addr(effect) + levels(k) - 1) + t; stops when one falls outside 1..nvec.
void positions(std::string_view who, const Vec<i4>& addr, i4 effect, i4 t, i4 nt, const Vec<i4>& levels,
               i8 nvec, Vec<i4>& pos);
/// cx.ped.genid, checked to hold ngen codes.
const Vec<i4>& genotyped_levels(std::string_view who, genomic_context& cx);
/// Stops unless whichMatVecMult is 1..5.
void check_kernel(i4 which);
/// z := M v by the kernel of whichMatVecMult (v and z of M's order).
void kernel_product(const sparsem::densem& M, const r8* v, r8* z, i4 level, genomic_context& cx);
/// z := M^-1 v by conjugate gradients; an all-zero v writes "ngen zeros", sets z to 0 and
/// returns false.
bool solve_with(const sparsem::densem& M, const r8* v, r8* z, i4 ngen);
/// The size lines of message levels above 2 and 9.
void header_lines(std::string_view who, i8 size, const Vec<r8>& y, const Vec<r8>& x, i4 level);

}  // namespace kx::grm::detail
