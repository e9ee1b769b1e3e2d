// Solves, products with the factor and the sparse inverse on layouts built by an
// independent boolean elimination, checked against dense LAPACK references.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "sparse/solver/fixtures/test_solve_util.hpp"

namespace kx::test::kolt {
namespace {

// One matrix with the panel size p its layout is built for and the factor form: ldl true for L D
// L', false for the Cholesky form.
struct SolveCase {
    const char* name;
    Mat<double> a;
    i4 p;
    bool ldl;
};

// Two forms, two panel sizes and three matrices give 12 cases. With p = 2 even small supernodes
// span several panels, while 256 is larger than the order 90 of the random matrix.
std::vector<SolveCase> setups() {
    std::vector<SolveCase> v;
    for (bool ldl : {true, false})
        for (i4 p : {2, 256}) {
            v.push_back({"random", random_spd(90, 0.05, 3), p, ldl});
            v.push_back({"grid", grid2d(7), p, ldl});
            v.push_back({"mme", mixed_model(300, 5, 4, 30, 9), p, ldl});
        }
    return v;
}

TEST(SupernodalSolve, OneAndManyRightHandSides) {
    for (const SolveCase& c : setups()) {
        SCOPED_TRACE(testing::Message() << c.name << " p=" << c.p << " ldl=" << c.ldl);
        TestFactor t = build_factor(c.a, c.p);
        SnllOptions o;
        o.ldl = c.ldl;
        factorize(t, o);
        Sx2Ref f = t.ref();
        const i4 n = t.n;
        const double tol = 1e-10;
        for (i4 nrhs : {1, 8, 64}) {
            // The block is row-interleaved: the values of one equation for the different
            // right-hand sides lie together. With nrhs = 8, equation 2 (i = 1) of right-hand side
            // r = 3 is x[11].
            std::vector<double> x(static_cast<std::size_t>(n) * nrhs);
            std::vector<std::vector<double>> b(nrhs);
            for (i4 r = 0; r < nrhs; ++r) {
                b[r] = random_vec(n, 100 + r);
                for (i4 i = 0; i < n; ++i) x[static_cast<std::size_t>(i) * nrhs + r] = b[r][i];
            }
            // The sweeps work in place, each on the result of the one before, so their order is
            // fixed. The block diagonal step takes the form flag itself and is called for both
            // forms.
            ASSERT_EQ(sx2_solve_lower_mrhs(f, nrhs, x.data(), c.ldl), 0);
            ASSERT_EQ(sx2_solve_diag_mrhs(f, nrhs, x.data(), c.ldl), 0);
            ASSERT_EQ(sx2_solve_upper_mrhs(f, nrhs, x.data(), c.ldl), 0);
            // A step of 7 reaches the first and the last vector of each width: 0 for one, 0 and 7
            // for 8, and 0, 7, ..., 63 for 64.
            for (i4 r = 0; r < nrhs; r += 7) {
                const std::vector<double> ref = dense_solve(c.a, kept(t), b[r]);
                std::vector<double> one = b[r];
                ASSERT_EQ(sx2_solve_lower(f, one.data(), c.ldl), 0);
                // The one-vector diagonal step has no form flag, so the caller must leave it out
                // for a Cholesky factor, whose pivots are already part of both triangular sweeps.
                if (c.ldl) sx2_solve_diag(f, one.data());
                ASSERT_EQ(sx2_solve_upper(f, one.data(), c.ldl), 0);
                EXPECT_LE(max_abs_diff(one, ref), tol);
                std::vector<double> col(static_cast<std::size_t>(n));
                for (i4 i = 0; i < n; ++i) col[i] = x[static_cast<std::size_t>(i) * nrhs + r];
                EXPECT_LE(max_abs_diff(col, ref), tol);
            }
        }
    }
}

TEST(SupernodalSolve, DroppedEquationsAreZeroAndIsolated) {
    const Mat<double> a = mixed_model(300, 5, 4, 30, 19);
    TestFactor t = build_factor(a, 2);
    const SnllResult r = factorize(t, SnllOptions{});
    // Without at least one dropped equation the loop below would check nothing.
    ASSERT_LT(r.rank, t.n);
    Sx2Ref f = t.ref();
    std::vector<double> b = random_vec(t.n, 4), x1 = b;
    sx2_solve_lower(f, x1.data(), true);
    sx2_solve_diag(f, x1.data());
    sx2_solve_upper(f, x1.data(), true);
    for (i4 j = 1; j <= t.n; ++j)
        if (t.iszero[j - 1]) {
            EXPECT_EQ(x1[j - 1], 0.0);
            std::vector<double> b2 = b, x2;
            // A dropped equation must not pass its right-hand side on. Moving that entry by 100
            // therefore has to leave the whole solution identical to the last bit, not just close.
            b2[j - 1] += 100.0;
            x2 = b2;
            sx2_solve_lower(f, x2.data(), true);
            sx2_solve_diag(f, x2.data());
            sx2_solve_upper(f, x2.data(), true);
            EXPECT_EQ(x1, x2);
        }
    EXPECT_LE(max_abs_diff(x1, dense_solve(a, kept(t), b)), 1e-10);
}

// With A = C C' the forward step gives y = C^-1 b and the backward step z = C^-T y = A^-1 b. It
// follows that y'y = b' A^-1 b and that C y returns b, which ties the two solves and the product
// to each other.
TEST(SupernodalProducts, IdentitiesOfTheCholeskyFormFactor) {
    for (const SolveCase& c : setups()) {
        SCOPED_TRACE(testing::Message() << c.name << " p=" << c.p << " ldl=" << c.ldl);
        TestFactor t = build_factor(c.a, c.p);
        SnllOptions o;
        o.ldl = c.ldl;
        factorize(t, o);
        Sx2Ref f = t.ref();
        const i4 n = t.n;
        const std::vector<double> b = random_vec(n, 77);
        std::vector<double> y(n), z(n), back(n);
        ASSERT_EQ(sx2_trsm_LN(f, b.data(), y.data(), c.ldl), 0);
        ASSERT_EQ(sx2_trsm_LT(f, y.data(), z.data(), c.ldl), 0);
        const std::vector<double> ref = dense_solve(c.a, kept(t), b);
        EXPECT_LE(max_abs_diff(z, ref), 1e-10);
        double q1 = 0.0, q2 = 0.0;
        for (i4 i = 0; i < n; ++i) {
            q1 += y[i] * y[i];
            q2 += b[i] * ref[i];
        }
        // The tolerance is relative to the quadratic form, whose size depends on the matrix and on
        // b.
        EXPECT_NEAR(q1, q2, 1e-10 * std::abs(q2));
        ASSERT_EQ(sx2_trmm_LN(f, y.data(), back.data(), c.ldl), 0);
        // Dropped equations were set to zero in y, so the product cannot recover b there and must
        // give 0.
        for (i4 i = 0; i < n; ++i) EXPECT_NEAR(back[i], t.iszero[i] ? 0.0 : b[i], 1e-11) << i;
        // A start position inside a supernode with zeros before it.
        std::vector<double> bz = b;
        // startj counts from 1. For n = 90 it is 46, and the 45 entries before it are set to zero,
        // which is the condition for starting there.
        const i4 startj = n / 2 + 1;
        for (i4 i = 0; i < startj - 1; ++i) bz[i] = 0.0;
        std::vector<double> y1(n), y2(n);
        sx2_trsm_LN(f, bz.data(), y1.data(), c.ldl, 1);
        sx2_trsm_LN(f, bz.data(), y2.data(), c.ldl, startj);
        // The skipped columns would only have carried zeros, so both starts must agree exactly.
        EXPECT_EQ(y1, y2);
        // The row-interleaved block form gives the same rows.
        const i4 nv = 3;
        std::vector<double> xb(static_cast<std::size_t>(n) * nv);
        for (i4 l = 0; l < nv; ++l)
            for (i4 k = 0; k < n; ++k) xb[static_cast<std::size_t>(k) * nv + l] = l == 1 ? bz[k] : b[k];
        ASSERT_EQ(sx2_trsm_LN_mrhs(f, nv, xb.data(), c.ldl), 0);
        for (i4 k = 0; k < n; ++k) {
            EXPECT_NEAR(xb[static_cast<std::size_t>(k) * nv], y[k], 1e-12);
            EXPECT_NEAR(xb[static_cast<std::size_t>(k) * nv + 1], y1[k], 1e-12);
        }
    }
}

/// Runs the inverse and compares every stored element with the dense (g-)inverse.
void check_inverse(const Mat<double>& a, i4 p, const InvmfOptions& o, i4 maxw = 1 << 30) {
    // maxw goes to the layout builder. A small value cuts a dense matrix into several supernodes,
    // so that even there some have rows below their diagonal block.
    TestFactor t = build_factor(a, p, maxw);
    factorize(t, SnllOptions{});
    Sx2Ref f = t.ref();
    // The kept equations are known only after the factorization, and the reference must be built
    // before the inverse overwrites the factor in t.
    const Mat<double> z = dense_ginverse(a, kept(t));
    const InvmfResult r = supernodal_sx2_invmf(f, true, o, sx2_invmf_work_sizes(f, o));
    ASSERT_EQ(r.status, InvStatus::done);
    // Rounding errors grow with the size of the inverse, so the bound is scaled by its largest
    // element but never falls below 1e-10.
    const double tol = 1e-10 * std::max(1.0, max_abs(z));
    for (i4 j = 1; j <= t.n; ++j)
        for (i4 i = j; i <= t.n; ++i)
            if (t.stored(i, j)) { EXPECT_NEAR(t.get(i, j), z(i, j), tol) << i << "," << j; }
}

TEST(SparseInverse, EqualsDenseInverseOnThePattern) {
    struct Opt {
        i4 limC, blksz, spdopt;
    };
    // An order of 70 lies under the limits 8192 and 256 but well over 2 and 3, so the same
    // matrices are run on both sides of the limits.
    const Opt opts[] = {{8192, 256, 0}, {2, 2, 0}, {2, 3, 0}, {2, 2, 1}, {2, 3, 1}, {3, 256, 1}};
    for (const Opt& op : opts)
        for (i4 p : {2, 3, 256}) {
            SCOPED_TRACE(testing::Message() << "limC=" << op.limC << " blksz=" << op.blksz << " spdopt=" << op.spdopt
                                            << " p=" << p);
            InvmfOptions o{op.limC, op.blksz, op.spdopt};
            check_inverse(random_spd(70, 0.06, 5), p, o);
            check_inverse(grid2d(6), p, o, 4);
            check_inverse(mixed_model(300, 5, 4, 30, 29), p, o);
            check_inverse(random_spd(25, 1.0, 6), p, o);
            check_inverse(random_spd(30, 1.0, 7), p, o, 10);  // wide supernodes with rows below
        }
}

TEST(SparseInverse, WorkSizesAndRefusals) {
    // One supernode of width 3 without rows below: w*w + w in every size.
    TestFactor t = build_factor(random_spd(3, 1.0, 1), 256);
    // The sizes follow from the layout alone, so no factorization is needed: 3*3 + 3 = 12.
    const InvmfSizes z = sx2_invmf_work_sizes(t.ref(), InvmfOptions{});
    EXPECT_EQ(z.max_tmp, 12);
    EXPECT_EQ(z.full, 12);
    EXPECT_EQ(z.pspd, 12);
    EXPECT_EQ(z.pmem, 12);
    // The flag says the factor is not in LDL form, and the call is refused on that ground although
    // the sizes are right.
    EXPECT_EQ(supernodal_sx2_invmf(t.ref(), false, InvmfOptions{}, z).status, InvStatus::not_ldl);
}

TEST(SparseInverse, SingularRootIsReported) {
    // A root whose Cholesky form has an exact zero pivot: the triangular inverse fails.
    Mat<double> a(3, 3, 0.0);
    a(1, 1) = 2.0;
    a(2, 1) = a(1, 2) = 1.0;
    a(2, 2) = 3.0;
    a(3, 3) = 1.0;
    a(3, 2) = a(2, 3) = 0.5;
    for (i4 p : {1, 256}) {
        TestFactor t = build_factor(a, p);
        factorize(t, SnllOptions{});
        Sx2Ref f = t.ref();
        // The zero is written after the factorization, so the equation is not flagged as dropped
        // and the pivot reaches the triangular inverse.
        f.block(1)[f.diag(1, 1)] = 0.0;  // make the second pivot an exact zero
        const InvmfOptions o;
        const InvmfResult r = supernodal_sx2_invmf(f, true, o, sx2_invmf_work_sizes(f, o));
        EXPECT_EQ(r.status, InvStatus::root_failed) << p;
        EXPECT_GT(r.info, 0);
    }
}

// From A = L L' the first routine replaces L by L^-1 and the second forms L^-T L^-1 = A^-1 in the
// same packed storage, so the second must follow the first.
TEST(PackedRootInverse, TriangularInverseThenProductEqualsDenseInverse) {
    for (i4 n : {4, 5, 7, 9}) {
        // P is n / b rounded up. For n = 5 and b = 2 there are 3 panels, the last with one column
        // in use.
        const i4 b = 2, P = (n + b - 1) / b;
        const Mat<double> a = random_spd(n, 1.0, 90 + n);
        const Mat<double> l = dense_chol(a);
        // Blocks of the lower block triangle are stored whole: n = 5 takes 4 * 6 = 24 values, and
        // places outside the matrix stay zero.
        std::vector<double> pk(static_cast<std::size_t>(b * b * P * (P + 1) / 2), 0.0), w(b * b);
        for (i4 j = 1; j <= n; ++j)
            for (i4 i = j; i <= n; ++i) pk[packed_offset(i, j, b, P)] = l(i, j);
        EXPECT_EQ(packed_trtri_lower(n, pk.data(), P, b, w.data()), 0);
        EXPECT_EQ(packed_lauum_lower(n, pk.data(), P, b), 0);
        // With every equation kept the generalized inverse is the ordinary one.
        std::vector<char> keep(n, 1);
        const Mat<double> z = dense_ginverse(a, keep);
        for (i4 j = 1; j <= n; ++j)
            for (i4 i = j; i <= n; ++i) EXPECT_NEAR(pk[packed_offset(i, j, b, P)], z(i, j), 1e-11) << n;
    }
}

}  // namespace
}  // namespace kx::test::kolt
