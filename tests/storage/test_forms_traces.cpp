// Quadratic forms and traces against their dense counterparts.
#include <gtest/gtest.h>

#include <cmath>

#include <omp.h>

#include "fixtures/storage_fixture.hpp"

namespace kx::sparsem {
namespace {

using test::captured;
using test::stop_message;

using StorageForms = test::SettingsGuard;

// Reference value tr(AB), summed as A(i,k)*B(k,i) without forming the product. It reads both
// triangles of both operands, so a densem holding just its upper half would give a wrong
// reference. Both loops run to A.n, so B must have at least that order; order 0 returns 0.
r8 dense_trace(const densem& A, const densem& B) {
    r8 s = 0.0;
    for (i4 i = 1; i <= A.n; ++i)
        for (i4 k = 1; k <= A.n; ++k) s += A.x(i, k) * B.x(k, i);
    return s;
}

// One random symmetric matrix is held as dense, hash and two ija forms, and each routine must
// reproduce the dense reference. x and y are different vectors on purpose: a stored upper element
// must contribute a*(x_i*y_j + x_j*y_i), and a routine that merely doubled x_i*y_j would still
// pass if x equalled y.
TEST_F(StorageForms, QuadraticFormsAgreeAcrossTypes) {
    const i4 n = 80;
    const auto r = test::random_sym(n, 0.15, test::test_seed() + 20);
    sparse_hashm H;
    test::build_hash(H, r);
    sparse_ija A;
    CONVERT_HASH_IJA(A, H);
    sparse_ija8 A8;
    CONVERT_HASH_IJA8(A8, H);
    const auto x = test::random_vector(n, test::test_seed() + 21);
    const auto y = test::random_vector(n, test::test_seed() + 22);
    const r8 ref = test::dense_form(x, r.dense, y);
    // The storage forms add their terms in different orders, so rounding differs and the tolerance
    // grows with the order: 8e-11 for n = 80.
    const r8 tol = 1e-12 * n;
    EXPECT_NEAR(QUADR_DENSEM(x, r.dense, y), ref, tol);
    EXPECT_NEAR(QUADR_HASHM(x, H, y), ref, tol);
    r8 qi = 0.0;
    // QUADR_IJA prints a report line, which is captured so that its fixed columns can be checked:
    // 26 characters of label, a three-wide thread count, and an eight-character tail holding the
    // OMP flag and the newline.
    const std::string line = captured([&] { qi = QUADR_IJA(x, A, y); });
    EXPECT_NEAR(qi, ref, tol);
    EXPECT_EQ(line.substr(0, 26), "quadr_ija: OpenMP threads=");
    EXPECT_EQ(line.substr(26, 3), "  1");
    EXPECT_EQ(line.substr(line.size() - 8), " OMP= F\n");
    EXPECT_NEAR(QUADR_IJA8(x, A8, y), ref, tol);
    EXPECT_NEAR(QUADR_IJA_PRODUCT(x, A, y), ref, tol);
    // sorted (status 2) tables give the same value
    sparse_hashm S;
    // The status is changed by hand on a copy, without moving any slot. Both calls then add the
    // same terms in the same order, which is why the comparison is exact, and H itself keeps
    // status 1.
    assign_hashm(S, H);
    S.status = 2;
    EXPECT_EQ(QUADR_HASHM(x, S, y), QUADR_HASHM(x, H, y));
}

// The single nonzero lies at (1,2). With x = (1,0) and y = (0,1) the form picks A(1,2) = 1; with
// the vectors exchanged it picks A(2,1) = 0. A routine that mirrored the upper triangle would
// return 1 both times.
TEST_F(StorageForms, DenseFormIsNotSymmetrised) {
    densem A;
    init_densem(A, 2);
    A.x(1, 2) = 1.0;
    const std::vector<r8> x{1.0, 0.0}, y{0.0, 1.0};
    EXPECT_EQ(QUADR_DENSEM(x, A, y), 1.0);
    EXPECT_EQ(QUADR_DENSEM(y, A, x), 0.0);
}

// Floating-point sums depend on the order of addition, so exact equality holds only if the
// threaded run combines its partial sums in an order that does not depend on the thread count.
// Replacing the block scheme by a plain reduction could break this test although the result stays
// accurate.
TEST_F(StorageForms, ParallelQuadraticFormEqualsSerialExactly) {
    const i4 n = 4000;
    const auto r = test::random_sym(n, 0.03, test::test_seed() + 30);
    sparse_hashm H;
    test::build_hash(H, r);
    sparse_ija A;
    CONVERT_HASH_IJA(A, H);
    // Fatal on failure: with fewer than 196,609 stored elements the comparison below would no
    // longer cover several row blocks.
    ASSERT_GT(A.nel, 3 * 65536);  // several row blocks
    const auto x = test::random_vector(n, test::test_seed() + 31);
    r8 serial = 0.0, parallel = 0.0;
    (void)captured([&] { serial = QUADR_IJA(x, A, x); });
    // Lowering the threshold to 1 sends the same call down the threaded path. The setting is
    // shared state, so the serial value has to be computed before this line.
    settings().quadr_omp_threshold = 1;
    const std::string line = captured([&] { parallel = QUADR_IJA(x, A, x); });
    EXPECT_EQ(parallel, serial);
    // The flag is checked just when more than one thread is available, since a single-threaded
    // machine need not report T.
    if (omp_get_max_threads() > 1) { EXPECT_EQ(line.substr(line.size() - 8), " OMP= T\n") << line; }
    EXPECT_NEAR(serial, test::dense_form(x, r.dense, x), 1e-9);
}

// F is full-stored and also gets a vector of the wrong length, so the expected message fixes the
// order of the checks: storage kind first, dimensions second. The later calls put the wrong length
// on the left vector for some types and on the right one for others.
TEST_F(StorageForms, QuadraticFormStops) {
    sparse_hashm F;
    init_hashm(F, 2, std::nullopt, "f");
    const std::vector<r8> x2(2), x3(3);
    EXPECT_EQ(stop_message([&] { (void)QUADR_HASHM(x3, F, x2); }),
              " QUADR_HASHM: not yet implemented for full-stored matrix");
    sparse_hashm U;
    init_hashm(U, 2);
    EXPECT_EQ(stop_message([&] { (void)QUADR_HASHM(x3, U, x2); }), " QUADR_HASHM: incompatible dimensions");
    densem D;
    init_densem(D, 2);
    EXPECT_EQ(stop_message([&] { (void)QUADR_DENSEM(x2, D, x3); }), " QUADR_DENSEM: incompatible dimensions");
    sparse_ija A;
    // U is initialised but empty. Its conversion still carries order 2, which is all the dimension
    // check needs.
    CONVERT_HASH_IJA(A, U);
    EXPECT_EQ(stop_message([&] { (void)QUADR_IJA(x3, A, x2); }), " QUADR_IJA: incompatible dimensions");
    sparse_ija8 A8;
    CONVERT_HASH_IJA8(A8, U);
    // The ija8 routine stops with the same text as the ija one, so the message does not tell which
    // of the two was called.
    EXPECT_EQ(stop_message([&] { (void)QUADR_IJA8(x2, A8, x3); }), " QUADR_IJA: incompatible dimensions");
}

// The pair (0,0) must give 0; a plain 0/0 would be NaN and fail the comparison. The others are
// |1-(-1)|/1 = 2 and |2-1|/2 = 0.5. These cases do not settle whether the divisor is the first
// argument or the larger magnitude.
TEST(StorageRelativeDifference, Cases) {
    EXPECT_EQ(relative_difference(0.0, 0.0), 0.0);
    EXPECT_EQ(relative_difference(1.0, -1.0), 2.0);
    EXPECT_EQ(relative_difference(2.0, 1.0), 0.5);
}

// Upper storage holds an off-diagonal pair once, so its product has to count twice in the trace,
// while full storage supplies both halves. The pairings below cover upper with upper, upper with
// full, and full with full against one dense reference.
TEST_F(StorageForms, TracesEqualDenseTraces) {
    const i4 n = 60;
    const auto ra = test::random_sym(n, 0.2, test::test_seed() + 40);
    const auto rb = test::random_sym(n, 0.2, test::test_seed() + 41);
    const r8 ref = dense_trace(ra.dense, rb.dense);
    const r8 tol = 1e-11 * n;
    EXPECT_NEAR(TRACE_DENSEM(ra.dense, rb.dense), ref, tol);
    sparse_hashm HA, HB;
    test::build_hash(HA, ra);
    test::build_hash(HB, rb);
    EXPECT_NEAR(TRACE_HASHM(HA, HB), ref, tol);
    sparse_ija A, B, AF, BF;
    CONVERT_HASH_IJA(A, HA);
    CONVERT_HASH_IJA(B, HB);
    // The general conversion with last argument 1 yields both triangles from an upper-kind table,
    // giving the full operands for the mixed calls.
    CONVERT_HASH_IJA_GENERAL(AF, HA, 1);
    CONVERT_HASH_IJA_GENERAL(BF, HB, 1);
    EXPECT_NEAR(TRACE_IJA(A, B), ref, tol);   // both upper
    EXPECT_NEAR(TRACE_IJA(A, BF), ref, tol);  // upper with full
    EXPECT_NEAR(TRACE_IJA(AF, BF), ref, tol); // both full: lower and upper agree
    sparse_ija8 A8, B8;
    CONVERT_HASH_IJA8(A8, HA);
    CONVERT_HASH_IJA8(B8, HB);
    EXPECT_NEAR(TRACE_IJA(A8, B8), ref, tol);
    sparse_ija E;
    // HA is reused here with order 0, which discards its contents, so this must stay after the
    // conversions that read it. The trace of an empty matrix is exactly 0.
    init_hashm(HA, 0);
    CONVERT_HASH_IJA(E, HA);
    EXPECT_EQ(TRACE_IJA(E, E), 0.0);
}

TEST_F(StorageForms, TraceOfNonSymmetricFullMatricesWarnsAndReturnsPlainTotal) {
    // full-stored non-symmetric: A = [[1,2],[0,1]] B = [[1,3],[5,1]]
    auto full = [](r8 a11, r8 a12, r8 a21, r8 a22) {
        sparse_ija M;
        M.n = 2;
        M.nel = 4;
        // Row starts are 1-based and end with nel + 1: row 1 owns positions 1 and 2, row 2 owns 3
        // and 4.
        M.ia = Vec<i4>{1, 3, 5};
        // Row 2 lists column 2 before column 1, so the values below follow the order a22, a21.
        // Changing one array without the other would swap the diagonal and the lower element.
        M.ja = Vec<i4>{1, 2, 2, 1};
        M.a = Vec<r8>{a11, a12, a22, a21};
        return M;
    };
    // The four arguments run a11, a12, a21, a22, so A has 4 and B has 5 below the diagonal.
    const sparse_ija A = full(1, 2, 4, 1), B = full(1, 3, 5, 1);
    r8 t = 0.0;
    const std::string out = captured([&] { t = TRACE_IJA(A, B); });
    // Elements at equal positions are multiplied: 1 and 1 on the diagonal, 2*3 = 6 above it, 4*5 =
    // 20 below it, 28 in total. This equals tr(AB) when one factor is symmetric. Here 6 and 20
    // disagree, which triggers the message, yet the call still returns its total.
    EXPECT_EQ(t, 1 + 6 + 20 + 1);
    EXPECT_NE(out.find("TRACE_IJA: inconsistent trace value: tr[lower,diag,upper]= "), std::string::npos) << out;
}

// F is full-stored and U3 has another order, so the first message shows that the storage kind is
// tested before the sizes. The matrices hold no elements: the stops depend on kind and order
// alone.
TEST_F(StorageForms, TraceStops) {
    sparse_hashm F, U, U3;
    init_hashm(F, 2, std::nullopt, "f");
    init_hashm(U, 2);
    init_hashm(U3, 3);
    EXPECT_EQ(stop_message([&] { (void)TRACE_HASHM(F, U3); }),
              " TRACE_HASHM: not yet implemented for full-stored matrix");
    EXPECT_EQ(stop_message([&] { (void)TRACE_HASHM(U, U3); }), " TRACE_HASHM: Matrices of different size");
    densem D2, D3;
    init_densem(D2, 2);
    init_densem(D3, 3);
    EXPECT_EQ(stop_message([&] { (void)TRACE_DENSEM(D2, D3); }), " TRACE_DENSEM: Matrices of different size");
    sparse_ija A2, A3;
    CONVERT_HASH_IJA(A2, U);
    CONVERT_HASH_IJA(A3, U3);
    EXPECT_EQ(stop_message([&] { (void)TRACE_IJA(A2, A3); }), " TRACE_IJA: Matrices of different size");
}

TEST_F(StorageForms, BlockTracesEqualDenseBlockTraces) {
    const i4 nB = 40;
    const auto rb = test::random_sym(nB, 0.3, test::test_seed() + 50);
    sparse_hashm HB;
    test::build_hash(HB, rb);
    sparse_ija BF;
    CONVERT_HASH_IJA_GENERAL(BF, HB, 1);
    sparse_ija8 BF8;
    CONVERT_HASH_IJA_GENERAL8(BF8, HB, 1);
    struct Case { i4 i1, i2, j1, j2, step; };
    // Both ranges of a case have equal length and i1 <= j1. The block orders are 40, then
    // (21-3)/2+1 = 10, then (38-2)/3+1 = 13, and finally 1 for a single element off the diagonal.
    const Case cases[] = {{1, 40, 1, 40, 1}, {3, 21, 5, 23, 2}, {2, 38, 4, 40, 3}, {7, 7, 30, 30, 1}};
    for (const Case& c : cases) {
        const i4 nb = (c.i2 - c.i1) / c.step + 1;
        const auto ra = test::random_sym(nb, 0.4, test::test_seed() + 51 + c.step);
        // The block takes every step-th row and column. In the second case its first element is
        // B(3,5) and its last B(21,23).
        const densem Bb = BLOCK_DENSEM(rb.dense, c.i1, c.i2, c.j1, c.j2, c.step);
        // tr(A Bb) for symmetric A: sum_kl A(k,l) Bb(l,k) ... Bb need not be symmetric
        r8 ref = 0.0;
        for (i4 k = 1; k <= nb; ++k)
            for (i4 l = 1; l <= nb; ++l) ref += ra.dense.x(k, l) * Bb.x(l, k);
        sparse_hashm HA;
        test::build_hash(HA, ra);
        sparse_ija A;
        CONVERT_HASH_IJA(A, HA);
        sparse_ija8 A8;
        CONVERT_HASH_IJA8(A8, HA);
        const r8 tol = 1e-11 * nb;
        // B's block above its diagonal (i1 <= j1): upper-stored B serves as well
        EXPECT_NEAR(TRACEBLOCK_IJA(A, BF, c.i1, c.i2, c.j1, c.j2, c.step), ref, tol);
        EXPECT_NEAR(TRACEBLOCK_IJA8(A8, BF8, c.i1, c.i2, c.j1, c.j2, c.step), ref, tol);
        EXPECT_NEAR(TRACEBLOCK_IJA_DENSE(A, rb.dense, c.i1, c.i2, c.j1, c.j2, c.step), ref, tol);
        EXPECT_NEAR(TRACEBLOCK_IJA8_DENSE(A8, rb.dense, c.i1, c.i2, c.j1, c.j2, c.step), ref, tol);
        // HB stores i <= j only, yet the second case needs row 21, column 5. get_hashm returns 0
        // for such a position in an upper table, so the routine has to look up the mirrored (5,21)
        // to match the reference.
        EXPECT_NEAR(TRACEBLOCK_IJA_HASHM(A, HB, c.i1, c.i2, c.j1, c.j2, c.step), ref, tol);
        EXPECT_NEAR(TRACEBLOCK_IJA8_HASHM(A8, HB, c.i1, c.i2, c.j1, c.j2, c.step), ref, tol);
        EXPECT_NEAR(BLOCKTRACE_HASHM(HA, HB, c.i1, c.i2, c.j1, c.j2, c.step), ref, tol);
        EXPECT_NEAR(BLOCKTRACE_DENSEM(ra.dense, rb.dense, c.i1, c.i2, c.j1, c.j2, c.step), ref, tol);
        // threaded path: identical result
        const r8 serial = TRACEBLOCK_IJA_HASHM(A, HB, c.i1, c.i2, c.j1, c.j2, c.step);
        settings().trace_omp_threshold = 1;
        EXPECT_EQ(TRACEBLOCK_IJA_HASHM(A, HB, c.i1, c.i2, c.j1, c.j2, c.step), serial);
        // Raised again so that the next case computes its serial value without threads; otherwise
        // the comparison would set two threaded runs against each other.
        settings().trace_omp_threshold = 100000000;
    }
    // whole-matrix block trace equals TRACE_IJA for an upper-stored A = B
    sparse_ija BU;
    CONVERT_HASH_IJA(BU, HB);
    EXPECT_NEAR(TRACEBLOCK_IJA(BU, BU, 1, nB, 1, nB), TRACE_IJA(BU, BU), 1e-10);
}

TEST_F(StorageForms, BlockTraceStops) {
    sparse_hashm H, F;
    init_hashm(H, 6);
    add_hashm(1.0, 1, 1, H);
    init_hashm(F, 6, std::nullopt, "f");
    sparse_ija A;
    sparse_hashm H3;
    init_hashm(H3, 3);
    // This one element matters for the last check: the stop for a table that is not ready comes
    // when an element is read, and an empty A would cause no read.
    add_hashm(1.0, 1, 1, H3);
    CONVERT_HASH_IJA(A, H3);
    densem D;
    init_densem(D, 6);
    densem D4;
    init_densem(D4, 4);
    // The ranges hold 3 and 4 indices. The dense variant stops under the HASHM name, so these
    // texts do not identify the routine that was called.
    EXPECT_EQ(stop_message([&] { (void)TRACEBLOCK_IJA_DENSE(A, D, 1, 3, 1, 4); }),
              " BLOCKTRACE_IJA_HASHM: ranges not equal");
    // The ranges are unequal here as well, but the full-storage message wins, so that check has to
    // come first.
    EXPECT_EQ(stop_message([&] { (void)TRACEBLOCK_IJA_HASHM(A, F, 1, 3, 1, 4); }),
              " BLOCKTRACE_IJA_HASHM: not yet implemented for full-stored matrix");
    EXPECT_EQ(stop_message([&] { (void)TRACEBLOCK_IJA(A, A, 1, 3, 1, 2); }), " BLOCKTRACE_IJA: ranges not equal");
    EXPECT_EQ(stop_message([&] { (void)BLOCKTRACE_HASHM(H, F, 1, 3, 1, 3); }),
              " BLOCKTRACE_HASHM: not yet implemented for full-stored matrix");
    EXPECT_EQ(stop_message([&] { (void)BLOCKTRACE_HASHM(H3, H, 1, 3, 1, 4); }), " BLOCKTRACE_HASHM: ranges not equal");
    EXPECT_EQ(stop_message([&] { (void)BLOCKTRACE_DENSEM(D, D, 1, 3, 1, 2); }), " BLOCKTRACE_DENSEM: ranges not equal");
    // Both ranges hold 3 indices, so the range check passes and the order 4 of the first matrix is
    // what stops the call.
    EXPECT_EQ(stop_message([&] { (void)BLOCKTRACE_DENSEM(D4, D, 1, 3, 2, 4); }),
              " BLOCKTRACE_DENSEM: Matrices of different size");
    // ranges outside B, a step below 1, and A of another order are refused
    EXPECT_NE(stop_message([&] { (void)TRACEBLOCK_IJA_DENSE(A, D, 5, 7, 5, 7); }).find("abnormal range"),
              std::string::npos);
    EXPECT_NE(stop_message([&] { (void)TRACEBLOCK_IJA_DENSE(A, D, 1, 3, 1, 3, 0); }).find("abnormal range"),
              std::string::npos);
    EXPECT_NE(stop_message([&] { (void)TRACEBLOCK_IJA_DENSE(A, D, 1, 4, 1, 4); }).find("Matrices of different size"),
              std::string::npos);
    // a table not ready stops once an element is read
    sparse_hashm S = H;
    S.status = 2;
    EXPECT_EQ(stop_message([&] { (void)TRACEBLOCK_IJA_HASHM(A, S, 1, 3, 1, 3); }),
              " Structure sparse_hashm not ready; probably sorted");
}

}  // namespace
}  // namespace kx::sparsem
