// Random draws of breeding values: deviates, rows with covariance V, breeding values down
// a pedigree, the sparse-factor back solve, and draws with covariance H.
#include <cmath>
#include <string>
#include <vector>

#include "dense/kernels.hpp"
#include "hinverse/draws.hpp"
#include "hinverse/factors.hpp"
#include "pedigree/relprod.hpp"
#include "util/lapack.hpp"
#include "util/stop.hpp"

namespace kx::hinverse {

namespace {

r8 deviate(randgen_state& rng) { return static_cast<r8>(randgen::std_normal_deviate(rng)); }

/// L with L L' = V (semi-definite Cholesky on a copy of V).
Mat<r8> trait_factor(const Mat<r8>& V, const char* routine) {
    if (V.rows() != V.cols()) stop(std::string(routine) + ": the covariance matrix is not square");
    Mat<r8> L = V;
    dense::chol_sub_r8(L);
    return L;
}

}  // namespace

void normal_deviates_vector(i4 n, Vec<r8>& x, randgen_state& rng) {
    if (n > x.size()) stop("normal_deviates_vector: the vector holds fewer than n elements");
    // Writes through data(), so the first n elements are filled whatever the lower bound of x;
    // later elements keep their values.
    for (i4 i = 0; i < n; ++i) x.data()[i] = deviate(rng);
}

void normal_deviates_matrix(Mat<r8>& X, randgen_state& rng) {
    for (r8& v : X.vec()) v = deviate(rng);
}

void draw_mvnormal_rows(const Mat<r8>& V, Mat<r8>& X, randgen_state& rng) {
    const i4 k = static_cast<i4>(V.rows()), m = static_cast<i4>(X.rows());
    if (X.cols() != k) stop("draw_mvnormal_rows: the order of V differs from the columns of X");
    // Factoring comes before drawing, so a V that is refused stops the run with X and the
    // generator state still untouched.
    const Mat<r8> L = trait_factor(V, "draw_mvnormal_rows");
    normal_deviates_matrix(X, rng);
    // A row z of independent deviates becomes z L', whose covariance is L L' = V. With V = [4 2; 2
    // 2], L is [2 0; 1 1] and z = (1, 3) becomes (2, 4). Empty shapes skip the BLAS call.
    if (m > 0 && k > 0) la::dtrmm('R', 'L', 'T', 'N', m, k, 1.0, L.data(), k, X.data(), m);
}

void draw_bv_from_pedigree(const ped::Subp& subp, const Mat<r8>& V, Mat<r8>& U, randgen_state& rng) {
    const i4 N = subp.nped, k = static_cast<i4>(V.rows());
    if (N > 0 && (subp.nsub != N || subp.iperm.size() < N || subp.rped.cols() < N || subp.rf.ub() < N))
        stop("draw_bv_from_pedigree: the sub-pedigree does not hold every animal of its source pedigree");
    if (U.rows() != std::max(N, 0) || U.cols() != k) stop("draw_bv_from_pedigree: U is not animals x traits");
    const Mat<r8> L = trait_factor(V, "draw_bv_from_pedigree");
    U.fill(0.0);
    if (N <= 0) return;
    std::vector<r8> z(static_cast<std::size_t>(k)), w(static_cast<std::size_t>(k));
    const Vec<r8>& F = subp.rf;
    // Positions run parents first, so the rows of U for s and d are final before row i reads them.
    // Until the reordering at the end, row i of U belongs to position i, not to source animal i.
    for (i4 i = 1; i <= N; ++i) {
        for (i4 t = 0; t < k; ++t) z[t] = deviate(rng);
        for (i4 r = 1; r <= k; ++r) {
            r8 s = 0.0;
            for (i4 c = 1; c <= r; ++c) s += L(r, c) * z[c - 1];
            w[r - 1] = s;
        }
        const i4 s = subp.rped(1, i), d = subp.rped(2, i);
        const bool ks = s >= 1 && s <= N, kd = d >= 1 && d <= N;
        r8 var = -1.0;  // no scaling for a founder
        // Share of V left to Mendelian sampling: two known parents with F of 0.25 and 0 give 0.5 -
        // 0.0625 = 0.4375, one non-inbred known parent gives 0.75. A founder keeps -1, which the
        // next step turns into a factor of 1.
        if (ks && kd)
            var = 0.5 - 0.25 * (F(s) + F(d));
        else if (ks)
            var = 0.75 - 0.25 * F(s);
        else if (kd)
            var = 0.75 - 0.25 * F(d);
        const r8 root = var >= 0.0 ? std::sqrt(var) : 1.0;
        for (i4 t = 1; t <= k; ++t) {
            r8 u = w[t - 1] * root;
            if (ks) u += 0.5 * U(s, t);
            if (kd) u += 0.5 * U(d, t);
            U(i, t) = u;
        }
    }
    // The reordering reads from a copy, since writing row i in place could destroy a position that
    // a later source animal still needs.
    const Mat<r8> T = U;
    for (i4 i = 1; i <= N; ++i)
        for (i4 t = 1; t <= k; ++t) U(i, t) = T(subp.iperm(i), t);
}

void sparse_factor_backsolve(i4 n, const Vec<i4>& ia, const Vec<i4>& ja, const Vec<r8>& a, Vec<r8>& x) {
    // Rows go from last to first because row i uses x(ja(e)) with ja(e) > i, which must already be
    // solved. With D = (4, 1), M(1,2) = 0.5 and x = (2, 4), x(2) stays 4 and x(1) becomes 2/2 -
    // 0.5*4 = -1.
    for (i4 i = n; i >= 1; --i) {
        const r8 r = std::sqrt(a(ia(i)));
        r8 t = x(i);
        if (r != 0.0) t /= r;
        for (i4 e = ia(i) + 1; e < ia(i + 1); ++e) t -= a(e) * x(ja(e));
        x(i) = t;
    }
}

void mendelian_sampling_d(const ped::PedArray& ped, const Vec<r8>& F, Vec<r8>& d) {
    const i4 n = ped::ncols(ped);
    if (d.size() < n) stop("mendelian_sampling_d: d holds fewer elements than the pedigree animals");
    for (i4 i = 1; i <= n; ++i) {
        // With non-inbred parents d comes out as 0.5 for two known, 0.75 for one and 1 for none,
        // the same variances draw_bv_from_pedigree uses.
        r8 g = 2.0, fs = 0.0;
        for (i4 r = 1; r <= 2; ++r) {
            const i4 p = ped(r, i);
            if (ped::is_animal(p, n))
                fs += F(p);
            else
                g += 1.0;
        }
        d.data()[i - 1] = (g - fs) * 0.25;
    }
}

void indices_above_threshold(i4 n, i4 t, const Vec<i4>& v, Vec<i4>& idx) {
    // Positions start at 1, so the zeros left after the last one found mark the end of the list.
    idx.fill(0);
    i8 next = 0;
    for (i4 i = 1; i <= n; ++i)
        if (v(i) > t) {
            if (next >= idx.size()) stop("indices_above_threshold: idx cannot hold every position found");
            idx.data()[next++] = i;
        }
}

// ---- draws with covariance H -------------------------------------------------------------------

void draw_bv_from_H(const ped::Subp& subp, const a22::a22ic& a22ic, Mat<r8>& U, const sparsem::densem* Gfactor,
                    const sparsem::densem* Gifactor, const apy::apy* apy) {
    const int present = (Gfactor ? 1 : 0) + (Gifactor ? 1 : 0) + (apy ? 1 : 0);
    if (present == 0) stop("ERROR in draw_bv_from_H: no genomic factor");
    if (present > 1) stop("ERROR in draw_bv_from_H: more than 1 genomic factor");
    const i4 n = subp.nsub, ngen = subp.ngen, m = n - ngen, k = static_cast<i4>(U.cols());
    if (U.rows() != n) stop("ERROR in draw_bv_from_H: size mismatch between subped and U");
    if (subp.nped != n || subp.iperm.size() < n || subp.rgenid.size() < ngen || subp.ped2gen.size() < n ||
        subp.rped.cols() < n || subp.rf.ub() < n)
        stop("ERROR in draw_bv_from_H: size mismatch between subped and its source pedigree");
    if (a22ic.Ai11f.n != m || a22ic.iperm.size() < m || (m > 0 && a22ic.Ai11f.ia.size() < m + 1))
        stop("ERROR in draw_bv_from_H: size mismatch between subped and a22ic");
    const sparsem::densem* dense = Gfactor ? Gfactor : Gifactor;
    if ((dense && dense->n != ngen) || (apy && apy->nCore + apy->nNoncore != ngen))
        stop("ERROR in draw_bv_from_H: size mismatch between subped and the genomic factor");
    if (k == 0) return;

    // inv(position) = row of U; the non-genotyped positions in ascending order.
    Vec<i4> inv(n);
    for (i4 i = 1; i <= n; ++i) inv(subp.iperm(i)) = i;
    Vec<i4> nongen(m);
    for (i4 p = 1, c = 0; p <= n; ++p)
        if (subp.ped2gen(p) > ngen) nongen(++c) = p;

    // Deviates are gathered by animal, so each one acts on the animal of its own source row. U is
    // not written again until both blocks are finished.
    Mat<r8> Y(ngen, k), X(m, k);
    for (i4 c = 1; c <= k; ++c) {
        for (i4 j = 1; j <= ngen; ++j) Y(j, c) = U(inv(subp.rgenid(j)), c);
        for (i4 i = 1; i <= m; ++i) X(i, c) = U(inv(nongen(i)), c);
    }
    // u2 with covariance G.
    if (Gfactor)
        dense_factor_times_matrix(*Gfactor, Y);
    else if (Gifactor)
        dense_factor_tsolve_matrix(*Gifactor, Y);
    else
        apygi_factor_tsolve_matrix_file_order(*apy, Y);

    // Given u2, the non-genotyped values are W1 + e1, where e1 comes from separate deviates and
    // has covariance inv(Ai11) = A11 - A12 inv(A22) A21. Together they give the H11 and H12 blocks
    // of H. With every animal genotyped, u2 alone is the draw.
    if (m > 0) {
        // Regression on the genotyped animals: W1 = A12 inv(A22) u2.
        Mat<r8> W2(ngen, k, 0.0);
        a22::A22IC_TIMES_MATRIX(1.0, a22ic, Y, 0.0, W2);
        Vec<r8> v(n), x(n), work(n);
        Vec<r8> q(m);
        for (i4 c = 1; c <= k; ++c) {
            // With zeros at the non-genotyped positions, the full product A v reduces to the
            // genotyped columns of A times W2. Its non-genotyped elements are then W1, obtained
            // without forming A12.
            v.fill(0.0);
            for (i4 j = 1; j <= ngen; ++j) v(subp.rgenid(j)) = W2(j, c);
            ped::a_times_vector_standard(n, subp.rped, subp.rf, x.data(), v.data(), work.data());
            // Pedigree residual e1 with covariance inv(Ai11), drawn through the factor.
            for (i4 i = 1; i <= m; ++i) q(a22ic.iperm(i)) = X(i, c);
            // The factor has its own row order, so q is loaded through a22ic.iperm and must be
            // read back through the same map.
            sparse_factor_backsolve(m, a22ic.Ai11f.ia, a22ic.Ai11f.ja, a22ic.Ai11f.a, q);
            for (i4 i = 1; i <= m; ++i) X(i, c) = q(a22ic.iperm(i)) + x(nongen(i));
        }
    }
    for (i4 c = 1; c <= k; ++c) {
        for (i4 j = 1; j <= ngen; ++j) U(inv(subp.rgenid(j)), c) = Y(j, c);
        for (i4 i = 1; i <= m; ++i) U(inv(nongen(i)), c) = X(i, c);
    }
}

}  // namespace kx::hinverse
