// Inverses of the relationship matrices by method number, the sparse method, the wall-time
// stamp and the check of an inverse against the identity.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "dense/kernels.hpp"
#include "dense/la_blas.hpp"
#include "dense/la_inverse.hpp"
#include "genomic/relops/relops.hpp"
#include "sparse/sparseop.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm {

namespace {

// Runs method which on the n x n array a in place; false for a method this form does not
// know (1, 2 and 8 need a densem).
bool invert_in_place(i4 which, Mat<r8>& a, r8 tol) {
    // Only the row count is read, so the array must be square; create_inverse_direct checks this
    // before it calls.
    const int n = static_cast<int>(a.rows());
    int rank = n;
    double logdet = 0.0;
    int info = 0;
    switch (which) {
        case 3: dense::ginv2(a.data(), n, tol, rank); break;
        case 4: dense::ginv_dkmxhf(a.data(), n, rank, logdet, tol); break;
        case 5: dense::invrt(a.data(), n, n); break;
        case 6: dense::BLASINVERSESYM(a.data(), n, &logdet); break;
        case 7: dense::BLASINVERSE(a.data(), n); break;
        case 9: dense::GETINVERSE(a.data(), n, tol, info, &logdet); break;
        default: return false;
    }
    // Only methods 3 and 4 are passed rank; for the others it would still hold its starting value
    // n.
    if (which == 3 || which == 4) fio::print("   rank: ", rank);
    return true;
}

// Must list the same numbers as the switch in invert_in_place. Both callers test here first and
// ignore the returned bool, so a method missing from that switch would leave the matrix uninverted
// without a message.
bool known_in_place(i4 which) { return which == 3 || which == 4 || (which >= 5 && which <= 7) || which == 9; }

}  // namespace

// result starts as a copy of source. Methods 1 and 2 compute from source and replace that copy,
// while the others invert it in place, so source itself is not written.
void create_inverse(densem& result, const densem& source, i4 which, const inverse_settings& s) {
    sparsem::assign_densem(result, source);
    if (s.msg > 0) print_wall_time();
    switch (which) {
        case 1: result.x = dense::ginv_fn_r8(source.x); break;
        case 2: result.x = dense::inverse_fn_r8(source.x); break;
        case 8: dorvik_sparse_inverse(result, s.sparse); break;
        default:
            if (!known_in_place(which)) stop("Wrong option Create Inverse");
            invert_in_place(which, result.x, s.tol_ginv);
    }
    if (s.msg > 0) print_wall_time();
}

// Offers only the in-place methods, so 1, 2 and 8 stop here although create_inverse takes them.
// The contents of x are replaced by the inverse.
void create_inverse_direct(Mat<r8>& x, i4 which, const inverse_settings& s) {
    if (s.msg > 0) print_wall_time();
    if (!known_in_place(which)) stop("Wrong option Create Inverse in create_inverse_direct()");
    if (x.rows() != x.cols())
        stop(fio::list_text("create_inverse_direct: the array is not square:", x.rows(), x.cols()));
    invert_in_place(which, x, s.tol_ginv);
    if (s.msg > 0) print_wall_time();
}

// Builds the inverse one unit vector at a time: the solution of M s = e_i is column i of the
// inverse. M stands for a symmetric matrix, so that solution can be stored as row i.
void dorvik_sparse_inverse(densem& A, sparseop::sparseop_shared& sparse) {
    const i4 n = A.n;
    std::vector<r8> e(static_cast<std::size_t>(n)), s(static_cast<std::size_t>(n));
    sparsem::sparse_ija M;  // the upper triangle of A, made for this call
    fio::print("DORVIK inverse");
    // M has to be made before the loop, because A is overwritten row by row while later solves
    // still need the original values.
    sparsem::densem_to_ija(M, A);
    // A package state of our own: the factorization of M lives only for this call.
    sparseop::sparseop_state st;
    for (i4 i = 1; i <= n; ++i) {
        std::fill(e.begin(), e.end(), 0.0);
        // For n = 3 and i = 2 the right-hand side is 0, 1, 0.
        e[static_cast<std::size_t>(i - 1)] = 1.0;
        sparseop::dorvikmr4_vec8("solve", M, e.data(), s.data(), std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, st, sparse);
        for (i4 j = 1; j <= n; ++j) A.x(i, j) = s[static_cast<std::size_t>(j - 1)];
    }
    // Comes after the last solve, as all of them share the state st.
    sparseop::DORVIKMR4("reset", M, {}, st, sparse);
}

void print_wall_time() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // The part below one second, which time_t does not carry: 5123 ms since the epoch leaves 123.
    const long ms =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    // localtime_r fills our own tm instead of the static one behind localtime, so concurrent calls
    // do not overwrite each other.
    localtime_r(&t, &tm);
    char buf[64];
    // tm_mon counts from 0 and tm_year from 1900, hence the two additions.
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d  %02dh %02dm %02ds %03ld", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    fio::print("   Wall time: ", buf);
}

// Reports only: a poor inverse shows in the printed figures but does not stop the run. An exact
// inverse of order n > 1 gives maxval 1, minval 0, trace n and zero for the last two lines.
void check_inverse(const densem& X, const densem& Xinv, const matrix_descriptor& d) {
    const i4 n = X.n;
    if (Xinv.n != n)
        stop(fio::list_text("Check Inverse: the inverse has order", Xinv.n, "and the matrix", n));
    // Xinv X one block of columns at a time (BLAS), the statistics taken as each block
    // comes, so no n x n product is kept.
    r8 maxval = -std::numeric_limits<r8>::max(), minval = std::numeric_limits<r8>::max();
    r8 trace = 0, sum = 0, maxdiff = 0;
    // Keeps n = 0 away from the division by n in the block width.
    if (n > 0) {
        // About 2^18 elements per block, but at least 64 columns and at most n: n = 1000 gives 262
        // columns, n = 10000 gives 64 because 26 is too few, and n = 100 gives 100.
        const i4 width = static_cast<i4>(std::min<i8>(n, std::max<i8>(64, (i8{1} << 18) / n)));
        std::vector<r8> W(static_cast<std::size_t>(n) * static_cast<std::size_t>(width));
        for (i4 j0 = 1; j0 <= n; j0 += width) {
            // The last block can be narrower: with n = 1000 and width 262 it starts at column 787
            // and has 214 columns.
            const i4 w = std::min(width, n - j0 + 1);
            // beta is 0, so W needs no clearing between blocks. Passing the address of X.x(1, j0)
            // relies on whole columns lying one after another in memory.
            dense::INTERFACE_BLAS_DGEMM('N', 'N', n, w, n, 1.0, Xinv.x.data(), n, &X.x(1, j0), n, 0.0, W.data(), n);
            for (i4 jj = 0; jj < w; ++jj) {
                const i4 j = j0 + jj;
                const r8* c = W.data() + static_cast<std::size_t>(jj) * static_cast<std::size_t>(n);
                for (i4 i = 1; i <= n; ++i) {
                    const r8 v = c[i - 1];
                    maxval = std::max(maxval, v);
                    minval = std::min(minval, v);
                    sum += v;
                    maxdiff = std::max(maxdiff, std::fabs(v - (i == j ? 1.0 : 0.0)));
                }
                // c is column j of the product, so its element j is on the diagonal.
                trace += c[j - 1];
            }
        }
    }
    fio::write(io::STDOUT, "(A,A)", " Check Inverse as Xinv*X=I of ", text::trim(d.description));
    fio::write(io::STDOUT, "(A,G11.4)", "              maxval: ", maxval);
    fio::write(io::STDOUT, "(A,G11.4)", "              minval: ", minval);
    fio::write(io::STDOUT, "(A,G11.4)", "               trace: ", trace);
    // A signed sum, in which positive and negative errors can cancel; the largest deviation below
    // does not have that limit.
    fio::write(io::STDOUT, "(A,G11.4)", "    sum off-diagonal: ", sum - trace);
    fio::write(io::STDOUT, "(A,G11.4)", "  max[abs(Xinv*X-I)]: ", maxdiff);
}

}  // namespace kx::grm
