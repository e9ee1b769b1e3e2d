// The gene-content mixed model against a dense numpy reference (data/h2gc/make_h2gc_reference.py:
// generalised least squares mean, REML residual variance and the restricted log-likelihood
// from V itself), the heritability test's file and flags, and the model's edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "qc/qc_h2gc.hpp"
#include "qc/qc_steps.hpp"
#include "storage/sparsem.hpp"

namespace {

using namespace kx::qc;
using kx::i4;
using kx::Mat;
using kx::r8;
using kx::Vec;
using kx::test::captured;

struct Reference {
    Mat<i4> parents;
    Vec<i4> entries;
    Mat<i1> genotypes;  ///< markers x animals
    i4 markers = 0;
    struct Fit {
        r8 mu, ve, va, logl;
    };
    std::map<std::pair<r8, i4>, Fit> fits;  ///< (h, marker)
};

Reference reference() {
    std::ifstream f(std::string(KX_TEST_DATA) + "/h2gc/reference.txt");
    Reference r;
    std::string word;
    i4 n = 0;
    f >> word >> n;
    r.parents = Mat<i4>(2, n, 0);
    for (i4 k = 1; k <= n; ++k) {
        i4 i = 0;
        f >> i >> r.parents(1, k) >> r.parents(2, k);
    }
    i4 g = 0;
    f >> word >> g;
    r.entries = Vec<i4>(g, 0);
    for (i4 k = 1; k <= g; ++k) f >> r.entries(k);
    f >> word >> r.markers;
    r.genotypes = Mat<i1>(r.markers, g, 0);
    for (i4 m = 1; m <= r.markers; ++m)
        for (i4 k = 1; k <= g; ++k) {
            int v = 0;
            f >> v;
            r.genotypes(m, k) = static_cast<i1>(v);
        }
    r8 h = 0;
    i4 m = 0;
    Reference::Fit fit{};
    while (f >> h >> m >> fit.mu >> fit.ve >> fit.va >> fit.logl) r.fits[{h, m}] = fit;
    return r;
}

struct Ours {
    Vec<r8> mean, ve, va;
    r8 logdet = 0;
    i4 n = 0, observations = 0, status = -9;
};

Ours fit(const Reference& r, r8 h, i4 threads, bool real = false) {
    Ours o;
    o.mean = Vec<r8>(r.markers, 0.0);
    o.ve = Vec<r8>(r.markers, 0.0);
    o.va = Vec<r8>(r.markers, 0.0);
    const Vec<i4> marker_mask(r.markers, qc_false), animal_mask(r.entries.size(), qc_false);
    Mat<r8> g(r.entries.size(), r.markers, 0.0);  // animals x markers
    for (i4 m = 1; m <= r.markers; ++m)
        for (i4 k = 1; k <= r.entries.size(); ++k) g(k, m) = r.genotypes(m, k);
    qc_h2gc_prepare(r.parents, marker_mask, animal_mask, r.entries, (1.0 - h) / h, o.logdet, o.mean, o.ve, o.va,
                    o.status, nullptr, real ? nullptr : &r.genotypes, real ? &g : nullptr, real ? "N" : "T", threads,
                    &o.n, nullptr, &o.observations);
    return o;
}

/// The restricted log-likelihood of the test (log|A| left out).
r8 logl(const Ours& o, i4 m) {
    const r8 N = o.observations, n = o.n;
    return -0.5 * ((N - 1 + o.logdet) + (N - n - 1) * std::log(o.ve(m)) + n * std::log(o.va(m)));
}

/// A run of the h2-of-gene-content test on the reference: its genotypes and pedigree, no
/// marker or animal removed yet.
void h2gc_run(qc_context& s, const Reference& r) {
    s.log_channel = -1;
    s.marker_file_given = s.pedigree_file_given = s.qc_h2gc = true;
    s.storage = "int8";
    s.n_markers = r.markers;
    s.n_genotyped = static_cast<i4>(r.entries.size());
    s.genotypes_int8 = r.genotypes;
    s.pedigree_parents = r.parents;
    s.n_pedigree_animals = static_cast<i4>(r.parents.cols());
    s.xrefid_numbers = r.entries;
    s.marker_flags = Vec<i4>(r.markers, 0);
    s.marker_removed = Vec<i4>(r.markers, qc_false);
    s.animal_removed = Vec<i4>(s.n_genotyped, qc_false);
}

class QcH2gc : public kx::test::ScratchDir {};

TEST_F(QcH2gc, EqualsTheDenseReference) {
    const Reference r = reference();
    ASSERT_EQ(r.fits.size(), 18u);
    for (const r8 h : {0.5, 0.97, 0.98})
        for (const bool real : {false, true})
            for (const i4 threads : {1, 3}) {
                const Ours o = fit(r, h, threads, real);
                ASSERT_EQ(o.status, 0);
                EXPECT_EQ(o.n, 10);
                EXPECT_EQ(o.observations, 8);
                for (i4 m = 1; m <= r.markers; ++m) {
                    const Reference::Fit& e = r.fits.at({h, m});
                    EXPECT_NEAR(o.mean(m), e.mu, 1e-10) << h << " " << m;
                    EXPECT_NEAR(o.ve(m), e.ve, 1e-10 * e.ve) << h << " " << m;
                    EXPECT_NEAR(o.va(m), e.va, 1e-10 * e.va) << h << " " << m;
                }
            }
    // Log-likelihoods: the same up to a constant (log|A|) at every heritability.
    const Ours a = fit(r, 0.97, 1), b = fit(r, 0.98, 1), c = fit(r, 0.5, 1);
    for (i4 m = 1; m <= r.markers; ++m) {
        const r8 ra = r.fits.at({0.97, m}).logl, rb = r.fits.at({0.98, m}).logl, rc = r.fits.at({0.5, m}).logl;
        EXPECT_NEAR(logl(a, m) - logl(b, m), ra - rb, 1e-9) << m;
        EXPECT_NEAR(logl(c, m) - logl(b, m), rc - rb, 1e-9) << m;
    }
}

TEST_F(QcH2gc, TheTestWritesTheLikelihoodRatio) {
    const Reference r = reference();
    qc_context s;
    h2gc_run(s, r);
    s.marker_flags(2) = 1;  // removed by an earlier step
    s.marker_removed(2) = qc_true;
    s.h2gc_bounds = {static_cast<r8>(0.98f), static_cast<r8>(0.97f)};  // either order
    const std::string out = captured([&] { qc_h2gc_test(s); });
    EXPECT_TRUE(is_true(s.marker_flag_checked[10]));
    std::ifstream f("h2_gc_test");
    std::string header;
    std::getline(f, header);
    EXPECT_EQ(header,
              "snp 0.5mu_0.97 0.5mu_0.98 h2_0.97 h2_0.98 logL_h2_0.97 logL_h2_0.98 LR status ve_h2_0.97 ve_h2_0.98");
    // The reference at the single-precision bounds differs from 0.97/0.98 in the 8th digit;
    // the likelihood ratio moves far less than the tolerance.
    i4 rows = 0;
    for (std::string line; std::getline(f, line);) {
        std::istringstream ss(line);
        i4 m = 0;
        r8 hm_a, hm_n, h2_a, h2_n, l_a, l_n, lrt;
        std::string status;
        ss >> m >> hm_a >> hm_n >> h2_a >> h2_n >> l_a >> l_n >> lrt >> status;
        ++rows;
        if (m == 2) {
            EXPECT_EQ(status, "na");
            EXPECT_EQ(lrt, 0.0);
            EXPECT_EQ(h2_n, 0.0);
            continue;
        }
        const r8 expect = 2.0 * (r.fits.at({0.97, m}).logl - r.fits.at({0.98, m}).logl);
        EXPECT_NEAR(lrt, expect, 1e-5) << m;
        EXPECT_NEAR(hm_n, 0.5 * r.fits.at({0.98, m}).mu, 1e-4) << m;
        EXPECT_NEAR(h2_n, 0.98, 1e-3) << m;
        EXPECT_EQ(status, lrt > 4.867771148681641 ? "***" : "ok") << m;
        EXPECT_EQ(s.marker_flags(m), lrt > 4.867771148681641 ? 10 : 0) << m;
    }
    EXPECT_EQ(rows, r.markers);
    EXPECT_NE(out.find("     QC based on h2 of gene content: p < 0.01"), std::string::npos);
}

TEST_F(QcH2gc, OneBoundEstimatesOnly) {
    const Reference r = reference();
    qc_context s;
    h2gc_run(s, r);
    s.h2gc_bounds = {static_cast<r8>(0.98f), 0.0};
    (void)captured([&] { qc_h2gc_test(s); });
    std::ifstream f("h2_gc_test");
    std::string header;
    std::getline(f, header);
    EXPECT_EQ(header, "snp 0.5mu_0.98 h2_0.98 logL_h2_0.98");
    for (i4 m = 1; m <= r.markers; ++m) EXPECT_EQ(s.marker_flags(m), 0);
    EXPECT_TRUE(is_true(s.marker_flag_checked[10]));
}

// Markers that do not vary among the animals of the model are fitted exactly by the mean:
// mu is the one value, the residuals and so ve and va are 0, and the test treats them as
// markers without a fit (h2, logL, LR and ve all 0, status ok, nothing flagged).  Animal 8 is
// removed, so marker 4, which differs only there, does not vary among the animals used; a
// missing genotype enters as the mean (marker 3).  Marker 5 is the reference's marker 2.
TEST_F(QcH2gc, MarkersThatDoNotVaryAreNotFitted) {
    const Reference r = reference();
    const i4 G = static_cast<i4>(r.entries.size());
    struct Constant {
        i4 marker;
        std::vector<int> genotypes;  // animals 1..8
        r8 value;                    // the gene content of every animal used
    };
    const std::vector<Constant> constants = {{1, {2, 2, 2, 2, 2, 2, 2, 2}, 2.0},
                                             {2, {1, 1, 1, 1, 1, 1, 1, 1}, 1.0},
                                             {3, {1, 1, 5, 1, 1, 1, 1, 1}, 1.0},
                                             {4, {0, 0, 0, 0, 0, 0, 0, 2}, 0.0}};
    const i4 M = 5;
    Mat<i1> g(M, G, 0);
    for (const Constant& c : constants)
        for (i4 k = 1; k <= G; ++k) g(c.marker, k) = static_cast<i1>(c.genotypes[static_cast<std::size_t>(k - 1)]);
    for (i4 k = 1; k <= G; ++k) g(5, k) = r.genotypes(2, k);
    Vec<i4> removed(G, qc_false);
    removed(G) = qc_true;

    // The model itself, both storages, one and three threads.
    for (const r8 h : {0.97, 0.98})
        for (const bool real : {false, true})
            for (const i4 threads : {1, 3}) {
                Mat<r8> gr(G, M, 0.0);
                for (i4 m = 1; m <= M; ++m)
                    for (i4 k = 1; k <= G; ++k) gr(k, m) = g(m, k);
                Vec<r8> mean(M, -7.0), ve(M, -7.0), va(M, -7.0);
                r8 logdet = 0;
                i4 status = -9;
                qc_h2gc_prepare(r.parents, Vec<i4>(M, qc_false), removed, r.entries, (1.0 - h) / h, logdet, mean, ve,
                                va, status, nullptr, real ? nullptr : &g, real ? &gr : nullptr, real ? "N" : "T",
                                threads);
                ASSERT_EQ(status, 0);
                for (const Constant& c : constants) {
                    EXPECT_NEAR(mean(c.marker), c.value, 1e-12) << h << " " << c.marker;
                    EXPECT_EQ(ve(c.marker), 0.0) << h << " " << c.marker;
                    EXPECT_EQ(va(c.marker), 0.0) << h << " " << c.marker;
                }
                EXPECT_GT(ve(5), 0.0);
            }
    // Real gene contents of one value (one missing): the mean is that value, not a sum
    // divided again, so nothing varies.
    {
        Mat<r8> gr(G, 1, 0.7);
        gr(2, 1) = 5.0;
        Vec<r8> mean(1, 0.0), ve(1, -7.0), va(1, -7.0);
        r8 logdet = 0;
        i4 status = -9;
        qc_h2gc_prepare(r.parents, Vec<i4>(1, qc_false), Vec<i4>(G, qc_false), r.entries, 1.0 / 0.98 - 1.0, logdet,
                        mean, ve, va, status, nullptr, nullptr, &gr, "N");
        EXPECT_EQ(qc_h2gc_mean_real64(kx::VecView<const r8>(gr.col(1), G), r.entries, Vec<i4>(G, qc_false)), 0.7);
        EXPECT_EQ(ve(1), 0.0);
        EXPECT_EQ(va(1), 0.0);
    }

    // The test's rows.
    qc_context s;
    h2gc_run(s, r);
    s.n_markers = M;
    s.genotypes_int8 = g;
    s.marker_flags = Vec<i4>(M, 0);
    s.marker_removed = Vec<i4>(M, qc_false);
    s.animal_removed = removed;
    (void)captured([&] { qc_h2gc_test(s); });
    std::ifstream f("h2_gc_test");
    std::string line;
    std::getline(f, line);  // header
    for (i4 m = 1; m <= M; ++m) {
        ASSERT_TRUE(static_cast<bool>(std::getline(f, line))) << m;
        EXPECT_EQ(line.find('*'), std::string::npos) << line;
        EXPECT_EQ(line.find("-0.000000"), std::string::npos) << line;
        EXPECT_EQ(s.marker_flags(m), 0) << m;
        if (m == 5) continue;
        const r8 half = 0.5 * constants[static_cast<std::size_t>(m - 1)].value;
        // I10,2F10.5,2F7.3,2(G20.10,1X),F10.6,1X,A,2(F10.6,1X); G20.10 writes 0 as F16.9 and
        // four blanks; the line ends at its last character that is not a blank.
        char want[160];
        std::snprintf(want, sizeof want, "%10d%10.5f%10.5f%7.3f%7.3f%16.9f     %16.9f     %10.6f ok %10.6f %10.6f", m,
                      half, half, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
        EXPECT_EQ(line, want) << m;
    }
}

TEST_F(QcH2gc, EdgeCases) {
    const Reference r = reference();
    const i4 G = static_cast<i4>(r.entries.size());
    Vec<r8> mean(r.markers, -7.0), ve(r.markers, -7.0), va(r.markers, -7.0);
    Vec<i4> marker_mask(r.markers, qc_false), animal_mask(G, qc_false);
    r8 logdet = 0;
    i4 status = 0, n = 0;
    // A refused orientation: status -1, no slot written.
    qc_h2gc_prepare(r.parents, marker_mask, animal_mask, r.entries, 1.0, logdet, mean, ve, va, status, nullptr,
                    &r.genotypes, nullptr, "X");
    EXPECT_EQ(status, -1);
    EXPECT_EQ(mean(1), -7.0);
    // No storage: log|C| and n only.
    logdet = 0;
    qc_h2gc_prepare(r.parents, marker_mask, animal_mask, r.entries, 1.0, logdet, mean, ve, va, status, nullptr,
                    nullptr, nullptr, "T", 1, &n);
    EXPECT_EQ(n, 10);
    EXPECT_NE(logdet, 0.0);
    EXPECT_EQ(ve(1), -7.0);
    // A masked marker keeps its slots.
    marker_mask(3) = qc_true;
    qc_h2gc_prepare(r.parents, marker_mask, animal_mask, r.entries, 1.0, logdet, mean, ve, va, status, nullptr,
                    &r.genotypes, nullptr, "T");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(mean(3), -7.0);
    EXPECT_NE(mean(1), -7.0);

    // A masked animal is out of the model: the same fit as without the animal at all (it is a
    // leaf of the pedigree, so its row without records changes nothing).
    {
        marker_mask(3) = qc_false;
        Vec<i4> masked(G, qc_false);
        masked(G) = qc_true;
        Vec<r8> m1(r.markers, 0.0), v1(r.markers, 0.0), a1(r.markers, 0.0), m2 = m1, v2 = v1, a2 = a1;
        qc_h2gc_prepare(r.parents, marker_mask, masked, r.entries, 0.25, logdet, m1, v1, a1, status, nullptr,
                        &r.genotypes, nullptr, "T");
        Vec<i4> fewer(G - 1, 0);
        Mat<i1> g(r.markers, G - 1, 0);
        for (i4 k = 1; k < G; ++k) {
            fewer(k) = r.entries(k);
            for (i4 m = 1; m <= r.markers; ++m) g(m, k) = r.genotypes(m, k);
        }
        qc_h2gc_prepare(r.parents, marker_mask, Vec<i4>(G - 1, qc_false), fewer, 0.25, logdet, m2, v2, a2, status,
                        nullptr, &g, nullptr, "T");
        for (i4 m = 1; m <= r.markers; ++m) {
            EXPECT_NEAR(m1(m), m2(m), 1e-12) << m;
            EXPECT_NEAR(v1(m), v2(m), 1e-12) << m;
        }
    }

    // The per-marker pieces on one unmasked animal: mean of the present values, the right-hand
    // side stored at the animal's equation, S itself as the residual variance.
    Vec<i4> one(G, qc_true);
    one(4) = qc_false;
    Vec<i4> iperm(10, 0);
    for (i4 e = 1; e <= 10; ++e) iperm(e) = e;
    std::vector<r8> y = {2, 5, 1, 2, 0, 1, 1, 2};
    const kx::VecView<const r8> yv(y.data(), G);
    EXPECT_EQ(qc_h2gc_mean_real64(yv, r.entries, one), 2.0);
    Vec<i4> none(G, qc_false);
    EXPECT_DOUBLE_EQ(qc_h2gc_mean_real64(yv, r.entries, none), 9.0 / 7.0);  // the 5 is missing
    Vec<r8> x(11, -1.0);
    EXPECT_EQ(qc_h2gc_rhs_real64(yv, r.entries, iperm, one, 2.0, x), 1);
    EXPECT_EQ(x(1), 2.0);
    EXPECT_EQ(x(r.entries(4) + 1), 2.0);
    EXPECT_EQ(x(2), 0.0);
    Vec<r8> z(11, 0.0);
    z(1) = 0.5;
    z(r.entries(4) + 1) = 0.25;
    EXPECT_DOUBLE_EQ(qc_h2gc_residual_variance_real64(yv, r.entries, iperm, one, 2.0, z), 2.0 * (2.0 - 0.75));
    // The missing genotype enters as the mean.
    EXPECT_EQ(qc_h2gc_rhs_real64(yv, r.entries, iperm, none, 9.0 / 7.0, x), 8);
    EXPECT_DOUBLE_EQ(x(r.entries(2) + 1), 9.0 / 7.0);
    EXPECT_DOUBLE_EQ(x(1), 9.0 + 9.0 / 7.0);
}

TEST_F(QcH2gc, InverseRelationshipsByHendersonsRules) {
    // 1 and 2 founders, 3 = (1, 2), 4 = (3, unknown), 5 = (3, 4) inbred (F = 1/4); lambda 2.
    Mat<i4> rped(2, 5, 0);
    rped(1, 3) = 1;
    rped(2, 3) = 2;
    rped(1, 4) = 3;
    rped(1, 5) = 3;
    rped(2, 5) = 4;
    Vec<r8> rf = Vec<r8>::bounds(0, 5, 0.0);
    rf(5) = 0.25;
    kx::sparsem::sparse_hashm C;
    kx::sparsem::init_hashm(C, 6);
    qc_h2gc_add_ainverse(rped, rf, 2.0, 1, true, C);
    // A by the tabular method; (C / lambda) A must be the identity.
    const double A[5][5] = {{1, 0, 0.5, 0.25, 0.375},
                            {0, 1, 0.5, 0.25, 0.375},
                            {0.5, 0.5, 1, 0.5, 0.75},
                            {0.25, 0.25, 0.5, 1, 0.75},
                            {0.375, 0.375, 0.75, 0.75, 1.25}};
    const auto c = [&](int i, int j) { return kx::sparsem::get_hashm(std::min(i, j) + 2, std::max(i, j) + 2, C) / 2.0; };
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            r8 v = 0;
            for (int k = 0; k < 5; ++k) v += c(i, k) * A[k][j];
            EXPECT_NEAR(v, i == j ? 1.0 : 0.0, 1e-12) << i << " " << j;
        }
    // Nothing reaches row 1 (the mean) or below the diagonal.
    EXPECT_EQ(kx::sparsem::get_hashm(1, 1, C), 0.0);
    EXPECT_EQ(kx::sparsem::get_hashm(4, 2, C), 0.0);
    kx::sparsem::free_hashm(C);
}

}  // namespace
