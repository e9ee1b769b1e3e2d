// The task front end: task sequences against a dense reference, the status machine,
// determinant, export of the factor, and the saved state in memory and on file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "common/dense_ref.hpp"
#include "common/fuzz_seed.hpp"
#include "common/kx_test.hpp"
#include "common/record_file.hpp"
#include "common/small_fs.hpp"
#include "sparse/solver/fixtures/factor_fixture.hpp"
#include "sparse/solver/fixtures/kolt_test_util.hpp"
#include "sparse/solver/koltpak.hpp"
#include "sparse/solver/ordering.hpp"
#include "sparse/solver/symbolic.hpp"
#include "util/io.hpp"

namespace kx::test::kolt {
namespace {
using kx::test::captured;
using kx::test::expect_stop;

using Ija = UpperIja;
Ija to_ija(const Mat<double>& m) { return upper_ija(m); }

using kx::test::dense_solve;

// With A = L L', det(A) is the product of the squared diagonal of L, so the sum takes 2 log l(i,
// i) per equation and cannot overflow as the product could. A diagonal matrix with 4 and 9 has l =
// 2 and 3, and the sum is log 36. The matrix must be positive definite.
double dense_logdet(const Mat<double>& m) {
    const Mat<double> l = dense_chol(m);
    double s = 0;
    for (i4 i = 1; i <= l.rows(); ++i) s += 2.0 * std::log(l(i, i));
    return s;
}

/// One caller: a matrix, its vectors and a solver state of its own.
struct Caller {
    // Stays untouched as the reference. The values in m are lent to the solver, and task 61
    // replaces them with inverse elements, so expected results are computed from here.
    Mat<double> dense;
    Ija m;
    // Lives across calls to run, which is what makes a series of tasks a sequence: each one starts
    // from the status the one before left.
    kolt_state st;
    std::vector<r8> rhs, sol;
    // err starts at -99, a value no test expects, so a call that leaves it unwritten cannot pass
    // for success. unit holds a channel number for the tests that point rank_unit at it instead of
    // at rank.
    i4 n = 0, err = -99, verbose = 0, unit = 0, rank = 0;
    r8 det = 0;

    // Members are initialized in declaration order, so m is built from d before n reads m.n. The
    // right-hand side is 1, 1.25, 1.5 and so on, which gives each equation a value of its own and
    // lets a wrongly permuted solution show.
    explicit Caller(const Mat<double>& d) : dense(d), m(to_ija(d)), n(m.n) {
        rhs.resize(static_cast<std::size_t>(n));
        for (i4 i = 0; i < n; ++i) rhs[static_cast<std::size_t>(i)] = 1.0 + 0.25 * i;
        sol.assign(static_cast<std::size_t>(n), 0.0);
    }
    // Builds an argument set that points into this caller's members; results come back in sol,
    // err, det and rank. The set is usable only while the caller exists and its vectors keep their
    // storage. Tests adjust the returned set before passing it on, sometimes with the state of
    // another caller.
    KoltpakArgs<i4> args(bool with_a = true) {
        KoltpakArgs<i4> g;
        g.n = &n;
        g.ia = {m.ia.data(), static_cast<std::size_t>(m.ia.size())};
        g.ja = {m.ja.data(), static_cast<std::size_t>(m.ja.size())};
        // Left unset when with_a is false, which is how the status table provokes the argument
        // error of a solve without values.
        if (with_a) g.a = {m.a.data(), static_cast<std::size_t>(m.a.size())};
        g.rhs = rhs;
        g.sol = sol;
        g.verbose = &verbose;
        g.error = &err;
        g.detval = &det;
        // One argument with two uses: task 56 returns the rank through it, while tasks 74 and 75
        // read the channel number of the state file from it.
        g.rank_unit = &rank;
        return g;
    }
    // Runs one task on the caller's own state and returns the error code the call left in err.
    i4 run(i4 task, bool with_a = true) {
        auto g = args(with_a);
        koltpak_ia4(task, g, st);
        return err;
    }
    // The tests see 1 after a reset, 10 once ordered, 20 after the symbolic phase, 30 with a
    // factor and 40 when the factor has been turned into the inverse.
    i8 status() const { return st.iparm(1); }
};

// Largest difference between two vectors; y must have at least as many entries as x, and empty
// vectors give 0.
double max_abs_diff(const std::vector<r8>& x, const std::vector<r8>& y) {
    double d = 0;
    for (std::size_t i = 0; i < x.size(); ++i) d = std::max(d, std::abs(x[i] - y[i]));
    return d;
}

// Asks for the solution on a fresh state, so the solver has to run the missing phases itself, and
// checks their order from the printed trace.
TEST(Koltpak, SolveAsFirstCallRunsEveryPhaseInOrder) {
    Caller c(random_spd(30, 0.15, 7));
    // The phase lines looked for below are part of the printed output, so verbosity has to be
    // raised before the call.
    c.verbose = 3;
    const std::string out = captured([&] { c.run(50); });
    EXPECT_EQ(c.err, 0);
    EXPECT_EQ(c.status(), 30);
    EXPECT_LT(max_abs_diff(c.sol, dense_solve(c.dense, c.rhs)), 1e-10);
    std::size_t at = out.find(" KOLTPAK: task= 50(solution)");
    ASSERT_NE(at, std::string::npos);
    // Each search starts one character past the previous hit, so the tags must appear in this
    // order and not merely somewhere in the text. The init tag is listed twice because two such
    // lines must follow each other.
    for (const char* tag : {"[init  ]", "[init  ]", "[chkarg]", "[order ]", "[symfac]", "[numfac]", "[solve ]"}) {
        at = out.find(std::string(" KOLTPAK: ") + tag, at + 1);
        ASSERT_NE(at, std::string::npos) << tag << "\n" << out;
    }
}

TEST(Koltpak, StatusMachineTable) {
    // One call and what it must leave behind: the error code and the status afterwards.
    struct Step {
        i4 task;
        bool with_a;
        i4 err;
        i8 status;
    };
    // Each row is one sequence on one state. Going back to an earlier task lowers the status, as
    // 20 after 40 gives 20. In the fourth row task 54 is refused with 3 at status 40 and leaves it
    // there, while 55 factorizes again and ends at 30. Unknown tasks such as 999 and -1 give 23
    // without touching the status, and task 0 returns it to 1.
    const std::vector<std::vector<Step>> table = {
        {{50, false, 20, 1}},                                   // no values: argument check
        {{10, true, 0, 10}, {10, true, 0, 10}, {20, true, 0, 20}, {20, true, 0, 20}},
        {{40, true, 0, 30}, {40, true, 0, 30}, {20, true, 0, 20}},  // 20 at 30: reset, then phases
        {{60, true, 0, 40}, {54, true, 3, 40}, {55, true, 0, 30}},  // det needs a factor
        {{61, true, 0, 40}, {61, true, 0, 40}, {1, true, 0, 20}, {56, true, 0, 30}},
        {{40, true, 0, 30}, {999, true, 23, 30}, {-1, true, 23, 30}, {0, true, 0, 1}},
        {{40, true, 0, 30}, {93, true, 0, 30}, {100, true, 0, 30}, {10, true, 0, 10}},
    };
    const Mat<double> d = random_spd(25, 0.2, 11);
    for (std::size_t t = 0; t < table.size(); ++t) {
        // A new caller for each sequence, so no row depends on another; within a row the state
        // carries over, and swapping steps changes the expected values.
        Caller c(d);
        for (const Step& s : table[t]) {
            c.run(s.task, s.with_a);
            EXPECT_EQ(c.err, s.err) << "sequence " << t << " task " << s.task;
            EXPECT_EQ(c.status(), s.status) << "sequence " << t << " task " << s.task;
        }
    }
}

// After the sparse inverse the caller's values hold the inverse; every later task that
// needs the factor must factorize the matrix that was factorized, not those values.
TEST(Koltpak, TasksAfterTheInverseFactorizeTheOriginalValues) {
    Caller c(random_spd(28, 0.2, 5));
    ASSERT_EQ(c.run(61), 0);
    // Copied at once, because c.m.a is also the input and output array of the tasks that follow.
    const std::vector<r8> z1 = c.m.a;
    // The values passed in here are inverse elements. Comparing with the solution for c.dense
    // shows that they were not taken for the matrix.
    ASSERT_EQ(c.run(50), 0);
    EXPECT_LT(max_abs_diff(c.sol, dense_solve(c.dense, c.rhs)), 1e-10);
    ASSERT_EQ(c.run(61), 0);
    EXPECT_LT(max_abs_diff(c.m.a, z1), 1e-12);  // the second inverse is the inverse of A again
    ASSERT_EQ(c.run(55), 0);
    EXPECT_NEAR(c.det, dense_logdet(c.dense), 1e-9);
    // and an inverse entry agrees with the dense inverse: column 1 of inv(A)
    std::vector<r8> e1(static_cast<std::size_t>(c.n), 0.0);
    // Solving A x = e1 gives the first column of the inverse. Each row of the upper triangle is
    // stored with its diagonal first, so z1[0] is element (1, 1) and is compared with col[0].
    e1[0] = 1.0;
    const std::vector<r8> col = dense_solve(c.dense, e1);
    EXPECT_NEAR(z1[0], col[0], 1e-10);
}

TEST(Koltpak, MissingAndConflictingArguments) {
    Caller c(random_spd(10, 0.3, 3));
    // Supplying a constraint vector to set and one to get in the same call is a conflict, reported
    // as 21.
    KoltpakArgs<i4> g = c.args();
    std::vector<i4> sc(10, 0), gc(10, 0);
    g.setc = sc;
    g.getc = gc;
    koltpak_ia4(0, g, c.st);
    EXPECT_EQ(c.err, 21);
    KoltpakArgs<i4> h;
    // Only the error argument is present, so task 2 lacks the parameter code and value it works on
    // and answers 20.
    h.error = &c.err;
    koltpak_ia4(2, h, c.st);
    EXPECT_EQ(c.err, 20);
    // The vector for the ordering is supplied, so the refusal comes from the state, which holds no
    // ordering, and the code is 3 instead of 20.
    std::vector<i4> perm(10);
    h.perm = perm;
    koltpak_ia4(12, h, c.st);  // nothing ordered yet
    EXPECT_EQ(c.err, 3);
    // Error texts have a fixed width of 60 characters, which this checks for one code.
    EXPECT_EQ(kolt_error_text(23).size(), 60u);
    // 2^32 + 10 is 4294967306; cut to 32 bits it would be 10, the valid ordering task. Error 23
    // shows that the task number is compared in full width.
    i8 big = (i8{1} << 32) + 10;
    KoltpakArgs<i8> h8;
    i4 e8 = 0;
    h8.error = &e8;
    koltpak_ia8(big, h8, c.st);
    EXPECT_EQ(e8, 23);
    // A constraint vector shorter than the matrix is refused.
    c.run(40);
    KoltpakArgs<i4> s = c.args();
    // Five entries against an order of 10. The state is factorized beforehand, so the solve has no
    // phase left to run and error 4 comes from the length of the vector.
    std::vector<i4> shortc(5, 0);
    s.setc = shortc;
    koltpak_ia4(50, s, c.st);
    EXPECT_EQ(c.err, 4);
}

// Arrays shorter than n and ia(n+1) say are refused with error 91 before anything reads
// them (the order of a million on an 11-entry ia, ia(n+1) past the end of ja or of a);
// the matrix of the right sizes then factorizes on the same state.
TEST(Koltpak, ArraysShorterThanDeclaredAreRefused) {
    Caller c(random_spd(10, 0.3, 8));
    // The lengths are those told to the solver. The vectors behind them keep their real size, so a
    // case is made by understating a length or overstating n.
    struct Case {
        const char* what;
        i4 n;
        std::size_t ia, ja, a;
    };
    const std::size_t nnz = c.m.ja.size();
    // An order of 10 needs 11 entries in ia, and ja and a need nnz each. Each case breaks one of
    // these relations and leaves the others right, so error 91 can be traced to a single check.
    const Case cases[] = {{"order 1e6", 1000000, 11, nnz, nnz},
                          {"ia short", 10, 10, nnz, nnz},
                          {"ja short", 10, 11, nnz - 1, nnz},
                          {"a short", 10, 11, nnz, nnz - 1}};
    for (const Case& k : cases)
        for (i4 task : {10, 40, 61}) {
            // A new state for each case and task, so that the status check below sees what this
            // call did and nothing older.
            kolt_state st;
            i4 n = k.n, err = -1;
            KoltpakArgs<i4> g;
            g.n = &n;
            g.ia = {c.m.ia.data(), k.ia};
            g.ja = {c.m.ja.data(), k.ja};
            g.a = {c.m.a.data(), k.a};
            g.error = &err;
            koltpak_ia4(task, g, st);
            EXPECT_EQ(err, 91) << k.what << " task " << task;
            // The refusal must come before the ordering, so the status may not have reached the
            // ordered level.
            EXPECT_LT(st.status(), STAT_ORD) << k.what;
        }
    // Runs on the caller whose arrays were lent to the cases above, which also shows that the
    // refused calls left those arrays usable.
    c.run(40);
    EXPECT_EQ(c.err, 0);
}

// The default ordering on a pattern with a row that QAMD sets aside (the mean of a mixed
// model) is QAMD, said at verbosity 1; a caller who asks for method 1 gets plain AMD; a
// pattern without such a row keeps AMD.
TEST(Koltpak, DefaultOrderingTakesQamdOnDenseRows) {
    // The order is 1 + 4 + 6 + 150 = 161. Each record adds to equation 1, so that row is joined to
    // every level that occurs in a record and is far denser than the rows of the random levels.
    const Mat<double> mme = mixed_model(400, 4, 6, 150, 7);
    {
        Caller c(mme);
        c.verbose = 1;
        const std::string out = kx::test::captured([&] { c.run(10); });
        EXPECT_EQ(c.err, 0);
        EXPECT_EQ(c.st.iparm(slot::method_used), 2);
        EXPECT_NE(out.find(" KOLTPAK: <order>  QAMD in place of the default AMD: row          1 has"), std::string::npos)
            << out;
        // The choice of ordering must not depend on verbosity: at 0 nothing is printed, yet the
        // method used is still 2.
        Caller quiet(mme);
        EXPECT_EQ(kx::test::captured([&] { quiet.run(10); }), "");
        EXPECT_EQ(quiet.st.iparm(slot::method_used), 2);
    }
    {
        Caller c(mme);
        // Must be set before the ordering runs. An explicit 1 is kept apart from the untouched
        // default, although both stand for AMD, and it turns the replacement off.
        kolt_set_iparm(slot::method, 1, std::nullopt, c.st);  // asked for: plain AMD
        c.run(10);
        EXPECT_EQ(c.st.iparm(slot::method_used), 1);
        c.run(40);
        EXPECT_EQ(c.err, 0);
    }
    {
        // A row of the 5-point grid has at most five entries including the diagonal, out of 144
        // equations, so there is no dense row to set aside.
        Caller c(grid2d(12));
        c.run(10);
        EXPECT_EQ(c.st.iparm(slot::method_used), 1);
    }
}

// Hands a state that holds an ordering of 20 equations a matrix of 24, and expects the new pattern
// to replace the old one.
TEST(Koltpak, NewPatternAtTaskTenIsOrderedAgain) {
    Caller c(random_spd(20, 0.2, 5));
    c.run(10);
    Caller other(random_spd(24, 0.2, 6));
    // The arguments belong to the other caller while the state is still that of c, so the error
    // code is read from other.err and the order from c.st.
    auto g = other.args();
    std::vector<i4> perm(24);
    g.perm = perm;
    koltpak_ia4(10, g, c.st);
    EXPECT_EQ(other.err, 0);
    EXPECT_EQ(c.st.neq(), 24);
    // The same pattern again keeps the held ordering.
    koltpak_ia4(10, g, c.st);
    // Repeating the task with an unchanged pattern must leave the order and the status as they
    // were.
    EXPECT_EQ(c.st.neq(), 24);
    EXPECT_EQ(c.status(), 10);
}

TEST(Koltpak, UserOrderingIsInstalled) {
    Caller c(random_spd(12, 0.3, 9));
    c.run(10);
    std::vector<i4> perm(12), iperm(12);
    // The reversed order: perm(k) = 13 - k, so equation 12 comes first. A reversal is its own
    // inverse.
    for (i4 k = 0; k < 12; ++k) perm[static_cast<std::size_t>(k)] = 12 - k;
    auto g = c.args();
    g.perm = perm;
    g.iperm = iperm;
    koltpak_ia4(11, g, c.st);
    EXPECT_EQ(c.err, 0);
    // The method slot changes to 9, which marks the ordering as supplied by the caller.
    EXPECT_EQ(c.st.iparm(slot::method), 9);
    for (i4 k = 1; k <= 12; ++k) EXPECT_EQ((*c.st.perm)(k), 13 - k);
    c.run(50);
    // Right-hand side and solution stay in the caller's numbering; an ordering applied one way but
    // not undone would fail here.
    EXPECT_LT(max_abs_diff(c.sol, dense_solve(c.dense, c.rhs)), 1e-10);
}

TEST(Koltpak, DeterminantRankAndOverflow) {
    Caller c(random_spd(15, 0.3, 13));
    // Task 55 on a fresh state has to factorize first. It returns the logarithm of the
    // determinant, which compares directly with the dense reference.
    c.run(55);
    EXPECT_EQ(c.err, 0);
    EXPECT_NEAR(c.det, dense_logdet(c.dense), 1e-9);
    // Task 54 returns the determinant itself, so its logarithm is taken before the comparison.
    c.run(54);
    EXPECT_NEAR(std::log(c.det), dense_logdet(c.dense), 1e-9);
    c.run(56);
    EXPECT_EQ(c.rank, 15);
    // Three diagonal values of 1e200 give a determinant of 1e600, while the largest double is
    // about 1.8e308.
    Mat<double> big(3, 3, 0.0);
    for (i4 i = 1; i <= 3; ++i) big(i, i) = 1e200;
    Caller b(big);
    b.run(54);
    EXPECT_EQ(b.err, ERR_LOGDET);  // e^L does not fit a double
    b.run(55);
    EXPECT_EQ(b.err, 0);
    // The logarithm fits with ease: 600 times log 10 is about 1381.55, so the same factor that
    // failed for task 54 serves task 55.
    EXPECT_NEAR(b.det, 3 * 200 * std::log(10.0), 1e-9);
}

/// Dense factor-order matrix from the export: lower triangle, line j = column j.
Mat<double> exported(kolt_state& st, i4 n) {
    // Filled with -7, which is never a valid pointer, so entries the export skipped can be told
    // apart.
    std::vector<i4> ia(static_cast<std::size_t>(n) + 1, -7);
    // The number of exported elements, diagonal included, sizes ja and a. It is read from the
    // state, so the symbolic phase must have run before this helper is called.
    const i8 ne = st.iparm(slot::L0);
    std::vector<i4> ja(static_cast<std::size_t>(ne));
    std::vector<r8> a(static_cast<std::size_t>(ne));
    kolt_export_ija(ia.data(), ja.data(), a.data(), nullptr, st);
    EXPECT_EQ(ia[static_cast<std::size_t>(n)] - 1, ne);
    // Positions outside the pattern keep their 0, so a zero in the result may mean "not stored"
    // and not a computed zero.
    Mat<double> l(n, n, 0.0);
    for (i4 j = 1; j <= n; ++j)
        for (i4 k = ia[static_cast<std::size_t>(j - 1)]; k < ia[static_cast<std::size_t>(j)]; ++k)
            l(ja[static_cast<std::size_t>(k - 1)], j) = a[static_cast<std::size_t>(k - 1)];
    return l;
}

TEST(Koltpak, ExportReproducesTheMatrix) {
    // The panel size decides how the root supernode is stored. The same checks run on both
    // layouts, because the export has to hide the difference.
    for (i4 panel : {256, 4}) {  // ordinary and panel-packed roots
        Caller c(grid2d(6));
        // The reset comes before the setting; done afterwards it would take the panel size back to
        // its default.
        c.run(0);
        i4 code = slot::panel, val = panel;
        auto g = c.args();
        g.ipar = &code;
        g.ival = &val;
        koltpak_ia4(2, g, c.st);
        c.run(40);
        ASSERT_EQ(c.err, 0);
        const i4 n = c.n;
        const Sx2View v = sx2_view(c.st);
        bool any_packed = false;
        for (i4 s = 1; s <= v.ns; ++s) any_packed |= v.packed(s);
        // Makes sure that the small panel really produced a packed supernode and the large one did
        // not. Without this, both passes could cover the same layout.
        EXPECT_EQ(any_packed, panel == 4);
        Mat<double> ld = exported(c.st, n);  // LDL form: d on the diagonal, unit L below
        const Vec<i4>& perm = *c.st.perm;
        for (i4 i = 1; i <= n; ++i)
            for (i4 j = 1; j <= i; ++j) {
                // Element (i, j) is the sum over k up to j of l(i, k) d(k) l(j, k). The diagonal
                // of the export holds d, so the unit diagonal of L is put in by hand when k equals
                // i or j. For the matrix with rows 4 2 and 2 5, d is 4 and 4 and l(2, 1) is 0.5,
                // and (2, 2) gives 0.5 * 4 * 0.5 + 4 = 5.
                double s = 0;
                for (i4 k = 1; k <= j; ++k) {
                    const double lik = k == i ? 1.0 : ld(i, k), ljk = k == j ? 1.0 : ld(j, k);
                    s += lik * ld(k, k) * ljk;
                }
                // The factor is numbered in elimination order. Row i of it is equation perm(i) of
                // the matrix, so the comparison goes through perm on both indices.
                EXPECT_NEAR(s, c.dense(perm(i), perm(j)), 1e-10) << i << "," << j << " panel " << panel;
            }
        // After the inverse the export holds inverse elements on the pattern.
        c.run(60);
        Mat<double> z = exported(c.st, n);
        // Column 1 in factor order is column perm(1) of the inverse. The unit vector therefore has
        // its 1 at perm(1), and the result, in the caller's numbering, is looked up at perm(i).
        const std::vector<r8> e1 = [&] {
            std::vector<r8> e(static_cast<std::size_t>(n), 0.0);
            e[static_cast<std::size_t>(perm(1) - 1)] = 1.0;
            return dense_solve(c.dense, e);
        }();
        for (i4 i = 1; i <= n; ++i) {
            // The inverse is generally full, but elements exist only on the pattern of the factor;
            // positions outside it read as 0 and are passed over.
            if (z(i, 1) != 0.0) {
                EXPECT_NEAR(z(i, 1), e1[static_cast<std::size_t>(perm(i) - 1)], 1e-10);
            }
        }
    }
}

// After task 10 there is an ordering but no symbolic factor, so nothing can be exported. The
// marker -7 in ia must survive, and ja and a need no real size.
TEST(Koltpak, ExportBeforeSymbolicWritesNothing) {
    Caller c(random_spd(5, 0.5, 1));
    c.run(10);
    std::vector<i4> ia(6, -7), ja(1);
    std::vector<r8> a(1);
    kolt_export_ija(ia.data(), ja.data(), a.data(), nullptr, c.st);
    EXPECT_EQ(ia[0], -7);
}

TEST(Koltpak, SavedStateInMemoryRoundTrip) {
    Caller c(random_spd(20, 0.2, 21));
    c.run(50);
    const std::vector<r8> first = c.sol;
    kolt_saved_state rec;
    auto g = c.args();
    g.state = &rec;
    // Task 72 copies the state into the record, 73 brings it back and 71 clears the record.
    koltpak_ia4(72, g, c.st);
    EXPECT_EQ(c.err, 0);
    // The live state is reset first, so the status of 30 after the restore can only come from the
    // record.
    c.run(0);
    EXPECT_EQ(c.status(), 1);
    koltpak_ia4(73, g, c.st);
    EXPECT_EQ(c.err, 0);
    EXPECT_EQ(c.status(), 30);
    // Cleared so that the old solution cannot pass for a new one.
    std::fill(c.sol.begin(), c.sol.end(), 0.0);
    c.run(50);
    // Exact equality is intended: the restored factor has the same bits and goes through the same
    // operations.
    EXPECT_EQ(c.sol, first);
    koltpak_ia4(71, g, c.st);
    // A cleared record has no factor values and shows status 1, like a state after task 0.
    EXPECT_FALSE(rec.ELNZ.has_value());
    EXPECT_EQ(rec.iparm(1), 1);
}

TEST(Koltpak, StateFileRoundTripAndTruncation) {
    // The file that belongs to channel 417 when the caller has not opened that channel. It is
    // created in the current directory and removed at the end of the test.
    const std::string file = "fort.417";
    Caller c(random_spd(40, 0.1, 31));
    c.run(50);
    const std::vector<r8> first = c.sol;
    const Vec<i8> exidiag = *c.st.EXIDIAG;
    auto g = c.args();
    c.unit = 417;
    // Replaces the rank as target of this argument, so that task 74 reads 417 from it.
    g.rank_unit = &c.unit;
    koltpak_ia4(74, g, c.st);
    ASSERT_EQ(c.err, 0);

    // The same seed gives the same matrix, but this caller has computed nothing. The factor it
    // solves with has to come from the file.
    Caller d(random_spd(40, 0.1, 31));
    auto h = d.args();
    h.rank_unit = &c.unit;
    koltpak_ia4(75, h, d.st);
    ASSERT_EQ(d.err, 0);
    EXPECT_EQ(d.status(), 30);
    EXPECT_EQ(*d.st.EXIDIAG, exidiag);
    d.run(50);
    EXPECT_EQ(d.sol, first);  // bitwise equal

    // A truncated file: error 15 and the state as it was.
    const i8 size = io::file_size(file);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    {
        std::ifstream in(file, std::ios::binary);
        in.read(bytes.data(), size);
    }
    // The cuts fall after 30 bytes, in the middle and 20 bytes before the end, so reading breaks
    // off at an early, a middle and a late point.
    for (i8 cut : {i8{30}, size / 2, size - 20}) {
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), cut);
        }
        // A smaller, different system with its own factor. If a failed load had replaced part of
        // the state, the values or the solve below would show it.
        Caller e(random_spd(8, 0.3, 2));
        e.run(40);
        const Vec<r8> before = *e.st.ELNZ;
        auto k = e.args();
        k.rank_unit = &c.unit;
        koltpak_ia4(75, k, e.st);
        EXPECT_EQ(e.err, 15) << cut;
        EXPECT_EQ(e.status(), 30);
        EXPECT_EQ(*e.st.ELNZ, before);
        e.run(50);
        EXPECT_LT(max_abs_diff(e.sol, dense_solve(e.dense, e.rhs)), 1e-10);
    }
    // Channel 0 is not accepted for a state file, and the save reports 14.
    i4 err = 0;
    kolt_save_state_file(0, err, c.st);
    EXPECT_EQ(err, 14);
    std::remove(file.c_str());
}

TEST(Koltpak, StateFileOnCallerChannels) {
    const std::string dir = ::testing::TempDir();
    Caller c(random_spd(12, 0.3, 4));
    c.run(40);
    ASSERT_EQ(c.err, 0);
    // A formatted channel: 14 on save, 15 on load; the channel stays open and untouched.
    io::OpenOpts text;
    // Only the status is set, so the channel opens in the default, formatted form, which cannot
    // hold a state file.
    text.status = io::Status::Replace;
    const int u = 418;  // the state file takes positive channel numbers
    io::open(u, dir + "kpk_formatted.txt", text);
    io::write_text(u, "caller's line");
    i4 err = 0;
    kolt_save_state_file(u, err, c.st);
    EXPECT_EQ(err, 14);
    EXPECT_TRUE(io::is_open(u));
    // Written after the refused save. Had the channel been rewound, this line would have replaced
    // the first one instead of following it.
    io::write_text(u, "second line");
    io::close(u);
    std::ifstream in(dir + "kpk_formatted.txt");
    std::string l1, l2;
    std::getline(in, l1);
    std::getline(in, l2);
    EXPECT_EQ(l1, "caller's line");
    EXPECT_EQ(l2, "second line");
    const int r = 419;
    io::open(r, dir + "kpk_formatted.txt", text);
    // Copy of the factor, used twice: to show that the refused load changed nothing, and later as
    // the expected content of the binary file.
    const Vec<r8> before = *c.st.ELNZ;
    kolt_load_state_file(r, err, c.st);
    EXPECT_EQ(err, 15);
    EXPECT_TRUE(io::is_open(r));
    EXPECT_EQ(*c.st.ELNZ, before);
    io::close(r, true);
    // A binary channel the caller opened: rewound, written, left open; loads back.
    io::OpenOpts bin = text;
    // The options are copied from the text case, so the status stays Replace and only the form
    // changes.
    bin.form = io::Form::Unformatted;
    const int b = 420;
    io::open(b, dir + "kpk_state.bin", bin);
    io::write_record(b, 1.0, 2.0, 3.0);  // overwritten: the save starts at the beginning
    kolt_save_state_file(b, err, c.st);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(io::is_open(b));
    kolt_state other;
    // The channel still stands at the end of what was just saved, so the load has to go back to
    // the beginning by itself.
    kolt_load_state_file(b, err, other);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(*other.ELNZ, before);
    EXPECT_EQ(other.iparm(1), 30);
    io::close(b, true);
}

// ---------------------------------------------------------------- the state file as outside data

using kx::test::read_records;
using kx::test::write_records;
// Reads entry k of a record's bytes as type T. k counts from 1 like the solver's arrays, and T
// must match the stored type: i4 for perm or BSUB, i8 for XBSUB or EXTLNZ.
template <class T>
T entry(const std::string& rec, i8 k) {
    return kx::test::record_entry<T>(rec, k);
}
// Overwrites entry k and leaves the length of the record as it is, so the file stays well formed
// and only a value is wrong.
template <class T>
void set_entry(std::string& rec, i8 k, T v) {
    kx::test::set_record_entry<T>(rec, k, v);
}

/// Saves st to file through a channel of the test's own and loads it into back.
i4 round_trip(const kolt_state& st, const std::string& file, kolt_state& back) {
    // Save and load share one channel with no reopening between them. The save must succeed; the
    // error code of the load is returned for the caller to judge. The file is left in place, since
    // one test copies it afterwards.
    io::OpenOpts o;
    o.status = io::Status::Replace;
    o.form = io::Form::Unformatted;
    const int u = 433;
    io::open(u, file, o);
    i4 err = -1;
    kolt_save_state_file(u, err, st);
    EXPECT_EQ(err, 0);
    kolt_load_state_file(u, err, back);
    io::close(u);
    return err;
}

// Sets one integer parameter through task 2. Callers reset the state with task 0 first and then
// call this, so that the setting is still there when the phases run.
void set_param(Caller& c, i4 code, i4 value) {
    auto g = c.args();
    g.ipar = &code;
    g.ival = &value;
    koltpak_ia4(2, g, c.st);
}

TEST(KoltpakStateFile, EveryStateTheSolverMakesLoadsBack) {
    const std::string file = ::testing::TempDir() + "kpk_every_state.bin";
    // Without off-diagonal elements no column has rows below its diagonal, which covers states
    // whose row lists are empty.
    Mat<double> diagonal(6, 6, 0.0);
    for (i4 i = 1; i <= 6; ++i) diagonal(i, i) = 1.0 + i;
    const Mat<double> matrices[] = {random_spd(8, 0.4, 3),   random_spd(40, 0.1, 31), diagonal, grid2d(6),
                                    random_spd(60, 0.05, 5), random_spd(30, 0.6, 2)};
    struct Setting {
        i4 code, value;
    };
    // The first entry keeps the defaults and each of the others changes one parameter, so a
    // failure points at one setting.
    const std::vector<std::vector<Setting>> settings = {
        {}, {{slot::panel, 4}}, {{slot::panel, 1}}, {{slot::panel_detect, 1}}, {{slot::nsplit, 2}},
        {{slot::factor_type, 1}}, {{slot::method, 4}}, {{slot::method, 0}}, {{slot::fact_algorithm, 3}}};
    int cases = 0;
    for (const Mat<double>& d : matrices)
        for (const auto& set : settings)
            for (i4 task : {10, 20, 40, 60}) {
                Caller c(d);
                c.run(0);
                for (const Setting& p : set) set_param(c, p.code, p.value);
                if (c.run(task) != 0) continue;  // a combination the solver refuses (Cholesky inverse)
                kolt_state back;
                ASSERT_EQ(round_trip(c.st, file, back), 0) << "case " << cases << " task " << task;
                // Keeps the files of the smallest matrix under default settings, one for each of
                // the four tasks, as seeds for the fuzz target.
                if (d.rows() == 8 && set.empty())
                    kx::test::keep_seed("fuzz_kolt_state", "order_8_after_task_" + std::to_string(task), file);
                // The arrays are compared as optionals, so one that an early task has not yet made
                // must also be missing after the load.
                EXPECT_EQ(back.iparm, c.st.iparm);
                EXPECT_EQ(back.perm, c.st.perm);
                EXPECT_EQ(back.BSUB, c.st.BSUB);
                EXPECT_EQ(back.EXIDIAG, c.st.EXIDIAG);
                if (task >= 40) {
                    const std::vector<r8> first = c.sol;
                    std::fill(c.sol.begin(), c.sol.end(), 0.0);
                    c.run(50);
                    Caller e(d);
                    // The loaded state is given to a new caller with the same matrix, and its
                    // solution must equal, bit for bit, the one from the state that was never
                    // saved. After task 60 both start without a factor and have to factorize
                    // again.
                    e.st = back;
                    e.run(50);
                    EXPECT_EQ(e.err, 0);
                    EXPECT_EQ(e.sol, c.sol) << "case " << cases;
                }
                ++cases;
            }
    // The analyses the solver's other drivers make.
    for (int driver = 1; driver <= 2; ++driver) {
        const Mat<double> d = random_spd(50, 0.08, 9);
        UpperIja p = upper_ija(d);
        kolt_state st;
        // These calls bypass the task front end, so the defaults are set here, then the two
        // parameters, and only then the ordering and the symbolic phase.
        kolt_reset_defaults(st);
        st.iparm(slot::panel) = 3;
        st.iparm(slot::nsplit) = 4;
        ASSERT_EQ(kolt_order_i4(p.n, p.ia.data(), p.ja.data(), 1, nullptr, nullptr, 0, st), 0);
        ASSERT_EQ(driver == 1 ? kolt_symfac_old(p.n, p.ia.data(), p.ja.data(), 0, st)
                              : kolt_symfac_compressed(p.n, p.ia.data(), p.ja.data(), 0, st),
                  0);
        kolt_state back;
        EXPECT_EQ(round_trip(st, file, back), 0) << "driver " << driver;
    }
    // Six matrices, nine settings and four tasks make 216 combinations. Refused ones are skipped
    // above, and this bound keeps the test from passing with most of them skipped.
    EXPECT_GT(cases, 150);
    std::remove(file.c_str());
}

TEST(KoltpakStateFile, ChangedValuesAreRefusedAndTheStateKept) {
    const std::string file = ::testing::TempDir() + "kpk_changed.bin";
    Caller c(random_spd(40, 0.1, 31));
    c.run(0);
    // Panels of 4 are set before factorizing, so the saved layout depends on the panel size and a
    // different size in the file contradicts it.
    set_param(c, slot::panel, 4);
    ASSERT_EQ(c.run(40), 0);
    // A reference to the live state. The search and several changes below read its arrays, so c
    // must not run another task in this test.
    const kolt_state& s = c.st;
    const i4 ns = s.ns();
    {
        io::OpenOpts o;
        o.status = io::Status::Replace;
        o.form = io::Form::Unformatted;
        io::open(434, file, o);
        i4 err = -1;
        kolt_save_state_file(434, err, s);
        ASSERT_EQ(err, 0);
        io::close(434);
    }
    // Records: 0 version; size and entries of perm 1-2, iperm 3-4, snode 5-6, sol2snode 7-8,
    // snode_parent 9-10, EXTLNZ 11-12, XBSUB 13-14, BSUB 15-16, ELNZ 17-18, iszero 19-20;
    // iparm 21, rparm 22, first-call flag 23.
    const std::vector<std::string> good = read_records(file);
    // One version record, two for each of ten arrays and three at the end make 24. An array
    // without entries has a size record alone, so this count also confirms that none is empty and
    // that the fixed indices below are right.
    ASSERT_EQ(good.size(), 24u);
    // A supernode with two rows or more below its block, and a row that is not its parent's.
    i4 wide = 0;
    // A row number and a position in BSUB such that putting the row there keeps the list ascending
    // and breaks only the rule that a supernode's rows are contained in its parent.
    i8 other_row = 0, other_at = 0;
    const Vec<i8>& xb = *s.XBSUB;
    const Vec<i4>& bs = *s.BSUB;
    for (i4 t = 1; t <= ns && other_at == 0; ++t) {
        if (xb(t + 1) - xb(t) >= 2 && wide == 0) wide = t;
        const i4 par = (*s.snode_parent)(t);
        if (par == 0 || xb(t + 1) - xb(t) < 2) continue;
        // Starts at the second row, because the first row below the block is the one that
        // determines the parent.
        for (i8 k = xb(t) + 1; k < xb(t + 1) && other_at == 0; ++k) {
            // Candidates lie strictly between the neighbours, with neq + 1 as the upper end for
            // the last row. For rows 5, 9, 12 and k at the 9, the values 6 to 11 are tried.
            const i8 next = k + 1 < xb(t + 1) ? bs(k + 1) : s.neq() + 1;
            for (i8 v = bs(k - 1) + 1; v < next; ++v) {
                // A row belongs to the parent if it is one of the parent's own columns or appears
                // in its row list.
                bool in_parent = v < (*s.snode)(par + 1);
                for (i8 q = xb(par); q < xb(par + 1); ++q) in_parent |= bs(q) == v;
                if (!in_parent) {
                    other_row = v;
                    other_at = k;
                    break;
                }
            }
        }
    }
    // Both searches must have succeeded; with index 0 the two changes that use them would edit the
    // wrong place.
    ASSERT_GT(wide, 0);
    ASSERT_GT(other_at, 0);
    // A named edit of the records. apply works in place on the copy it is given.
    struct Change {
        const char* what;
        std::function<void(std::vector<std::string>&)> apply;
    };
    // Each entry damages one relation and leaves the rest as saved, so a load that stops checking
    // that relation is caught by name. Many edits stay within plausible ranges, such as a count
    // off by one, and can be detected only by comparing records with each other.
    const Change changes[] = {
        {"snode(2) = 1000000", [](auto& r) { set_entry<i4>(r[6], 2, 1000000); }},
        {"BSUB(1) = 77777", [](auto& r) { set_entry<i4>(r[16], 1, 77777); }},
        {"EXTLNZ(2) = 1e12", [](auto& r) { set_entry<i8>(r[12], 2, 1000000000000); }},
        {"XBSUB(2) = 1e9", [](auto& r) { set_entry<i8>(r[14], 2, 1000000000); }},
        {"perm(1) = 99999", [](auto& r) { set_entry<i4>(r[2], 1, 99999); }},
        {"perm(1) = perm(2)", [](auto& r) { set_entry<i4>(r[2], 1, entry<i4>(r[2], 2)); }},
        {"iperm not the inverse",
         [](auto& r) {
             // The swap leaves iperm a valid permutation, so checking it alone finds nothing; only
             // the comparison with perm does.
             const i4 a = entry<i4>(r[4], 1);
             set_entry<i4>(r[4], 1, entry<i4>(r[4], 2));
             set_entry<i4>(r[4], 2, a);
         }},
        {"sol2snode(1) = 2", [](auto& r) { set_entry<i4>(r[8], 1, 2); }},
        {"snode_parent(1) changed", [&](auto& r) { set_entry<i4>(r[10], 1, (*s.snode_parent)(1) == 0 ? 1 : 0); }},
        {"rows of a supernode out of order",
         [&](auto& r) {
             // Exchanges the first two rows of the supernode. The set of rows is unchanged and
             // only their ascending order is lost.
             const i8 k = xb(wide);
             const i4 a = entry<i4>(r[16], k);
             set_entry<i4>(r[16], k, entry<i4>(r[16], k + 1));
             set_entry<i4>(r[16], k + 1, a);
         }},
        {"a row that is not in the parent's list",
         [&](auto& r) { set_entry<i4>(r[16], other_at, static_cast<i4>(other_row)); }},
        {"EXTLNZ(2) one more", [](auto& r) { set_entry<i8>(r[12], 2, entry<i8>(r[12], 2) + 1); }},
        {"iparm nLNZ one more", [](auto& r) { set_entry<i8>(r[21], slot::nLNZ, entry<i8>(r[21], slot::nLNZ) + 1); }},
        {"iparm neq 2^31", [](auto& r) { set_entry<i8>(r[21], slot::neq, i8{1} << 31); }},
        {"iparm L0 one less", [](auto& r) { set_entry<i8>(r[21], slot::L0, entry<i8>(r[21], slot::L0) - 1); }},
        {"iparm ns one less", [](auto& r) { set_entry<i8>(r[21], slot::ns, entry<i8>(r[21], slot::ns) - 1); }},
        {"panel size 0", [](auto& r) { set_entry<i8>(r[21], slot::panel, 0); }},
        {"panel size 5", [](auto& r) { set_entry<i8>(r[21], slot::panel, 5); }},
        {"status 25", [](auto& r) { set_entry<i8>(r[21], slot::status, 25); }},
        {"factor type 3", [](auto& r) { set_entry<i8>(r[21], slot::factor_type, 3); }},
        {"tolerance NaN", [](auto& r) { set_entry<r8>(r[22], rslot::tol1, std::nan("")); }},
        {"factor values one short",
         [](auto& r) {
             // The size record is lowered along with the data, one 8-byte value less, so the two
             // agree. The mismatch is with the length that EXTLNZ calls for.
             set_entry<i8>(r[17], 1, entry<i8>(r[17], 1) - 1);
             r[18].resize(r[18].size() - 8);
         }},
        {"no iszero",
         [](auto& r) {
             // Size 0 with the data record taken out is the form of an array that was never made.
             // The records still read in step, but a factorized state needs this array.
             set_entry<i8>(r[19], 1, 0);
             r.erase(r.begin() + 20);
         }},
        {"no BSUB",
         [](auto& r) {
             set_entry<i8>(r[15], 1, 0);
             r.erase(r.begin() + 16);
         }},
    };
    for (const Change& ch : changes) {
        // Each change starts from the good records, so damage does not add up.
        std::vector<std::string> recs = good;
        ch.apply(recs);
        write_records(file, recs);
        // The state to protect: another order, another factor. Its values, ordering and status are
        // compared after the refused load, and a solve shows that it still works as a whole.
        Caller e(random_spd(8, 0.3, 2));
        e.run(40);
        const Vec<r8> before = *e.st.ELNZ;
        const Vec<i4> perm = *e.st.perm;
        io::OpenOpts o;
        o.status = io::Status::Old;
        o.form = io::Form::Unformatted;
        io::open(435, file, o);
        i4 err = -1;
        kolt_load_state_file(435, err, e.st);
        io::close(435);
        EXPECT_EQ(err, 15) << ch.what;
        EXPECT_EQ(e.status(), 30) << ch.what;
        EXPECT_EQ(*e.st.ELNZ, before) << ch.what;
        EXPECT_EQ(*e.st.perm, perm) << ch.what;
        e.run(50);
        EXPECT_LT(max_abs_diff(e.sol, dense_solve(e.dense, e.rhs)), 1e-10) << ch.what;
    }
    // The file unchanged still loads.
    write_records(file, good);
    Caller e(random_spd(8, 0.3, 2));
    io::open(435, file, io::OpenOpts{.status = io::Status::Old, .form = io::Form::Unformatted});
    i4 err = -1;
    kolt_load_state_file(435, err, e.st);
    io::close(435);
    EXPECT_EQ(err, 0);
    std::remove(file.c_str());
}

TEST(KoltpakStateFile, FullDiskGivesErrorFourteenAndKeepsThePreviousFile) {
    kx::test::SmallFs fs(16);
    if (!fs.ok()) GTEST_SKIP() << "cannot mount a small file system here";
    Caller c(random_spd(120, 0.3, 6));  // a factor of some 50 KB
    ASSERT_EQ(c.run(40), 0);
    const auto old_dir = std::filesystem::current_path();
    // The solver opens fort.436 relative to the current directory, so the test moves onto the
    // small file system. Only non-fatal checks follow until the old directory is restored, so no
    // early return can skip that.
    std::filesystem::current_path(fs.path());
    const std::string previous = "a previous state file\n";
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the save starts.
    std::ofstream("fort.436") << previous;
    i4 err = -1;
    kolt_save_state_file(436, err, c.st);  // the solver's own file, fort.436
    EXPECT_EQ(err, 14);
    EXPECT_FALSE(io::is_open(436));
    std::ifstream in("fort.436");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line + "\n", previous);
    // Counts the directory entries: the earlier file must be the only one, with no partly written
    // file left beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fs.path())) ++files;
    EXPECT_EQ(files, 1u);
    // A channel the caller opened on the full file system: error 14, the channel stays open.
    io::open(437, fs.file("caller.bin"), io::OpenOpts{.status = io::Status::Replace, .form = io::Form::Unformatted});
    kolt_save_state_file(437, err, c.st);
    EXPECT_EQ(err, 14);
    EXPECT_TRUE(io::is_open(437));
    io::close(437, true);
    // Has to happen before fs goes out of scope, since the process would otherwise still stand in
    // the directory being given up.
    std::filesystem::current_path(old_dir);
    // The device that is always full.
    if (std::filesystem::exists("/dev/full")) {
        io::open(438, "/dev/full", io::OpenOpts{.status = io::Status::Old, .form = io::Form::Unformatted,
                                                .action = io::Action::Write});
        kolt_save_state_file(438, err, c.st);
        EXPECT_EQ(err, 14);
        // The caller's close meets the failure too (never a deleting close: it is a device).
        EXPECT_NE(kx::test::stop_message([] { io::close(438); }), "<no stop>");
        EXPECT_FALSE(io::is_open(438));
    }
}

TEST(Koltpak, StatisticsReport) {
    kolt_state st;
    // A state that never saw a matrix gets a short report that says so and leaves out the table of
    // sizes.
    const std::string fresh = captured([&] { kolt_statistics_report(std::nullopt, st); });
    EXPECT_NE(fresh.find("  No sparse matrix is given."), std::string::npos);
    EXPECT_EQ(fresh.find("No. of Equations"), std::string::npos);
    Caller c(random_spd(20, 0.2, 4));
    c.run(40);
    // Raised after the factorization, so the captured text holds the output of task 80 and none
    // from the phases.
    c.verbose = 3;
    const std::string out = captured([&] { c.run(80); });
    EXPECT_NE(out.find("   No. of Equations                =            20"), std::string::npos) << out;
    // The size in bytes of the index type: 4, because the caller works with i4 pointers.
    EXPECT_NE(out.find("   IA byte type                    =             4"), std::string::npos);
    EXPECT_NE(out.find(" KOLTPAK: [stat  ]"), std::string::npos);
}

// The products work from the upper triangle, so each stored off-diagonal element has to count for
// both of its positions. The full dense matrix gives the expected values.
TEST(KoltForms, AgainstDenseProducts) {
    const Mat<double> d = random_spd(9, 0.4, 17);
    const Ija m = to_ija(d);
    std::vector<r8> x(9), y(9);
    for (i4 i = 0; i < 9; ++i) {
        x[static_cast<std::size_t>(i)] = 0.5 - 0.1 * i;
        y[static_cast<std::size_t>(i)] = 1.0 + 0.3 * i;
    }
    const std::vector<r8> ax = kolt_matmul<i4>(9, m.ia.data(), m.ja.data(), m.a.data(), x);
    double xax = 0, xay = 0;
    for (i4 i = 1; i <= 9; ++i) {
        double s = 0, t = 0;
        // s becomes (A x)(i) and t becomes (A y)(i); weighting them with x(i) and summing gives
        // x'Ax and x'Ay.
        for (i4 j = 1; j <= 9; ++j) {
            s += d(i, j) * x[static_cast<std::size_t>(j - 1)];
            t += d(i, j) * y[static_cast<std::size_t>(j - 1)];
        }
        EXPECT_NEAR(ax[static_cast<std::size_t>(i - 1)], s, 1e-12);
        xax += x[static_cast<std::size_t>(i - 1)] * s;
        xay += x[static_cast<std::size_t>(i - 1)] * t;
    }
    EXPECT_NEAR(kolt_quadform<i4>(9, m.ia.data(), m.ja.data(), m.a.data(), x), xax, 1e-12);
    EXPECT_NEAR(kolt_bilinear<i4>(9, m.ia.data(), m.ja.data(), m.a.data(), x, y), xay, 1e-12);
    // Rows and columns 1, 4, 7: the form of the strided block.
    double sub = 0;
    for (i4 i : {1, 4, 7})
        for (i4 j : {1, 4, 7}) sub += x[static_cast<std::size_t>(i - 1)] * d(i, j) * x[static_cast<std::size_t>(j - 1)];
    EXPECT_NEAR(kolt_quadform_subset<i4>(9, m.ia.data(), m.ja.data(), m.a.data(), x, 1, 1, 9, 9, 3), sub, 1e-12);
    // With step 1 the block covers the whole matrix, so the subset form must equal the full
    // bilinear form.
    EXPECT_NEAR(kolt_bilinear_subset<i4>(9, m.ia.data(), m.ja.data(), m.a.data(), x, y, 1, 1, 9, 9, 1), xay, 1e-12);
    // trace(A C) with C = A, and the diagonal sum of C over rows 2, 5, 8.
    double tr = 0, diag = 0;
    // trace(A C) is the sum of a(i, j) c(j, i) over both indices. With C = A this is the sum of
    // squares, with off-diagonal elements counted twice.
    for (i4 i = 1; i <= 9; ++i)
        for (i4 j = 1; j <= 9; ++j) tr += d(i, j) * d(j, i);
    for (i4 i : {2, 5, 8}) diag += d(i, i);
    EXPECT_NEAR(kolt_trace_ac<i4>(9, m.ia.data(), m.ja.data(), m.a.data(), m.ia.data(), m.ja.data(), m.a.data(), 1, 1,
                                  9, 9),
                tr, 1e-10);
    // From 2 in steps of 3 gives rows 2, 5 and 8; the next would be 11, beyond the end of 10.
    EXPECT_NEAR(kolt_trace_ac<i4>(m.ia.data(), m.ja.data(), m.a.data(), 2, 10, 3), diag, 1e-12);
    // The block 1 to 4 does not fit a vector of 9 entries, and this must stop with a message
    // instead of returning a number.
    expect_stop([&] { kolt_quadform_subset<i4>(9, m.ia.data(), m.ja.data(), m.a.data(), x, 1, 1, 4, 4, 3); },
                "ERROR: kolt_quadform_subset() size mismatch");
    expect_stop([&] { kolt_matmul<i4>(9, m.ia.data(), m.ja.data(), m.a.data(), std::span<const r8>(x).first(8)); },
                "ERROR: kolt_matmul() size mismatch");
}

TEST(KoltDense, ConversionAndChannelFinder) {
    const Mat<double> d = random_spd(12, 0.3, 23);
    const Ija ref = to_ija(d);
    // Counting first gives the exact length for ja and a before the conversion fills them.
    const i4 m = kolt_dense_nnz(d);
    EXPECT_EQ(m, static_cast<i4>(ref.ja.size()));
    std::vector<i4> ia(13), ja(static_cast<std::size_t>(m));
    std::vector<r8> a(static_cast<std::size_t>(m));
    i4 err = 9;
    kolt_dense_to_ija(d, ia, ja, a, err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(ia, ref.ia);
    EXPECT_EQ(ja, ref.ja);
    EXPECT_EQ(a, ref.a);
    std::vector<i8> ia8(13);
    kolt_dense_to_ija8(d, ia8, ja, a, err);
    for (std::size_t k = 0; k < 13; ++k) EXPECT_EQ(ia8[k], ref.ia[k]);
    // A zero on the diagonal: an empty row unless it is kept.
    Mat<double> z(3, 3, 0.0);
    // Row 1 holds 2 and 7, row 2 nothing and row 3 the 5. Without the zero diagonal the pointers
    // are 1, 3, 3, 4; keeping it gives row 2 one element and makes them 1, 3, 4, 5.
    z(1, 1) = 2;
    z(3, 3) = 5;
    z(3, 1) = 7;  // read as row 1, column 3
    std::vector<i4> zi(4), zj(4, -1);
    std::vector<r8> zv(4);
    kolt_dense_to_ija(z, zi, zj, zv, err);
    EXPECT_EQ(zi, (std::vector<i4>{1, 3, 3, 4}));
    EXPECT_EQ(zv[1], 7.0);
    kolt_dense_to_ija(z, zi, zj, zv, err, true);
    EXPECT_EQ(zi, (std::vector<i4>{1, 3, 4, 5}));
    // Four elements are needed and ja has room for three. The error is -2, and the pointers from
    // the previous call must be unchanged.
    std::vector<i4> short_ja(3, -5), keep = zi;
    kolt_dense_to_ija(z, zi, short_ja, zv, err, true);
    EXPECT_EQ(err, -2);
    EXPECT_EQ(zi, keep);
    // A matrix that is not square is refused with -1.
    kolt_dense_to_ija(Mat<double>(2, 3, 1.0), zi, zj, zv, err);
    EXPECT_EQ(err, -1);
    EXPECT_EQ(kolt_find_free_unit(1001), -1);
    EXPECT_GE(kolt_find_free_unit(20, 30), 30);
}

}  // namespace
}  // namespace kx::test::kolt
