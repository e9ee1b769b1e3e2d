// The older sparse package: factor, solves, products, inverses, determinants, files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/fuzz_seed.hpp"
#include "common/kx_test.hpp"
#include "common/record_file.hpp"
#include "sparse/dorvik.hpp"
#include "sparse/fixtures/sparse_test_util.hpp"
#include "util/io.hpp"

namespace kx::dorvik {
namespace {

using test::sparse::Dense;
using test::sparse::Upper;
namespace ts = test::sparse;

// The directory name carries the process id, so test processes running at the same time do not
// share files. Creating a directory that already exists is not an error, so each call may do it.
std::string tmp_path(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() / ("kx_dorvik_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// Drives the package the way the interface does: a work vector of doubles that grows to
// the size an option asks for.
struct Pkg {
    // Options 60 and 61 write the inverse over ja and a here, so a test that needs the matrix
    // afterwards keeps its own copy.
    Upper U;
    // Held as doubles so that the words are aligned for the 8-byte values stored among the
    // integers. 51 doubles give 102 words, which covers the initial work_size of 100.
    std::vector<double> store = std::vector<double>(51);
    // Counted in i4 words, two to a double; it must not exceed twice store.size().
    i4 work_size = 100;
    dorvik_state st;
    i4 rank = 0;
    int ioor = 0;
    // The size in words that the driver last asked for; call() grows the store to it.
    i4 last_needed = 0;

    // The unit number is part of the file name, so two packages open at once have separate
    // ordering files. The destructor closes the unit, so a Pkg must not be copied: both copies
    // would close it.
    explicit Pkg(Upper u) : U(std::move(u)) {
        ioor = io::new_unit();
        io::open(ioor, tmp_path("order_" + std::to_string(-ioor) + ".ord"));
    }
    ~Pkg() { io::close(ioor, true); }

    // Growing the store inside call() can move it, so take this pointer again after a call instead
    // of keeping it.
    i4* work() { return reinterpret_cast<i4*>(store.data()); }
    // Runs one option and returns its flag. A flag of 1000 or more means the work vector is too
    // small: with grow set, the store is enlarged and the option repeated; without it, the caller
    // sees the flag. Negative flags are refusals and come back at once.
    i4 call(i4 option, r8* x = nullptr, i4* ibuf = nullptr, r8* wbuf = nullptr, bool grow = true, i4 nrhs_nz = 0,
            i4 nsol = 0, const r8* rhs = nullptr, i4 same = 0, int io_unit = io::STDOUT) {
        r8 scratch = 0.0;
        i4 sbuf[2] = {0, 0};
        for (;;) {
            // Cleared on each pass, so that the flag of the attempt that was too small is not
            // taken for the result of the repeat.
            i4 flag = 0;
            dorvik_main(option, U.n, U.ia.data(), U.ja, U.a, x ? x : &scratch, flag, io_unit, ioor, work_size,
                        last_needed, work(), ibuf ? ibuf : sbuf, wbuf, nrhs_nz, nsol, rhs, same, rank, st);
            if (flag >= 1000 && grow) {
                // Rounds up to whole doubles: a need of 307 words gives 154 doubles, or 308 words.
                // Resizing keeps the old contents, so the ordering and the structure from earlier
                // options survive the growth.
                store.resize(static_cast<std::size_t>(last_needed / 2 + 1));
                work_size = last_needed;
                continue;
            }
            return flag;
        }
    }
    // Ordering from an ordering file: the identity, so that hand-worked numbers apply.
    void factor_identity(i4 S) {
        // Writes the ordering file by hand, then runs options 70 (read it), 20 and 40. For n = 2
        // and S = 1 the file is " 2 1" followed by 1 2 1 2 in fields of seven. S must be the
        // subscript count that belongs to this ordering. A failed ASSERT leaves this method but
        // not the test that called it.
        io::rewind(ioor);
        std::string sizes(" ");
        sizes.append(std::to_string(U.n)).append(" ").append(std::to_string(S));
        io::write_text(ioor, sizes);
        std::string line;
        // The permutation and then its inverse, n numbers each. The identity is its own inverse,
        // so the same run 1..n is written twice.
        for (i4 k = 1; k <= 2 * U.n; ++k) {
            char f[16];
            std::snprintf(f, sizeof f, "%7d", (k - 1) % U.n + 1);
            line += f;
            // Ten fields of seven characters fill a line; the second condition writes out a last
            // line that is shorter.
            if (line.size() == 70 || k == 2 * U.n) {
                io::write_text(ioor, line);
                line.clear();
            }
        }
        ASSERT_EQ(call(70), 0);
        ASSERT_EQ(call(20), 0);
        ASSERT_EQ(call(40), 0);
    }
    // The order is fixed: 10 finds the ordering, 20 builds the structure of the factor from it,
    // and 40 computes the values and sets rank.
    void factor() {
        ASSERT_EQ(call(10), 0);
        ASSERT_EQ(call(20), 0);
        ASSERT_EQ(call(40), 0);
    }
    // The offsets follow from n and two state words, so they hold only for the analysis now in the
    // state; ask again after a new one.
    Layout layout() const { return Layout::of(U.n, st.geti(W_S), st.geti(W_F)); }
    // The ordering takes the first n words of the work vector: entry k-1 is the original row that
    // is eliminated k-th.
    std::vector<i4> perm() { return std::vector<i4>(work(), work() + U.n); }
    // P is a 1-based word offset and a pivot takes two words, so pivot 2 starts at word P + 2,
    // index P + 1. The bytes are copied because the storage is addressed as i4. The value is 1/d,
    // not d.
    r8 inv_pivot(i4 j) {
        r8 v;
        std::memcpy(&v, work() + layout().P - 1 + 2 * (j - 1), 8);
        return v;
    }
};

// Upper triangle with 1-based pointers: row 1 holds entries 1 and 2, row 2 holds entry 3. The
// (1,2) entry is stored even when it is zero, so the structure, and with it S = 1, is the same for
// all values.
Upper two_by_two(r8 a11, r8 a12, r8 a22) {
    Upper U;
    U.n = 2;
    U.ia = {1, 3, 4};
    U.ja = {1, 2, 2};
    U.a = {a11, a12, a22};
    return U;
}

TEST(DorvikFactor, TwoByTwoWorkedNumbers) {
    Pkg p(two_by_two(4, 2, 5));
    p.factor_identity(1);
    EXPECT_EQ(p.perm(), (std::vector<i4>{1, 2}));
    EXPECT_EQ(p.rank, 2);
    // The first pivot is 4 and the second is 5 - 2*2/4 = 4, so both reciprocals are 0.25.
    EXPECT_DOUBLE_EQ(p.inv_pivot(1), 0.25);
    EXPECT_DOUBLE_EQ(p.inv_pivot(2), 0.25);
    r8 fv;
    std::memcpy(&fv, p.work() + p.layout().Q - 1, 8);
    // The multiplier 2/4 is stored with its sign turned.
    EXPECT_DOUBLE_EQ(fv, -0.5);
    r8 det = 0;
    EXPECT_EQ(p.call(54, &det), 0);
    // The product of the pivots, 4 * 4; option 55 gives its logarithm.
    EXPECT_DOUBLE_EQ(det, 16.0);
    EXPECT_EQ(p.call(55, &det), 0);
    EXPECT_NEAR(det, std::log(16.0), 1e-14);
    // sparse inverse in place of the factor
    EXPECT_EQ(p.call(61), 0);
    // The inverse is 1/16 times (5, -2; -2, 4), written in the order (1,1), (1,2), (2,2) of the
    // matrix entries.
    EXPECT_DOUBLE_EQ(p.U.a[0], 5.0 / 16);
    EXPECT_DOUBLE_EQ(p.U.a[1], -1.0 / 8);
    EXPECT_DOUBLE_EQ(p.U.a[2], 1.0 / 4);
}

TEST(DorvikFactor, PivotRule) {
    struct Case {
        r8 a11, a12, a22;
        i4 rank;
    };
    // The rank counts accepted pivots, and a rejected one does not stop the elimination: with a11
    // = -1 the second pivot, 1, still counts, giving rank 1 and not 0.
    const Case cases[] = {
        {4, 2, 1, 1},       // second pivot 1 - 1 = 0
        {1, 1, 1, 1},       // all ones
        {5e-9, 0, 1, 1},    // below the absolute bound
        {1e-8, 0, 1, 2},    // at the bound: accepted
        {-1, 0, 1, 1},      // negative diagonal
        {4, 2, 5, 2},
    };
    for (const Case& c : cases) {
        Pkg p(two_by_two(c.a11, c.a12, c.a22));
        p.factor_identity(1);
        EXPECT_EQ(p.rank, c.rank) << c.a11 << " " << c.a12 << " " << c.a22;
    }
    // the single accepted tiny pivot is converted to 1/d like any other
    Pkg p(two_by_two(1e-8, 0, 1));
    p.factor_identity(1);
    // The tolerance of 1e-2 on 1e8 is a relative error of 1e-10.
    EXPECT_NEAR(p.inv_pivot(1), 1e8, 1e-2);
}

TEST(DorvikFactor, DuplicatesAddUpAndMissingDiagonalCountsZero) {
    Upper U;
    U.n = 2;
    U.ia = {1, 4, 5};
    U.ja = {1, 2, 2, 2};
    U.a = {4, 1, 1, 5};  // (1,2) stored twice: 1 + 1
    // With the duplicates added this is the matrix (4, 2; 2, 5) again. The determinant does not
    // depend on the ordering, so option 10 may choose its own.
    Pkg p(U);
    p.factor();
    r8 det = 0;
    p.call(54, &det);
    EXPECT_DOUBLE_EQ(det, 16.0);  // 4*5 - 2*2
    Upper V;
    V.n = 2;
    V.ia = {1, 2, 3};
    V.ja = {2, 2};  // row 1 has no diagonal
    // Row 1 stores just a zero at (1,2). Its diagonal counts as zero, its pivot is rejected, and
    // the 3 in row 2 is left as the one accepted pivot.
    V.a = {0.0, 3.0};
    Pkg q(V);
    q.factor();
    EXPECT_EQ(q.rank, 1);
}

// The options that read the matrix refuse one whose row pointers decrease, whose columns
// fall outside 1..n or whose ia(n+1)-1 passes the end of ja or a: flag -91, nothing read.
TEST(DorvikDriver, MalformedMatrixIsRefused) {
    const Upper good = ts::from_dense(ts::random_spd(5, 0.7, 3));
    struct Case {
        const char* what;
        // A plain function pointer is enough because none of the lambdas captures anything.
        void (*spoil)(Upper&);
        bool values_only;  ///< only the options that read the values refuse it
    };
    const Case cases[] = {
        {"column 0", [](Upper& U) { U.ja[1] = 0; }, false},
        {"column n+1", [](Upper& U) { U.ja[1] = 6; }, false},
        {"column -5", [](Upper& U) { U.ja[3] = -5; }, false},
        {"decreasing ia", [](Upper& U) { std::swap(U.ia[2], U.ia[3]); }, false},
        {"ia(1) = 0", [](Upper& U) { U.ia[0] = 0; }, false},
        {"ia(n+1) past ja", [](Upper& U) { U.ia[5] += 3; }, false},
        {"a short", [](Upper& U) { U.a.pop_back(); }, true},
    };
    for (const Case& k : cases) {
        Upper U = good;
        k.spoil(U);
        Pkg p(U);
        // The options run in sequence on one package. With a too short, 10 and 20 succeed because
        // they read the pattern alone, and 40 and 61 refuse. With a bad pattern even 20, 40 and 61
        // must answer -91, although no ordering was made before them.
        for (i4 option : {10, 20, 40, 61})
            EXPECT_EQ(p.call(option), k.values_only && option <= 20 ? 0 : -91) << k.what << " option " << option;
    }
    // The unspoiled matrix is accepted, so the refusals above come from the change made to it.
    Pkg ok(good);
    EXPECT_EQ(ok.call(10), 0);
}

// Factors D and compares the options with dense arithmetic. The order of the checks matters: those
// that use the factor come first, since option 61 at the end overwrites it. For a matrix without
// full rank just the rank is compared.
void check_against_dense(const Dense& D) {
    const Upper U = ts::from_dense(D);
    Pkg p(U);
    p.factor();
    const i4 n = D.n;
    std::vector<r8> d, L;
    const i4 rank = ts::dense_ldl(D, d, L);
    if (rank == n) {
        EXPECT_EQ(p.rank, n);
        // solve
        std::vector<r8> b(static_cast<std::size_t>(n));
        for (i4 i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = std::sin(1.0 + i);
        std::vector<r8> x = b;
        // The right-hand side is overwritten by the solution, so b is kept for the residual.
        ASSERT_EQ(p.call(50, x.data()), 0);
        EXPECT_LT(ts::max_abs_diff(ts::dense_times(D, x), b), 1e-9);
        // C^-T C^-1 = A^-1, C^-1 C = I
        std::vector<r8> y = b;
        // Option 95 applies C^-1 and 90 applies C^-T, so the pair in this order is a full solve.
        // Below, 100 multiplies by C and 95 undoes it.
        p.call(95, y.data());
        p.call(90, y.data());
        EXPECT_LT(ts::max_abs_diff(y, x), 1e-9);
        std::vector<r8> z = b;
        p.call(100, z.data());
        p.call(95, z.data());
        EXPECT_LT(ts::max_abs_diff(z, b), 1e-9);
        // 96 then 92 = solve as well
        std::vector<r8> v = b;
        p.call(96, v.data());
        p.call(92, v.data());
        EXPECT_LT(ts::max_abs_diff(v, x), 1e-9);
        // ||C^-1 e_k||^2 in elimination order = (A^-1)(pi(k), pi(k))
        const Dense Ai = ts::dense_inverse(D);
        const auto perm = p.perm();
        // A^-1 = C^-T C^-1, so a diagonal element of the inverse is the squared length of C^-1
        // times a unit vector. Option 98 takes its input in elimination order, so position k
        // stands for original row perm[k-1]. The first, a middle and the last position are tried.
        for (i4 k : {1, n / 2, n}) {
            std::vector<r8> e(static_cast<std::size_t>(n), 0.0);
            e[static_cast<std::size_t>(k - 1)] = 1.0;
            p.call(98, e.data());
            r8 s = 0;
            for (r8 t : e) s += t * t;
            EXPECT_NEAR(s, Ai(perm[static_cast<std::size_t>(k - 1)], perm[static_cast<std::size_t>(k - 1)]), 1e-10);
        }
        // block form agrees with the one-vector form
        std::vector<r8> blk(static_cast<std::size_t>(3 * n));
        // Three right-hand sides b, 2b and 3b, interleaved: the values for one row lie together,
        // at j*3 + r. The operation is linear, so result r must be r + 1 times the one-vector
        // result.
        for (i4 j = 0; j < n; ++j)
            for (i4 r = 0; r < 3; ++r) blk[static_cast<std::size_t>(j * 3 + r)] = b[static_cast<std::size_t>(j)] * (r + 1);
        i4 ib[2] = {3, 1};
        ts::Dense dummy;
        (void)dummy;
        std::string out = test::captured([&] { p.call(115, blk.data(), ib); });
        std::vector<r8> one = b;
        p.call(95, one.data());
        for (i4 j = 0; j < n; ++j)
            for (i4 r = 0; r < 3; ++r)
                EXPECT_NEAR(blk[static_cast<std::size_t>(j * 3 + r)], one[static_cast<std::size_t>(j)] * (r + 1), 1e-12);
        EXPECT_NE(out.find("xperm"), std::string::npos);
        // log-determinant
        r8 ld = 0;
        p.call(55, &ld);
        // The bound grows with the size of the logarithm, and the added 1 keeps it from vanishing
        // when the logarithm is near zero.
        EXPECT_NEAR(ld, ts::dense_logdet(D), 1e-9 * (1 + std::fabs(ld)));
        // full-pattern inverse keeps the factor; the in-place one replaces it
        Upper F = U;
        // Option 60 writes both triangles into these arrays. That takes 2M - n entries for M
        // stored ones, so twice the length is enough.
        F.ja.resize(2 * U.ja.size());
        F.a.resize(2 * U.a.size());
        // The driver works on p.U, so the enlarged copy is swapped in for the call and out again.
        // Afterwards F holds the inverse and p.U is the original matrix for the options that
        // follow.
        std::swap(p.U, F);
        ASSERT_EQ(p.call(60), 0);
        std::swap(p.U, F);
        for (i4 i = 1; i <= n; ++i)
            for (i4 k = F.ia[static_cast<std::size_t>(i - 1)]; k < F.ia[static_cast<std::size_t>(i)]; ++k)
                EXPECT_NEAR(F.a[static_cast<std::size_t>(k - 1)], Ai(i, F.ja[static_cast<std::size_t>(k - 1)]), 1e-10);
        // Off-diagonal entries appear twice and the n diagonal ones once. This relies on the
        // matrix storing its whole diagonal.
        EXPECT_EQ(F.ia[static_cast<std::size_t>(n)] - 1, 2 * (U.ia[static_cast<std::size_t>(n)] - 1) - n);
        std::vector<r8> x2 = b;
        p.call(50, x2.data());
        // Exact equality is intended: the same factor and the same operations give the same bits.
        EXPECT_EQ(x2, x);  // the factor survived option 60
        ASSERT_EQ(p.call(61), 0);
        for (i4 i = 1; i <= n; ++i) {
            std::vector<i4> cols;
            for (i4 k = p.U.ia[static_cast<std::size_t>(i - 1)]; k < p.U.ia[static_cast<std::size_t>(i)]; ++k) {
                const i4 j = p.U.ja[static_cast<std::size_t>(k - 1)];
                cols.push_back(j);
                EXPECT_NEAR(p.U.a[static_cast<std::size_t>(k - 1)], Ai(i, j), 1e-10);
            }
            // Both column lists are sorted, so this compares which columns a row holds and not
            // their order.
            std::vector<i4> before(U.ja.begin() + U.ia[static_cast<std::size_t>(i - 1)] - 1,
                                   U.ja.begin() + U.ia[static_cast<std::size_t>(i)] - 1);
            std::sort(cols.begin(), cols.end());
            std::sort(before.begin(), before.end());
            EXPECT_EQ(cols, before);
        }
        EXPECT_EQ(p.U.ia, U.ia);
    } else {
        EXPECT_EQ(p.rank, rank);
    }
}

TEST(DorvikFactor, AgreesWithDenseReference) {
    const unsigned seed = test::test_seed("DorvikFactor");
    check_against_dense(ts::random_spd(40, 0.1, seed));
    check_against_dense(ts::random_spd(25, 0.3, seed + 1));
    check_against_dense(ts::grid2d(6));
    check_against_dense(ts::mixed_model(4, 20, seed, false));
}

TEST(DorvikFactor, RankDeficientMixedModel) {
    const Dense D = ts::mixed_model(3, 15, test::test_seed("DorvikFactor"), true);
    Pkg p(ts::from_dense(D));
    p.factor();
    // The last argument of mixed_model makes the matrix singular by one, so one pivot is rejected.
    EXPECT_EQ(p.rank, D.n - 1);
    // solve gives a solution of the consistent system A x = A e
    std::vector<r8> e(static_cast<std::size_t>(D.n), 1.0), b = ts::dense_times(D, e), x = b;
    // The solution of a singular system is not unique, so x need not equal e; the residual is what
    // must vanish. Taking b = A e guarantees that a solution exists.
    p.call(50, x.data());
    EXPECT_LT(ts::max_abs_diff(ts::dense_times(D, x), b), 1e-9);
    // the rejected pivot is exported with zeros
    i4 lay[11];
    ASSERT_EQ(p.call(81, nullptr, lay), 0);
    const i4 n = D.n, F = lay[1];
    // The exported factor has n diagonal entries besides the F off-diagonal ones.
    std::vector<i4> fia(static_cast<std::size_t>(n + 1)), fja(static_cast<std::size_t>(n + F));
    std::vector<r8> fa(static_cast<std::size_t>(n + F));
    dorvik_export_factor(n, p.work(), lay[6], lay[7], lay[8], lay[9], lay[10], fia.data(), fja.data(), fa.data());
    i4 zero_rows = 0;
    for (i4 k = 1; k <= n; ++k) {
        // The diagonal comes first in an exported row. A zero there marks the rejected pivot, and
        // the rest of its row must then be zero too.
        if (fa[static_cast<std::size_t>(fia[static_cast<std::size_t>(k - 1)] - 1)] == 0.0) {
            ++zero_rows;
            for (i4 q = fia[static_cast<std::size_t>(k - 1)]; q < fia[static_cast<std::size_t>(k)]; ++q)
                EXPECT_EQ(fa[static_cast<std::size_t>(q - 1)], 0.0);
        }
    }
    EXPECT_EQ(zero_rows, 1);
}

TEST(DorvikFactor, ExportWorkedNumbers) {
    Pkg p(two_by_two(4, 2, 5));
    p.factor_identity(1);
    i4 lay[11];
    p.call(81, nullptr, lay);
    EXPECT_EQ(lay[0], 1);  // S
    EXPECT_EQ(lay[1], 1);  // F
    std::vector<i4> ia(3), ja(3);
    std::vector<r8> a(3);
    dorvik_export_factor(2, p.work(), lay[6], lay[7], lay[8], lay[9], lay[10], ia.data(), ja.data(), a.data());
    EXPECT_EQ(ia, (std::vector<i4>{1, 3, 4}));
    EXPECT_EQ(ja, (std::vector<i4>{1, 2, 2}));
    // The export turns the internal form back: pivots 4 and 4 instead of their reciprocals, and
    // the multiplier 0.5 instead of the stored -0.5.
    EXPECT_EQ(a, (std::vector<r8>{4, 0.5, 4}));
}

TEST(DorvikDriver, WorkTooSmallAndUnknownOption) {
    Pkg p(two_by_two(4, 2, 5));
    // Growth is switched off so that the first flag of the driver is seen.
    i4 flag = p.call(10, nullptr, nullptr, nullptr, false);
    // 2M+7n+2 = 6+14+2 = 22 fits in 100 words
    EXPECT_EQ(flag, 0);
    Upper big = ts::from_dense(ts::grid2d(5));
    Pkg q(big);
    const i4 M = big.ia.back() - 1, n = big.n;
    // The flag is the option times 100 plus 1, as is 7201 for option 72 further down. The size
    // asked for is reported both through the argument and in the state.
    EXPECT_EQ(q.call(10, nullptr, nullptr, nullptr, false), 1001);
    EXPECT_EQ(q.last_needed, 2 * M + 7 * n + 2);
    EXPECT_EQ(q.st.geti(W_MAXNEED), 2 * M + 7 * n + 2);
    std::string out = test::captured([&] { EXPECT_EQ(p.call(30), -99); });
    EXPECT_NE(out.find("option no."), std::string::npos);
    EXPECT_NE(out.find("30"), std::string::npos);
    EXPECT_NE(out.find("not implemented"), std::string::npos);
}

TEST(DorvikOrderFile, LayoutAndReadBack) {
    const Dense D = ts::random_spd(15, 0.2, 7);
    Pkg p(ts::from_dense(D));
    ASSERT_EQ(p.call(10), 0);
    const auto perm = p.perm();
    const i4 S = p.st.geti(W_S);
    // Option 10 has written the ordering to this unit, so it is rewound before reading.
    io::rewind(p.ioor);
    std::vector<std::string> lines;
    std::string line;
    while (io::read_line(p.ioor, line) == io::ReadStatus::Ok) lines.push_back(line);
    // A header, then 30 numbers, ten a line: perm 1 to 10, then perm 11 to 15 with inverse 1 to 5,
    // then inverse 6 to 15.
    ASSERT_EQ(lines.size(), 1u + 3u);
    EXPECT_EQ(lines[2].size(), 70u);
    EXPECT_EQ(std::stoi(lines[2].substr(0, 7)), perm[10]);
    // Column 35 is where the sixth field starts, the inverse entry of row 1. The expected value is
    // worked out here from perm.
    EXPECT_EQ(std::stoi(lines[2].substr(35, 7)), 0 + [&] {
        std::vector<i4> inv(15);
        for (i4 k = 0; k < 15; ++k) inv[static_cast<std::size_t>(perm[static_cast<std::size_t>(k)] - 1)] = k + 1;
        return inv[0];
    }());
    EXPECT_EQ(lines[3].size(), 70u);
    // read back into a fresh package state
    std::fill(p.work(), p.work() + 30, 0);
    p.st.seti(W_S, 0);
    ASSERT_EQ(p.call(70), 0);
    EXPECT_EQ(p.perm(), perm);
    EXPECT_EQ(p.st.geti(W_S), S);
    ASSERT_EQ(p.call(20), 0);
    ASSERT_EQ(p.call(40), 0);
    EXPECT_EQ(p.rank, 15);
    // another order: two lines, -1, ordering kept
    Pkg q(ts::from_dense(ts::random_spd(4, 0.5, 1)));
    io::rewind(q.ioor);
    for (const std::string& l : lines) io::write_text(q.ioor, l);
    std::string out = test::captured([&] { EXPECT_EQ(q.call(70), -1); });
    EXPECT_NE(out.find("incorrect size of permutation vector"), std::string::npos);
    EXPECT_NE(out.find("required"), std::string::npos);
}

TEST(DorvikOrderFile, ShortFileRefused) {
    Pkg p(ts::from_dense(ts::random_spd(12, 0.3, 3)));
    io::rewind(p.ioor);
    io::write_text(p.ioor, " 12 30");
    io::write_text(p.ioor, "      1      2      3");
    // The header promises order 12, hence 24 numbers, and three follow. A failed read must leave
    // the 24 words of the permutation and its inverse as they were.
    std::vector<i4> before(p.work(), p.work() + 24);
    EXPECT_EQ(p.call(70), -1);
    EXPECT_EQ(std::vector<i4>(p.work(), p.work() + 24), before);
    // Seven digits fill a field of seven with no blank between numbers, so such a file has to be
    // read by columns. From eight digits on the width is 9.
    EXPECT_EQ(ord_field_width(9999999), 7);
    EXPECT_EQ(ord_field_width(10000000), 9);
}

TEST(DorvikSave, MemoryAndFileImagesRoundTrip) {
    const Dense D = ts::random_spd(30, 0.15, 11);
    Pkg p(ts::from_dense(D));
    p.factor();
    std::vector<r8> b(30);
    for (i4 i = 0; i < 30; ++i) b[static_cast<std::size_t>(i)] = 1.0 / (i + 1);
    std::vector<r8> x = b;
    p.call(50, x.data());
    const Layout L = p.layout();
    // memory image
    std::vector<r8> wimg(50);
    // The image takes L.E + 4 words, rounded up to whole doubles; the last part of this test
    // offers L.E + 3 and is refused.
    std::vector<double> img(static_cast<std::size_t>((L.E + 4) / 2 + 1));
    EXPECT_EQ(p.call(72, nullptr, reinterpret_cast<i4*>(img.data()), wimg.data()), 0);
    Pkg q(ts::from_dense(D));
    // This package was never factored: its work vector is given the right size, and the ordering,
    // the structure and the values come from the image. The solutions must then agree bit for bit.
    q.store.resize(p.store.size());
    q.work_size = p.work_size;
    EXPECT_EQ(q.call(73, nullptr, reinterpret_cast<i4*>(img.data()), wimg.data()), 0);
    std::vector<r8> y = b;
    q.call(50, y.data());
    EXPECT_EQ(y, x);
    // file image
    const std::string f = tmp_path("fac.bin");
    const int u = io::new_unit();
    io::open(u, f, {.status = io::Status::Replace, .form = io::Form::Unformatted});
    i4 flag = 0, need = 0, rank = 0;
    r8 s = 0;
    // Called directly because both unit arguments are to be the image file, whereas call() passes
    // the unit of the ordering file.
    dorvik_main(74, 30, p.U.ia.data(), p.U.ja, p.U.a, &s, flag, u, u, p.work_size, need, p.work(), nullptr, nullptr, 0, 0,
                nullptr, 0, rank, p.st);
    EXPECT_EQ(flag, 0);
    io::close(u);
    Pkg r(ts::from_dense(D));
    r.store.resize(p.store.size());
    r.work_size = p.work_size;
    io::open(u, f, {.status = io::Status::Old, .form = io::Form::Unformatted});
    dorvik_main(75, 30, r.U.ia.data(), r.U.ja, r.U.a, &s, flag, u, u, r.work_size, need, r.work(), nullptr, nullptr, 0, 0,
                nullptr, 0, rank, r.st);
    EXPECT_EQ(flag, 0);
    io::close(u);
    for (int w = 0; w < 50; ++w)
        if (w != W_TTOTAL) {
            EXPECT_EQ(r.st.word[static_cast<std::size_t>(w)], p.st.word[static_cast<std::size_t>(w)]) << w;
        }
    std::vector<r8> z = b;
    r.call(50, z.data());
    EXPECT_EQ(z, x);
    // a file read for another order is refused
    Pkg wrong(ts::from_dense(ts::random_spd(31, 0.15, 11)));
    // Ten more doubles and 20 more words than the saved package has, so the refusal is due to the
    // order 31 and not to lack of room.
    wrong.store.resize(p.store.size() + 10);
    wrong.work_size = p.work_size + 20;
    io::open(u, f, {.status = io::Status::Old, .form = io::Form::Unformatted});
    dorvik_main(75, 31, wrong.U.ia.data(), wrong.U.ja, wrong.U.a, &s, flag, u, u, wrong.work_size, need, wrong.work(),
                nullptr, nullptr, 0, 0, nullptr, 0, rank, wrong.st);
    EXPECT_NE(flag, 0);
    io::close(u, true);
    // option 72 with one word too few
    std::vector<r8> w2(50, 7.0);
    i4 flag72 = 0;
    dorvik_main(72, 30, p.U.ia.data(), p.U.ja, p.U.a, &s, flag72, 6, 6, static_cast<i4>(L.E + 3), need, p.work(),
                reinterpret_cast<i4*>(img.data()), w2.data(), 0, 0, nullptr, 0, rank, p.st);
    EXPECT_EQ(flag72, 7201);
    EXPECT_EQ(w2[0], 7.0);
}

TEST(DorvikSave, FileImagesOfEveryShapeLoadAndChangedOnesAreRefused) {
    const std::string f = tmp_path("fac_changed.bin");
    // A diagonal matrix has no off-diagonal factor entries, so its image covers the case F = 0.
    Dense diagonal{5, std::vector<r8>(25, 0.0)};
    for (i4 i = 1; i <= 5; ++i) diagonal(i, i) = i;
    const Dense shapes[] = {ts::random_spd(30, 0.15, 11), diagonal, ts::random_spd(12, 0.9, 3), ts::random_spd(40, 0.05, 8)};
    auto save = [&](Pkg& p) {
        const int u = io::new_unit();
        io::open(u, f, {.status = io::Status::Replace, .form = io::Form::Unformatted});
        i4 flag = 0, need = 0, rank = 0;
        r8 s = 0;
        dorvik_main(74, p.U.n, p.U.ia.data(), p.U.ja, p.U.a, &s, flag, u, u, p.work_size, need, p.work(), nullptr,
                    nullptr, 0, 0, nullptr, 0, rank, p.st);
        io::close(u);
        return flag;
    };
    auto load = [&](Pkg& r) {
        const int u = io::new_unit();
        io::open(u, f, {.status = io::Status::Old, .form = io::Form::Unformatted});
        i4 flag = 0, need = 0, rank = 0;
        r8 s = 0;
        dorvik_main(75, r.U.n, r.U.ia.data(), r.U.ja, r.U.a, &s, flag, u, u, r.work_size, need, r.work(), nullptr,
                    nullptr, 0, 0, nullptr, 0, rank, r.st);
        io::close(u);
        return flag;
    };
    for (const Dense& D : shapes) {
        Pkg p(ts::from_dense(D));
        p.factor();
        ASSERT_EQ(save(p), 0);
        // Just the images of order 5 and 12 are passed on as seeds, which keeps those small.
        if (D.n <= 12) kx::test::keep_seed("fuzz_dorvik_image", "order_" + std::to_string(D.n), f);
        Pkg r(ts::from_dense(D));
        r.store.resize(p.store.size());
        r.work_size = p.work_size;
        EXPECT_EQ(load(r), 0) << D.n;
    }
    // Records: 0 sizes (n, S, F), 1 state words, 2 perm, 3 inv_perm, 4 col_ptr, 5 sub_ptr,
    // 6 subs, 7 inv_pivots, 8 factor_values.
    const Dense D = ts::random_spd(30, 0.15, 11);
    Pkg p(ts::from_dense(D));
    p.factor();
    ASSERT_EQ(save(p), 0);
    const std::vector<std::string> good = test::read_records(f);
    ASSERT_EQ(good.size(), 9u);
    using test::record_entry;
    using test::set_record_entry;
    // A column with two subscripts or more.
    i4 col = 0;
    // Takes the first column whose pointers differ by at least 2, since the changes below swap two
    // of its subscripts. The record entries count from 1.
    for (i4 j = 1; j <= 30 && col == 0; ++j)
        if (record_entry<i4>(good[4], j + 1) - record_entry<i4>(good[4], j) >= 2) col = j;
    ASSERT_GT(col, 0);
    // The subscripts have their own pointer, sub_ptr, apart from col_ptr, which counts factor
    // values; this is the place of the column's first subscript.
    const i4 first = record_entry<i4>(good[5], col);
    struct Change {
        const char* what;
        std::function<void(std::vector<std::string>&)> apply;
    };
    // Each change breaks one rule of the image and leaves the others as they are where it can.
    // Several keep the values in range, such as a repeated perm entry, so a range test alone would
    // not find them.
    const Change changes[] = {
        {"subs(1) = 99999", [](auto& r) { set_record_entry<i4>(r[6], 1, 99999); }},
        {"a subscript on the diagonal", [&](auto& r) { set_record_entry<i4>(r[6], first, col); }},
        {"subscripts out of order",
         [&](auto& r) {
             const i4 a = record_entry<i4>(r[6], first);
             set_record_entry<i4>(r[6], first, record_entry<i4>(r[6], first + 1));
             set_record_entry<i4>(r[6], first + 1, a);
         }},
        {"col_ptr(2) = 1e9", [](auto& r) { set_record_entry<i4>(r[4], 2, 1000000000); }},
        {"col_ptr decreasing", [&](auto& r) { set_record_entry<i4>(r[4], col + 1, record_entry<i4>(r[4], col) - 1); }},
        {"col_ptr(n+1) not F+1", [](auto& r) { set_record_entry<i4>(r[4], 31, record_entry<i4>(r[4], 31) - 1); }},
        {"sub_ptr past subs", [&](auto& r) { set_record_entry<i4>(r[5], col, 1000000); }},
        {"sub_ptr 0", [&](auto& r) { set_record_entry<i4>(r[5], col, 0); }},
        {"perm(1) = 99999", [](auto& r) { set_record_entry<i4>(r[2], 1, 99999); }},
        {"perm(1) = perm(2)", [](auto& r) { set_record_entry<i4>(r[2], 1, record_entry<i4>(r[2], 2)); }},
        {"inv_perm not the inverse",
         [](auto& r) {
             // Swapping two entries leaves a valid permutation, so the mismatch shows when it is
             // compared with perm.
             const i4 a = record_entry<i4>(r[3], 1);
             set_record_entry<i4>(r[3], 1, record_entry<i4>(r[3], 2));
             set_record_entry<i4>(r[3], 2, a);
         }},
        {"a factorization count that is not a number",
         [](auto& r) { set_record_entry<r8>(r[1], W_NFACT + 1, std::numeric_limits<r8>::quiet_NaN()); }},
        {"a path length of 1e300", [](auto& r) { set_record_entry<r8>(r[1], W_MAXPATH + 1, 1e300); }},
        {"a negative solve time", [](auto& r) { set_record_entry<r8>(r[1], W_TSOLVE + 1, -1.0); }},
        {"factor values cut", [](auto& r) { r[8].resize(r[8].size() - 8); }},
        {"factor values missing", [](auto& r) { r.pop_back(); }},
    };
    std::vector<r8> b(30);
    for (i4 i = 0; i < 30; ++i) b[static_cast<std::size_t>(i)] = 1.0 / (i + 1);
    std::vector<r8> x = b;
    p.call(50, x.data());
    for (const Change& c : changes) {
        // Starts from the unchanged records each time, so the changes do not add up.
        std::vector<std::string> recs = good;
        c.apply(recs);
        test::write_records(f, recs);
        // A package holding the factor of the same matrix: the refused load leaves it usable.
        Pkg r(ts::from_dense(D));
        r.factor();
        // Adds 64 doubles, which are 128 words, so that -4 cannot come from a work vector that is
        // too small.
        r.store.resize(r.store.size() + 64);
        r.work_size += 128;
        // The whole store is compared, not just the part in use: a load must check the image
        // before it copies anything into the package.
        const std::vector<double> before = r.store;
        const auto words = r.st.word;
        EXPECT_EQ(load(r), -4) << c.what;
        EXPECT_EQ(r.store, before) << c.what;
        for (int w = 0; w < 50; ++w)
            if (w != W_TTOTAL && w != W_M) {
                EXPECT_EQ(r.st.word[static_cast<std::size_t>(w)], words[static_cast<std::size_t>(w)]) << c.what << " " << w;
            }
        std::vector<r8> z = b;
        r.call(50, z.data());
        EXPECT_EQ(z, x) << c.what;
    }
    io::remove_file(f);
}

TEST(DorvikReport, StatisticsAndCheck) {
    Pkg p(two_by_two(4, 2, 5));
    p.factor_identity(1);
    std::string out = test::captured([&] { p.call(80); });
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 23);
    EXPECT_NE(out.find("      NZE IN UPPER TRIANGULAR =                        3"), std::string::npos);
    EXPECT_NE(out.find("               **** DORVIK ***"), std::string::npos);
    // accuracy check
    std::vector<r8> b = {1, 2}, x = b;
    p.call(50, x.data());
    // The solution is (1/16, 6/16), and multiplying back gives (1, 2). Against (1, 3) the second
    // row is off by 1 and the flag becomes 1.
    out = test::captured([&] { EXPECT_EQ(p.call(56, x.data(), nullptr, nullptr, true, 0, 0, b.data()), 0); });
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
    std::vector<r8> bad = {1, 3};
    out = test::captured([&] { EXPECT_EQ(p.call(56, x.data(), nullptr, nullptr, true, 0, 0, bad.data()), 1); });
    EXPECT_NE(out.find("ERROR in CHECKB: not accurate solution"), std::string::npos);
    // Comparisons with NaN are false, so a check that merely asks whether the error exceeds a
    // bound would let this vector pass.
    std::vector<r8> nanx = {std::nan(""), 0.0};
    test::captured([&] { EXPECT_EQ(p.call(56, nanx.data(), nullptr, nullptr, true, 0, 0, b.data()), 1); });
}

TEST(DorvikSparseSolve, AgreesWithFullSolve) {
    const Dense D = ts::grid2d(5);
    Pkg p(ts::from_dense(D));
    p.factor();
    // Option 51 prepares for right-hand sides with two nonzeros and has to run before 52.
    ASSERT_EQ(p.call(51, nullptr, nullptr, nullptr, true, 2), 0);
    std::vector<i4> rhs_pos = {3, 17};
    std::vector<r8> rhs_val = {1.5, -2.0};
    std::vector<i4> want = {1, 3, 25, 12};
    // The list of wanted rows is passed through the r8 buffer argument, two i4 to a value. Storage
    // of 8-byte integers gives it the right alignment.
    std::vector<i8> wbuf_store(4);
    std::memcpy(wbuf_store.data(), want.data(), want.size() * 4);
    std::vector<r8> x(4);
    // Solves for two nonzeros at rows 3 and 17 and returns four solution values, in the order of
    // the wanted list, which is not sorted.
    ASSERT_EQ(p.call(52, x.data(), rhs_pos.data(), reinterpret_cast<r8*>(wbuf_store.data()), true, 2, 4,
                     rhs_val.data(), 0),
              0);
    std::vector<r8> full(25, 0.0);
    full[2] = 1.5;
    full[16] = -2.0;
    // option 52 leaves its setup valid; the full solve uses the space behind the factor too
    std::vector<r8> ref = full;
    // The full solve runs in a second package, because in p it would overwrite what option 51 has
    // set up.
    Pkg q(ts::from_dense(D));
    q.factor();
    q.call(50, ref.data());
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(x[k], ref[static_cast<std::size_t>(want[k] - 1)], 1e-12);
    // the same list
    std::vector<r8> y(2);
    // With the last argument 1 no separate list is given: the solution is returned at the rows of
    // the nonzeros, 3 and 17.
    ASSERT_EQ(p.call(52, y.data(), rhs_pos.data(), nullptr, true, 2, 0, rhs_val.data(), 1), 0);
    EXPECT_NEAR(y[0], ref[2], 1e-12);
    EXPECT_NEAR(y[1], ref[16], 1e-12);
    std::string out = test::captured([&] { p.call(80); });
    // Six lines more than the 23 printed for a package that has not used the sparse solve.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 29);
}

TEST(DorvikInverse, InPlaceInverseKeepsTheCallersPattern) {
    // full upper pattern of a 3x3 matrix, ordering (2,1,3) read from an ordering file: the
    // entry (1,2) has its inverse element in the column of row 2, which comes first; the
    // rows keep the caller's order of entries all the same
    Upper U;
    U.n = 3;
    U.ia = {1, 4, 6, 7};
    U.ja = {1, 2, 3, 2, 3, 3};
    U.a = {4, 1, 1, 5, 1, 6};
    Pkg p(U);
    io::rewind(p.ioor);
    io::write_text(p.ioor, " 3 3");
    // The permutation 2 1 3 exchanges two rows and is therefore its own inverse, so both halves
    // are equal. The second 3 in the header is S, the three entries above the diagonal.
    io::write_text(p.ioor, "      2      1      3      2      1      3");
    ASSERT_EQ(p.call(70), 0);
    ASSERT_EQ(p.call(20), 0);
    ASSERT_EQ(p.call(40), 0);
    ASSERT_EQ(p.call(61), 0);
    EXPECT_EQ(p.U.ia, (std::vector<i4>{1, 4, 6, 7}));
    // Compared without sorting, unlike in check_against_dense, so the order within a row is tested
    // as well.
    EXPECT_EQ(p.U.ja, (std::vector<i4>{1, 2, 3, 2, 3, 3}));
    // The package was built from a copy, so U still holds the matrix although p.U.a is now the
    // inverse.
    const Dense Ai = ts::dense_inverse(ts::to_dense(U));
    for (i4 i = 1; i <= 3; ++i)
        for (i4 k = p.U.ia[static_cast<std::size_t>(i - 1)]; k < p.U.ia[static_cast<std::size_t>(i)]; ++k)
            EXPECT_NEAR(p.U.a[static_cast<std::size_t>(k - 1)], Ai(i, p.U.ja[static_cast<std::size_t>(k - 1)]), 1e-14);
}

}  // namespace
}  // namespace kx::dorvik
