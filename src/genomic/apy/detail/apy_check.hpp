// Private pieces shared by the APY inverse kernels in memory and on block files: the
// check of every Mendelian-sampling value before any block is written, its summary lines,
// and the elapsed-time line of a step.
#pragma once

#include <functional>

#include "genomic/apy/apy.hpp"
#include "util/fio.hpp"

namespace kx::apy::detail {

/// Lower Cholesky factor of the n x n matrix a (lower triangle read), by column panels;
/// returns 0, or the column of the first pivot that is not positive (LAPACK's info).
i4 cholesky_lower(i4 n, r8* a, i4 lda);
/// inv(A) in the lower triangle from the factor cholesky_lower left there.
void inverse_from_cholesky(i4 n, r8* a, i4 lda);

/// inv(Gpp) (lower triangle) from the checked factor and every M_j after any replacement.
struct Checked {
    Mat<r8> inv;
    Vec<r8> m;
    i4 nonpos = 0;
    r8 sum_pos = 0, sum_nonpos = 0;
};

/// Copies non-core columns off+1..off+w of Gpy into t (leading dimension nCore).
using ColumnLoader = std::function<void(i4 off, i4 w, r8* t)>;

/// Factorizes lower (Gpp's lower triangle; a matrix that is not positive definite stops
/// the run with the dense layer's message), then M_j = gyy_j - |L^-1 Gpy_j|^2 for every
/// column, block by block.  A non-positive M stops the run (method 0, global index; with
/// block_local_index also the column within its block) or is replaced (method 1).  Ends
/// with inv(Gpp) in the lower triangle of the result.
Checked check_mendelian_sampling(i4 nCore, i4 nNoncore, Mat<r8> lower, const ColumnLoader& load, const Vec<r8>& gyy,
                                 i4 width, NegativeDiag neg, const char* message, bool block_local_index);

/// The four summary lines of replaced values (none when every M was positive).
void print_nonpositive_summary(const Checked& ck, i4 nNoncore, NegativeDiag neg);

/// The step's label and the seconds of the stopwatch, "(A,F8.1)".
inline void timed_line(const char* label, clk::Stopwatch& sw) {
    r8 s = 0;
    apy_timer_stop("stop", &s, sw);
    fio::write(io::STDOUT, "(A,F8.1)", label, s);
}

}  // namespace kx::apy::detail
