// The further factorization forms (self-contained and traced left-looking, multifrontal
// variants 1 and 2) against the main left-looking kernel and dense references, on
// layouts built by an independent boolean elimination of a postordered matrix; and
// their kernels (extend-add, sorted accumulation, relative indices, panel-packed updates,
// work sizes) against dense computations.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <functional>
#include <numeric>
#include <omp.h>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "sparse/solver/fixtures/factor_fixture.hpp"
#include "sparse/solver/koltpak_util.hpp"
#include "sparse/solver/ordering.hpp"
#include "sparse/solver/symbolic.hpp"
#include "sparse/solver/numeric_forms.hpp"
#include "util/io.hpp"

namespace kx::test::kolt {
namespace {

const int one_thread = [] {
    // The setting is made during static initialization and holds for every test below, since none
    // of them changes it.
    omp_set_num_threads(1);
    return 1;
}();

// ---------------------------------------------------------------- problems
/// a in a postorder of its elimination tree (children in increasing order), found by a
/// plain boolean elimination.
Mat<double> postordered(const Mat<double>& a) {
    const i4 n = static_cast<i4>(a.rows());
    // The pattern is read with fill included and with indices from 1. The first filled row below
    // the diagonal of a column is that column's parent, which the entries of a alone would not
    // always show.
    const std::vector<std::vector<char>> st = factor_pattern(a);
    std::vector<i4> parent(static_cast<std::size_t>(n) + 1, 0);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = j + 1; i <= n && !parent[j]; ++i)
            if (st[j][i]) parent[j] = i;
    // Index 0 collects the roots, whose parent stayed 0, so one traversal from 0 covers a forest
    // too. Columns are appended in increasing order, which keeps each list of children sorted.
    std::vector<std::vector<i4>> kids(static_cast<std::size_t>(n) + 1);
    for (i4 j = 1; j <= n; ++j) kids[parent[j]].push_back(j);
    std::vector<i4> order;
    // A vertex is appended after all its descendants, which gives every subtree a consecutive
    // range ending in its root. The artificial vertex 0 is not appended.
    std::function<void(i4)> visit = [&](i4 v) {
        for (i4 c : kids[v]) visit(c);
        if (v) order.push_back(v);
    };
    visit(0);
    // order[k - 1] is the old number of new equation k. Rows and columns are permuted alike, so
    // the result stays symmetric.
    Mat<double> b(n, n, 0.0);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) b(i, j) = a(order[i - 1], order[j - 1]);
    return b;
}

/// a with its equations in reverse order (a mixed model's random effects first).
Mat<double> reversed(const Mat<double>& a) {
    const i4 n = static_cast<i4>(a.rows());
    Mat<double> b(n, n, 0.0);
    // New equation i is old equation n + 1 - i: with n = 5, the second comes from the fourth.
    // Applying the function twice gives the input back.
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) b(i, j) = a(n + 1 - i, n + 1 - j);
    return b;
}

/// Supernodal parent of every supernode: the owner of its first row below.
std::vector<i4> tree_of(TestFactor& t) {
    Sx2Ref f = t.ref();
    std::vector<i4> parent(static_cast<std::size_t>(f.ns), 0);
    // Row lists are increasing, so the first row below belongs to the nearest ancestor. A
    // supernode without rows below keeps parent 0 and is a root.
    for (i4 s = 1; s <= f.ns; ++s)
        if (f.nrows(s) > 0) parent[s - 1] = f.owner(f.row(f.row0(s)));
    return parent;
}

// The value left is the reference that the other four forms are compared with.
enum class Form { left, snll_ldl, traced, mf1, mf2 };
const char* name(Form k) {
    switch (k) {
        case Form::left: return "left-looking";
        case Form::snll_ldl: return "self-contained";
        case Form::traced: return "traced";
        case Form::mf1: return "multifrontal 1";
        default: return "multifrontal 2";
    }
}

// Only the multifrontal forms fill mf. The others leave it at its defaults, and since the
// comparison below asserts status done for every form, that default has to be done.
struct FormRun {
    i4 rank = -1;
    MfResult mf;
};

/// Factorizes t in place by the given form (Kachman modification on).
FormRun factor_by(TestFactor& t, Form form, bool ldl, i4 b, i4 threshold = 0) {
    Sx2Ref f = t.ref();
    FormRun r;
    // The dry run reads only the structure, so one call before the factorization serves all three
    // left-looking forms.
    const SnllSizes z = supernodal_sx2_snll_simulate(f);
    std::vector<i4> parent = tree_of(t);
    MfOptions o;
    o.ldl = ldl;
    o.block_width = b;
    // The timing report is switched off here; MultifrontalReport checks it separately.
    o.report = false;
    switch (form) {
        case Form::left: {
            SnllOptions so;
            so.ldl = ldl;
            so.block_width = b;
            r.rank = supernodal_sx2_snll(f, so, t.maxcol, z.max_mem).rank;
            break;
        }
        // This form prints its header as it runs. The output is captured and discarded to keep the
        // log readable, and the rank leaves the lambda through r.
        case Form::snll_ldl:
            (void)kx::test::captured(
                [&] { r.rank = supernodal_sx2_snll_ldl(f, ldl, 1e-10, 1e-10, b, t.maxcol, z.max_mem).rank; });
            break;
        case Form::traced: {
            // Channel 100 has to be open before the run and closed before dir goes out of scope,
            // because the directory holds the file behind it.
            kx::test::TempDir dir;  // the timing lines go to channel 100
            io::open(100, dir.file("timing.txt"));
            (void)kx::test::captured(
                [&] { r.rank = supernodal_sx2_snll_omp_test(f, ldl, 1e-10, 1e-10, b, t.maxcol, z.max_mem).rank; });
            io::close(100);
            break;
        }
        case Form::mf1:
            // The work sizes belong to one variant and, for variant 2, to one threshold. Sizes
            // computed for other settings may be too small, in which case the factorization is
            // refused.
            r.mf = supernodal_sx2_mf_variant1(f, parent.data(), o, mf_sizes(f, parent.data(), 1));
            r.rank = r.mf.rank;
            break;
        case Form::mf2:
            r.mf = supernodal_sx2_mf_variant2(f, parent.data(), o, threshold, mf_sizes(f, parent.data(), 2, threshold));
            r.rank = r.mf.rank;
            break;
    }
    return r;
}


/// Max |difference| of two factors of the same layout.
double factor_difference(const TestFactor& x, const TestFactor& y) {
    double m = 0.0;
    // The stored arrays are compared position by position, padding included. This is valid only if
    // both factors were built from the same matrix with the same p and maxw.
    for (std::size_t k = 0; k < x.elnz.size(); ++k) m = std::max(m, std::abs(x.elnz[k] - y.elnz[k]));
    return m;
}

struct Case {
    const char* name;
    Mat<double> a;
};

// The multifrontal forms need a postordered numbering. The dense matrix has one already, because
// its elimination tree is the chain 1, 2, 3 and so on.
std::vector<Case> spd_cases() {
    return {{"random80", postordered(random_spd(80, 0.06, 31))},
            {"grid9", postordered(grid2d(9))},
            {"dense30", random_spd(30, 1.0, 32)},
            {"mixed", [] {
                 // Reversing puts the random effects first, and the postorder then adapts the
                 // numbering to the tree. Adding 1 to the diagonal raises every eigenvalue by 1
                 // and leaves the pattern unchanged.
                 Mat<double> a = postordered(reversed(mixed_model(300, 5, 4, 40, 33)));
                 for (i4 i = 1; i <= a.rows(); ++i) a(i, i) += 1.0;  // full rank
                 return a;
             }()}};
}

// Form::left is absent because it produces the factor these are measured against.
constexpr Form all_forms[] = {Form::snll_ldl, Form::traced, Form::mf1, Form::mf2};

// ---------------------------------------------------------------- factorizations
TEST(FactorForms, EveryFormGivesTheLeftLookingFactorAndTheDenseOne) {
    for (const Case& c : spd_cases()) {
        // Both bounds below scale with the largest entry and the order, so matrices of different
        // size can share the same constants.
        const double scale = max_abs(c.a) * c.a.rows();
        const Mat<double> lref = dense_chol(c.a);
        for (i4 p : {2, 3, 256})
            for (i4 maxw : {1 << 30, 3})
                for (bool ldl : {true, false})
                    for (i4 b : {2, 256}) {
                        TestFactor ref = build_factor(c.a, p, maxw);
                        // A reference that lost rank would make every later comparison
                        // meaningless, so the test stops here instead of continuing.
                        ASSERT_EQ(factor_by(ref, Form::left, ldl, b).rank, ref.n);
                        // The reference against dense LAPACK, on the stored pattern.
                        double dev = 0.0;
                        for (i4 j = 1; j <= ref.n; ++j)
                            for (i4 i = j; i <= ref.n; ++i) {
                                // The wanted LDL' values follow from the Cholesky factor: d =
                                // l(j,j)^2 and l(i,j) / l(j,j). A column with diagonal 2 and an
                                // entry 6 below it becomes 4 and 3.
                                const double want = ldl ? (i == j ? lref(j, j) * lref(j, j) : lref(i, j) / lref(j, j))
                                                        : lref(i, j);
                                dev = std::max(dev, std::abs(ref.get(i, j) - want));
                            }
                        EXPECT_LE(dev, 1e-10 * scale) << c.name;
                        for (Form form : all_forms)
                            for (i4 threshold : {0, 1, 3, INT_MAX}) {
                                // The threshold is the order from which variant 2 keeps an update
                                // matrix panel-packed: 0 packs them all, INT_MAX none. The other
                                // forms do not use it and run once.
                                if (form != Form::mf2 && threshold != 0) continue;
                                if (form == Form::traced && c.a.rows() > 40) continue;  // prints n x n per step
                                TestFactor t = build_factor(c.a, p, maxw);
                                const FormRun r = factor_by(t, form, ldl, b, threshold);
                                SCOPED_TRACE(testing::Message() << c.name << " " << name(form) << " p=" << p
                                                                << " maxw=" << maxw << " ldl=" << ldl << " b=" << b
                                                                << " threshold=" << threshold);
                                EXPECT_EQ(r.mf.status, MfStatus::done);
                                EXPECT_EQ(r.rank, t.n);
                                // The forms perform the same elimination in a different order of
                                // summation, so they agree more closely with each other than the
                                // bound against the dense factor asks for.
                                EXPECT_LE(factor_difference(t, ref), 1e-11 * scale);
                            }
                    }
    }
}

TEST(FactorForms, KachmanDropsAreTheSameInEveryFormAndClearWholeColumns) {
    // Confounded fixed effects: eliminated last (drops in the root) or first (drops with
    // every other equation below them).
    for (bool fixed_last : {true, false}) {
        // The matrix is built once per ordering and only renumbered, so both rounds treat the same
        // confounding. What changes is whether the dependent equations are met late or early.
        const Mat<double> m = mixed_model(500, 6, 5, 50, 41);
        const Mat<double> a = postordered(fixed_last ? reversed(m) : m);
        const double scale = max_abs(a) * a.rows();
        TestFactor first = build_factor(a, 256);
        // One left-looking run with p = 256 and b = 256 supplies the rank and the flags for all
        // combinations.
        const i4 rank = factor_by(first, Form::left, true, 256).rank;
        // With full rank there would be no drop, and the column checks below would pass without
        // testing anything.
        ASSERT_LT(rank, first.n);
        for (i4 p : {2, 3, 256})
            for (i4 maxw : {1 << 30, 2})
                for (i4 b : {1, 2, 256})
                    for (Form form : {Form::left, Form::snll_ldl, Form::mf1, Form::mf2}) {
                        TestFactor t = build_factor(a, p, maxw);
                        // The threshold 4 is given to every form, but only multifrontal 2 reads
                        // it.
                        const FormRun r = factor_by(t, form, true, b, 4);
                        SCOPED_TRACE(testing::Message() << name(form) << " fixed_last=" << fixed_last << " p=" << p
                                                        << " maxw=" << maxw << " b=" << b);
                        EXPECT_EQ(r.rank, rank);
                        // All layouts use the same numbering, so the flags can be compared
                        // directly, whatever the panel size or the supernode splitting.
                        EXPECT_EQ(t.iszero, first.iszero);
                        EXPECT_LE(reconstruction_error(t, a, true), 1e-11 * scale);
                        for (i4 j = 1; j <= t.n; ++j) {
                            if (!t.iszero[j - 1]) continue;
                            EXPECT_EQ(t.get(j, j), 1.0);
                            // The loop runs to the last row and not just to the end of the
                            // supernode, so leftovers in the rectangle below the diagonal block
                            // are found as well.
                            for (i4 i = j + 1; i <= t.n; ++i) EXPECT_EQ(t.get(i, j), 0.0) << "dropped column " << j;
                        }
                    }
    }
}

TEST(FactorForms, MultifrontalOnTheSolversOwnOrderingAndAnalysis) {
    // Minimum-degree ordering (postordered) and the symbolic analysis fill the state; the
    // multifrontal variants factorize the loaded matrix with the state's tree and give
    // task 40's factor, dropped equations included.
    for (const Mat<double>& a : {mixed_model(300, 6, 5, 40, 35), grid2d(9), random_spd(90, 0.05, 36)})
        for (i4 p : {2, 256}) {
            const i4 n = static_cast<i4>(a.rows());
            // The upper triangle is stored by rows with indices from 1. ia starts at 1 and gets
            // one entry per finished row: three entries in the first row give ia = {1, 4}.
            std::vector<i4> ia{1}, ja;
            std::vector<double> v;
            for (i4 i = 1; i <= n; ++i) {
                // The diagonal is kept even where it is zero, so every equation has an entry for
                // its pivot.
                for (i4 j = i; j <= n; ++j)
                    if (a(i, j) != 0.0 || i == j) {
                        ja.push_back(j);
                        v.push_back(a(i, j));
                    }
                ia.push_back(static_cast<i4>(ja.size()) + 1);
            }
            kolt_state st;
            kolt_reset_defaults(st);
            // The panel size is set before the analysis because the storage layout is built for
            // one p. Each following call builds on what the previous one left in st, so their
            // order is fixed.
            ASSERT_EQ(kolt_set_iparm(slot::panel, p, std::nullopt, st), ERR_OK);
            ASSERT_EQ(kolt_order_i4(n, ia.data(), ja.data(), 1, nullptr, nullptr, 0, st), ERR_OK);
            ASSERT_EQ(kolt_symfac_i4(n, ia.data(), ja.data(), 0, st), ERR_OK);
            i4 rank = 0;
            ASSERT_EQ(kolt_numfac_i4(n, ia.data(), ja.data(), v.data(), rank, nullptr, 0, st), ERR_OK);
            // The factor and the flags are copied, because the loop below clears and refills the
            // state's own arrays.
            const std::vector<double> want = st.ELNZ->vec();
            const std::vector<i4> dropped = st.iszero->vec();
            Sx2Ref f = sx2_ref(st);
            const i4* parent = st.snode_parent->data();
            // This is the precondition of both variants; without it they would refuse the tree and
            // there would be no factor to compare.
            ASSERT_TRUE(mf_tree_ok(f, parent));
            MfOptions o;
            o.report = false;
            for (i4 variant : {1, 2}) {
                // The arrays still hold a finished factor from the solver or from the previous
                // variant. Clearing values and flags makes each variant start from the loaded
                // matrix alone.
                std::fill(f.elnz, f.elnz + st.nLNZ(), 0.0);
                std::fill(f.iszero, f.iszero + n, 0);
                // Starting at -1 makes the check fail if the load never sets its error code.
                i4 err = -1;
                kolt_load_matrix(n, ia.data(), ja.data(), v.data(), err, st);
                ASSERT_EQ(err, 0);
                // Each variant gets sizes computed for itself, and for variant 2 the threshold 3
                // appears twice: the sizes must be taken for the value the factorization uses.
                const MfResult r = variant == 1 ? supernodal_sx2_mf_variant1(f, parent, o, mf_sizes(f, parent, 1))
                                                : supernodal_sx2_mf_variant2(f, parent, o, 3, mf_sizes(f, parent, 2, 3));
                ASSERT_EQ(r.status, MfStatus::done);
                EXPECT_EQ(r.rank, rank);
                EXPECT_EQ(st.iszero->vec(), dropped);
                double dev = 0.0;
                for (std::size_t k = 0; k < want.size(); ++k) dev = std::max(dev, std::abs(st.ELNZ->vec()[k] - want[k]));
                EXPECT_LE(dev, 1e-10 * max_abs(a)) << "variant " << variant << " p=" << p;
            }
        }
}

TEST(FactorForms, MultifrontalRefusesANumberingThatIsNotAPostorder) {
    // Natural order of a random matrix: a parent's children are not consecutive.
    const Mat<double> a = random_spd(60, 0.05, 51);
    TestFactor t = build_factor(a, 256);
    std::vector<i4> parent = tree_of(t);
    Sx2Ref f = t.ref();
    // The test depends on this numbering being unsuitable, so that is established first.
    ASSERT_FALSE(mf_tree_ok(f, parent.data()));
    const std::vector<double> before = t.elnz;
    MfOptions o;
    o.report = false;
    MfSizes big;
    // Every work size is far above what order 60 needs, so the refusal can come only from the
    // numbering and not from the space.
    big.buffer = big.nrec = big.nidx = big.nval = big.ndiag = big.s = 1 << 20;
    EXPECT_EQ(supernodal_sx2_mf_variant1(f, parent.data(), o, big).status, MfStatus::not_postorder);
    EXPECT_EQ(supernodal_sx2_mf_variant2(f, parent.data(), o, 2, big).status, MfStatus::not_postorder);
    // Unchanged values show that the tree is checked before any elimination step writes to the
    // factor.
    EXPECT_EQ(t.elnz, before);

    // A tree that is not the structure's is refused too; the postordered matrix passes.
    TestFactor po = build_factor(postordered(a), 256);
    std::vector<i4> tree = tree_of(po);
    Sx2Ref g = po.ref();
    EXPECT_TRUE(mf_tree_ok(g, tree.data()));
    // The first supernode that has a parent is turned into a root. The array then contradicts the
    // row structure, which still has rows below that supernode.
    for (i4& x : tree)
        if (x) {
            x = 0;
            break;
        }
    EXPECT_FALSE(mf_tree_ok(g, tree.data()));

    // Sizes below the structure's need are refused before anything is touched.
    tree = tree_of(po);
    MfSizes z = mf_sizes(g, tree.data(), 2, 3);
    // There must be stacked values to take away, or the reduction by one would not describe a
    // shortage.
    ASSERT_GT(z.nval, 0);
    // One value too few is the smallest possible shortage, so this also checks that the
    // requirement is compared without slack.
    z.nval -= 1;
    const std::vector<double> loaded = po.elnz;
    EXPECT_EQ(supernodal_sx2_mf_variant2(g, tree.data(), o, 3, z).status, MfStatus::work_too_small);
    EXPECT_EQ(po.elnz, loaded);
}

TEST(FactorForms, WorkSizeEstimatorCoversWhatIsUsed) {
    for (const Case& c : spd_cases())
        for (i4 p : {2, 256})
            for (i4 threshold : {0, 1, 4, INT_MAX}) {
                TestFactor t = build_factor(c.a, p);
                std::vector<i4> parent = tree_of(t);
                Sx2Ref f = t.ref();
                MfWorkSizes w;
                // The estimator sees only the supernode boundaries, row counts and tree, before
                // any number is computed. A return value of 0 means success.
                ASSERT_EQ(mf_work_sizes(f.xbsub, f.ns, f.snode, parent.data(), p, threshold, w), 0);
                const FormRun r = factor_by(t, Form::mf2, true, 256, threshold);
                ASSERT_EQ(r.mf.status, MfStatus::done);
                // The estimates are upper bounds, so >= is asserted and not equality. Each line
                // pairs one estimate with the peak recorded during the run, from the update buffer
                // down to the diagonal work array.
                EXPECT_GE(w.nbuf, r.mf.used.buffer);
                EXPECT_GE(w.depth, r.mf.used.nrec);
                EXPECT_GE(w.itop, r.mf.used.nidx);
                EXPECT_GE(w.vtop, r.mf.used.nval);
                EXPECT_GE(w.maxw, r.mf.used.ndiag);
                // Variant 1 needs a newly built layout because t now holds variant 2's factor. The
                // structure is the same, so f and parent still apply.
                TestFactor t1 = build_factor(c.a, p);
                const FormRun r1 = factor_by(t1, Form::mf1, true, 256);
                EXPECT_GE(mf_sizes(f, parent.data(), 1).buffer, r1.mf.used.buffer);
                // Handoffs: one per supernode whose parent is the next one.
                i4 chain = 0;
                // The comparison adds 0 or 1. Parents {2, 3, 0} give 2, while {3, 3, 0} give 1,
                // since only supernode 2 is directly followed by its parent.
                for (i4 s = 1; s <= f.ns; ++s) chain += parent[s - 1] == s + 1 && !f.packed(s);
                EXPECT_EQ(r1.mf.handoffs, chain);
            }
}

TEST(FactorForms, WorkSizesOfSmallTrees) {
    MfWorkSizes w;
    // A nonzero start value shows that an empty problem clears the result instead of leaving it
    // alone. The null pointers are acceptable because there is no supernode to read.
    w.maxU = 7;
    EXPECT_EQ(mf_work_sizes(nullptr, 0, nullptr, nullptr, 4, 2, w), 0);
    EXPECT_EQ(w.maxU + w.nbuf + w.depth + w.itop + w.vtop + w.maxw, 0);

    // A chain of three supernodes (1 -> 2 -> 3), widths 2, 1, 3 and rows below 3, 3, 0.
    const std::vector<i4> snode = {1, 3, 4, 7}, parent = {2, 3, 0};
    const std::vector<i8> xbsub = {1, 4, 7, 7};
    ASSERT_EQ(mf_work_sizes(xbsub.data(), 3, snode.data(), parent.data(), 2, INT_MAX, w), 0);
    // Each supernode in a chain passes its update matrix straight to the next one, so nothing
    // waits on the stack and its three sizes are zero.
    EXPECT_EQ(w.depth, 0);
    EXPECT_EQ(w.itop, 0);
    EXPECT_EQ(w.vtop, 0);
    // Without panel packing an update matrix is a full square, here 3 * 3 = 9.
    EXPECT_EQ(w.maxU, 9);
    EXPECT_EQ(w.nbuf, 18);  // two consecutive 3 x 3 update matrices
    EXPECT_EQ(w.maxw, 3);
    // Threshold 0: even the root (nb = 0) is panel-packed with size 0; width 3 > p = 2
    // makes it panel-packed as a supernode, which still counts in maxw.
    ASSERT_EQ(mf_work_sizes(xbsub.data(), 3, snode.data(), parent.data(), 2, 0, w), 0);
    EXPECT_EQ(w.maxU, 12);  // order 3, p = 2: P = 2, 4*3
    EXPECT_EQ(w.maxw, 3);

    // Two leaves under one root: the first one is stacked.
    const std::vector<i4> snode2 = {1, 2, 3, 4}, parent2 = {3, 3, 0};
    const std::vector<i8> xbsub2 = {1, 2, 3, 3};
    ASSERT_EQ(mf_work_sizes(xbsub2.data(), 3, snode2.data(), parent2.data(), 4, INT_MAX, w), 0);
    // Leaf 1 has to wait while leaf 2 is eliminated: one record, one row index and 1 * 2 / 2 = 1
    // packed value. Leaf 2 is followed by its parent and is handed over without being stacked.
    EXPECT_EQ(w.depth, 1);
    EXPECT_EQ(w.itop, 1);
    EXPECT_EQ(w.vtop, 1);

    std::vector<i4> table(6, -1);
    // The table holds a pair per supernode, width and then rows below: (2,3), (1,3) and (3,0). The
    // -1 start values would show an entry that was not written.
    snode_dimensions(3, snode.data(), xbsub.data(), table.data());
    EXPECT_EQ(table, (std::vector<i4>{2, 3, 1, 3, 3, 0}));
}

TEST(FactorForms, MultifrontalReport) {
    TestFactor t = build_factor(postordered(grid2d(6)), 4);
    std::vector<i4> parent = tree_of(t);
    Sx2Ref f = t.ref();
    // The options keep their defaults, which include the report.
    MfOptions o;
    MfResult r;
    const std::string out =
        kx::test::captured([&] { r = supernodal_sx2_mf_variant2(f, parent.data(), o, 3, mf_sizes(f, parent.data(), 2, 3)); });
    ASSERT_EQ(r.status, MfStatus::done);
    std::istringstream in(out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // The number of lines is asserted before they are indexed, so a shorter report fails cleanly.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "VARIANT 2 ********************");
    EXPECT_EQ(lines[1].substr(0, 10), "pop  norm ");
    // The label takes 10 characters and the time 7. The time differs from run to run, so only the
    // label and the total width are compared.
    EXPECT_EQ(lines[1].size(), 17u);
    EXPECT_EQ(lines[4].substr(0, 10), " - index  ");
    char buf[64];
    // The last line is rebuilt from the returned handoff count and the number of supernodes, which
    // ties the printed figures to the result.
    std::snprintf(buf, sizeof buf, "next/full%7d%7d", r.handoffs, f.ns);
    EXPECT_EQ(lines[8], buf);

    // No supernode at all: zero times and 0 0.
    Sx2Ref empty;
    // A default-constructed reference has no supernodes, so neither the null parent array nor the
    // zero work sizes are a problem.
    const std::string none = kx::test::captured([&] { supernodal_sx2_mf_variant1(empty, nullptr, o, MfSizes{}); });
    EXPECT_NE(none.find("VARIANT 1 ********************\npop  norm    0.00\n"), std::string::npos);
    EXPECT_NE(none.find("next/full      0      0"), std::string::npos);
}

TEST(FactorForms, SelfContainedAndTracedOutput) {
    TestFactor t = build_factor(postordered(random_spd(8, 0.3, 61)), 256);
    // These sizes are reused for the layouts built below, which come from the same matrix with the
    // same p and so have the same structure.
    const SnllSizes z = supernodal_sx2_snll_simulate(t.ref());
    std::string out = kx::test::captured([&] { supernodal_sx2_snll_ldl(t.ref(), false, 1e-10, 1e-10, 256, t.maxcol, z.max_mem); });
    EXPECT_EQ(out, "SNLL LDL= F\n* LDL conversion is not performed.\n");
    // The first run left its factor in t, so the layout is rebuilt before the second.
    t = build_factor(postordered(random_spd(8, 0.3, 61)), 256);
    out = kx::test::captured([&] { supernodal_sx2_snll_ldl(t.ref(), true, 1e-10, 1e-10, 256, t.maxcol, z.max_mem); });
    EXPECT_EQ(out, "SNLL LDL= T\n");
    Sx2Ref empty;
    // With no supernode the rank is 0, but the header and the notice are printed all the same.
    out = kx::test::captured([&] { EXPECT_EQ(supernodal_sx2_snll_ldl(empty, false, 0, 0, 1, 1, 1).rank, 0); });
    EXPECT_EQ(out, "SNLL LDL= F\n* LDL conversion is not performed.\n");

    kx::test::TempDir dir;
    const std::string timing = dir.file("timing.txt");
    io::open(100, timing);
    t = build_factor(postordered(random_spd(8, 0.3, 61)), 256);
    out = kx::test::captured([&] { supernodal_sx2_snll_omp_test(t.ref(), true, 1e-10, 1e-10, 256, t.maxcol, z.max_mem); });
    // Closing the channel makes sure the buffered lines are in the file before it is read back
    // below.
    io::close(100);
    EXPECT_EQ(out.substr(0, 17), "OMP_TEST_VERSION\n");
    const i4 ns = t.ns;
    auto count = [&](const std::string& s) {
        i4 k = 0;
        // The search resumes one character after a match, so neighbouring matches may share a
        // newline: "\nend\nend\n" counts as 2. Skipping the whole match would give 1.
        for (std::size_t at = out.find(s); at != std::string::npos; at = out.find(s, at + 1)) ++k;
        return k;
    };
    // Every supernode prints each of its stage marks exactly once, whether or not it receives
    // updates.
    EXPECT_EQ(count(" Supernode"), ns);
    EXPECT_EQ(count("\nbefore\n"), ns);
    EXPECT_EQ(count("\nend\n"), ns);
    EXPECT_EQ(count("\nfinal_in_SJ\n"), ns);
    // Each gathered update is followed by one intermediate print. The check after this one makes
    // sure the two counts are not both zero.
    EXPECT_EQ(count("gather SJ,SK="), count("\nintermediate\n"));
    EXPECT_GT(count("gather SJ,SK="), 0);
    std::ifstream in(timing);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(static_cast<i4>(lines.size()), ns);
    // The records have a fixed width of 68 characters, whatever numbers they contain.
    for (const std::string& l : lines) EXPECT_EQ(l.size(), 8u + 14u + 6u + 40u);
    EXPECT_EQ(lines[0].substr(0, 8), "       1");
}

TEST(FactorForms, CollectUpdateListVisitsEveryOwnerOfTheRows) {
    TestFactor t = build_factor(random_spd(50, 0.06, 71), 256, 3);
    Sx2Ref f = t.ref();
    // link serves two purposes: for a supernode still to come it is the head of its waiting list,
    // and for one that waits it is the next element. Zero ends a list.
    std::vector<i4> link(f.ns, 0), nleft(f.ns, 0), list(f.ns), left(f.ns);
    std::vector<std::set<i4>> seen(static_cast<std::size_t>(f.ns) + 1);
    i4 dummy = 0;
    // All lists are still empty, so nothing is written to the output arrays and a single dummy can
    // serve for both.
    EXPECT_EQ(collect_update_list(1, link.data(), nleft.data(), &dummy, &dummy, f.sol2snode, f.xbsub, f.bsub, f.last(1)), 0);
    for (i4 J = 1; J <= f.ns; ++J) {
        // The targets are visited in increasing order because the call for J also moves each
        // listed supernode on to the owner of its next rows. Skipping a target would break the
        // chain.
        const i4 n = collect_update_list(J, link.data(), nleft.data(), list.data(), left.data(), f.sol2snode, f.xbsub,
                                         f.bsub, f.last(J));
        for (i4 k = 0; k < n; ++k) {
            seen[list[k]].insert(J);
            // The count handed out must match the one kept in nleft after the call has updated it.
            EXPECT_EQ(left[k], nleft[list[k] - 1]);
        }
        if (f.nrows(J) > 0) {  // J waits in the list of the owner of its first row below
            const i4 S = f.owner(f.row(f.row0(J)));
            // J is pushed to the front of S's list. The old head has to be saved in link[J - 1]
            // before link[S - 1] is overwritten, or the supernodes already waiting would be lost.
            link[J - 1] = link[S - 1];
            link[S - 1] = J;
            nleft[J - 1] = static_cast<i4>(f.nrows(J));
        }
    }
    for (i4 K = 1; K <= f.ns; ++K) {
        std::set<i4> owners;
        // The expected targets come straight from the row list: the owners of all rows of K below
        // its diagonal block, with duplicates merged by the set.
        for (i8 q = f.row0(K); q < f.xbsub[K]; ++q) owners.insert(f.owner(f.row(q)));
        EXPECT_EQ(seen[K], owners) << "supernode " << K;
        // No rows remain, so every row below K was used by some target.
        EXPECT_EQ(nleft[K - 1], 0);
    }
}

TEST(FactorForms, TrapezoidSubtraction) {
    // w = 2, nb = 0: only the diagonal block, in trapezoid order (0,0), (1,0), (1,1).
    std::vector<double> jb = {10, 20, 99, 30}, trap = {1, 2, 3};
    // jb is a 2 x 2 block stored by columns, so 99 lies above the diagonal and is not touched. The
    // others become 10 - 1, 20 - 2 and 30 - 3.
    subtract_trapezoid_update(2, 0, jb.data(), trap.data());
    EXPECT_EQ(jb, (std::vector<double>{9, 18, 99, 27}));
    // The trapezoid is cleared while it is subtracted, so the next update can accumulate into it
    // without a separate reset.
    EXPECT_EQ(trap, (std::vector<double>(3, 0.0)));
    // w = 1, nb = 2: diagonal, then the rectangle.
    jb = {5, 6, 7};
    trap = {1, 1, 2};
    // The block is now a single column of length 3: 5 - 1, 6 - 1 and 7 - 2.
    subtract_trapezoid_update(1, 2, jb.data(), trap.data());
    EXPECT_EQ(jb, (std::vector<double>{4, 5, 5}));
}

// ---------------------------------------------------------------- extend-add kernels
/// A dense front of order N = w + nb and its split / single storage forms.
struct Front {
    i4 w, nb, N;
    Mat<double> dense;  // lower triangle used
    // The values depend on N and the seed but not on how N is split. Two fronts with the same N
    // and seed therefore hold the same matrix, which the stack test uses to change from one form
    // to the other.
    Front(i4 w_, i4 nb_, unsigned seed) : w(w_), nb(nb_), N(w_ + nb_), dense(N, N, 0.0) {
        std::mt19937 g(seed);
        std::uniform_real_distribution<double> u(-1, 1);
        for (i4 j = 1; j <= N; ++j)
            for (i4 i = j; i <= N; ++i) dense(i, j) = u(g);
    }
};

/// Update matrix of order m with increasing indices into 1..N.
struct Update {
    i4 m;
    std::vector<i4> ind;
    Mat<double> x;
    // m must not exceed N, since the indices are the first m of a shuffled 1..N. That makes them
    // distinct, and sorting makes them strictly increasing.
    Update(i4 N, i4 m_, unsigned seed) : m(m_), x(m_, m_, 0.0) {
        std::mt19937 g(seed);
        std::vector<i4> all(N);
        std::iota(all.begin(), all.end(), 1);
        std::shuffle(all.begin(), all.end(), g);
        ind.assign(all.begin(), all.begin() + m);
        std::sort(ind.begin(), ind.end());
        std::uniform_real_distribution<double> u(-1, 1);
        for (i4 j = 1; j <= m; ++j)
            for (i4 i = j; i <= m; ++i) x(i, j) = u(g);
    }
    // This is the reference for the kernels. Increasing indices keep every target in the lower
    // triangle: with ind = {2, 5}, x(2,1) is added to r(5,2).
    Mat<double> added_to(const Mat<double>& front) const {
        Mat<double> r = front;
        for (i4 j = 1; j <= m; ++j)
            for (i4 i = j; i <= m; ++i) r(ind[i - 1], ind[j - 1]) += x(i, j);
        return r;
    }
};

// Storage forms of a lower triangle of order n: element (i, j) -> 0-based offset.
using Place = std::function<i8(i4, i4)>;
Place packed_place(i4 n) {
    // Columns are stored one after another without the part above the diagonal. For n = 4, element
    // (3,2) is at 1 * 8 / 2 + 1 = 5. One of the two factors is even, so the division is exact.
    return [n](i4 i, i4 j) { return static_cast<i8>(j - 1) * (2 * n - j + 2) / 2 + (i - j); };
}
Place full_place(i4 n) {
    // The whole square is reserved and the part above the diagonal stays unused. For n = 4,
    // element (3,2) is at 4 + 2 = 6.
    return [n](i4 i, i4 j) { return static_cast<i8>(j - 1) * n + (i - 1); };
}
Place panel_place(i4 p, i4 P) {
    return [p, P](i4 i, i4 j) { return packed_offset(i, j, p, P); };
}
std::vector<double> store(const Mat<double>& a, i4 n, const Place& at, i8 size) {
    // Positions that hold no element start at zero. That lets all_zero inspect the whole array
    // afterwards, so a kernel that writes into the gaps is noticed too.
    std::vector<double> v(static_cast<std::size_t>(size), 0.0);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = j; i <= n; ++i) v[at(i, j)] = a(i, j);
    return v;
}
bool all_zero(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return x == 0.0; });
}

/// Split storage of a front, F22 in a given form.
struct Split {
    std::vector<double> f11, f21, f22;
    Place f22_at;
    // f22_at is set before the body runs, which matters because ref uses it to fill the arrays.
    Split(const Front& fr, Place at22, i8 size22) : f22_at(std::move(at22)) {
        f11.assign(static_cast<std::size_t>(fr.w) * fr.w, 0.0);
        f21.assign(static_cast<std::size_t>(fr.nb) * fr.w, 0.0);
        f22.assign(static_cast<std::size_t>(size22), 0.0);
        for (i4 c = 1; c <= fr.N; ++c)
            for (i4 r = c; r <= fr.N; ++r) ref(fr, r, c) = fr.dense(r, c);
    }
    // An element of the lower triangle is located by its column first and then by its row. With w
    // = 3 and nb = 5, (3,2) is f11[5], (6,2) is f21[7], and (5,4) is element (2,1) of F22. Callers
    // must keep r >= c.
    double& ref(const Front& fr, i4 r, i4 c) {
        if (c > fr.w) return f22[f22_at(r - fr.w, c - fr.w)];
        if (r > fr.w) return f21[static_cast<std::size_t>(c - 1) * fr.nb + (r - fr.w - 1)];
        return f11[static_cast<std::size_t>(c - 1) * fr.w + (r - 1)];
    }
    double error(const Front& fr, const Mat<double>& want) {
        double e = 0.0;
        for (i4 c = 1; c <= fr.N; ++c)
            for (i4 r = c; r <= fr.N; ++r) e = std::max(e, std::abs(ref(fr, r, c) - want(r, c)));
        return e;
    }
};

TEST(ExtendAdd, EveryFormAddsAtTheRelativeIndicesAndClearsTheSource) {
    // The shapes include an update as large as F22 (m = nb) and a front without rows below, where
    // nb = 0 sends everything to F11.
    for (auto [w, nb, m] : {std::tuple{3, 5, 6}, std::tuple{4, 4, 4}, std::tuple{2, 7, 7}, std::tuple{5, 0, 3}}) {
        const Front fr(w, nb, 81u + w);
        const Update up(fr.N, m, 91u + m + w);
        const Mat<double> want = up.added_to(fr.dense);
        const i4 p = 2, P = static_cast<i4>(block_count(nb, p)), Pm = static_cast<i4>(block_count(m, p));
        const i8 panel22 = static_cast<i8>(p) * p * P * (P + 1) / 2, panel_m = static_cast<i8>(p) * p * Pm * (Pm + 1) / 2;
        std::vector<i4> colstart(m);
        // These are the starts of the packed columns, counted from 1: for m = 4 they are 1, 5, 8
        // and 10.
        for (i4 j = 1; j <= m; ++j) colstart[j - 1] = static_cast<i4>(packed_place(m)(j, j) + 1);
        // At least one element is kept so that data() points to real storage when nb = 0.
        std::vector<i8> diag22(std::max(nb, 1));
        std::vector<i4> diag22_4(std::max(nb, 1));
        // The same diagonal positions go into a 64-bit and a 32-bit table, since the kernels
        // differ in the type they take.
        for (i4 j = 1; j <= nb; ++j) diag22_4[j - 1] = static_cast<i4>(diag22[j - 1] = full_place(nb)(j, j) + 1);
        SCOPED_TRACE(testing::Message() << "w=" << w << " nb=" << nb << " m=" << m);

        // A case couples the storage of the source and of F22 with a call. The loop below then
        // handles set-up and checks alike for every kernel.
        struct SplitCase {
            const char* name;
            Place src_at;
            i8 src_size;
            Place f22_at;
            i8 f22_size;
            std::function<void(Split&, double*)> run;
        };
        const std::vector<SplitCase> cases = {
            {"packed", packed_place(m), static_cast<i8>(m) * (m + 1) / 2, full_place(nb), static_cast<i8>(nb) * nb,
             [&](Split& s, double* x) { extend_add_packed(w, nb, s.f11.data(), s.f21.data(), s.f22.data(), m, up.ind.data(), x); }},
            {"full", full_place(m), static_cast<i8>(m) * m, full_place(nb), static_cast<i8>(nb) * nb,
             [&](Split& s, double* x) { extend_add_full(w, nb, s.f11.data(), s.f21.data(), s.f22.data(), m, up.ind.data(), x); }},
            {"colstart", packed_place(m), static_cast<i8>(m) * (m + 1) / 2, full_place(nb), static_cast<i8>(nb) * nb,
             [&](Split& s, double* x) {
                 extend_add_colstart(w, nb, s.f11.data(), s.f21.data(), s.f22.data(), m, up.ind.data(), x, colstart.data());
             }},
            {"packed sorted", packed_place(m), static_cast<i8>(m) * (m + 1) / 2, full_place(nb), static_cast<i8>(nb) * nb,
             [&](Split& s, double* x) {
                 extend_add_packed_sorted(w, nb, s.f11.data(), s.f21.data(), s.f22.data(), m, up.ind.data(), x);
             }},
            {"diag f22", packed_place(m), static_cast<i8>(m) * (m + 1) / 2, full_place(nb), static_cast<i8>(nb) * nb,
             [&](Split& s, double* x) {
                 extend_add_packed_diagf22(w, nb, s.f11.data(), s.f21.data(), s.f22.data(), diag22.data(), m, up.ind.data(), x);
             }},
            {"diag f22 sorted", packed_place(m), static_cast<i8>(m) * (m + 1) / 2, full_place(nb), static_cast<i8>(nb) * nb,
             [&](Split& s, double* x) {
                 extend_add_packed_diagf22_sorted(w, nb, s.f11.data(), s.f21.data(), s.f22.data(), diag22_4.data(), m,
                                                  up.ind.data(), x);
             }},
            {"panel f22", packed_place(m), static_cast<i8>(m) * (m + 1) / 2, panel_place(p, P), panel22,
             [&](Split& s, double* x) {
                 // The block count P comes before the panel size p here, while packed_offset and
                 // panel_syrk take p first. Both are i4, so exchanged arguments would compile.
                 extend_add_packed_panelf22(w, nb, P, p, s.f11.data(), s.f21.data(), s.f22.data(), m, up.ind.data(), x);
             }},
            {"panel source", panel_place(p, Pm), panel_m, full_place(nb), static_cast<i8>(nb) * nb,
             [&](Split& s, double* x) {
                 extend_add_panel_dense(w, nb, s.f11.data(), s.f21.data(), s.f22.data(), Pm, p, m, up.ind.data(), x);
             }},
        };
        for (const SplitCase& c : cases) {
            Split s(fr, c.f22_at, std::max<i8>(c.f22_size, 1));
            std::vector<double> x = store(up.x, m, c.src_at, c.src_size);
            c.run(s, x.data());
            // The indices are distinct, so each target receives one addition, the same one as in
            // the reference. That is why the bound can be this tight.
            EXPECT_LE(s.error(fr, want), 1e-15) << c.name;
            // The kernels clear the source while adding, so its storage can be used again without
            // a reset.
            EXPECT_TRUE(all_zero(x)) << c.name;
        }
        // This kernel takes a single p and P for both matrices. The block counts are 3 and 3, 2
        // and 2, then 4 and 4 for the first three shapes; with nb = 0 they differ and the kernel
        // is skipped.
        if (P == Pm) {  // one p and P for source and F22
            Split s(fr, panel_place(p, P), std::max<i8>(panel22, 1));
            std::vector<double> x = store(up.x, m, panel_place(p, Pm), panel_m);
            extend_add_panel_panelf22(w, nb, P, p, s.f11.data(), s.f21.data(), s.f22.data(), m, up.ind.data(), x.data());
            EXPECT_LE(s.error(fr, want), 1e-15);
            EXPECT_TRUE(all_zero(x));
        }
    }
}

TEST(ExtendAdd, SingleTargetsAndStackPops) {
    const i4 N = 9, p = 4, P = 3, m = 5;
    // With nb = 0 the front is one undivided triangle, here stored as a single panel-packed
    // target: 9 rows with p = 4 give 3 blocks and 16 * 6 = 96 values.
    const Front fr(N, 0, 101);
    const Update up(N, m, 102);
    const Mat<double> want = up.added_to(fr.dense);
    const i8 size = static_cast<i8>(p) * p * P * (P + 1) / 2;
    std::vector<i8> table(N);
    std::vector<i4> table4(N), colstart(m);
    for (i4 j = 1; j <= N; ++j) table4[j - 1] = static_cast<i4>(table[j - 1] = packed_offset(j, j, p, P) + 1);
    for (i4 j = 1; j <= m; ++j) colstart[j - 1] = static_cast<i4>(packed_place(m)(j, j) + 1);
    // Each call gets a new target and a new source, since the kernels change both.
    auto check = [&](const char* what, const std::function<void(double*, std::vector<double>&)>& run, const Place& src,
                     i8 src_size) {
        std::vector<double> target = store(fr.dense, N, panel_place(p, P), size);
        std::vector<double> x = store(up.x, m, src, src_size);
        run(target.data(), x);
        double e = 0.0;
        for (i4 j = 1; j <= N; ++j)
            for (i4 i = j; i <= N; ++i) e = std::max(e, std::abs(target[packed_offset(i, j, p, P)] - want(i, j)));
        EXPECT_LE(e, 1e-15) << what;
        EXPECT_TRUE(all_zero(x)) << what;
    };
    const i8 pk = static_cast<i8>(m) * (m + 1) / 2;
    check("packed to panel", [&](double* t, std::vector<double>& x) { extend_add_packed_to_panel(P, p, t, m, up.ind.data(), x.data()); },
          packed_place(m), pk);
    check("full to panel", [&](double* t, std::vector<double>& x) { extend_add_full_to_panel(P, p, t, m, up.ind.data(), x.data()); },
          full_place(m), static_cast<i8>(m) * m);
    // The source has its own panel size 2 and 3 blocks, so 4 * 6 = 24 values, while the target
    // keeps p = 4. The kernel therefore receives both pairs.
    check("panel to panel",
          [&](double* t, std::vector<double>& x) { extend_add_panel_to_panel(P, p, t, m, 3, 2, up.ind.data(), x.data()); },
          panel_place(2, 3), 4 * 6);
    check("packed to block", [&](double* t, std::vector<double>& x) { extend_add_packed_to_block(t, table.data(), m, up.ind.data(), x.data()); },
          packed_place(m), pk);
    check("colstart to block",
          [&](double* t, std::vector<double>& x) {
              extend_add_colstart_to_block(t, table4.data(), m, up.ind.data(), x.data(), colstart.data());
          },
          packed_place(m), pk);

    // Stack: record 1 of key 7, records 2..4 of key 5; popping key 5 adds three and
    // leaves top = 1.
    std::vector<Update> ups = {Update(N, 3, 111), Update(N, 4, 112), Update(N, 2, 113), Update(N, 5, 114)};
    // Record 0 is an empty bottom whose zero bounds let the first real record be built like the
    // others.
    std::vector<UpdateRecord> stack(5);
    std::vector<i4> istore;
    std::vector<double> vstore;
    const i8 keys[] = {7, 5, 5, 5};
    for (std::size_t k = 0; k < ups.size(); ++k) {
        const UpdateRecord& below = stack[k];
        const i8 mm = ups[k].m;
        // A record holds its key and the inclusive bounds, from 1, of its indices and values. The
        // orders 3, 4, 2 and 5 give indices 1-3, 4-7, 8-9 and 10-14, and values 1-6, 7-16, 17-19
        // and 20-34.
        stack[k + 1] = {keys[k], below.last + 1, below.last + mm, below.end + 1, below.end + mm * (mm + 1) / 2};
        istore.insert(istore.end(), ups[k].ind.begin(), ups[k].ind.end());
        const std::vector<double> v = store(ups[k].x, ups[k].m, packed_place(ups[k].m), mm * (mm + 1) / 2);
        vstore.insert(vstore.end(), v.begin(), v.end());
    }
    Mat<double> want3 = fr.dense;
    for (std::size_t k = 1; k < 4; ++k) want3 = ups[k].added_to(want3);
    {
        const i4 w = 4, nb = N - 4;
        // The seed and N are those of fr, so this is the same matrix, now divided into w = 4 and
        // nb = 5.
        const Front same(w, nb, 101);
        Split s(same, full_place(nb), static_cast<i8>(nb) * nb);
        // The pop clears the values it consumes, so it works on a copy and vstore stays available
        // for the panel version.
        std::vector<double> vs = vstore;
        i4 top = 4;
        extend_add_pop(w, nb, top, stack.data(), istore.data(), vs.data(), 5, s.f11.data(), s.f21.data(), s.f22.data());
        EXPECT_EQ(top, 1);
        Mat<double> w3 = same.dense;
        for (std::size_t k = 1; k < 4; ++k) w3 = ups[k].added_to(w3);
        EXPECT_LE(s.error(same, w3), 1e-15);
        // Record 1 has order 3 and so owns the first 6 values. They must survive, while everything
        // above them has been consumed and cleared.
        const i8 first_vals = 3 * 4 / 2;
        EXPECT_TRUE(std::all_of(vs.begin() + first_vals, vs.end(), [](double x) { return x == 0.0; }));
        EXPECT_EQ(vs[0], vstore[0]);
        top = 1;
        extend_add_pop(w, nb, top, stack.data(), istore.data(), vs.data(), 5, s.f11.data(), s.f21.data(), s.f22.data());
        EXPECT_EQ(top, 1);  // another key on top: nothing happens
    }
    std::vector<double> target = store(fr.dense, N, panel_place(p, P), size);
    std::vector<double> vs = vstore;
    // The same stack is popped once more, now into the undivided panel-packed target, and must
    // give the same sum.
    i4 top = 4;
    extend_add_pop_panel(top, stack.data(), istore.data(), vs.data(), 5, P, p, target.data());
    EXPECT_EQ(top, 1);
    double e = 0.0;
    for (i4 j = 1; j <= N; ++j)
        for (i4 i = j; i <= N; ++i) e = std::max(e, std::abs(target[packed_offset(i, j, p, P)] - want3(i, j)));
    EXPECT_LE(e, 1e-15);
}

// ---------------------------------------------------------------- sorted accumulation
TEST(SortedAccumulation, SortAndSumEqualsTheExtendAdd) {
    // Three children of one front (w = 3, nb = 5) through keys, a sort and the sums.
    const i4 w = 3, nb = 5, N = w + nb;
    const Front fr(w, nb, 121);
    std::vector<Update> ups = {Update(N, 4, 122), Update(N, 6, 123), Update(N, 3, 124)};
    std::vector<UpdateRecord> stack(4);
    std::vector<i4> kstore;
    std::vector<double> vstore;
    Mat<double> want = fr.dense;
    for (std::size_t k = 0; k < ups.size(); ++k) {
        const i8 mm = ups[k].m, cnt = mm * (mm + 1) / 2;
        std::vector<i4> keys(static_cast<std::size_t>(cnt));
        // A key is the packed position of an entry within the front, negative if it lies in F11.
        // Sorting by key brings together the entries of different children that meet at one
        // position.
        front_position_keys(ups[k].m, N, w, ups[k].ind.data(), keys.data());
        kstore.insert(kstore.end(), keys.begin(), keys.end());
        // i is the column here and j the row, so the values follow the packed column order in
        // which the keys were produced.
        for (i4 i = 1; i <= mm; ++i)
            for (i4 j = i; j <= mm; ++j) vstore.push_back(ups[k].x(j, i));
        // The bottom record gets key 9 and the other two key 4, so only those two are popped. The
        // index bounds stay 0 because positions come from kstore, not from row indices.
        stack[k + 1] = {k == 0 ? 9 : 4, 0, 0, stack[k].end + 1, stack[k].end + cnt};
        if (k > 0) want = ups[k].added_to(want);
    }
    Split s(fr, full_place(nb), static_cast<i8>(nb) * nb);
    i4 top = 3;
    accumulate_popped_updates(w, nb, top, stack.data(), vstore.data(), kstore.data(), 4, s.f11.data(), s.f21.data(),
                              s.f22.data());
    EXPECT_EQ(top, 1);
    // The bound is wider than for the plain extend-add because contributions are summed with each
    // other first, so the rounding can differ from the reference.
    EXPECT_LE(s.error(fr, want), 1e-14);

    // Keys: F11 entries negative; the packed index over ind = 1..N matches the pairs.
    std::vector<i4> all(N);
    std::iota(all.begin(), all.end(), 1);
    // A front of order 8 has 36 positions, and each pair takes two entries.
    std::vector<i4> keys(N * (N + 1) / 2), pk(keys.size()), pairs(2 * keys.size());
    front_position_keys(N, N, w, all.data(), keys.data());
    packed_position_keys(N, N - 1, all.data(), pk.data());
    front_position_pairs(w, nb, pairs.data());
    // With ind = 1..N each position occurs once and in order, so entry k must carry position k +
    // 1. The pair tells whether the position lies in F11 and so which sign to expect.
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const i4 r = pairs[2 * k], c = pairs[2 * k + 1];
        EXPECT_EQ(std::abs(keys[k]), static_cast<i4>(k + 1));
        EXPECT_EQ(keys[k] < 0, r <= w && c <= w);
        EXPECT_EQ(pk[k], static_cast<i4>(k + 1));
    }
    std::vector<i4> two(6);
    front_position_pairs(1, 1, two.data());
    // For a front of order 2 the (row, column) pairs run down the columns: (1,1), (2,1), (2,2).
    EXPECT_EQ(two, (std::vector<i4>{1, 1, 2, 1, 2, 2}));
}

TEST(SortedAccumulation, SortOrdersKeysAndCarriesValues) {
    std::mt19937 g(131);
    for (i4 n : {0, 1, 2, 21, 22, 23, 200, 5000}) {
        // The range is narrower than n for the larger sizes, so keys repeat: n = 200 draws from
        // -67..67, which is 135 values. Both signs occur, as they do in real keys.
        std::uniform_int_distribution<i4> u(-n / 3 - 1, n / 3 + 1);
        std::vector<i4> keys(std::max(n, 1));
        std::vector<double> values(keys.size());
        // Each value equals its key, so the pairing can be verified after sorting even if equal
        // keys change places.
        for (i4 k = 0; k < n; ++k) values[k] = keys[k] = u(g);
        sort_keys_with_values(n, keys.data(), values.data());
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.begin() + n)) << n;
        for (i4 k = 0; k < n; ++k) EXPECT_EQ(values[k], keys[k]);
    }
    // Equal keys from three children are summed and added once.
    const i4 w = 1, nb = 1;
    double f11 = 1, f21 = 0, f22 = 0;
    const i4 k3[] = {-1, -1, -1, 3};
    const double v3[] = {1, 2, 4, 8};
    // In a front of order 2, position 1 is F11 and position 3 is F22. The three entries with key
    // -1 sum to 7 and raise f11 from 1 to 8, and the single 8 goes to f22.
    accumulate_sorted_updates(w, nb, &f11, &f21, &f22, 4, k3, v3);
    EXPECT_EQ(f11, 8.0);
    EXPECT_EQ(f22, 8.0);
}

// ---------------------------------------------------------------- relative indices
TEST(FrontalIndices, RelativeIndicesAndPanelDiagonals) {
    const std::vector<i4> list = {20, 25, 30};
    const std::vector<i4> rows = {11, 12, 25, 30};
    std::vector<i4> ridx(4, 0);
    // The front's own columns are 10..13, so rows 11 and 12 become 2 and 3. Rows found in the list
    // are counted after those 4 columns: 25 is second and gives 6, 30 is third and gives 7.
    set_relative_indices2(4, rows.data(), 10, 4, 3, list.data(), ridx.data());
    EXPECT_EQ(ridx, (std::vector<i4>{2, 3, 6, 7}));
    const std::vector<i4> inside = {10, 13};
    // A root front has no list, so a null pointer with count 0 is accepted as long as all rows are
    // among its own columns.
    set_relative_indices2(2, inside.data(), 10, 4, 0, nullptr, ridx.data());
    EXPECT_EQ(ridx[0], 1);
    EXPECT_EQ(ridx[1], 4);
    const std::string msg = "ERROR: set_relative_indices2() ridx is not determined.";
    // Row 15 is neither in 10..13 nor in the list. The repeated 25 fails as well, so rows must be
    // strictly increasing: a list entry can be matched only once.
    const std::vector<i4> gap = {15}, twice = {25, 25};
    kx::test::expect_stop([&] { set_relative_indices2(1, gap.data(), 10, 4, 3, list.data(), ridx.data()); }, msg);
    kx::test::expect_stop([&] { set_relative_indices2(2, twice.data(), 10, 4, 3, list.data(), ridx.data()); }, msg);

    // The storage form reads the same rows.
    TestFactor t = build_factor(postordered(random_spd(40, 0.08, 141)), 256);
    Sx2Ref f = t.ref();
    std::vector<i4> parent = tree_of(t);
    for (i4 M = 1; M <= f.ns; ++M) {
        const i4 W = parent[M - 1];
        // A root has no rows below it and so nothing to place in a parent.
        if (!W) continue;
        std::vector<i4> a(f.nrows(M)), b(f.nrows(M));
        set_relative_indices2_snode(f, W, M, a.data());
        // row0 counts from 1, so 1 is subtracted to obtain a pointer to the first row below.
        set_relative_indices2(static_cast<i4>(f.nrows(M)), f.bsub + (f.row0(M) - 1), f.first(W), f.width(W),
                              static_cast<i4>(f.nrows(W)), f.bsub + (f.row0(W) - 1), b.data());
        EXPECT_EQ(a, b);
        for (std::size_t k = 0; k < a.size(); ++k) {
            const i4 r = f.row(f.row0(M) + static_cast<i8>(k));
            // The expected index is found by a plain search: rows inside W are counted from its
            // first column, the others by their place in W's row list after its width.
            const i4 want = r <= f.last(W) ? r - f.first(W) + 1 : f.width(W) + 1 + static_cast<i4>(std::find(f.bsub + f.row0(W) - 1, f.bsub + f.xbsub[W] - 1, r) - (f.bsub + f.row0(W) - 1));
            EXPECT_EQ(a[k], want);
        }
    }

    std::vector<i4> pos(5, -1);
    // The first panel has columns of length P p = 8, so its diagonal advances by 9: 1, 10, 19, 28.
    // It holds 8 * 4 = 32 values, which puts the next panel's diagonal at 33.
    panel_diag_positions(5, 2, 4, pos.data());
    EXPECT_EQ(pos, (std::vector<i4>{1, 10, 19, 28, 33}));
    std::vector<i4> untouched(2, -1);
    // With no columns or no blocks, nothing is written.
    panel_diag_positions(0, 2, 4, untouched.data());
    panel_diag_positions(2, 0, 4, untouched.data());
    EXPECT_EQ(untouched, (std::vector<i4>{-1, -1}));
}

// ---------------------------------------------------------------- panel-packed updates
TEST(PanelUpdates, PanelSyrkMatchesDense) {
    std::mt19937 g(151);
    std::uniform_real_distribution<double> u(-1, 1);
    // The shapes cover an order that is not a multiple of p, one that is, more columns than rows,
    // and a single element.
    for (auto [N, K, p] : {std::tuple{7, 5, 3}, std::tuple{6, 6, 3}, std::tuple{5, 9, 2}, std::tuple{1, 1, 4}})
        for (double beta : {1.0, 0.0, 0.5}) {
            const i4 P = static_cast<i4>(block_count(N, p));
            const i8 size = static_cast<i8>(p) * p * P * (P + 1) / 2;
            Mat<double> a(N, K, 0.0), c(N, N, 0.0);
            for (double& x : a.vec()) x = u(g);
            for (i4 j = 1; j <= N; ++j)
                for (i4 i = j; i <= N; ++i) c(i, j) = u(g);
            std::vector<double> cp = store(c, N, panel_place(p, P), size);
            // Padding marked: the block updates leave it alone, the scaling scales it.
            std::vector<char> real(cp.size(), 0);
            for (i4 j = 1; j <= N; ++j)
                for (i4 i = j; i <= N; ++i) real[packed_offset(i, j, p, P)] = 1;
            // The store left the padding at zero, where scaling could not be seen, so it is set to
            // 3.
            for (std::size_t k = 0; k < cp.size(); ++k)
                if (!real[k]) cp[k] = 3.0;
            panel_syrk(N, K, -1.0, a.data(), N, beta, cp.data(), p, P);
            double e = 0.0;
            for (i4 j = 1; j <= N; ++j)
                for (i4 i = j; i <= N; ++i) {
                    // The reference is beta C - A A', computed entry by entry on the lower
                    // triangle only.
                    double s = beta * c(i, j);
                    for (i4 k = 1; k <= K; ++k) s -= a(i, k) * a(j, k);
                    e = std::max(e, std::abs(cp[packed_offset(i, j, p, P)] - s));
                }
            EXPECT_LE(e, 1e-13) << N << " " << K << " " << p << " " << beta;
            for (std::size_t k = 0; k < cp.size(); ++k)
                if (!real[k]) {
                    // The expected padding is 3, 0 and 1.5 for beta = 1, 0 and 0.5. An update that
                    // spilled into it would give something else.
                    EXPECT_EQ(cp[k], 3.0 * beta);
                }
        }
}

TEST(PanelUpdates, PendingAssemblyPushAndSizes) {
    const i4 w = 3, nb = 5, N = w + nb, p = 2;
    const Front fr(w, nb, 161);
    const Update up(N, 6, 162);
    const Mat<double> want = up.added_to(fr.dense);
    const i4 Pu = static_cast<i4>(block_count(nb, p)), Pm = static_cast<i4>(block_count(up.m, p));
    std::vector<i4> pd_u(nb), pd_p(up.m);
    // The kernels find each column of a panel-packed matrix through its diagonal position, so one
    // table is prepared for F22 and one for the pending matrix.
    panel_diag_positions(nb, Pu, p, pd_u.data());
    panel_diag_positions(up.m, Pm, p, pd_p.data());
    const i8 su = static_cast<i8>(p) * p * Pu * (Pu + 1) / 2, sp = static_cast<i8>(p) * p * Pm * (Pm + 1) / 2;
    // The storage of F22 and of the pending matrix is chosen independently, so all four
    // combinations are run against the same expected front.
    for (bool upanel : {false, true})
        for (bool ppanel : {false, true}) {
            Split s(fr, upanel ? panel_place(p, Pu) : full_place(nb), upanel ? su : static_cast<i8>(nb) * nb);
            std::vector<double> x = ppanel ? store(up.x, up.m, panel_place(p, Pm), sp)
                                           : store(up.x, up.m, full_place(up.m), static_cast<i8>(up.m) * up.m);
            add_pending_update(false, false, upanel, ppanel, w, nb, s.f11.data(), s.f21.data(), s.f22.data(), nullptr,
                               pd_u.data(), up.m, x.data(), up.ind.data(), pd_p.data());
            EXPECT_LE(s.error(fr, want), 1e-15) << upanel << ppanel;
            EXPECT_TRUE(all_zero(x));
        }
    // Push: full and panel-packed U give the same packed columns and are cleared.
    Mat<double> uu(nb, nb, 0.0);
    for (i4 j = 1; j <= nb; ++j)
        for (i4 i = j; i <= nb; ++i) uu(i, j) = i * 10 + j;
    std::vector<double> full = store(uu, nb, full_place(nb), static_cast<i8>(nb) * nb);
    std::vector<double> pan = store(uu, nb, panel_place(p, Pu), su);
    std::vector<double> d1(nb * (nb + 1) / 2), d2(d1.size());
    push_update(nb, full.data(), d1.data());
    push_update_panel(1, nb, pan.data(), pd_u.data(), d2.data());
    // The values are only moved, so they are compared exactly. Both routes must give the same
    // packed columns, since what later reads the stack does not know how U was stored.
    EXPECT_EQ(d1, store(uu, nb, packed_place(nb), static_cast<i8>(d1.size())));
    EXPECT_EQ(d1, d2);
    EXPECT_TRUE(all_zero(full));
    EXPECT_TRUE(all_zero(pan));

    // The -1 start values would show an output that was not set.
    i4 P = -1;
    i8 size = -1;
    // The arguments are the order, p and the threshold. Order 0 still gives size 1, so storage
    // allocated from it is never empty.
    update_storage_size(0, 4, 3, P, size);
    EXPECT_EQ(size, 1);
    // Order 2 is below the threshold 3, so the matrix is a full square of 4 values, and P = 0
    // marks that form.
    update_storage_size(2, 4, 3, P, size);
    EXPECT_EQ(P, 0);
    EXPECT_EQ(size, 4);
    // Order 3 reaches the threshold and is panel-packed: with p = 2 there are 2 blocks, and 2 * 2
    // * 3 = 12 values.
    update_storage_size(3, 2, 3, P, size);
    EXPECT_EQ(P, 2);
    EXPECT_EQ(size, 12);
}

}  // namespace
}  // namespace kx::test::kolt
