// Private pieces shared by the genomic block products: the (co)variance block, the
// equation positions of a combination, the kernel and solve rules, the size lines.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "genomic/apy/apy.hpp"
#include "genomic/grm/pedigree_side.hpp"
#include "params/params.hpp"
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
/// ped.genid, checked to hold ngen codes.
const Vec<i4>& genotyped_levels(std::string_view who, const pedigree_side& ped);
/// Stops unless whichMatVecMult is 1..5.
void check_kernel(i4 which);
/// z := M v by the kernel of whichMatVecMult (v and z of M's order).
void kernel_product(const sparsem::densem& M, const r8* v, r8* z, i4 level, i4 which);
/// z := M^-1 v by conjugate gradients; an all-zero v writes "ngen zeros", sets z to 0 and
/// returns false.
bool solve_with(const sparsem::densem& M, const r8* v, r8* z, i4 ngen);
/// The size lines of message levels above 2 and 9.
void header_lines(std::string_view who, i8 size, const Vec<r8>& y, const Vec<r8>& x, i4 level);

/// What every product reads on entry: the call's message level, the genotyped animals and
/// the length both vectors have.
struct call_frame {
    i4 level = 0;
    const Vec<i4>* genid = nullptr;
    i4 ngen = 0;
    i8 nvec = 0;
};
/// At the call's message level: the line who + order above level 2 and, with size_line,
/// the vector sizes above 9; an order of 0 stops with who + ": n=0" when zero_stops; then
/// the group and the genotyped animals are checked.
call_frame open_call(std::string_view who, i8 order, bool zero_stops, bool size_line, const Vec<r8>& y,
                     const Vec<r8>& x, i4 first, const Vec<i4>& addr, i4 ne, i4 nt, i4 level,
                     const pedigree_side& ped);

/// The active combinations of a group as the columns of one matrix.
struct active_columns {
    Vec<i4> col;               ///< column of combination q, 0 when q is not active
    std::vector<Vec<i4>> pos;  ///< equations of combination q at the chosen levels (1-based q)
    Mat<r8> X;                 ///< X(k, col(q)) = x(pos[q](k))
    i4 nact = 0;
};
/// Positions of every combination at the levels (checked before anything is read) and the
/// gathered columns of the active ones, in increasing q.
void gather_active(std::string_view who, const Vec<r8>& x, i4 first, const Vec<i4>& addr, i4 ne, i4 nt,
                   const Vec<i4>& levels, i8 nvec, const params::parameter_data& pd, active_columns& a);
/// y(pos[q](k)) += sum over active q' of alpha B(q, q') Z(k, col(q')), every q; columns
/// marked in skip (by column number) add nothing.
void scatter_active(const active_columns& a, const Mat<r8>& Z, i4 first, i4 nq, r8 alpha,
                    const params::parameter_data& pd, Vec<r8>& y, const std::vector<bool>* skip = nullptr);

/// Columns of Gpy per block of the blocked APY products: the doubles of the largest cache
/// (levels 1-5) over nCore rows, at least 1 and at most nNoncore.
i8 apy_gpy_block_length(i4 nCore, i4 nNoncore);
/// On the first nc columns of R (input in APY order) and X (products), leading dimension
/// nGen: X(1..nCore, :) += Gpy R(nCore+1.., :) and X(nCore+1.., :) = Gpy' R(1..nCore, :),
/// by blocks of L columns of Gpy (views of the stored block).
void apy_gpy_products_blocked(const apy::apy& a, const Mat<r8>& R, Mat<r8>& X, i4 nc, i8 L);

}  // namespace kx::grm::detail
