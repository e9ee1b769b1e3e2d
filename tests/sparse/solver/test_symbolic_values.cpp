// The factor values after the symbolic analysis: reserved, not written, and seen as nLNZ
// zeros by every later step (set-up in place, copies, the state file, export, the
// factorization).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "fixtures/kolt_test_util.hpp"
#include "sparse/solver/koltpak.hpp"
#include "sparse/solver/koltpak_util.hpp"
#include "sparse/solver/numeric.hpp"
#include "sparse/solver/ordering.hpp"
#include "sparse/solver/symbolic.hpp"
#include "util/io.hpp"

using namespace kx;
using namespace kx::kolt;

namespace {

struct Problem {
    test::kolt::UpperIja a;
    test::kolt::Pattern p;
};

// A sparse, diagonally dominant symmetric matrix.
Problem problem(i4 n, std::uint32_t seed) {
    Mat<double> m(n, n);
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = i + 1; j <= n; ++j)
            if (g() % 6 == 0) m(i, j) = m(j, i) = u(g);
    for (i4 i = 1; i <= n; ++i) m(i, i) = n;
    Problem r;
    r.a = test::kolt::upper_ija(m);
    r.p.n = n;
    r.p.ia = r.a.ia;
    r.p.ja = r.a.ja;
    return r;
}

void analyse(const Problem& q, kolt_state& st) {
    kolt_reset_defaults(st);
    ASSERT_EQ(kolt_order_i4(q.p.n, q.p.ia.data(), q.p.ja.data(), 1, nullptr, nullptr, 0, st), ERR_OK);
    ASSERT_EQ(kolt_symfac_i4(q.p.n, q.p.ia.data(), q.p.ja.data(), 0, st), ERR_OK);
}

i4 factorize(const Problem& q, kolt_state& st) {
    i4 rank = 0;
    return kolt_numfac_i4(q.a.n, q.a.ia.data(), q.a.ja.data(), q.a.a.data(), rank, nullptr, 0, st);
}

bool all_zero(const Vec<r8>& v) {
    return std::all_of(v.begin(), v.end(), [](r8 x) { return x == 0.0; });
}

}  // namespace

TEST(KoltSymbolicValues, ReservedThenSetUpInPlaceAsZeros) {
    const Problem q = problem(40, 3);
    for (int driver = 0; driver < 3; ++driver) {
        kolt_state st;
        kolt_reset_defaults(st);
        ASSERT_EQ(kolt_order_i4(q.p.n, q.p.ia.data(), q.p.ja.data(), 1, nullptr, nullptr, 0, st), ERR_OK);
        const i4 e = driver == 0   ? kolt_symfac_i4(q.p.n, q.p.ia.data(), q.p.ja.data(), 0, st)
                     : driver == 1 ? kolt_symfac_old(q.p.n, q.p.ia.data(), q.p.ja.data(), 0, st)
                                   : kolt_symfac_compressed(q.p.n, q.p.ia.data(), q.p.ja.data(), 0, st);
        ASSERT_EQ(e, ERR_OK) << driver;
        const i8 nLNZ = st.nLNZ();
        ASSERT_GT(nLNZ, q.p.n);
        ASSERT_TRUE(st.ELNZ);
        EXPECT_EQ(st.ELNZ->size(), 0);
        EXPECT_GE(static_cast<i8>(st.ELNZ->vec().capacity()), nLNZ);
        const r8* reserved = st.ELNZ->data();
        ensure_factor_values(st);
        EXPECT_EQ(st.ELNZ->size(), nLNZ);
        EXPECT_EQ(st.ELNZ->data(), reserved);  // set up where the analysis reserved it
        EXPECT_TRUE(all_zero(*st.ELNZ));
        (*st.ELNZ)(1) = 5.0;
        ensure_factor_values(st);  // a second call changes nothing
        EXPECT_EQ((*st.ELNZ)(1), 5.0);
        EXPECT_EQ(st.ELNZ->size(), nLNZ);
    }
    kolt_state none;
    kolt_reset_defaults(none);
    ensure_factor_values(none);
    EXPECT_FALSE(none.ELNZ);
}

TEST(KoltSymbolicValues, EveryRouteAfterTheAnalysisSeesZeros) {
    const Problem q = problem(60, 5);
    kolt_state ref;
    analyse(q, ref);
    const i8 nLNZ = ref.nLNZ();
    ASSERT_EQ(factorize(q, ref), ERR_OK);
    const Vec<r8> factor = *ref.ELNZ;

    // Export straight after the analysis: every stored position, all zero.
    {
        kolt_state st;
        analyse(q, st);
        std::vector<i4> ia(static_cast<std::size_t>(q.p.n) + 1), ja(static_cast<std::size_t>(nLNZ));
        std::vector<r8> a(static_cast<std::size_t>(nLNZ), 7.0);
        kolt_export_ija(ia.data(), ja.data(), a.data(), nullptr, st);
        EXPECT_EQ(ia.back() - 1, st.iparm(slot::L0));
        EXPECT_TRUE(std::all_of(a.begin(), a.begin() + (ia.back() - 1), [](r8 x) { return x == 0.0; }));
    }
    // A record saved in memory holds nLNZ zeros; the state loaded from it factorizes.
    {
        kolt_state st;
        analyse(q, st);
        kolt_saved_state rec;
        i4 err = -1;
        kolt_save_state_mem(rec, err, st);
        ASSERT_EQ(err, 0);
        ASSERT_TRUE(rec.ELNZ);
        EXPECT_EQ(rec.ELNZ->size(), nLNZ);
        EXPECT_TRUE(all_zero(*rec.ELNZ));
        kolt_state back;
        kolt_load_state_mem(rec, err, back);
        ASSERT_EQ(err, 0);
        EXPECT_EQ(back.ELNZ->size(), nLNZ);
        ASSERT_EQ(factorize(q, back), ERR_OK);
        EXPECT_EQ(*back.ELNZ, factor);
    }
    // The state file: the values record has its full length, zeros; loads and factorizes.
    {
        kolt_state st;
        analyse(q, st);
        const int unit = 431;
        io::OpenOpts o;
        o.status = io::Status::Replace;
        o.form = io::Form::Unformatted;
        const std::string file = ::testing::TempDir() + "kolt_values_state.bin";
        io::open(unit, file, o);
        i4 err = -1;
        kolt_save_state_file(unit, err, st);
        ASSERT_EQ(err, 0);
        kolt_state back;
        kolt_load_state_file(unit, err, back);
        io::close(unit, true);
        ASSERT_EQ(err, 0);
        ASSERT_TRUE(back.ELNZ);
        EXPECT_EQ(back.ELNZ->size(), nLNZ);
        EXPECT_TRUE(all_zero(*back.ELNZ));
        ASSERT_EQ(factorize(q, back), ERR_OK);
        EXPECT_EQ(*back.ELNZ, factor);
    }
    // A plain copy of the state taken before the values were set up holds no reserve:
    // it still factorizes, as does the original.
    {
        kolt_state st;
        analyse(q, st);
        kolt_state copy = st;
        ASSERT_EQ(factorize(q, copy), ERR_OK);
        EXPECT_EQ(*copy.ELNZ, factor);
        ASSERT_EQ(factorize(q, st), ERR_OK);
        EXPECT_EQ(*st.ELNZ, factor);
    }
    // Loading the matrix into the storage straight after the analysis.
    {
        kolt_state st;
        analyse(q, st);
        i4 err = -1;
        kolt_load_matrix(q.a.n, q.a.ia.data(), q.a.ja.data(), q.a.a.data(), err, st);
        ASSERT_EQ(err, 0);
        EXPECT_EQ(st.ELNZ->size(), nLNZ);
        i8 nonzero = 0;
        for (r8 v : *st.ELNZ) nonzero += v != 0.0;
        EXPECT_EQ(nonzero, static_cast<i8>(q.a.a.size()));  // the entries, every other value zero
    }
}

TEST(KoltSymbolicValues, AnalysisWorkKeptForTheNextAnalysisOnly) {
    // A state analyses a large, then a small, then the large problem again: each result
    // equals that of a new state; the work memory stays with the state, a copy starts
    // without it, and setting up the values releases it.
    const Problem big = problem(90, 7), small = problem(25, 8);
    auto same_layout = [](const kolt_state& a, const kolt_state& b) {
        for (auto m : {&kolt_state::snode, &kolt_state::snode_parent, &kolt_state::BSUB, &kolt_state::sol2snode, &kolt_state::iszero})
            EXPECT_EQ(*(a.*m), *(b.*m));
        for (auto m : {&kolt_state::EXTLNZ, &kolt_state::XBSUB, &kolt_state::EXIDIAG}) EXPECT_EQ(*(a.*m), *(b.*m));
        EXPECT_EQ(a.iparm, b.iparm);
    };
    kolt_state reused;
    for (const Problem* q : {&big, &small, &big}) {
        kolt_state fresh;
        analyse(*q, fresh);
        analyse(*q, reused);
        same_layout(reused, fresh);
        EXPECT_GE(reused.symbolic_work.nwords, 3 * (static_cast<std::size_t>(big.p.n) + 1));
    }
    kolt_state copy = reused;
    EXPECT_EQ(copy.symbolic_work.nwords, 0U);
    same_layout(copy, reused);
    ensure_factor_values(reused);
    EXPECT_EQ(reused.symbolic_work.nwords, 0U);
    EXPECT_EQ(reused.symbolic_work.colcount.size(), 0);
    EXPECT_EQ(factorize(big, reused), ERR_OK);
}
