// Relationship products and columns against an independent dense A; the sub-pedigree
// worked example; the coefficient list readers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "common/kx_test.hpp"
#include "pedigree/fixtures/ped_test_util.hpp"
#include "pedigree/relprod.hpp"
#include "pedigree/subp.hpp"
#include "util/io.hpp"

using namespace kx;
using namespace kx::ped;
using namespace kx::test::pedigree;

namespace {

/// A parents-first copy of a random pedigree (codes = positions in `order`).
PedArray parents_first(const PedArray& p, const std::vector<i4>& order, i4 n) {
    // pos is the inverse of order: it gives the new code for an old one. Its element 0 is not used
    // for an animal.
    std::vector<i4> pos(n + 1);
    for (i4 k = 0; k < n; ++k) pos[order[k]] = k + 1;
    PedArray q(2, n, 0);
    for (i4 i = 1; i <= n; ++i)
        for (i4 r = 1; r <= 2; ++r) {
            // Just the animal codes are translated. Codes above n stand for groups or metafounders
            // and 0 for an unknown parent, and both must keep their value.
            const i4 c = p(r, i);
            q(r, pos[i]) = c > n ? c : (c == 0 ? 0 : pos[c]);
        }
    return q;
}

// Without gamma, F covers the n animals; with it, F also has one entry for each metafounder, at
// codes n + 1 to n + m.
InbVec inbreeding(const PedArray& p, const Mat<r8>* gamma = nullptr) {
    const i4 n = static_cast<i4>(p.cols()), m = gamma ? static_cast<i4>(gamma->rows()) : 0;
    InbVec F = inb_vector(n + m);
    i4 st = -1;
    InbOptions o;
    o.gamma = gamma;
    compute_inbreeding_coefficients(p, F, st, o);
    EXPECT_EQ(st, 0);
    // The callers index F by parent code, 0 included, so a fixed 0 here makes an unknown parent
    // add nothing through F.
    F(0) = 0.0;
    return F;
}

}  // namespace

TEST(RelationshipProducts, ColumnsEqualDenseA) {
    std::mt19937 g(21);
    const i4 n = 200;
    auto [p0, order] = random_ped(n, 8, 0.1, 0, g);
    const PedArray p = parents_first(p0, order, n);
    std::vector<i4> ident(n);
    std::iota(ident.begin(), ident.end(), 1);
    const std::vector<double> A = dense_A(p, ident);
    const InbVec F = inbreeding(p);
    std::vector<r8> d(n);
    for (i4 i = 1; i <= n; ++i) {
        const i4 s = p(1, i), t = p(2, i);
        // Unknown parents are counted by the two comparisons, which relies on F(0) = 0. With both
        // unknown d is 4 / 4 = 1, with one unknown and the other not inbred 3 / 4, and with two
        // parents that are not inbred 2 / 4.
        d[i - 1] = (2.0 + (s == 0) + (t == 0) - F(s) - F(t)) / 4.0;
    }
    std::vector<r8> v(n), x(n), q(n), xc(n), qc(n);
    const Mat<r8> none;
    for (i4 j : {1, 57, 133, 200}) {
        std::fill(v.begin(), v.end(), 0.0);
        // A times a unit vector is column j of A, so the general product can be checked against
        // the same reference as the single-column routine.
        v[j - 1] = 1.0;
        a_times_vector_standard(n, p, F, x.data(), v.data(), q.data());
        a_column_standard(n, p, d.data(), j, xc.data(), qc.data(), 0, none);
        for (i4 i = 1; i <= n; ++i) {
            // The dense A is stored with 1-based row and column indices, hence the row length of n
            // + 1.
            EXPECT_NEAR(x[i - 1], A[static_cast<size_t>(i) * (n + 1) + j], 1e-13);
            EXPECT_NEAR(xc[i - 1], A[static_cast<size_t>(i) * (n + 1) + j], 1e-13);
        }
    }
}

TEST(RelationshipProducts, MetafounderFormsEqualDenseA) {
    std::mt19937 g(22);
    const i4 n = 150, m = 2;
    Mat<r8> gamma(2, 2, 0.0);
    gamma(1, 1) = 0.7;
    gamma(2, 2) = 0.5;
    gamma(1, 2) = gamma(2, 1) = 0.2;
    auto [p0, order] = random_ped(n, 6, 0.1, m, g);
    const PedArray p = parents_first(p0, order, n);
    std::vector<i4> ident(n);
    std::iota(ident.begin(), ident.end(), 1);
    const std::vector<double> A = dense_A(p, ident, &gamma);
    const InbVec F = inbreeding(p, &gamma);
    const i4 N = n + m;
    std::vector<r8> d(n);
    // A metafounder has F = Gamma(j,j) - 1, so two parents equal to metafounder 1 give 0.5 + 0.6 /
    // 4 = 0.65, which is 1 - 0.7 / 2. The formula has no term for parent code 0.
    for (i4 i = 1; i <= n; ++i) d[i - 1] = 0.5 - (F(p(1, i)) + F(p(2, i))) / 4.0;
    std::vector<r8> v(N), x(N), q(N), xc(N), qc(N);
    const i4 k = 3;
    // The list is not sorted and includes the second metafounder, so the block routine must return
    // the columns in the order asked for and handle codes above n.
    const i4 ids[k] = {5, n + 2, 120};
    std::vector<r8> X(k * N), Q(k * N), V(k * N, 0.0), XM(k * N);
    a_columns_mf(n, p, d.data(), k, ids, X.data(), Q.data(), gamma);
    // The k values of one code lie next to each other. The unit entry for code 152, second in the
    // list, is therefore at (152 - 1) * 3 + 1 = 454.
    for (i4 r = 0; r < k; ++r) V[(ids[r] - 1) * k + r] = 1.0;
    a_times_matrix_mf(n, p, d.data(), k, XM.data(), V.data(), Q.data(), gamma);
    for (i4 r = 0; r < k; ++r) {
        const i4 j = ids[r];
        std::fill(v.begin(), v.end(), 0.0);
        v[j - 1] = 1.0;
        a_times_vector_mf(n, p, F, x.data(), N, v.data(), q.data(), gamma);
        a_column_mf(n, p, d.data(), j, xc.data(), qc.data(), m, gamma);
        for (i4 i = 1; i <= N; ++i) {
            const double ref = A[static_cast<size_t>(i) * (N + 1) + j];
            EXPECT_NEAR(x[i - 1], ref, 1e-13) << i << " " << j;
            EXPECT_NEAR(xc[i - 1], ref, 1e-13);
            EXPECT_NEAR(X[(i - 1) * k + r], ref, 1e-13);
            EXPECT_NEAR(XM[(i - 1) * k + r], ref, 1e-13);
        }
    }
    // metafounders first: move the metafounders to codes 1..m
    PedArray pf(2, N, 0);
    InbVec Ff = inb_vector(N);
    for (i4 i = 1; i <= n; ++i) {
        // Metafounder n + g becomes g and animal c becomes m + c: with n = 150 and m = 2, code 152
        // turns into 2 and code 10 into 12. The columns of the metafounders themselves keep
        // parents 0.
        for (i4 r = 1; r <= 2; ++r) pf(r, m + i) = p(r, i) > n ? p(r, i) - n : m + p(r, i);
        Ff(m + i) = F(i);
    }
    // F has to move along with the codes, or the product would take the coefficients of other
    // individuals.
    for (i4 j = 1; j <= m; ++j) Ff(j) = F(n + j);
    std::vector<r8> vf(N, 0.0), xf(N);
    vf[m + 40 - 1] = 1.0;
    a_times_vector_mf_first(pf, Ff, xf.data(), N, vf.data(), N, gamma);
    for (i4 i = 1; i <= n; ++i) EXPECT_NEAR(xf[m + i - 1], A[static_cast<size_t>(i) * (N + 1) + 40], 1e-13);
}

TEST(RelationshipProducts, HandCases) {
    const PedArray p = make_ped({{0, 0}, {0, 0}, {1, 2}});
    InbVec F = inb_vector(3);
    std::vector<r8> v{0, 0, 1}, x(3), q(3);
    a_times_vector_standard(3, p, F, x.data(), v.data(), q.data());
    // Animal 3 is the cross of founders 1 and 2, so its column is 0.5, 0.5, 1. These values are
    // exact in binary, which allows a comparison without tolerance.
    EXPECT_EQ(x, (std::vector<r8>{0.5, 0.5, 1.0}));
    const r8 d[3] = {1, 1, 0.5};
    const Mat<r8> none;
    a_column_standard(3, p, d, 1, x.data(), q.data(), 0, none);
    EXPECT_EQ(x, (std::vector<r8>{1.0, 0.0, 0.5}));
    // one metafounder (code 2) as both parents of animal 1
    Mat<r8> gamma(1, 1, 0.3);
    const PedArray pm = make_ped({{2, 2}});
    const r8 dm[1] = {1.0 - 0.15};
    std::vector<r8> xm(2), qm(2);
    a_column_mf(1, pm, dm, 1, xm.data(), qm.data(), 1, gamma);
    // The diagonal is the parental part 0.3 plus the Mendelian term 0.85, or 1 + 0.3 / 2. The
    // relationship of the animal with its metafounder is Gamma itself, 0.3.
    EXPECT_NEAR(xm[0], 1.15, 1e-15);
    EXPECT_NEAR(xm[1], 0.3, 1e-15);
    a_column_mf(1, pm, dm, 2, xm.data(), qm.data(), 1, gamma);
    EXPECT_NEAR(xm[0], 0.3, 1e-15);
    EXPECT_NEAR(xm[1], 0.3, 1e-15);
    // a group code above n counts as unknown with F = 0
    const PedArray pg = make_ped({{0, 0}, {1, 9}});
    // F ends at code 2, so code 9 must not be used as an index into it. Animal 2 then has one
    // known parent and a diagonal of 0.25 + 0.75 = 1.
    InbVec Fg = inb_vector(2);
    std::vector<r8> vg{0, 1}, xg(2), qg(2);
    a_times_vector_standard(2, pg, Fg, xg.data(), vg.data(), qg.data());
    EXPECT_EQ(xg, (std::vector<r8>{0.5, 1.0}));
}

TEST(SubPedigree, WorkedExample) {
    // animal 4: sire 2, dam 0; animal 2 a founder; list (4)
    const PedArray p = make_ped({{0, 0}, {0, 0}, {0, 0}, {2, 0}, {0, 0}});
    InbVec F = inb_vector(5);
    // Each animal gets a different F, so a coefficient copied from the wrong animal would be
    // noticed.
    for (i4 i = 1; i <= 5; ++i) F(i) = 0.1 * i;
    Vec<i4> genid{4};
    Subp s;
    ASSERT_EQ(extract_subpedigree(genid, p, F, s), 0);
    EXPECT_EQ(s.nsub, 2);
    // Only listed animals and their ancestors are kept: animal 2 becomes 1 and animal 4 becomes 2,
    // while 0 marks those left out.
    EXPECT_EQ(s.iperm, (Vec<i4>{0, 1, 0, 2, 0}));
    EXPECT_EQ(s.rped(1, 1), 0);
    EXPECT_EQ(s.rped(1, 2), 1);
    EXPECT_EQ(s.rped(2, 2), 0);
    EXPECT_EQ(s.rgenid, (Vec<i4>{2}));
    EXPECT_EQ(s.ped2gen, (Vec<i4>{2, 1}));
    EXPECT_DOUBLE_EQ(s.rf(0), 0.0);
    EXPECT_DOUBLE_EQ(s.rf(1), F(2));
    EXPECT_DOUBLE_EQ(s.rf(2), F(4));
    // a listed code outside the pedigree is refused and the record stays empty
    Vec<i4> bad{4, 6};
    // The record still holds the previous result when it is passed in, so this also checks that a
    // refused list clears it.
    EXPECT_EQ(extract_subpedigree(bad, p, F, s), 1);
    EXPECT_EQ(s.nsub, 0);
    EXPECT_TRUE(s.iperm.empty());
}

TEST(SubPedigree, GroupsAndInbreeding) {
    // animal 3 = 1 x 2, animal 4 = 3 x group code 6 (n = 5, nupg = 1)
    const PedArray p = make_ped({{0, 0}, {0, 0}, {1, 2}, {3, 6}, {3, 3}});
    InbVec F = inb_vector(6);
    F(6) = 0.05;
    Vec<i4> genid{5, 4};
    Subp s;
    ASSERT_EQ(extract_subpedigree_genotyped(genid, p, s), 0);
    EXPECT_EQ(s.nupg, 1);
    EXPECT_EQ(s.nsub, 5);
    // Group codes follow the last animal of the sub-pedigree, so the group parent of animal 4 is
    // now nsub + 1, whatever order the animals were given.
    EXPECT_EQ(s.rped(2, s.rgenid(2)), s.nsub + 1);
    i4 st = -1;
    subp_inbreeding(s, st);
    EXPECT_EQ(st, 0);
    EXPECT_DOUBLE_EQ(s.rf(s.rgenid(1)), 0.5);  // 3 x 3 with 3 not inbred
    Subp all;
    ASSERT_EQ(subp_from_pedigree(p, all), 0);
    // The animals may be renumbered even when the whole pedigree is kept, so animal 5 is looked up
    // through iperm.
    EXPECT_DOUBLE_EQ(all.rf(all.iperm(5)), 0.5);
    // a loop: the record is left empty with the dispatcher's status
    const PedArray loop = make_ped({{2, 0}, {1, 0}});
    EXPECT_EQ(subp_from_pedigree(loop, all), inb_incomplete);
    EXPECT_EQ(all.nsub, 0);
    Subp e;
    // A record with no animals is reported through the status.
    subp_inbreeding(e, st);
    EXPECT_EQ(st, -255);
}

TEST(SubPedigree, CoefficientListReader) {
    // Writes the text to a file, reads it into target and returns the status. The start value -9
    // is none of the expected results, so a status left unset would fail the check.
    auto run = [&](const char* text, Vec<r8>& target, const Vec<i4>* map) {
        const int u = io::open_new(kx::test::scratch_file("pairs.txt", text));
        i4 st = -9;
        read_inbreeding_pairs(u, target, st, map);
        io::close(u);
        return st;
    };
    Vec<r8> t = Vec<r8>::bounds(0, 3, 0.5);
    // Both ends of the range, -1 and 1, are accepted as coefficients.
    EXPECT_EQ(run("1 0.25\n3 -1\n2 1\n", t, nullptr), 0);
    EXPECT_EQ(t(1), 0.25);
    EXPECT_EQ(t(3), -1.0);
    // The bounds of the target decide which codes are valid: 0 is inside and stored, 4 is beyond 3
    // and gives status 1. A value above 1 gives 2, and text that can't be read gives 4.
    EXPECT_EQ(run("0 0.1\n4 0.2\n", t, nullptr), 1);
    EXPECT_EQ(t(0), 0.1);
    EXPECT_EQ(run("1 1.5\n", t, nullptr), 2);
    // The map turns an animal code into a target index: animal 2 goes to entry 2, animal 1 maps to
    // 0, and animal 4 lies past the end of the map, which gives status 3.
    Vec<i4> map{0, 2, 1};
    t = Vec<r8>::bounds(0, 2, 0.0);
    EXPECT_EQ(run("2 0.3\n1 0.9\n4 0.1\n", t, &map), 3);
    EXPECT_EQ(t(2), 0.3);
    EXPECT_EQ(t(0), 0.0);  // animal 1 is outside: skipped, entry 0 untouched
    EXPECT_EQ(run("1 0.3\nxx yy\n", t, nullptr), 4);
}

// With metafounders a parent code 0 is still an unknown parent (as in the inbreeding methods
// and the A-inverse): its Mendelian term is that of F = -1, not of whatever F(0) holds.
TEST(RelationshipProducts, MetafounderFormsWithUnknownParents) {
    std::mt19937 g(23);
    const i4 n = 160, m = 2, N = n + m;
    Mat<r8> gamma(2, 2, 0.0);
    gamma(1, 1) = 0.7;
    gamma(2, 2) = 0.5;
    gamma(1, 2) = gamma(2, 1) = 0.2;
    auto [p0, order] = random_ped(n, 6, 0.1, m, g);
    PedArray p = parents_first(p0, order, n);
    // Odd animals such as 3 lose the dam, even ones such as 8 the sire. This is done before the
    // dense A and F are computed, so both see the same pedigree, and removing parents can't upset
    // the parents-first order.
    for (i4 i = 3; i <= n; i += 5) p(1 + i % 2, i) = 0;  // one parent unknown
    for (i4 i = 4; i <= n; i += 11) p(1, i) = p(2, i) = 0;  // both unknown
    std::vector<i4> ident(n);
    std::iota(ident.begin(), ident.end(), 1);
    const std::vector<double> A = dense_A(p, ident, &gamma);
    auto a = [&](i4 i, i4 j) { return A[static_cast<size_t>(i) * (N + 1) + j]; };
    InbVec F = inbreeding(p, &gamma);
    // With F = -1 two unknown parents give 0.5 + 2 / 4 = 1. Taking 0.3 from F(0) would give 0.35,
    // so a routine that reads this entry fails.
    for (r8 f0 : {0.0, 0.3}) {  // whatever the caller left at F(0)
        F(0) = f0;
        std::vector<r8> v(N), x(N), q(N);
        // Animal 3 has an unknown dam, animal 4 has no known parent, and n + 1 is the first
        // metafounder.
        for (i4 j : {3, 4, 57, 133, n + 1}) {
            std::fill(v.begin(), v.end(), 0.0);
            v[j - 1] = 1.0;
            a_times_vector_mf(n, p, F, x.data(), N, v.data(), q.data(), gamma);
            for (i4 i = 1; i <= N; ++i) EXPECT_NEAR(x[i - 1], a(i, j), 1e-13) << i << " " << j << " F(0)=" << f0;
        }
        // metafounders first
        PedArray pf(2, N, 0);
        InbVec Ff = inb_vector(N);
        Ff(0) = f0;
        for (i4 i = 1; i <= n; ++i) {
            // The unknown parent needs its own branch: adding m to 0 would give 2, which is the
            // code of a metafounder in this numbering.
            for (i4 r = 1; r <= 2; ++r) pf(r, m + i) = p(r, i) > n ? p(r, i) - n : p(r, i) == 0 ? 0 : m + p(r, i);
            Ff(m + i) = F(i);
        }
        for (i4 j = 1; j <= m; ++j) Ff(j) = F(n + j);
        std::vector<r8> vf(N, 0.0), xf(N);
        vf[m + 3 - 1] = 1.0;
        a_times_vector_mf_first(pf, Ff, xf.data(), N, vf.data(), N, gamma);
        for (i4 i = 1; i <= n; ++i) EXPECT_NEAR(xf[m + i - 1], a(i, 3), 1e-13) << i;
    }
}
