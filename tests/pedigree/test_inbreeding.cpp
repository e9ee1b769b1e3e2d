// Inbreeding methods against hand-worked pedigrees and against the diagonal of a dense
// tabular relationship matrix built here; every method agrees on random pedigrees given
// in shuffled order (so the renumbering is exercised), with and without metafounders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <omp.h>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "common/kx_test.hpp"
#include "pedigree/detail/inb_tier.hpp"
#include "pedigree/pedigree.hpp"
#include "pedigree/fixtures/ped_test_util.hpp"

using namespace kx;
using namespace kx::ped;
using namespace kx::test::pedigree;

namespace {

std::vector<r8> run_method(const PedArray& p, i4 method, const Mat<r8>* gamma = nullptr, i4 threads = 2,
                           i4* status_out = nullptr) {
    const i4 n = static_cast<i4>(p.cols());
    const i4 m = gamma ? static_cast<i4>(gamma->rows()) : 0;
    InbVec F = inb_vector(n + m, 7.0);
    i4 status = -1;
    InbOptions o;
    o.method = method;
    o.gamma = gamma;
    o.threads = threads;
    (void)test::captured([&] { compute_inbreeding_coefficients(p, F, status, o); });
    if (status_out) *status_out = status;
    EXPECT_EQ(status, 0) << "method " << method;
    EXPECT_EQ(F(0), 7.0);  // the caller's F(0) is never written
    return std::vector<r8>(F.begin(), F.end());
}

/// Generations in a parents-first order: 0 without known parents, else 1 + the older parent's.
Vec<i4> longest_lines(const PedArray& p, const std::vector<i4>& order) {
    const i4 n = static_cast<i4>(p.cols());
    Vec<i4> want(n, -1);
    for (i4 c : order) {
        i4 v = 0;
        for (i4 r = 1; r <= 2; ++r)
            if (is_animal(p(r, c), n)) v = std::max(v, want(p(r, c)) + 1);
        want(c) = v;
    }
    return want;
}

/// The generations of a loop-free pedigree on 1, 2 and 8 threads, against longest_lines.
void expect_generations(const PedArray& p, const std::vector<i4>& order) {
    const i4 n = static_cast<i4>(p.cols());
    const Vec<i4> want = longest_lines(p, order);
    Vec<i4> start, prog, gen;
    Vec<char> complete;
    progeny_lists(n, p, start, prog);
    const int before = omp_get_max_threads();
    for (int t : {1, 2, 8}) {
        omp_set_num_threads(t);
        i4 loop = -1;
        pedigree_generations(n, p, start, prog, gen, loop, &complete);
        EXPECT_EQ(loop, 0);
        EXPECT_EQ(gen, want) << t << " threads";
        for (char f : complete) EXPECT_EQ(f, 1);
    }
    omp_set_num_threads(before);
}

}  // namespace

TEST(Inbreeding, HandWorkedCases) {
    struct Case {
        const char* name;
        std::vector<Animal> ped;
        std::vector<double> F;  // expected F(1..n)
    };
    const std::vector<Case> cases = {
        {"full sibs", {{0, 0}, {0, 0}, {1, 2}, {1, 2}, {3, 4}}, {0, 0, 0, 0, 0.25}},
        {"parent x offspring", {{0, 0}, {0, 0}, {1, 2}, {1, 3}}, {0, 0, 0, 0.25}},
        {"selfing", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {0, 0.5, 0.75, 0.875}},
        {"half sibs", {{0, 0}, {0, 0}, {0, 0}, {1, 2}, {1, 3}, {4, 5}}, {0, 0, 0, 0, 0, 0.125}},
        {"repeated full sibs",
         {{0, 0}, {0, 0}, {1, 2}, {1, 2}, {3, 4}, {3, 4}, {5, 6}, {5, 6}, {7, 8}, {7, 8}, {9, 10}, {9, 10},
          {11, 12}},
         {0, 0, 0, 0, 0.25, 0.25, 0.375, 0.375, 0.5, 0.5, 0.59375, 0.59375, 0.671875}},
        {"backcross", {{0, 0}, {0, 0}, {1, 2}, {1, 3}, {1, 4}, {1, 5}}, {0, 0, 0, 0.25, 0.375, 0.4375}},
    };
    for (const auto& c : cases) {
        const PedArray p = make_ped(c.ped);
        for (i4 method : {1, 2, 3, 4, 5, 6}) {
            std::vector<r8> F = run_method(p, method);
            for (size_t i = 0; i < c.F.size(); ++i) {
                // Tier has no pairs for an animal mated with itself: its diagonal is 1 + a(s,s)/2.
                EXPECT_NEAR(F[i + 1], c.F[i], 1e-15) << c.name << " method " << method << " animal " << i + 1;
            }
        }
    }
}

TEST(Inbreeding, SelfBreedingGenerations) {
    const PedArray p = make_ped({{0, 0}, {0, 0}, {1, 1}});
    InbVec F = inb_vector(3);
    Vec<i4> t{1, 2, 0};
    Vec<r8> r(3, -1.0);
    i4 status = -1;
    InbOptions o;
    o.method = 7;
    o.self_generations = &t;
    o.sire_dam_rel = &r;
    (void)test::captured([&] { compute_inbreeding_coefficients(p, F, status, o); });
    ASSERT_EQ(status, 0);
    EXPECT_DOUBLE_EQ(F(1), 0.5);
    EXPECT_DOUBLE_EQ(F(2), 0.75);
    EXPECT_DOUBLE_EQ(r(3), 1.5);  // a(1,1) = 2 - 0.5
    EXPECT_DOUBLE_EQ(F(3), 0.75);
    // without the generations the method is refused with a status
    o.self_generations = nullptr;
    (void)test::captured([&] { compute_inbreeding_coefficients(p, F, status, o); });
    EXPECT_EQ(status, inb_method_failed);
}

TEST(Inbreeding, AllMethodsAgreeWithDenseTabular) {
    std::mt19937 g(test::test_seed("Inbreeding"));
    for (auto [n, gens] : {std::pair{300, 6}, std::pair{1500, 12}}) {
        auto [p, order] = random_ped(n, gens, 0.05, 0, g);
        const std::vector<double> A = dense_A(p, order);
        for (i4 method : {1, 2, 3, 4, 5, 6}) {
            std::vector<r8> F = run_method(p, method);
            double worst = 0;
            for (i4 i = 1; i <= n; ++i) worst = std::max(worst, std::abs(F[i] - diag_F(A, n, i)));
            EXPECT_LT(worst, 1e-12) << "method " << method << " n " << n;
        }
    }
}

TEST(Inbreeding, MetafoundersAgreeWithDenseTabular) {
    std::mt19937 g(test::test_seed("Inbreeding") + 1);
    Mat<r8> gamma(3, 3, 0.0);
    const double gv[3][3] = {{0.6, 0.1, 0.2}, {0.1, 0.4, -0.05}, {0.2, -0.05, 0.9}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) gamma(i + 1, j + 1) = gv[i][j];
    const i4 n = 800;
    auto [p, order] = random_ped(n, 10, 0.05, 3, g);
    const std::vector<double> A = dense_A(p, order, &gamma);
    Mat<r8> At;
    relationship_matrix_tabular([&] {
        // the library's dense form wants parents first: reorder by `order`
        std::vector<i4> pos(n + 1);
        for (i4 k = 0; k < n; ++k) pos[order[k]] = k + 1;
        PedArray q(2, n, 0);
        for (i4 i = 1; i <= n; ++i)
            for (i4 r = 1; r <= 2; ++r) q(r, pos[i]) = p(r, i) > n ? p(r, i) : pos[p(r, i)];
        return q;
    }(), At, &gamma);
    for (i4 method : {1, 6, 8}) {
        std::vector<r8> F = run_method(p, method, &gamma, 2);
        double worst = 0;
        for (i4 i = 1; i <= n + 3; ++i) worst = std::max(worst, std::abs(F[i] - diag_F(A, n + 3, i)));
        EXPECT_LT(worst, 1e-12) << "method " << method;
    }
    // the library's dense matrix has the same diagonal (in parents-first codes)
    for (i4 k = 0; k < n; ++k) EXPECT_NEAR(At(k + 1, k + 1) - 1.0, diag_F(A, n + 3, order[k]), 1e-12);
}

TEST(Inbreeding, MetafounderHandCases) {
    Mat<r8> gamma(1, 1, 0.4);
    // animals 1, 2 with the metafounder (code 4) as both parents; 3 = 1 x 2
    const PedArray p = make_ped({{4, 4}, {4, 4}, {1, 2}});
    for (i4 method : {1, 6, 8}) {
        std::vector<r8> F = run_method(p, method, &gamma, 1);
        EXPECT_NEAR(F[1], 0.2, 1e-15);
        EXPECT_NEAR(F[2], 0.2, 1e-15);
        EXPECT_NEAR(F[3], 0.2, 1e-15);
        EXPECT_NEAR(F[4], -0.6, 1e-15);
    }
}

TEST(Inbreeding, HybridBitwiseOnAnyThreadCount) {
    std::mt19937 g(99);
    auto [p, order] = random_ped(3000, 20, 0.05, 0, g);
    const std::vector<r8> F1 = run_method(p, 6, nullptr, 1);
    EXPECT_EQ(run_method(p, 6, nullptr, 2), F1);
    EXPECT_EQ(run_method(p, 6, nullptr, 8), F1);
    // The dispatcher keeps this small pedigree on one thread: the solver itself on the
    // counts asked for.
    const i4 n = static_cast<i4>(p.cols());
    PedArray r;
    Vec<i4> newc, start, prog, gen;
    i4 st = -1, loop = -1;
    (void)test::captured([&] { renumber_pedigree(p, st, 0, 3, r, newc); });
    ASSERT_EQ(st, 0);
    progeny_lists(n, r, start, prog);
    pedigree_generations(n, r, start, prog, gen, loop);
    ASSERT_EQ(loop, 0);
    std::vector<r8> first;
    for (i4 t : {1, 2, 8}) {
        PedArray rr = r;
        InbVec F = inb_vector(n);
        const std::string out = test::captured([&] { HYBRID_INBREEDING_SOLVER_STANDARD(n, rr, gen, F, st, 0, t, 0); });
        EXPECT_NE(out.find("number of threads = " + std::to_string(t) + "\n"), std::string::npos) << out;
        std::vector<r8> v(F.begin(), F.end());
        if (first.empty()) first = v;
        EXPECT_EQ(v, first) << t << " threads";
        for (i4 i = 1; i <= n; ++i) EXPECT_NEAR(F(newc(i)), F1[static_cast<size_t>(i)], 1e-14);
    }
}

TEST(Inbreeding, HybridOnMoreThan255Generations) {
    // The hybrid's compact ancestor records hold generations up to 255; deeper pedigrees
    // take the wide records and must give the same coefficients.
    // 300 generations of 3 animals, parents drawn from the generation before.
    std::mt19937 g(7);
    const i4 per = 3, n = 900;
    std::vector<Animal> a(n, Animal{0, 0});
    for (i4 i = per; i < n; ++i) {
        const i4 lo = (i / per - 1) * per + 1;
        a[i] = {lo + static_cast<i4>(g() % per), lo + static_cast<i4>(g() % per)};
    }
    const PedArray p = make_ped(a);
    std::vector<i4> order(n);
    std::iota(order.begin(), order.end(), 1);
    Vec<i4> gen;
    InbVec F = inb_vector(n);
    i4 status = -1;
    InbOptions o;
    o.method = 6;
    o.generations = &gen;
    (void)test::captured([&] { compute_inbreeding_coefficients(p, F, status, o); });
    ASSERT_EQ(status, 0);
    ASSERT_GT(*std::max_element(gen.begin(), gen.end()), 255);
    const std::vector<double> A = dense_A(p, order);
    const std::vector<r8> F1 = run_method(p, 6, nullptr, 1);
    double worst = 0;
    for (i4 i = 1; i <= n; ++i) worst = std::max(worst, std::abs(F1[i] - diag_F(A, n, i)));
    EXPECT_LT(worst, 1e-12);
    EXPECT_EQ(run_method(p, 6, nullptr, 8), F1);
}

TEST(Inbreeding, LoopsGiveAStatus) {
    struct Case {
        std::vector<Animal> ped;
        i4 status;
    };
    const Case cases[] = {
        {{{0, 0}, {2, 1}}, inb_loop},                 // own sire, dam a founder
        {{{2, 0}, {1, 0}}, inb_incomplete},           // two animals each other's sire
        {{{0, 0}, {3, 1}, {4, 1}, {2, 1}}, inb_loop}, // a cycle reachable from a founder
    };
    for (const auto& c : cases) {
        InbVec F = inb_vector(static_cast<i8>(c.ped.size()), 5.0);
        i4 status = -1;
        (void)test::captured([&] { compute_inbreeding_coefficients(make_ped(c.ped), F, status); });
        EXPECT_EQ(status, c.status);
        for (double v : F) EXPECT_EQ(v, 5.0);  // nothing written
    }
}

TEST(Inbreeding, DeepChainNeedsNoStack) {
    // 1,000,000 generations, each animal the sire of the previous code.
    const i4 n = 1000000;
    PedArray p(2, n, 0);
    for (i4 i = 1; i < n; ++i) p(1, i) = i + 1;
    InbVec F = inb_vector(n);
    i4 status = -1;
    Vec<i4> newc;
    InbOptions o;
    o.new_codes = &newc;
    compute_inbreeding_coefficients(p, F, status, o);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(newc(n), 1);
    EXPECT_EQ(newc(1), n);
}

TEST(Renumbering, GenerationsAreLongestLinesToAFounder) {
    // generations of 60,000 animals (their progeny are shared among threads), then of 250
    std::mt19937 g(5);
    const auto big = random_ped(240000, 4, 0.05, 0, g);
    expect_generations(big.first, big.second);
    auto [p, order] = random_ped(3000, 12, 0.05, 0, g);
    const i4 n = 3000;
    expect_generations(p, order);
    Vec<i4> start, prog, gen;
    i4 loop = -1;
    // the same pedigree with a loop reachable from the founders (an animal becomes the sire
    // of its own sire): reported, never a hang
    PedArray q = p;
    for (i4 k = n - 1; k >= 0; --k) {
        const i4 c = order[k], s = p(1, c);
        if (is_animal(s, n) && is_animal(p(2, c), n) && is_animal(p(2, s), n)) {
            q(1, s) = c;
            break;
        }
    }
    progeny_lists(n, q, start, prog);
    pedigree_generations(n, q, start, prog, gen, loop);
    EXPECT_NE(loop, 0);
    // the parents-first numbering of the loop-free pedigree: a permutation, parents first
    Vec<i4> newc;
    i4 counter = 0;
    progeny_lists(n, p, start, prog);
    pedigree_generations(n, p, start, prog, gen, loop);
    renumber_within_family_lap(n, p, gen, newc, counter);
    ASSERT_EQ(counter, n);
    std::vector<char> seen(n + 1, 0);
    for (i4 c = 1; c <= n; ++c) {
        ASSERT_TRUE(newc(c) >= 1 && newc(c) <= n && !seen[newc(c)]);
        seen[newc(c)] = 1;
        for (i4 r = 1; r <= 2; ++r) {
            if (is_animal(p(r, c), n)) {
                EXPECT_LT(newc(p(r, c)), newc(c));
            }
        }
    }
    // a loop leaves its chain unnumbered and the rest numbered
    renumber_within_family(4, make_ped({{0, 0}, {3, 1}, {2, 1}, {0, 0}}), newc, counter);
    EXPECT_EQ(newc, (Vec<i4>{1, 0, 0, 2}));
    EXPECT_EQ(counter, 2);
}

TEST(Renumbering, SmallCases) {
    const PedArray p = make_ped({{2, 3}, {0, 0}, {0, 0}});
    Vec<i4> start, prog, gen, newc;
    i4 loop = 0, counter = 0;
    progeny_lists(3, p, start, prog);
    pedigree_generations(3, p, start, prog, gen, loop);
    EXPECT_EQ(gen(1), 1);
    renumber_within_family(3, p, newc, counter);
    EXPECT_EQ(newc, (Vec<i4>{3, 1, 2}));
    renumber_by_generation(3, p, gen, newc, counter);
    EXPECT_EQ(newc, (Vec<i4>{3, 1, 2}));
    renumber_within_family_lap(3, p, gen, newc, counter);
    EXPECT_EQ(newc, (Vec<i4>{3, 1, 2}));
    EXPECT_EQ(counter, 3);
    // metafounder codes above n
    const PedArray q = make_ped({{5, 0}, {1, 4}, {0, 0}});
    PedArray rq(2, 5, 0);
    Vec<i4> nq{1, 2, 3};
    apply_renumbering_mf(3, nq, q, rq, 2);
    EXPECT_EQ(rq(1, 3), 2);
    EXPECT_EQ(rq(1, 4), 3);
    EXPECT_EQ(rq(2, 4), 1);
}

TEST(Renumbering, SortAndHelpers) {
    Vec<i4> k{3, 1, 2, 1}, c{10, 20, 30, 40};
    insertion_sort_pair(1, 4, k, c);
    EXPECT_EQ(k, (Vec<i4>{1, 1, 2, 3}));
    EXPECT_EQ(c, (Vec<i4>{20, 40, 30, 10}));
    std::mt19937 g(5);
    Vec<i4> keys(500), comp(500);
    for (i4 i = 1; i <= 500; ++i) {
        keys(i) = static_cast<i4>(g() % 40);
        comp(i) = i;
    }
    Vec<i4> orig = keys;
    sort_keys_with_companion(1, 500, keys, comp);
    for (i4 i = 2; i <= 500; ++i) EXPECT_LE(keys(i - 1), keys(i));
    for (i4 i = 1; i <= 500; ++i) EXPECT_EQ(orig(comp(i)), keys(i));
    Mat<r8> A(2, 2, 0.0);
    A(1, 1) = 4;
    A(1, 2) = A(2, 1) = 2;
    A(2, 2) = 1;
    i4 rank = 0;
    Mat<r8> L = chol_fn_tol(A, 1e-10, &rank);
    EXPECT_EQ(rank, 1);
    EXPECT_EQ(L(1, 1), 2.0);
    EXPECT_EQ(L(2, 1), 0.0);
    const PedArray p = make_ped({{0, 0}, {0, 0}, {1, 2}, {1, 7}});
    InbVec F = inb_vector(4, 0.0);
    EXPECT_EQ(inv_msv_x1000(3, 4, p, F), 2000);
    EXPECT_EQ(inv_msv_x1000(4, 4, p, F), 1333);  // code 7 is no animal: unknown
    EXPECT_EQ(inv_msv_x1000(0, 4, p, F), 1000);
    EXPECT_EQ(inv_msv_rounded(5, 4, p, F), 1.0);
    Vec<i4> a{1, 2, 3}, b{4, 5, 6};
    i4 size = 3, st = -9;
    grow_int_pair(a, b, size, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(a, (Vec<i4>{1, 2, 3, 0, 0, 0}));
    size = 1 << 30;
    grow_int_pair(a, b, size, st);
    EXPECT_EQ(st, 2);
}

TEST(Inbreeding, TierIterativeWithoutGroupsEffect) {
    // With one group of value 0 in round 1 the first round is the plain method; the rounds
    // then add the group's mean coefficient to the animals with unknown parents.
    const PedArray p = make_ped({{0, 0}, {0, 0}, {1, 2}, {1, 2}, {3, 4}});
    Vec<i4> groups(5, 1);
    InbVec F = inb_vector(5);
    i4 status = -1;
    (void)test::captured([&] { inbreeding_solver_tier_iterative(5, p, groups, F, status, 1); });
    EXPECT_EQ(status, 0);
    // fixed point: founders carry g, offspring follow; g = mean F, F5 >= 0.25
    double g = (F(1) + F(2) + F(3) + F(4) + F(5)) / 5.0;
    EXPECT_NEAR(F(1), g, 1e-7);
    EXPECT_GT(F(5), 0.25);
}

TEST(Inbreeding, MissingCoefficientFileGivesStatus) {
    const PedArray p = make_ped({{0, 0}});
    InbVec F = inb_vector(1);
    i4 status = -1;
    InbOptions o;
    o.method = 9;
    // one directory per process: the tests of this file may run at once in several processes
    static const kx::test::TempDir tmp;
    const auto dir = tmp.path();
    std::filesystem::create_directories(dir);
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::filesystem::remove(dir / "inb_mf.txt");
    (void)test::captured([&] { compute_inbreeding_coefficients(p, F, status, o); });
    EXPECT_EQ(status, inb_no_file);
    test::spit("inb_mf.txt", "1 0.25\n5 1.2\n");
    F = inb_vector(5);
    (void)test::captured([&] { compute_inbreeding_coefficients(p, F, status, o); });
    EXPECT_EQ(status, 2);
    EXPECT_EQ(F(1), 0.25);
    std::filesystem::current_path(old);
}

// Storage of the pair lists: 28 bytes per animal, 8 per node slot (and 8 per node used at the
// end), plus 16; the node capacity starts at n.  100,000 founders: 3,600,016 bytes = 3.4 MB.
TEST(Inbreeding, TierStorageLinesAndCapacity) {
    struct Case {
        std::vector<Animal> ped;
        std::vector<std::string> lines;
    };
    std::vector<Animal> founders(100000, Animal{0, 0});
    const Case cases[] = {
        {founders,
         {"  - initial required memory =        3.4 MB", "  - allocated linked list elements =    100000",
          "  - actual number of elements      =         2", "  - final required memory   =        3.4 MB"}},
        {{{0, 0}}, {"  - allocated linked list elements =         1"}},
        // one pair: node 3 fills the capacity of 3, which doubles to 6
        {{{0, 0}, {0, 0}, {1, 2}},
         {"  - current required memory =        0.0 MB", "  - allocated linked list elements =         6",
          "  - actual number of elements      =         3"}},
    };
    for (const auto& c : cases) {
        const PedArray p = make_ped(c.ped);
        const i4 n = static_cast<i4>(p.cols());
        InbVec F = inb_vector(n, 7.0);
        i4 status = -1;
        const std::string out = test::captured([&] { inbreeding_solver_tier(n, p, F, status, 1); });
        EXPECT_EQ(status, 0);
        for (const auto& l : c.lines) EXPECT_NE(out.find(l + "\n"), std::string::npos) << l << "\n" << out;
        EXPECT_EQ(F(0), 0.0);
    }
}

// F is untouched when the set-up storage cannot be obtained (a child process with its
// address space limited just above what it holds already).
#if !defined(__SANITIZE_ADDRESS__)
TEST(InbreedingDeathTest, TierLeavesFUntouchedWhenSetUpStorageFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        const i4 n = 4000000;  // the set-up needs 28 n + 8 n bytes = 144 MB
        const PedArray p(2, n, 0);
        InbVec F = inb_vector(n, 7.0);
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        const rlim_t held = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        const rlimit lim{held + (64u << 20), held + (64u << 20)};
        if (pages == 0 || setrlimit(RLIMIT_AS, &lim) != 0) std::exit(3);
        i4 status = -1;
        inbreeding_solver_tier(n, p, F, status, 0);
        std::exit(status == 1 && F(0) == 7.0 && F(1) == 7.0 && F(n) == 7.0 ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}
#endif

// Groups: the exact fixed points.  Founders 1, 2 (both parents unknown: 1 + g), full sibs 3,
// 4 and their offspring 5: F1 = F2 = g, F3 = F4 = 0, F5 = (1 + g)/4, g = mean F gives
// 11 g = 1, so g = 1/11 and F5 = 3/11.  With a sixth animal of one unknown parent (sire 5:
// 1 + g/2, F6 = g/2): 13 g = 1, F5 = 7/26, F6 = 1/26.
TEST(Inbreeding, TierIterativeFixedPoints) {
    struct Case {
        std::vector<Animal> ped;
        std::vector<double> want;
    } cases[] = {
        {{{0, 0}, {0, 0}, {1, 2}, {1, 2}, {3, 4}}, {1.0 / 11, 1.0 / 11, 0, 0, 3.0 / 11}},
        {{{0, 0}, {0, 0}, {1, 2}, {1, 2}, {3, 4}, {5, 0}}, {1.0 / 13, 1.0 / 13, 0, 0, 7.0 / 26, 1.0 / 26}},
    };
    for (const auto& c : cases) {
        const PedArray p = make_ped(c.ped);
        const i4 n = static_cast<i4>(p.cols());
        Vec<i4> groups(n, 4);
        InbVec F = inb_vector(n);
        i4 status = -1;
        (void)test::captured([&] { inbreeding_solver_tier_iterative(n, p, groups, F, status); });
        EXPECT_EQ(status, 0);
        for (i4 i = 1; i <= n; ++i) EXPECT_NEAR(F(i), c.want[static_cast<size_t>(i - 1)], 1e-7) << "n " << n << " i " << i;
    }
}

// Past the bound of the node numbers the lists start again with 64-bit numbers: with 16-bit
// numbers first, a pedigree of more than 32,767 pairs gives the coefficients of the plain run.
TEST(Inbreeding, TierStartsAgainPastTheNodeBound) {
    std::mt19937 g(31);
    auto [p, order] = random_ped(1500, 12, 0.05, 0, g);
    const i4 n = static_cast<i4>(p.cols());
    const std::vector<r8> want = run_method(p, 4);
    PedArray r;
    Vec<i4> newc;
    i4 st = -1;
    (void)test::captured([&] { renumber_pedigree(p, st, 0, 3, r, newc); });
    ASSERT_EQ(st, 0);
    InbVec F16 = inb_vector(n), F32 = inb_vector(n);
    i4 s16 = -1, s32 = -1;
    const std::string out = test::captured([&] { detail::inbreeding_solver_tier_first<std::int16_t>(n, r, F16, s16, 1); });
    (void)test::captured([&] { inbreeding_solver_tier(n, r, F32, s32, 0); });
    ASSERT_EQ(s16, 0);
    ASSERT_EQ(s32, 0);
    EXPECT_NE(out.find("registering with 64-bit numbers"), std::string::npos);
    EXPECT_EQ(F16, F32);
    for (i4 i = 1; i <= n; ++i) EXPECT_NEAR(F16(newc(i)), want[static_cast<size_t>(i)], 1e-12) << i;
}

// Method 6 on small work runs on one thread whatever count is asked for; larger pedigrees get
// one thread per 50,000 codes up to the count asked for.
TEST(Inbreeding, HybridTeamFollowsTheWork) {
    std::mt19937 g(41);
    auto [p, order] = random_ped(2000, 10, 0.05, 0, g);
    InbVec F = inb_vector(2000);
    i4 status = -1;
    InbOptions o;
    o.method = 6;
    o.threads = 8;
    const std::string out = test::captured([&] { compute_inbreeding_coefficients(p, F, status, o); });
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("number of threads = 1\n"), std::string::npos) << out;
    struct Case {
        i8 codes;
        int asked, team;
    } cases[] = {{20000, 8, 1}, {99999, 8, 1}, {100000, 8, 2}, {250000, 8, 5}, {1000000, 8, 8}, {1000000, 3, 3}};
    for (const auto& c : cases) {
        ThreadRule r = kHybridTeam;
        r.cap = c.asked;
        EXPECT_EQ(threads_for(c.codes, r), c.team) << c.codes;
    }
}
