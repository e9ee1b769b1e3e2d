// Genetic-group columns Q2 of the genotyped animals and their products with the genomic
// inverses (dense, APY blocks, A22-inverse components), opposing-homozygote counts and two
// small matrix functions.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "genomic/a22/a22.hpp"
#include "genomic/apy/apy.hpp"
#include "genomic/a22i/a22i.hpp"
#include "pedigree/subp.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/lapack.hpp"
#include "util/stop.hpp"
#include "util/threads.hpp"

namespace kx::grm {

namespace {

/// Stops when a parent code of a reached animal names a group beyond the u columns.
void check_group_code(i4 c, i4 n, i4 u, std::string_view who) {
    // Codes 1..n are animals and n + g stands for group g: with n = 100 and u = 3, code 103 passes
    // and 104 stops. Codes up to n, zero included, pass untested.
    if (c > n && c - n > u)
        kx::stop("ERROR: " + std::string(who) + ": group code " + std::to_string(c) + " is beyond the " +
                 std::to_string(u) + " columns of Q2");
}

/// The animal codes of genid (group codes checked against the columns, codes below 1 left out).
Vec<i4> listed_animals(const Vec<i4>& genid, i4 n, i4 u, std::string_view who) {
    Vec<i4> animals;
    for (i4 k : genid) {
        check_group_code(k, n, u, who);
        // Order and duplicates of genid are kept, because CALCULATE_Q2_SUBPED walks this result in
        // step with genid.
        if (k >= 1 && k <= n) animals.vec().push_back(k);
    }
    return animals;
}

[[noreturn]] void loop_stop(std::string_view who) {
    kx::stop("ERROR: " + std::string(who) + ": the ancestry of the genotyped animals holds a loop");
}

void print_rows(std::string_view label, const Mat<r8>& A, std::string_view fmt) {
    if (!label.empty()) fio::write(io::STDOUT, "(A)", label);
    for (i8 i = 1; i <= A.rows(); ++i) {
        std::vector<r8> row;
        for (i8 j = 1; j <= A.cols(); ++j) row.push_back(A(i, j));
        fio::write(io::STDOUT, fmt, row);
    }
}

}  // namespace

// ---- Q2 ---------------------------------------------------------------------------------------

void q2_parent_contribution(i4 p, r8 w, const ped::PedArray& ped, Vec<r8>& t) {
    a22::add_group_fractions(p, ped, ped::ncols(ped), w, t);
}

void CALCULATE_Q2(const ped::PedArray& ped, const Vec<i4>& genid, Mat<r8>& Q2, bool parallel) {
    const i4 u = static_cast<i4>(Q2.cols());
    if (u < 1) return;
    const i4 n = ped::ncols(ped);
    const Vec<i4> animals = listed_animals(genid, n, u, "CALCULATE_Q2");
    Vec<i4> newc;
    if (!ped::number_list_and_ancestors(animals, ped, newc, false, false)) loop_stop("CALCULATE_Q2");
    // Only animals the numbering has reached are tested, so a bad group code in an unrelated part
    // of the pedigree does not stop the run.
    for (i4 a = 1; a <= n; ++a)
        if (newc(a) > 0)
            for (i4 r = 1; r <= 2; ++r) check_group_code(ped(r, a), n, u, "CALCULATE_Q2");
    clk::Stopwatch sw;  // the A22 library's timer, kept away from the module's
    a22::COMPUTE_DENSE_Q2_FULL(ped, genid, Q2, parallel ? omp_get_max_threads() : 1, 0, sw);
}

void CALCULATE_Q2_SUBPED(const ped::PedArray& ped, const Vec<i4>& genid, Mat<r8>& Q2) {
    const i4 u = static_cast<i4>(Q2.cols());
    if (u < 1) return;
    const i4 n = ped::ncols(ped);
    const Vec<i4> animals = listed_animals(genid, n, u, "CALCULATE_Q2_SUBPED");
    ped::Subp s;
    if (ped::extract_subpedigree_genotyped(animals, ped, s) != 0) loop_stop("CALCULATE_Q2_SUBPED");
    // The sub-pedigree has its own numbering, with groups after its nsub animals, so the offset is
    // nsub and not n.
    for (i4 v : s.rped.vec()) check_group_code(v, s.nsub, u, "CALCULATE_Q2_SUBPED");
    // One row per sub-pedigree animal, and room for nupg groups even when Q2 has fewer columns;
    // only the first u are copied out.
    Mat<r8> W(std::max(s.nsub, 1), std::max(u, s.nupg), 0.0);
    clk::Stopwatch sw;
    a22::compute_dense_q2_subped(s, W, 0, sw);
    for (r8& v : Q2.vec()) v = 0.0;
    // Counts the real animals met so far, because rgenid has no entry for group codes or codes
    // below 1. With n = 100 and genid = (7, 103, 9), rows 1 and 3 use rgenid(1) and rgenid(2),
    // while row 2 gets a 1 in column 3.
    i4 a = 0;
    for (i4 i = 1; i <= std::min<i8>(genid.size(), Q2.rows()); ++i) {
        const i4 k = genid(i);
        // A listed code that is itself a group belongs wholly to that group. A code below 1 meets
        // neither branch and its row stays zero.
        if (k > n) {
            Q2(i, k - n) = 1.0;
        } else if (k >= 1) {
            const i4 o = s.rgenid(++a);
            for (i4 g = 1; g <= u; ++g) Q2(i, g) = W(o, g);
        }
    }
}

// ---- products ---------------------------------------------------------------------------------

void A22i_times_Q(Mat<r8>& GQ, r8 w, const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                  const Vec<i4>& iperm, const Mat<r8>& Q) {
    // The factor 1.0 keeps what GQ already holds, so the product is added to it; ApyGi_times_Q, in
    // contrast, overwrites GQ.
    a22::A22I_TIMES_MATRIX(w, Ai11f, Ai21, Ai22, iperm, Q, 1.0, GQ, 1);
}

// Multiplies the inverse by unit vector i and picks entry j of the result, relying on the symmetry
// of the inverse. Each call costs a full product, so it suits single elements, not loops over the
// matrix.
r8 A22i_element_ic(i4 i, i4 j, const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                   const Vec<i4>& iperm) {
    const i4 g = Ai22.n;
    if (i < 1 || i > g || j < 1 || j > g)
        kx::stop("ERROR: A22i_element: element (" + std::to_string(i) + "," + std::to_string(j) +
                 ") outside the order " + std::to_string(g));
    std::vector<r8> x(static_cast<std::size_t>(g), 0.0), y(x.size(), 0.0);
    x[i - 1] = 1.0;
    a22::A22I_TIMES_VECTOR(1.0, Ai11f, Ai21, Ai22, iperm, x.data(), 0.0, y.data());
    return y[j - 1];
}

r8 A22i_element(i4 i, i4 j, const a22::a22ic& r) { return A22i_element_ic(i, j, r.Ai11f, r.Ai21, r.Ai22, r.iperm); }

void ApyGi_times_Q(Mat<r8>& GQ, r8 w, const kx::apy::apy& a, const Mat<r8>& Q, bool permute, bool use_Gpy) {
    const i4 nc = a.nCore, ny = a.nNoncore, m = static_cast<i4>(Q.cols()), g = nc + ny;
    // The record leaves Gpy empty when it is not kept in memory, and the off-diagonal products
    // below cannot be formed without it.
    if (use_Gpy && nc > 0 && ny > 0 && a.Gpy.size() == 0) kx::stop("ERROR: ApyGi_times_Q() Gpy is not associated.");
    if (GQ.rows() != g || GQ.cols() != m) GQ = Mat<r8>(g, m, 0.0);
    if (m < 1 || g < 1) return;
    Mat<r8> Qp(g, m), R(g, m, 0.0);
    // Row k of Qp belongs to APY position k, so the core animals fill rows 1..nc and the blocks
    // can be applied to contiguous rows.
    for (i4 c = 1; c <= m; ++c)
        for (i4 k = 1; k <= g; ++k) Qp(k, c) = Q(permute ? a.iperm(k) : k, c);
    // Only the lower triangle of Gpp is read. This matters after an inverse kernel, which leaves
    // plain inv(Gpp) in the strict upper triangle.
    if (nc > 0) la::dsymm('L', 'L', nc, m, w, a.Gpp.data(), nc, Qp.data(), g, 0.0, R.data(), g);
    if (use_Gpy && nc > 0 && ny > 0) {
        // The first product adds to the core rows already in R (factor 1.0); the second, with Gpy
        // transposed, sets the non-core rows (factor 0.0). The order matters, as the diagonal term
        // is added to those rows afterwards.
        la::dgemm('N', 'N', nc, m, ny, w, a.Gpy.data(), nc, &Qp(nc + 1, 1), g, 1.0, R.data(), g);
        la::dgemm('T', 'N', ny, m, nc, w, a.Gpy.data(), nc, Qp.data(), g, 0.0, &R(nc + 1, 1), g);
    }
    // The non-core block is diagonal, so its product is a plain scaling of each row.
    for (i4 c = 1; c <= m; ++c)
        for (i4 j = 1; j <= ny; ++j) R(nc + j, c) += w * a.gyy(j) * Qp(nc + j, c);
    for (i4 c = 1; c <= m; ++c)
        for (i4 k = 1; k <= g; ++k) GQ(permute ? a.iperm(k) : k, c) = R(k, c);
}

// Forms GQ = gi_weight Gi Q2 + a22i_weight A22i Q2 and QGQ = Q2' GQ. Both terms are added as
// weighted, so a difference needs a negative a22i_weight. A dense Gi is preferred to the APY
// blocks, and a dense A22i to its components.
void gi_times_q_products(const Mat<r8>& Q2, Mat<r8>& GQ, Mat<r8>& QGQ, r8 gi_weight, r8 a22i_weight,
                         const sparsem::densem* Gi, const kx::apy::apy* apy, const sparsem::densem* A22i,
                         const a22i_parts& parts, bool zero_first, i4 verbosity) {
    const i4 ngen = static_cast<i4>(Q2.rows()), u = static_cast<i4>(Q2.cols());
    QGQ = Mat<r8>(u, u, 0.0);
    if (GQ.rows() != ngen || GQ.cols() != u) GQ = Mat<r8>(ngen, u, 0.0);
    // Has an effect only when neither Gi nor apy is given, since both of those overwrite GQ. With
    // zero_first false and no G inverse, the A22-inverse term is added to the caller's GQ.
    if (zero_first)
        for (r8& v : GQ.vec()) v = 0.0;
    if (u < 1 || ngen < 1) return;
    const bool show = verbosity > 0 && ngen < 10;
    if (Gi) {
        la::dsymm('L', 'L', ngen, u, gi_weight, Gi->x.data(), ngen, Q2.data(), ngen, 0.0, GQ.data(), ngen);
    } else if (apy) {
        ApyGi_times_Q(GQ, gi_weight, *apy, Q2, true, true);
    }
    if (show && (Gi || apy)) {
        if (Gi)
            print_rows("denseGi", Gi->x, "(100G12.4)");
        else
            kx::apy::apy_print_structure(*apy, "ApyGi");
        print_rows("temporary Gi*Q", GQ, "(100G12.4)");
    }
    // This must follow the G-inverse product, which would otherwise wipe out the term added here.
    // Without a dense A22i and with one of the four components null, no term is added.
    if (A22i) {
        la::dsymm('L', 'L', ngen, u, a22i_weight, A22i->x.data(), ngen, Q2.data(), ngen, 1.0, GQ.data(), ngen);
    } else if (parts.Ai11f && parts.Ai21 && parts.Ai22 && parts.iperm) {
        A22i_times_Q(GQ, a22i_weight, *parts.Ai11f, *parts.Ai21, *parts.Ai22, *parts.iperm, Q2);
    }
    la::dgemm('T', 'N', u, u, ngen, 1.0, Q2.data(), ngen, GQ.data(), ngen, 0.0, QGQ.data(), u);
    if (show) {
        print_rows("Q2", Q2, "(100F9.5)");
        print_rows("GimA22i*Q2", GQ, "(100F9.5)");
        print_rows("Q2*GimA22i*Q2", QGQ, "(100F9.5)");
    }
}

// ---- opposing homozygotes and two matrix functions ------------------------------------------

void CALCULATE_OHM(const Mat<r8>& M, Mat<r8>& OHM, bool is_Mp) {
    if (is_Mp) fio::print("not available yet: calculate_omh_Mp");
    const i4 rows = static_cast<i4>(M.rows()), cols = static_cast<i4>(M.cols());
    // Animals are the columns of M when is_Mp and its rows otherwise; P and OHM are animal by
    // animal in both cases.
    const i4 na = is_Mp ? cols : rows, nm = is_Mp ? rows : cols;
    Mat<r8> H2(rows, cols, 0.0), H0(rows, cols, 0.0);
#pragma omp parallel for schedule(static) num_threads(threads_for(static_cast<i8>(rows) * cols))
    for (i4 j = 1; j <= cols; ++j)
        for (i4 i = 1; i <= rows; ++i) {
            const r8 w = M(i, j) - 4.0 * std::floor(M(i, j) / 5.0);  // missing (5) becomes 1
            // H2 is 1 for genotype 2 and 0 for 0 and 1; H0 is -1 for genotype 0 and zero for 1 and
            // 2. A missing genotype, treated as 1, thus counts in neither.
            H2(i, j) = std::floor(w / 2.0);
            H0(i, j) = std::ceil((w - 2.0) / 2.0);
        }
    Mat<r8> P(na, na, 0.0);
    if (na > 0 && nm > 0) {
        if (is_Mp)
            la::dgemm('T', 'N', na, na, nm, 1.0, H2.data(), rows, H0.data(), rows, 0.0, P.data(), na);
        else
            la::dgemm('N', 'T', na, na, nm, 1.0, H2.data(), rows, H0.data(), rows, 0.0, P.data(), na);
    }
    OHM = Mat<r8>(na, na, 0.0);
    // P(i,j) is minus the number of markers where i has 2 and j has 0, so the two negated terms
    // count both directions. For i = (2, 0, 1) and j = (0, 2, 5), P(i,j) = P(j,i) = -1 and
    // OHM(i,j) = 2.
    for (i4 j = 1; j <= na; ++j)
        for (i4 i = 1; i <= na; ++i) OHM(i, j) = -P(i, j) - P(j, i);
}

// Divides each element by the square root of its two diagonals, as from covariances to
// correlations: diagonals 4 and 9 with off-diagonal 3 give 3/6 = 0.5. The diagonal of C must be
// positive.
Mat<r8> unit_diagonal_scaling(const Mat<r8>& C) {
    const i8 n = C.rows();
    Mat<r8> R(n, n, 0.0);
    for (i8 j = 1; j <= n; ++j)
        for (i8 i = 1; i <= n; ++i) R(i, j) = C(i, j) / std::sqrt(C(i, i) * C(j, j));
    return R;
}

// Computes x'A by treating x as a 1 by k matrix. The length of x also serves as the leading
// dimension of A, so it must equal the number of rows of A. An empty x gives zeros.
Vec<r8> vector_times_matrix(const Vec<r8>& x, const Mat<r8>& A) {
    const i4 k = static_cast<i4>(x.size()), n = static_cast<i4>(A.cols());
    Vec<r8> y(n, 0.0);
    if (k > 0 && n > 0) la::dgemm('N', 'N', 1, n, k, 1.0, x.data(), 1, A.data(), k, 0.0, y.data(), 1);
    return y;
}

}  // namespace kx::grm
