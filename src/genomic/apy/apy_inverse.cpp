// APY inverse: blocks from a dense G and back, the in-memory and the column-block kernels,
// and the print helpers of the APY traces.
//
// Both kernels first check every Mendelian-sampling value, M_j = gyy_j - |L^-1 Gpy_j|^2
// with Gpp = L L', on a private Cholesky factor; only when every value passes (or is
// replaced, method 1) do they write the blocks, with inv(Gpp) taken from the same factor.
// A refused call therefore leaves Gpp, Gpy and gyy as they came in.
#include <algorithm>
#include <cmath>
#include <string>

#include "dense/la_blas.hpp"
#include "genomic/apy/apy.hpp"
#include "genomic/apy/detail/apy_check.hpp"
#include "util/fio.hpp"
#include "util/lapack.hpp"
#include "util/stop.hpp"

namespace kx::apy {

// Turns a dense relationship matrix G into the sparse inverse that APY gives when the animals are
// split into core and noncore (young). The path in apy_dense_ginverse is extract, kernel, scatter:
// the blocks Gpp, Gpy and gyy are filled from G, overwritten in place with the matching blocks of
// the inverse, then copied to animal order. Both kernels draw on one shared check, whose Checked
// result carries inv(Gpp) and the M values, and differ mainly in how much workspace they need. Mat
// and Vec elements count from 1, while the raw-pointer routines count from 0 by columns.
void apy_print_block(i4 n, i4 m, const r8* A, i4 lda, std::string_view title, std::string_view format) {
    // A caller's format is cut to 32 characters, so its closing parenthesis must fall within them.
    const std::string fmt = format.empty() ? std::string("(100ES12.4)") : std::string(format.substr(0, 32));
    if (!title.empty()) {
        std::string_view t = title;
        while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
        fio::write(io::STDOUT, "(A)", t);
    }
    std::vector<r8> row(static_cast<std::size_t>(std::max(m, 0)));
    for (i4 r = 0; r < n; ++r) {
        // The offset is formed in i8 because c * lda can pass the 32-bit range: column 50000 of a
        // block with 50000 rows starts near element 2.5e9.
        for (i4 c = 0; c < m; ++c) row[static_cast<std::size_t>(c)] = A[r + static_cast<i8>(c) * lda];
        fio::write(io::STDOUT, fmt, row);
    }
}

// Writes x as one record when one_line is set, otherwise as one record per value. A negative n
// prints no values in either form.
void apy_print_vector(i4 n, const r8* x, std::string_view title, std::string_view format, bool one_line) {
    const std::string fmt = format.empty() ? std::string("(100ES12.4)") : std::string(format.substr(0, 32));
    if (!title.empty()) {
        std::string_view t = title;
        while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
        fio::write(io::STDOUT, "(A)", t);
    }
    if (one_line) {
        fio::write(io::STDOUT, fmt, std::vector<r8>(x, x + std::max(n, 0)));
    } else {
        for (i4 i = 0; i < n; ++i) fio::write(io::STDOUT, fmt, x[i]);
    }
}

// Sorts the lower triangle of G into the three blocks. perm gives each animal its APY position and
// must place core animals at 1..nCore and young ones at nCore+1..n, since the young index is found
// by subtracting nCore. With nCore = 2, a young animal at position 5 goes to gyy(3).
void apy_extract_blocks(const Mat<r8>& G, i4 nCore, i4 nNoncore, const Vec<i4>& is_proven, const Vec<i4>& perm,
                        Mat<r8>& Gpp, Mat<r8>& Gpy, Vec<r8>& gyy, i4 trace) {
    fio::print("np", nCore);
    fio::print("ny", nNoncore);
    // The blocks must arrive allocated to exact size; nothing is resized here, and the stores
    // below rely on these shapes.
    if (Gpp.rows() != nCore || Gpp.cols() != nCore) stop("ERROR: Gpp allocated size mismatch");
    if (Gpy.rows() != nCore || Gpy.cols() != nNoncore)
        stop(fio::format("(A,2I8)", "ERROR: Gpy allocated size mismatch", Gpy.rows(), Gpy.cols()));
    if (gyy.size() != nNoncore) stop("ERROR: gyy allocated size mismatch");
    Gpp.fill(0.0);
    Gpy.fill(0.0);
    gyy.fill(0.0);
    const i4 n = nCore + nNoncore;
    // The first pass stores and the second, made only when tracing, just prints, so the trace
    // lines come out together after the blocks are complete.
    for (int pass = 0; pass < (trace > 0 ? 2 : 1); ++pass)
        for (i4 i = 1; i <= n; ++i)
            for (i4 j = i; j <= n; ++j) {
                const r8 v = G(j, i);
                const i4 a = perm(j), b = perm(i);
                // Only the lowest bit of is_proven marks a core animal, so a value of 2 counts as
                // young.
                const bool cj = is_proven(j) & 1, ci = is_proven(i) & 1;
                const char* target = nullptr;
                if (cj && ci) target = " -> Gpp";
                else if (cj || ci) target = " -> Gpy";
                else if (j == i) target = " -> gyy";
                // Two different young animals have no target: APY does not use their relationship,
                // and this is what keeps the young part of the inverse diagonal.
                if (!target) continue;
                if (pass == 1) {
                    fio::write(io::STDOUT, "(A,2I6,A,2I6,ES12.4)", "  G", j, i, target, cj ? a : a - nCore,
                               ci ? b : b - nCore, v);
                    continue;
                }
                // perm need not keep the order of the animals, so the pair is turned to land in
                // the lower triangle. If animals 1 and 2 have positions 2 and 1, G(2,1) is stored
                // in Gpp(2,1), not Gpp(1,2). The upper triangle of Gpp stays zero.
                if (cj && ci) Gpp(std::max(a, b), std::min(a, b)) = v;
                else if (cj) Gpy(a, b - nCore) = v;
                else if (ci) Gpy(b, a - nCore) = v;
                else gyy(a - nCore) = v;
            }
    if (trace > 0) {
        apy_print_block(nCore, nCore, Gpp.data(), nCore, " - the original Gpp");
        apy_print_block(nCore, nNoncore, Gpy.data(), nCore, " - the original Gpy");
        apy_print_vector(nNoncore, gyy.data(), " - the original gyy", {}, true);
    }
}

// Copies the blocks back to animal order through iperm, which maps an APY position to its animal.
// Elements between two different young animals are not written, so Gi keeps whatever it held there
// and the caller must have set them beforehand.
void apy_scatter_inverse(Mat<r8>& Gi, i4 nCore, i4 nNoncore, const Vec<i4>& iperm, const Mat<r8>& Gpp,
                         const Mat<r8>& Gpy, const Vec<r8>& gyy, i4 trace) {
    auto line = [&](const char* what, i4 r, i4 c, i4 x, i4 y, r8 v) {
        if (trace > 0) fio::write(io::STDOUT, "(A,2I6,A,2I6,ES12.4)", what, r, c, " -> Gi", x, y, v);
    };
    // Only the lower triangle of Gpp is read; each value is written to both halves of Gi, so it
    // does not matter which of the two animals has the larger number.
    for (i4 i = 1; i <= nCore; ++i)
        for (i4 k = i; k <= nCore; ++k) {
            const i4 x = iperm(i), y = iperm(k);
            Gi(x, y) = Gi(y, x) = Gpp(k, i);
            line("  Gpp", k, i, std::max(x, y), std::min(x, y), Gpp(k, i));
        }
    for (i4 j = 1; j <= nNoncore; ++j)
        for (i4 i = 1; i <= nCore; ++i) {
            const i4 x = iperm(nCore + j), y = iperm(i);
            Gi(x, y) = Gi(y, x) = Gpy(i, j);
            line("  Gpy", i, j, std::max(x, y), std::min(x, y), Gpy(i, j));
        }
    for (i4 j = 1; j <= nNoncore; ++j) {
        const i4 x = iperm(nCore + j);
        Gi(x, x) = gyy(j);
        line("  gyy", j, j, x, x, gyy(j));
    }
}

// Builds the inverse of G in Gi by way of temporary blocks, leaving G itself unchanged. The perm
// and iperm of the record must be inverses of each other, or the results land on the wrong
// animals.
void apy_dense_ginverse(Mat<r8>& Gi, const Mat<r8>& G, const apy& a, i4 trace, clk::Stopwatch& sw) {
    if (a.is_proven.size() < a.nGen || a.perm.size() < a.nGen || a.iperm.size() < a.nGen || a.nGen < 1)
        stop(fio::list_text("ERROR: apy%is_proven, apy%perm, apy%iperm are not associated."));
    Mat<r8> Gpp(a.nCore, a.nCore), Gpy(a.nCore, a.nNoncore);
    Vec<r8> gyy(a.nNoncore);
    apy_extract_blocks(G, a.nCore, a.nNoncore, a.is_proven, a.perm, Gpp, Gpy, gyy, trace);
    apy_inverse_kernel(a.nCore, a.nNoncore, Gpp, Gpy, gyy, trace, nullptr, sw);
    apy_scatter_inverse(Gi, a.nCore, a.nNoncore, a.iperm, Gpp, Gpy, gyy, trace);
}

namespace {

using detail::Checked;
using detail::timed_line;

constexpr const char* kLibraryNote =
    " Note: non-positive Mendelian sampling can come from a known fault of release 11.3 of MKL; check G and the library.";

// Gives the shared check its own copy of the core block and a loader for Gpy columns, so the
// caller's blocks are only read.
Checked check_blocks(i4 nCore, i4 nNoncore, const Mat<r8>& Gpp, const Mat<r8>& Gpy, const Vec<r8>& gyy, i4 width,
                     NegativeDiag neg, const char* message, bool block_local_index) {
    // Copying the lower triangle is enough for the factorisation, and it is the only one
    // apy_extract_blocks fills; the zeros above the diagonal are not used.
    Mat<r8> lower(nCore, nCore, 0.0);
    for (i4 j = 1; j <= nCore; ++j)
        for (i4 i = j; i <= nCore; ++i) lower(i, j) = Gpp(i, j);
    // off counts the columns already done, so the block starts at column off + 1. The values are
    // copied because the triangular solve overwrites its right-hand side.
    auto load = [&](i4 off, i4 w, r8* t) {
        for (i4 j = 1; j <= w; ++j) std::copy(Gpy.col(off + j), Gpy.col(off + j) + nCore, t + static_cast<i8>(j - 1) * nCore);
    };
    return detail::check_mendelian_sampling(nCore, nNoncore, std::move(lower), load, gyy, width, neg, message,
                                            block_local_index);
}

}  // namespace

namespace detail {

// ---------------------------------------------------------------- Cholesky inverse by halves
// The factor and the inverse of the core block by recursive halving: the work goes to a
// few large level-3 BLAS calls, and short loops finish blocks of at most kLeaf columns.
// The threaded LAPACK routines synchronise their threads by spinning, which costs them a
// factor of ten and more on a machine shared with other work; large DGEMM, DSYRK, DTRSM and
// DTRMM calls keep their speed there.
namespace {

constexpr i4 kLeaf = 128;

// Lower Cholesky factor of a small block; 0, or the column of the first pivot <= 0.
i4 factor_block(i4 n, r8* a, i8 lda) {
    for (i4 j = 0; j < n; ++j) {
        r8* cj = a + j * lda;
        for (i4 k = 0; k < j; ++k) {
            // Subtracts the finished columns to the left before the pivot is tested. Row indices
            // start at j, so the upper triangle is never touched.
            const r8* ck = a + k * lda;
            const r8 f = ck[j];
            for (i4 i = j; i < n; ++i) cj[i] -= f * ck[i];
        }
        // Written as a negated test so that a NaN pivot is refused too; the returned column counts
        // from 1, which leaves 0 free to mean success.
        if (!(cj[j] > 0.0)) return j + 1;
        const r8 d = std::sqrt(cj[j]);
        cj[j] = d;
        for (i4 i = j + 1; i < n; ++i) cj[i] /= d;
    }
    return 0;
}

// inv(L) of a small lower block, in place.
void invert_block(i4 n, r8* a, i8 lda) {
    // Columns run from last to first because column j needs the inverse of the block to its lower
    // right, which is then already in place. For L = [2 0; 1 4], column 2 gives 0.25; column 1
    // gives 0.5 on the diagonal and 1 * 0.25 * -0.5 = -0.125 below it.
    for (i4 j = n - 1; j >= 0; --j) {
        r8* cj = a + j * lda;
        cj[j] = 1.0 / cj[j];
        const r8 ajj = -cj[j];
        // x := L(j+1:n, j+1:n) x, x = column j below the diagonal, then scaled.
        for (i4 k = n - 1; k > j; --k) {
            const r8 t = cj[k];
            const r8* ck = a + k * lda;
            for (i4 i = n - 1; i > k; --i) cj[i] += t * ck[i];
            cj[k] = t * ck[k];
        }
        for (i4 i = j + 1; i < n; ++i) cj[i] *= ajj;
    }
}

// L' L of a small lower block, in place (lower triangle).
void square_block(i4 n, r8* a, i8 lda) {
    // Row i of the result needs only rows i and below of L, so going from the top down overwrites
    // nothing that is still needed. The old diagonal is saved in aii because the rest of the row
    // uses it after ci[i] has been replaced.
    for (i4 i = 0; i < n; ++i) {
        r8* ci = a + i * lda;
        const r8 aii = ci[i];
        r8 d = 0;
        for (i4 k = i; k < n; ++k) d += ci[k] * ci[k];
        ci[i] = d;
        for (i4 c = 0; c < i; ++c) {
            const r8* cc = a + c * lda;
            r8 s = aii * cc[i];
            for (i4 k = i + 1; k < n; ++k) s += cc[k] * ci[k];
            a[i + c * lda] = s;
        }
    }
}

// Quarters of the n x n block at a: A11 (n1), A21 (n2 x n1), A22 (n2).
struct Halves {
    i4 n1, n2;
    r8 *a11, *a21, *a22;
    Halves(i4 n, r8* a, i4 lda)
        : n1(n / 2), n2(n - n / 2), a11(a), a21(a + n / 2), a22(a + n / 2 + static_cast<i8>(n / 2) * lda) {}
};

// L' L of a lower triangular L, in place (lower triangle).
void square_lower(i4 n, r8* a, i4 lda) {
    if (n <= kLeaf) return square_block(n, a, lda);
    const Halves h(n, a, lda);
    // The order matters. A11 becomes L11'L11 + L21'L21, which needs L21 before DTRMM turns it into
    // L22'L21, and DTRMM in turn needs L22 before the last call squares it.
    square_lower(h.n1, h.a11, lda);
    la::dsyrk('L', 'T', h.n1, h.n2, 1.0, h.a21, lda, 1.0, h.a11, lda);
    la::dtrmm('L', 'L', 'T', 'N', h.n2, h.n1, 1.0, h.a22, lda, h.a21, lda);
    square_lower(h.n2, h.a22, lda);
}

// inv(L) of a lower triangular L, in place.
void invert_lower(i4 n, r8* a, i4 lda) {
    if (n <= kLeaf) return invert_block(n, a, lda);
    const Halves h(n, a, lda);
    // The lower-left quarter of the inverse is -inv(L22) L21 inv(L11). Both solves work with the
    // original L11 and L22, so they must come before the two recursive calls that invert those
    // quarters.
    la::dtrsm('R', 'L', 'N', 'N', h.n2, h.n1, 1.0, h.a11, lda, h.a21, lda);
    la::dtrsm('L', 'L', 'N', 'N', h.n2, h.n1, -1.0, h.a22, lda, h.a21, lda);
    invert_lower(h.n1, h.a11, lda);
    invert_lower(h.n2, h.a22, lda);
}

}  // namespace

// Overwrites the lower triangle of a with L, where A = L L'. Returns 0, or the 1-based column of
// the first pivot that is not positive; a is then left partly factored.
i4 cholesky_lower(i4 n, r8* a, i4 lda) {
    if (n <= kLeaf) return factor_block(n, a, lda);
    const Halves h(n, a, lda);
    if (const i4 info = cholesky_lower(h.n1, h.a11, lda)) return info;
    // L21 solves L21 L11' = A21, and subtracting L21 L21' from A22 leaves the matrix that the
    // second half has to factor.
    la::dtrsm('R', 'L', 'T', 'N', h.n2, h.n1, 1.0, h.a11, lda, h.a21, lda);
    la::dsyrk('L', 'N', h.n2, h.n1, -1.0, h.a21, lda, 1.0, h.a22, lda);
    const i4 info = cholesky_lower(h.n2, h.a22, lda);
    // A failure in the second half is reported in whole-block columns: for n = 200, pivot 5 of the
    // second half returns 105.
    return info ? h.n1 + info : 0;
}

// Takes L and leaves the lower triangle of inv(A) = inv(L)' inv(L) in its place; the strict upper
// triangle is not set.
void inverse_from_cholesky(i4 n, r8* a, i4 lda) {
    invert_lower(n, a, lda);
    square_lower(n, a, lda);
}

// Takes ownership of lower, factors it, computes M for each young animal, and only then turns the
// factor into the inverse. The width must be at least 1, since it is the loop step. It sets the
// size of the work buffer and the block numbers in the message.
Checked check_mendelian_sampling(i4 nCore, i4 nNoncore, Mat<r8> lower, const ColumnLoader& load, const Vec<r8>& gyy,
                                 i4 width, NegativeDiag neg, const char* message, bool block_local_index) {
    Checked ck;
    ck.inv = std::move(lower);
    if (nCore > 0) {
        const int info = cholesky_lower(nCore, ck.inv.data(), nCore);
        if (info != 0) stop(fio::list_text("Matrix not positive-definte - info", info));
    }
    ck.m = Vec<r8>(nNoncore);
    Mat<r8> t(std::max(nCore, 1), std::max(width, 1));
    for (i4 off = 0; off < nNoncore; off += width) {
        const i4 w = std::min(width, nNoncore - off);
        load(off, w, t.data());
        // With z = L^-1 g, the sum of squares of z equals g' inv(Gpp) g, so M is found without
        // having the inverse yet.
        if (nCore > 0) la::dtrsm('L', 'L', 'N', 'N', nCore, w, 1.0, ck.inv.data(), nCore, t.data(), nCore);
        for (i4 j = 1; j <= w; ++j) {
            const i4 c = off + j;
            r8 d = 0;
            for (i4 k = 1; k <= nCore; ++k) d += t(k, j) * t(k, j);
            r8 M = gyy(c) - d;
            // A NaN fails this test and is handled as nonpositive. The sums collect M as computed,
            // before any replacement, for the summary printed later.
            if (M > 0) {
                ck.sum_pos += M;
            } else {
                ++ck.nonpos;
                ck.sum_nonpos += M;
                if (neg.method != 1) {
                    std::string first = fio::format("(A,I10,ES12.4)", message, c, M);
                    // Adds the place within the block: with width 3, young animal 7 is column 1 of
                    // block 3.
                    if (block_local_index) first += fio::format("(A,I0,A,I0)", " (column ", j, " of block ", off / width + 1) + ")";
                    stop_lines({first, kLibraryNote});
                }
                M = neg.value;
            }
            ck.m(c) = M;
        }
    }
    // Must follow the loop, because it overwrites the factor that the solves above use.
    if (nCore > 0) inverse_from_cholesky(nCore, ck.inv.data(), nCore);
    return ck;
}

void print_nonpositive_summary(const Checked& ck, i4 nNoncore, NegativeDiag neg) {
    if (ck.nonpos <= 0) return;
    fio::write(io::STDOUT, "(A,I10)", "zero or negative Mendelian samplig; number of such young animals =", ck.nonpos);
    fio::write(io::STDOUT, "(A,ES12.4)", "gyy replaced with ", neg.value);
    // Skipped when no young animal passed, which would divide by zero. The averages use the
    // computed M values, not the replacement.
    if (ck.nonpos < nNoncore)
        fio::write(io::STDOUT, "(A,ES12.4)", "average of positive gyy (Mi) ", ck.sum_pos / (nNoncore - ck.nonpos));
    fio::write(io::STDOUT, "(A,ES12.4)", "average of negative gyy (Mi) ", ck.sum_nonpos / ck.nonpos);
}

}  // namespace detail

namespace {

// Gpp := inv(Gpp) in both triangles from the checked factor.
void store_inverse(i4 nCore, const Checked& ck, Mat<r8>& Gpp, Mat<r8>* gpp_inverse) {
    for (i4 j = 1; j <= nCore; ++j)
        for (i4 i = j; i <= nCore; ++i) Gpp(i, j) = Gpp(j, i) = ck.inv(i, j);
    // The optional copy is taken here, before the kernels add the young animals' contribution, so
    // the caller gets plain inv(Gpp) and not the core block of the APY inverse.
    if (gpp_inverse) *gpp_inverse = Gpp;
}

// Assembles the full matrix for the trace; pairs of different young animals stay at the zero W
// starts with.
void print_whole(i4 nCore, i4 nNoncore, const Mat<r8>& Gpp, const Mat<r8>& Gpy, const Vec<r8>& gyy) {
    const i4 n = nCore + nNoncore;
    Mat<r8> W(n, n, 0.0);
    for (i4 j = 1; j <= nCore; ++j)
        for (i4 i = 1; i <= nCore; ++i) W(i, j) = Gpp(i, j);
    for (i4 j = 1; j <= nNoncore; ++j) {
        for (i4 i = 1; i <= nCore; ++i) W(i, nCore + j) = W(nCore + j, i) = Gpy(i, j);
        W(nCore + j, nCore + j) = gyy(j);
    }
    apy_print_block(n, n, W.data(), n, " - Whole Gi_apy");
}

}  // namespace

// Computes the inverse with all young animals in one block. With P = inv(Gpp) Gpy, the results are
// gyy = 1/M, Gpy = -P/M and Gpp = inv(Gpp) + P inv(M) P'. P takes a second nCore x nNoncore
// matrix, the price of handling all columns at once.
void apy_inverse_kernel(i4 nCore, i4 nNoncore, Mat<r8>& Gpp, Mat<r8>& Gpy, Vec<r8>& gyy, i4 trace,
                        Mat<r8>* gpp_inverse, clk::Stopwatch& sw) {
    const bool tr = trace > 0;
    apy_timer_start("start", sw);
    const Checked ck = check_blocks(nCore, nNoncore, Gpp, Gpy, gyy, std::max(nNoncore, 1), {},
                                                "zero or negative Mendelian samplig=", false);
    store_inverse(nCore, ck, Gpp, gpp_inverse);
    timed_line(" ... Inversion of Gpp elapsed time", sw);
    if (tr) apy_print_block(nCore, nCore, Gpp.data(), nCore, " - inv(Gpp)");
    Mat<r8> P(nCore, nNoncore);
    apy_timer_start("start", sw);
    if (nCore > 0 && nNoncore > 0) dense::MYDSYMMLL(Gpp.data(), Gpy.data(), P.data(), nCore, nNoncore);
    timed_line(" ... DSYMM elapsed time", sw);
    if (tr) apy_print_block(nCore, nNoncore, P.data(), nCore, " - P = inv(Gpp)*Gpy");
    apy_timer_start("start", sw);
    for (i4 j = 1; j <= nNoncore; ++j) {
        // Scaling P by sqrt(1/M) lets one symmetric rank-k update form P inv(M) P'. For M = 0.25
        // and p = 3, Gpy becomes -12 and P becomes 6, whose square 36 equals 9 / 0.25.
        const r8 inv_m = 1.0 / ck.m(j), root = std::sqrt(inv_m);
        gyy(j) = inv_m;
        for (i4 k = 1; k <= nCore; ++k) {
            const r8 pk = P(k, j);
            Gpy(k, j) = -inv_m * pk;
            P(k, j) = root * pk;
        }
    }
    timed_line(" ... M/P/Gpy Update elapsed time", sw);
    if (tr) {
        apy_print_vector(nNoncore, gyy.data(), " - Mendelian sampling variances M", {}, true);
        apy_print_block(nCore, nNoncore, Gpy.data(), nCore, " - Updated Gpy = -M*P");
        apy_print_block(nCore, nNoncore, P.data(), nCore, " - Updated P = sqrt(M)*P = sqrt(M)*inv(Gpp)*Gpy");
    }
    apy_timer_start("start", sw);
    if (nCore > 0 && nNoncore > 0) dense::MYDSYRKLN(P.data(), Gpp.data(), nCore, nNoncore);
    timed_line(" ... DSYRK elapsed time", sw);
    if (tr) apy_print_block(nCore, nCore, Gpp.data(), nCore, " - Updated Gpp = Gpp + P*P'");
    if (tr && nCore + nNoncore < 20) print_whole(nCore, nNoncore, Gpp, Gpy, gyy);
}

// Reaches the same blocks with only an nCore x width buffer for P. Gpy serves as storage in
// between: it first holds sqrt(1/M) P, which the rank-k update of Gpp reads, and is then scaled
// once more to its final -P/M.
void apy_inverse_kernel_blocked(i4 nCore, i4 nNoncore, Mat<r8>& Gpp, Mat<r8>& Gpy, Vec<r8>& gyy, i4 block_size,
                                i4 trace, NegativeDiag neg, Mat<r8>* gpp_inverse, clk::Stopwatch& sw) {
    if (block_size < 1) stop(fio::format("(A,I0)", "ERROR: APY block size must be at least 1; given ", block_size));
    // A block wider than the data is cut down, so 1000 with 300 young animals gives 300. The lower
    // bound of 1 keeps the step positive when there are no young animals.
    const i4 width = std::max(1, std::min(block_size, nNoncore));
    const bool tr = trace > 0 && nCore < 20 && nNoncore < 20;
    fio::write(io::STDOUT, "(A,I0)", " Kernel of APY-inverse [v1] block size = ", nNoncore > 0 ? width : 0);
    apy_timer_start("start", sw);
    const Checked ck = check_blocks(nCore, nNoncore, Gpp, Gpy, gyy, width, neg,
                                                "zero or negative Mendelian sampling=", true);
    store_inverse(nCore, ck, Gpp, gpp_inverse);
    timed_line(" ... Inversion of Gpp elapsed time", sw);
    fio::write(io::STDOUT, "(A)", " ... Updated Gpp <= inv(Gpp)");
    if (tr) apy_print_block(nCore, nCore, Gpp.data(), nCore, " - inv(Gpp)");
    Mat<r8> Pb(nCore, width);
    apy_timer_start("start", sw);
    for (i4 off = 0, b = 0; off < nNoncore; off += width, ++b) {
        const i4 w = std::min(width, nNoncore - off);
        if (tr) fio::write(io::STDOUT, "(3(A,I0),A)", " * block=", b + 1, "; width=", w, "; abspos=", off + 1, "---------------");
        // Each block's product is complete in Pb before its columns of Gpy are overwritten, and
        // the zero factor discards what the previous block left there.
        if (nCore > 0)
            dense::INTERFACE_BLAS_DSYMM('L', 'L', nCore, w, 1.0, Gpp.data(), nCore, Gpy.col(off + 1), nCore, 0.0,
                                        Pb.data(), nCore);
        if (tr) apy_print_block(nCore, w, Pb.data(), nCore, " - P = inv(Gpp)*Gpy");
        for (i4 j = 1; j <= w; ++j) {
            const i4 c = off + j;
            const r8 M = ck.m(c);
            // M can be exactly zero here only as a replacement value. Its inverse is then set to
            // 0, so that animal's column of Gpy becomes zero and adds nothing to Gpp.
            gyy(c) = M == 0.0 ? 0.0 : 1.0 / M;
            const r8 root = std::sqrt(gyy(c));
            for (i4 k = 1; k <= nCore; ++k) Gpy(k, c) = root * Pb(k, j);
        }
        if (tr) {
            apy_print_vector(nNoncore, gyy.data(), " - Mendelian sampling variances inv(M)", {}, true);
            apy_print_block(nCore, nNoncore, Gpy.data(), nCore, " - Updated Gpy = sqrt(M)*P = sqrt(M)*inv(Gpp)*Gpy");
        }
    }
    detail::print_nonpositive_summary(ck, nNoncore, neg);
    timed_line(" ... Updated Gpy, Gyy elapsed time", sw);
    fio::write(io::STDOUT, "(A)", " ... Updated Gpy <= P = inv(Gpp)*Gpy");
    fio::write(io::STDOUT, "(A)", " ... Updated Gyy <= inv(M) = inv(diag(Gyy) - diag(Gyp*inv(Gpp)*Gpy))");
    apy_timer_start("start", sw);
    // Runs after the last block, when the whole of Gpy holds sqrt(1/M) P, and before the loop
    // below changes it.
    if (nCore > 0 && nNoncore > 0)
        dense::INTERFACE_BLAS_DSYRK('L', 'N', nCore, nNoncore, 1.0, Gpy.data(), nCore, 1.0, Gpp.data(), nCore);
    timed_line(" ... DSYRK updating Gpp, elapsed time", sw);
    fio::write(io::STDOUT, "(A)", " ... Updated Gpp +=  P*inv(M)*P'");
    if (tr) apy_print_block(nCore, nCore, Gpp.data(), nCore, " - Updated Gpp = Gpp + P*P'");
    apy_timer_start("start", sw);
    for (i4 c = 1; c <= nNoncore; ++c) {
        // The second factor sqrt(1/M) completes 1/M, and the minus sign belongs to the
        // off-diagonal block. For M = 4 and p = 6, Gpy holds 3 during the update and ends as -1.5,
        // which is -6/4.
        const r8 f = -std::sqrt(gyy(c));
        for (i4 k = 1; k <= nCore; ++k) Gpy(k, c) *= f;
    }
    timed_line(" ... Updated Gpy elapsed time", sw);
    fio::write(io::STDOUT, "(A)", " ... Updated Gpy <= -P*inv(M)");
    if (tr) apy_print_block(nCore, nNoncore, Gpy.data(), nCore, " - Updated Gpy");
    fio::write(io::STDOUT, "(A)",
               " Components of blended matrix G_APY have been overwritten with the sparse components of its inverse");
    if (tr && nCore + nNoncore < 20) print_whole(nCore, nNoncore, Gpp, Gpy, gyy);
}

void apy_cholesky_kernel(i4, i4, const Mat<r8>&, const Mat<r8>&, const Vec<r8>&, i4) {
    fio::write(io::STDOUT, "(A,I0)", " Kernel of APY-Cholesky ");
    fio::write(io::STDOUT, "(A)", " This subroutine experimental. DPOTRF and DTRSM are temporality commented out.");
    fio::write(io::STDOUT, "(A)", " If you want to activate this subroutine, retrieve these 2 BLAS/LAPACK subroutiones");
    stop_ok(" and put a general interfece for the subroutines for non-MKL programs.");
}

// Changes the blocks of the record in place, so a second call applies the weights again. Empty
// blocks are passed over, and a weight of exactly 1 skips its loop.
void apy_special_scaling(apy& a) {
    if (a.diag_gpp) {
        fio::print("Special scaling: extract diagonals only");
        for (i8 j = 1; j <= a.Gpp.cols(); ++j)
            for (i8 i = 1; i <= a.Gpp.rows(); ++i)
                if (i != j) a.Gpp(i, j) = 0.0;
    }
    if (a.micro_scaling && !a.Gpp.empty() && !a.Gpy.empty() && !a.gyy.empty()) {
        fio::print("Special scaling: micro-scaling-factors based on inv(Gpp)");
        fio::print("Suggested factors:");
    }
    if (!(a.wtau_Gpp == 1.0) && !a.Gpp.empty()) {
        fio::print("Special scaling: Gpp wtau_Gpp=", a.wtau_Gpp);
        for (r8& v : a.Gpp.vec()) v *= a.wtau_Gpp;
    }
    if (!(a.wtau_Gpy == 1.0) && !a.Gpy.empty()) {
        fio::print("Special scaling: Gpy wtau_Gpy=", a.wtau_Gpy);
        for (r8& v : a.Gpy.vec()) v *= a.wtau_Gpy;
    }
    if (!(a.wtau_Gyy == 1.0) && !a.gyy.empty())
        for (r8& v : a.gyy) v *= a.wtau_Gyy;
}

}  // namespace kx::apy
