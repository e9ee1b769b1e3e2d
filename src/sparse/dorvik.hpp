// DORVIK: the older sparse package of the library (namespace kx::dorvik).
//
// Vocabulary
//   option        one numbered operation of the single entry dorvik_main (table below).
//   matrix        order n; upper triangle with the diagonal in compressed rows: row i holds
//                 ia(i)..ia(i+1)-1 of ja (columns, >= i) and a (values); ia(1) = 1;
//                 M = ia(n+1)-1.  Indices are 1-based; arrays are passed 0-based, so
//                 ia(i) is ia[i-1].
//   work          the package's whole storage: one vector of 32-bit words owned by the
//                 caller and passed on every call.  A double takes two words and starts at
//                 an odd position.  odd(p) = p when p is odd, else p+1.
//   persistent    valid from option 20 on (S, F = state words 0, 1):
//   layout          perm          1 .. n           input row at each new position
//                   inv_perm      n+1 .. 2n        new position of each input row
//                   col_ptr       2n+1 .. 3n+1     first factor position of each column
//                   sub_ptr       3n+2 .. 4n+2     first subscript position of each column
//                   subs          4n+3 .. 4n+2+S   row subscripts (new numbering)
//                   inv_pivots    P = odd(4n+3+S)  n doubles: 1/d_j, 0 for a rejected pivot
//                   factor_values Q = P+2n         F doubles: -L(r,j), negated unit factor
//                   end           E = Q+2F
//                 Steps place their temporaries behind E.
//   factor        P A P' = L D L' over the accepted pivots; C = L D^(1/2).  A pivot is
//                 accepted when A_jj >= 9.99999993922529e-9 and the updated value
//                 >= 1e-8 * A_jj; a rejected pivot zeroes its row and column.
//   flag          0 success; option*100+1 work too small (work_needed tells the size);
//                 option*10+1 a layout position out of the 32-bit range; 1 option 20
//                 subscript capacity too small, or option 56 solution not accurate;
//                 -1/-2 option 70 file faults; -3 option 60 result arrays too short;
//                 -91 the matrix is malformed (options 10, 20, 40, 56, 60, 61: ia(1) not
//                 1, a decreasing ia, a column outside 1..n, or ia(n+1)-1 beyond ja or a);
//                 -99 option not implemented.  The package never stops the run.
//
// Options: 10 ordering (writes the ordering file on IOOR), 70 ordering from that file,
// 20 symbolic factorization, 40 numeric factorization, 50 solve, 51/52 sparse solves,
// 54/55 determinant and log-determinant, 56 accuracy check, 60/61 sparse inverses,
// 72/73 memory images, 74/75 file images, 80 statistics report, 81 layout export,
// 90-93 C^-T x, 95-98 C^-1 x, 100 C x, 115-118 C^-1 on a block
// (base+1: no post-permutation, base+2: no pre-permutation, base+3: neither).
//
// Repairs kept on purpose: duplicate entries of a position are summed; a missing diagonal
// counts as 0; every accepted pivot is converted to L D L'; the products with C^-1 and C
// drop only rejected pivots (as the solve does); options 50, 54, 55, 90-100 check the
// work size like the other steps; an ordering file shorter than 2n values is refused.
//
// Thread safety: the state block is one object (dorvik_default_state() for the process); calls
// that share it must not overlap.  Everything runs on the calling thread.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "util/array.hpp"

namespace kx::dorvik {

/// Pivot tolerance of the package.
inline constexpr r8 tolerance = 1e-8;
/// The single-precision value nearest to 1e-8, widened: the lower bound of a diagonal.
inline constexpr r8 diag_threshold = 9.99999993922529e-9;
/// Largest order whose ordering file keeps 7-character fields.
inline constexpr i4 ord_field_limit = 9999999;

/// The package's state block: 50 words of 8 bytes (integers in the low half).
struct dorvik_state {
    std::array<std::uint64_t, 50> word{};
    i4 words_per_real = 0;  ///< 2 from the first call on (not saved)
    bool ratio_set = false;

    i4 geti(int w) const { return static_cast<i4>(static_cast<std::uint32_t>(word[w] & 0xffffffffu)); }
    void seti(int w, i4 v) { word[w] = static_cast<std::uint32_t>(v); }
    r8 getd(int w) const { return std::bit_cast<r8>(word[w]); }
    void setd(int w, r8 v) { word[w] = std::bit_cast<std::uint64_t>(v); }
    void addd(int w, r8 v) { setd(w, getd(w) + v); }
    void maxd(int w, r8 v) { if (v > getd(w)) setd(w, v); }
};
/// The process's state block.
dorvik_state& dorvik_default_state();

/// Words of the state block.
enum Word : int {
    W_S = 0, W_F = 1, W_MAXNEED = 2, W_M = 3,
    W_NFACT = 10, W_NSOLVE = 11, W_NSPSOLVE = 12, W_NDET = 13, W_NINV = 14,
    W_TTOTAL = 19, W_TORDER = 20, W_TSYMB = 21, W_TNUM = 23, W_TSOLVE = 24, W_TINV = 25, W_TSPSOLVE = 26,
    W_MAXRHS = 29, W_MAXPATH = 30, W_SUMRHS = 31, W_SUMSOL = 32, W_SUMFPATH = 33, W_SUMBPATH = 34
};

/// Start positions of the persistent arrays for order n and subscript count S, in
/// 64-bit arithmetic (F factor entries).
struct Layout {
    i8 perm = 1, inv_perm = 0, col_ptr = 0, sub_ptr = 0, subs = 0, P = 0, Q = 0, E = 0;
    static constexpr i8 odd(i8 p) { return (p & 1) ? p : p + 1; }
    static Layout of(i8 n, i8 S, i8 F) {
        Layout L;
        L.inv_perm = n + 1;
        L.col_ptr = 2 * n + 1;
        L.sub_ptr = 3 * n + 2;
        L.subs = 4 * n + 3;
        L.P = odd(4 * n + 3 + S);
        L.Q = odd(L.P + 2 * n);
        L.E = L.Q + 2 * F;
        return L;
    }
};

/// One call of the package.  Arrays are 0-based views of the 1-based arrays of the
/// options; work holds work_size words.  ibuf, wbuf, rhs_values may be null where the
/// option does not read them.
void dorvik_main(i4 option, i4 n, i4* ia, std::span<i4> ja, std::span<r8> a, r8* x, i4& flag,
                 int io_unit, int ioor, i4 work_size, i4& work_needed, i4* work, i4* ibuf, r8* wbuf,
                 i4 n_rhs_nz, i4 n_sol_req, const r8* rhs_values, i4 same_list, i4& rank,
                 dorvik_state& st = dorvik_default_state());

/// Adjacency of the upper-stored pattern, both directions, diagonal and columns outside
/// 1..n left out, each neighbour once (a position stored twice is one edge).  adj_ptr:
/// n+1, adj_list: 2M, count: n scratch (all 0-based views).
void dorvik_build_adjacency(i4 n, const i4* ia, const i4* ja, i4* adj_ptr, i4* adj_list, i4* count);

/// Counts the off-diagonal entries; writes "WARNING! <k> empty rows" on io_unit when rows
/// without any entry exist.
i4 dorvik_count_empty_rows(i4 n, const i4* ia, const i4* ja, int io_unit);

/// The factor in new numbering as compressed rows (n rows, n+F entries): row j holds
/// (j, d_j) first, then (r, L(r,j)) for its stored positions.  Positions are 1-based
/// positions in work, as option 81 reports them.
void dorvik_export_factor(i4 n, const i4* work, i8 col_ptr, i8 sub_ptr, i8 subs, i8 inv_pivots,
                          i8 factor_values, i4* ia, i4* ja, r8* a);

/// dst(dst_start .. +count-1) = src(src_start ..), 1-based starts.
void dorvik_copy_ints(i4 count, const i4* src, i4* dst, i8 src_start, i8 dst_start);

/// Width of the integer fields of an ordering file for order n (7 up to 9,999,999).
int ord_field_width(i8 n);

}  // namespace kx::dorvik
