// G by method and scale against a reference formed element by element from the raw
// genotypes (data/gmatrix/make_fixture.py), in both layouts of the centred matrix; against
// plink2's relationship matrix of missing-free genotypes (data/plink_rel/make_fixture.sh);
// the scale after Gianola et al. by hand; refused scales and codes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include <omp.h>

#include "common/kx_test.hpp"
#include "genomic/setup/genoqc_forms.hpp"
#include "genomic/setup/gmatrix_forms.hpp"

using namespace kx;
using namespace kx::grm;

namespace {

struct Reference {
    i4 n = 0, m = 0;
    std::vector<std::vector<r8>> M;
    std::vector<r8> pc, ps;
    std::map<std::pair<i4, i4>, std::vector<r8>> G;
};

const Reference& reference() {
    static const Reference r = [] {
        Reference r;
        std::ifstream f(std::string(KX_SOURCE_DIR) + "/tests/genomic/gmatrix/data/gmatrix/g_reference.txt");
        f >> r.n >> r.m;
        r.M.assign(r.n, std::vector<r8>(r.m));
        for (auto& row : r.M)
            for (auto& v : row) f >> v;
        r.pc.resize(r.m);
        r.ps.resize(r.m);
        for (auto& v : r.pc) f >> v;
        for (auto& v : r.ps) f >> v;
        std::string tag;
        i4 method, scale;
        while (f >> tag >> method >> scale) {
            std::vector<r8> g(static_cast<std::size_t>(r.n) * r.n);
            for (auto& v : g) f >> v;
            r.G[{method, scale}] = g;
        }
        return r;
    }();
    return r;
}

/// The centred matrix and vectors as the quality-control step leaves them for a method.
struct Prepared {
    Mat<r8> Z, Zt;
    std::vector<r8> D, k, pc, ps;
};

Prepared prepare(i4 method) {
    const Reference& r = reference();
    Prepared p;
    p.pc = r.pc;
    p.ps = r.ps;
    p.Z = Mat<r8>(r.n, r.m, 0.0);
    p.Zt = Mat<r8>(r.m, r.n, 0.0);
    p.D.resize(r.m);
    p.k.assign(r.n, 0.0);
    for (i4 j = 0; j < r.m; ++j) {
        r8 tpq = 2 * r.pc[j] * (1 - r.pc[j]);
        if (tpq == 0.0) tpq = 1e-5;
        p.D[j] = (method == 2 || method == 3) ? 1 / std::sqrt(tpq) : 1 / tpq;
        for (i4 i = 0; i < r.n; ++i) {
            if (r.M[i][j] == 5.0) continue;
            r8 z = r.M[i][j] - 2 * r.pc[j];
            if (method == 2 || method == 3) z *= p.D[j];
            p.Z(i + 1, j + 1) = z;
            p.Zt(j + 1, i + 1) = z;
            p.k[i] += method == 1 ? 2 * r.ps[j] * (1 - r.ps[j]) : 1.0;
        }
    }
    return p;
}

Vec<r8> vec(const std::vector<r8>& v) {
    Vec<r8> out(static_cast<i8>(v.size()));
    for (std::size_t k = 0; k < v.size(); ++k) out(static_cast<i8>(k) + 1) = v[k];
    return out;
}

class GMatrix : public test::ScratchDir {
protected:
    params::parameter_data pd;
    genomic_context cx{pd};

    densem run(i4 method, i4 scale, bool transposed, const Prepared& p, std::string* out = nullptr) {
        cx.opt.g.whichScale = scale;
        cx.opt.input.transpose_markers = transposed;
        // As the quality control leaves them: only the layout in use holds the matrix.
        genotype_state& in = cx.genotypes;
        in.packed = Mat<gpack::w32>();
        in.matrix_pending = in.centre_pending = false;
        in.Z = transposed ? Mat<r8>() : p.Z;
        in.Zt = transposed ? p.Zt : Mat<r8>();
        in.nsnp = static_cast<i4>(p.pc.size());
        in.freq_centre = vec(p.pc);
        in.freq_scale = vec(p.ps);
        in.snp_denom = vec(p.D);
        in.animal_denom = vec(p.k);
        densem G;
        G.n = static_cast<i4>(p.k.size());
        G.x = Mat<r8>(G.n, G.n, 0.0);
        if (out) *out = test::captured([&] { compute_gmatrix(G, method, cx); });
        else compute_gmatrix(G, method, cx);
        return G;
    }
};

TEST_F(GMatrix, EveryMethodAndScaleInBothLayouts) {
    const Reference& r = reference();
    ASSERT_EQ(r.G.size(), 16u);
    for (i4 method = 1; method <= 4; ++method) {
        const Prepared p = prepare(method);
        for (i4 scale = 1; scale <= 4; ++scale)
            for (bool tr : {false, true}) {
                std::string out;
                const densem G = run(method, scale, tr, p, &out);
                const auto& want = r.G.at({method, scale});
                for (i4 j = 1; j <= r.n; ++j)
                    for (i4 i = 1; i <= r.n; ++i)
                        EXPECT_NEAR(G.x(i, j), want[(i - 1) + (j - 1) * r.n], 1e-11 * (1 + std::fabs(want[(i - 1) + (j - 1) * r.n])))
                            << "method " << method << " scale " << scale << " transposed " << tr << " (" << i << "," << j << ")";
                std::ifstream f("sum2pq");
                r8 k = 0;
                ASSERT_TRUE(f >> k);
                EXPECT_DOUBLE_EQ(k, cx.gstate.gmatrix_scale);
            }
    }
}

/// The genotypes of M (n x m, 5 missing) as packed codes, one column of words per animal.
Mat<gpack::w32> pack_rows(const std::vector<std::vector<r8>>& M, i4 m) {
    const i4 nw = gpack::words_per_animal(m, 4);
    Mat<gpack::w32> packed(nw, static_cast<i8>(M.size()), 0);
    for (std::size_t i = 0; i < M.size(); ++i) {
        std::vector<gpack::g1> v(static_cast<std::size_t>(m));
        for (i4 j = 0; j < m; ++j) v[static_cast<std::size_t>(j)] = static_cast<gpack::g1>(M[i][static_cast<std::size_t>(j)]);
        gpack::pack_genotypes_32(m, VecView<const gpack::g1>(v.data(), m), nw,
                                 VecView<gpack::w32>(packed.col(static_cast<i8>(i) + 1), nw));
    }
    return packed;
}

// The genotypes held as packed codes with the centring pending, as a .bed read and the
// quality control leave them: methods 1, 2 and 4 take the panel path, 3 builds the matrix.
TEST_F(GMatrix, EveryMethodAndScaleFromPackedCodes) {
    const Reference& r = reference();
    for (i4 method = 1; method <= 4; ++method) {
        const Prepared p = prepare(method);
        for (i4 scale = 1; scale <= 4; ++scale)
            for (bool tr : {false, true}) {
                run(method, scale, tr, p);  // the vectors in place
                genotype_state& in = cx.genotypes;
                in.Z = in.Zt = Mat<r8>();
                in.packed = pack_rows(r.M, r.m);
                in.matrix_pending = in.centre_pending = true;
                cx.ped.ngen = r.n;
                in.centre_twop = Vec<r8>(r.m, 0.0);
                in.centre_scale = method == 2 || method == 3 ? vec(p.D) : Vec<r8>();
                in.centre_weight = Vec<r8>();
                for (i4 j = 1; j <= r.m; ++j) in.centre_twop(j) = 2 * r.pc[static_cast<std::size_t>(j - 1)];
                densem G;
                G.n = r.n;
                G.x = Mat<r8>(r.n, r.n, 0.0);
                test::captured([&] { compute_gmatrix(G, method, cx); });
                EXPECT_EQ(in.matrix_pending, method != 3) << method;
                const auto& want = r.G.at({method, scale});
                for (i4 j = 1; j <= r.n; ++j)
                    for (i4 i = 1; i <= r.n; ++i)
                        EXPECT_NEAR(G.x(i, j), want[(i - 1) + (j - 1) * r.n], 1e-11 * (1 + std::fabs(want[(i - 1) + (j - 1) * r.n])))
                            << "method " << method << " scale " << scale << " transposed " << tr << " (" << i << "," << j << ")";
            }
    }
}

// The panel product against the sum formed element by element in long double, on random codes
// with missing ones, marker weights and per-marker factors, over a table of shapes: one panel
// and several (a ragged last one, a width taken down to a multiple of 16), n below one block,
// equal to one, a multiple of the block and not, n = 1, fewer markers than a word holds
// twice over; bitwise the same on 1, 3 and 4 threads.
TEST(GPanels, ProductEqualsElementSumsOnAnyShapeAndThreadCount) {
    struct Shape {
        i4 n, m, panel, tile;
    };
    const Shape shapes[] = {
        {37, 100, detail::g_panel_markers, detail::g_tile_rows},  // one panel, n below one block
        {37, 100, 16, 5},                                         // 7 panels (4 in the last), 8 blocks
        {37, 100, 32, 8},
        {40, 100, 48, 8},    // n a multiple of the block: 15 blocks, none short
        {9, 100, 20, 9},     // one diagonal block; the panel taken down to 16
        {1, 100, 16, 768},   // one animal
        {1, 100, 16, 1},
        {130, 37, 512, 64},  // markers below one panel and not a multiple of 16; 2 blocks and 2 rows
        {130, 37, 16, 64},
    };
    for (const Shape& sh : shapes) {
        const i4 n = sh.n, m = sh.m;
        std::mt19937 rng(static_cast<unsigned>(7 + n + m));
        std::vector<std::vector<r8>> M(static_cast<std::size_t>(n), std::vector<r8>(static_cast<std::size_t>(m)));
        for (auto& row : M)
            for (auto& v : row)
                v = std::uniform_int_distribution<int>(0, 9)(rng) == 0 ? 5.0 : std::uniform_int_distribution<int>(0, 2)(rng);
        genotype_state g;
        g.nsnp = m;
        g.packed = pack_rows(M, m);
        g.centre_twop = Vec<r8>(m, 0.0);
        g.centre_scale = Vec<r8>(m, 0.0);
        g.centre_weight = Vec<r8>(m, 0.0);
        std::vector<r8> root(static_cast<std::size_t>(m));
        for (i4 j = 1; j <= m; ++j) {
            g.centre_twop(j) = std::uniform_real_distribution<r8>(0.1, 1.9)(rng);
            g.centre_scale(j) = std::uniform_real_distribution<r8>(0.5, 3.0)(rng);
            g.centre_weight(j) = std::uniform_real_distribution<r8>(0.0, 2.0)(rng);
            root[static_cast<std::size_t>(j - 1)] = std::uniform_real_distribution<r8>(0.2, 1.5)(rng);
        }
        const std::string where = "n " + std::to_string(n) + " m " + std::to_string(m) + " panel " +
                                  std::to_string(sh.panel) + " tile " + std::to_string(sh.tile);
        for (const bool weighted : {false, true}) {
            // the value of a call: ((g - 2p) * scale) * weight (* root), a missing call 0
            auto v = [&](i4 i, i4 j) -> long double {
                const r8 x = M[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
                if (x == 5.0) return 0.0L;
                const long double z = (x - g.centre_twop(j + 1)) * g.centre_scale(j + 1) * g.centre_weight(j + 1);
                return weighted ? z * root[static_cast<std::size_t>(j)] : z;
            };
            std::vector<long double> want(static_cast<std::size_t>(n) * n, 0.0L);
            for (i4 a = 0; a < n; ++a)
                for (i4 b = 0; b < n; ++b)
                    for (i4 j = 0; j < m; ++j) want[static_cast<std::size_t>(a + b * n)] += v(a, j) * v(b, j);
            const std::vector<r8> value = detail::panel_code_values(g, weighted ? &root : nullptr);
            std::vector<r8> first;
            for (const int threads : {1, 4, 3}) {
                const int saved = omp_get_max_threads();
                omp_set_num_threads(threads);
                std::vector<r8> G(static_cast<std::size_t>(n) * n, 0.0);
                detail::panel_product(G.data(), g.packed, n, m, value, sh.panel, sh.tile);
                EXPECT_EQ(omp_get_max_threads(), threads);  // the caller's count left as it was
                omp_set_num_threads(saved);
                for (i4 a = 0; a < n; ++a)
                    for (i4 b = 0; b < n; ++b) {
                        const long double w = want[static_cast<std::size_t>(a + b * n)];
                        const long double unit = std::sqrt(want[static_cast<std::size_t>(a + a * n)] * want[static_cast<std::size_t>(b + b * n)]);
                        EXPECT_LE(std::fabs(G[static_cast<std::size_t>(a + b * n)] - w), 1e-13L * unit)
                            << where << " weighted " << weighted << " threads " << threads << " (" << a << "," << b << ")";
                    }
                if (threads == 1) first = G;
                else EXPECT_EQ(G, first) << where << " weighted " << weighted << " threads " << threads;
            }
            // The trace from the code counts.
            long double t = 0.0L;
            for (i4 a = 0; a < n; ++a) t += want[static_cast<std::size_t>(a + a * n)];
            EXPECT_NEAR(detail::panel_square_sum(g.packed, n, m, value), static_cast<r8>(t), 1e-12 * static_cast<r8>(t)) << where;
        }
    }
}

TEST_F(GMatrix, LinesOfTheScales) {
    const Prepared p = prepare(1);
    std::string out;
    run(1, 4, false, p, &out);
    EXPECT_EQ(out.find("Scale by"), std::string::npos);
    EXPECT_NE(out.find("\n Calculating G Matrix \n"), std::string::npos);
    EXPECT_NE(out.find("    Dgemm MKL #threads= "), std::string::npos);
    EXPECT_EQ(cx.gstate.gmatrix_scale, 1.0);
    run(1, 4, true, p, &out);
    EXPECT_EQ(out.find("Dgemm"), std::string::npos);
    run(1, 2, true, p, &out);
    EXPECT_NE(out.find(" Scale by Trace: "), std::string::npos);
    run(3, 1, true, prepare(3), &out);
    EXPECT_LT(out.find("Scale by Sum(2pq). Average:"), out.find(" UAR"));
    // Gianola lines above message level 10 only, whatever the scale in force.
    cx.msg = 10;
    run(1, 1, true, p, &out);
    EXPECT_EQ(out.find("Gianola et al 2009"), std::string::npos);
    cx.msg = 11;
    run(1, 1, true, p, &out);
    EXPECT_NE(out.find("   Computing scale (not necessarily applied) using correction by Gianola et al 2009"), std::string::npos);
    cx.opt.g.whichfreqScale = 1;
    run(1, 1, true, p, &out);
    EXPECT_EQ(out.find("Gianola et al 2009"), std::string::npos);
}

TEST_F(GMatrix, RefusedCodesAndScales) {
    Prepared p = prepare(1);
    EXPECT_EQ(test::stop_message([&] { run(6, 1, false, p); }), " G method not implemented           6");
    EXPECT_EQ(test::stop_message([&] { run(0, 1, false, p); }).find(" G method not implemented"), 0u);
    EXPECT_EQ(test::stop_message([&] { run(1, 7, false, p); }), " wrong whichscale           7");
    // Zero scales are refused before the product (no " Calculating G Matrix ").
    cx.opt.g.whichfreqScale = 1;
    test::Run r = test::run_captured([&] { run(1, 3, false, p); });
    EXPECT_TRUE(r.stopped);
    EXPECT_NE(r.stop.find("zero or not finite"), std::string::npos);
    EXPECT_EQ(r.out.find("Calculating"), std::string::npos);
    cx.opt.g.whichfreqScale = 2;
    Prepared zero = p;
    zero.Z = Mat<r8>(p.Z.rows(), p.Z.cols(), 0.0);
    EXPECT_NE(test::stop_message([&] { run(1, 2, false, zero); }).find("trace"), std::string::npos);
    zero.k[2] = 0.0;
    EXPECT_NE(test::stop_message([&] { run(1, 1, false, zero); }).find("zero or not finite"), std::string::npos);
    // A vector the method reads that does not cover every marker or animal.
    Prepared short_d = prepare(4);
    short_d.D.pop_back();
    EXPECT_NE(test::stop_message([&] { run(4, 1, false, short_d); }).find("of other lengths than"), std::string::npos);
    // The routine on the sub-records refuses to run without the centred matrix a method reads.
    densem G;
    G.n = static_cast<i4>(p.k.size());
    G.x = Mat<r8>(G.n, G.n, 0.0);
    EXPECT_NE(test::stop_message([&] {
                  compute_gmatrix(G, 1, nullptr, false, G.n, 0, cx.opt.g, cx.genotypes, cx.gstate);
              }).find("needs the centred genotype matrix"),
              std::string::npos);
}

// plink2 --make-rel: sum over markers of (x_i - 2p)(x_j - 2p) / (2p(1-p)), divided by the
// number of markers, with p of all animals.  Without missing genotypes every animal has
// all m markers called, so G of method 2 scaled by sum(2pq) (sqrt(k_i k_j) = m) is the same
// matrix; method 3 keeps its off-diagonals and replaces the diagonal.  The genotypes as the
// centred matrix in either layout and as packed codes (G panel by panel); on the codes also
// the panel product over several block sizes of G and panel widths, on 1 and 4 threads.
TEST_F(GMatrix, Method2EqualsPlink2RelationshipOnCompleteGenotypes) {
    const std::string dir = std::string(KX_SOURCE_DIR) + "/tests/genomic/gmatrix/data/plink_rel/";
    std::ifstream gf(dir + "genotypes.txt"), rf(dir + "rel_plink2.txt");
    i4 n = 0, m = 0, nr = 0;
    ASSERT_TRUE(gf >> n >> m);
    ASSERT_TRUE(rf >> nr);
    ASSERT_EQ(nr, n);
    Mat<r8> M(n, m);
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = 1; j <= m; ++j) ASSERT_TRUE(gf >> M(i, j));
    Mat<r8> R(n, n);
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = 1; j <= n; ++j) ASSERT_TRUE(rf >> R(i, j));
    std::vector<std::vector<r8>> rows(static_cast<std::size_t>(n), std::vector<r8>(static_cast<std::size_t>(m)));
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = 1; j <= m; ++j) rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] = M(i, j);

    Vec<r8> p(m, 0.0);
    for (i4 j = 1; j <= m; ++j) {
        for (i4 i = 1; i <= n; ++i) p(j) += M(i, j);
        p(j) /= 2.0 * n;
    }
    enum class held { rows, columns, codes };
    for (i4 method : {2, 3})
        for (const held h : {held::rows, held::columns, held::codes}) {
            const std::string where = "method " + std::to_string(method) + " held " + std::to_string(static_cast<int>(h));
            genomic_context c(pd);
            c.opt.g.whichScale = 1;
            c.opt.input.transpose_markers = h == held::columns;
            c.ped.ngen = n;
            genotype_state& g = c.genotypes;
            g.nsnp = m;
            if (h == held::columns) {
                g.Zt = Mat<r8>(m, n);
                for (i4 i = 1; i <= n; ++i)
                    for (i4 j = 1; j <= m; ++j) g.Zt(j, i) = M(i, j);
            } else if (h == held::rows) {
                g.Z = M;
            } else {
                g.packed = pack_rows(rows, m);
                g.matrix_pending = true;
            }
            g.freq_centre = p;
            g.freq_scale = p;
            g.animal_status = Vec<i4>(n, 0);
            densem G;
            G.n = n;
            G.x = Mat<r8>(n, n, 0.0);
            test::captured([&] {
                detail::centre_and_scale(method, marker_status_t(m, 0), c);
                compute_gmatrix(G, method, c);
            });
            EXPECT_EQ(g.matrix_pending, h == held::codes && method == 2) << where;  // method 2 from the codes
            for (i4 j = 1; j <= n; ++j)
                for (i4 i = 1; i <= n; ++i)
                    if (method == 2 || i != j) {
                        EXPECT_NEAR(G.x(i, j), R(i, j), 1e-13) << where << " (" << i << "," << j << ")";
                    }
            if (h != held::codes || method != 2) continue;
            // The sums of the product alone, divided by m, on blocks of G that cut n = 60 into
            // ragged and whole blocks.
            const std::vector<r8> value = detail::panel_code_values(g, nullptr);
            for (const auto& [panel, tile] : {std::pair{16, 7}, std::pair{64, 16}, std::pair{48, 30}, std::pair{512, 1}})
                for (const int threads : {1, 4}) {
                    const int saved = omp_get_max_threads();
                    omp_set_num_threads(threads);
                    std::vector<r8> P(static_cast<std::size_t>(n) * n, 0.0);
                    detail::panel_product(P.data(), g.packed, n, m, value, panel, tile);
                    omp_set_num_threads(saved);
                    for (i4 j = 1; j <= n; ++j)
                        for (i4 i = 1; i <= n; ++i)
                            EXPECT_NEAR(P[static_cast<std::size_t>((i - 1) + (j - 1) * n)] / m, R(i, j), 1e-13)
                                << "panel " << panel << " tile " << tile << " threads " << threads << " (" << i << "," << j << ")";
                }
        }
}

// Method 5 on genotypes centred at p = 0.5, unscaled: animals 1 and 2 identical (distance 0),
// animal 3 at squared distance 7 from both.  Kernel 1: exp(-(0.5 d / sqrt(m) / theta)^2);
// kernel 2: exp(-(d^2 / mean d^2) / theta), mean d^2 over all 9 pairs = 28/9.
TEST_F(GMatrix, DistanceKernelsByHand) {
    const r8 z[3][4] = {{1, 0, -1, 1}, {1, 0, -1, 1}, {-1, 1, 0, 0}};
    const r8 theta = 1.333;
    cx.opt.g.whichScale = gscale_none;
    cx.opt.g.whichfreqScale = 1;
    cx.opt.g.bandwidth = theta;
    for (i4 kernel : {1, 2})
        for (bool tr : {false, true}) {
            cx.opt.g.whichEDM = kernel;
            cx.opt.input.transpose_markers = tr;
            genotype_state& g = cx.genotypes;
            g = genotype_state{};
            g.nsnp = 4;
            (tr ? g.Zt : g.Z) = tr ? Mat<r8>(4, 3) : Mat<r8>(3, 4);
            for (i4 i = 1; i <= 3; ++i)
                for (i4 j = 1; j <= 4; ++j) (tr ? g.Zt(j, i) : g.Z(i, j)) = z[i - 1][j - 1];
            densem G;
            G.n = 3;
            G.x = Mat<r8>(3, 3, 0.0);
            test::captured([&] { compute_gmatrix(G, gmethod_edm, cx); });
            const r8 far = kernel == 1 ? std::exp(-7.0 / 16.0 / (theta * theta)) : std::exp(-2.25 / theta);
            const r8 want[3][3] = {{1, 1, far}, {1, 1, far}, {far, far, 1}};
            for (i4 i = 1; i <= 3; ++i)
                for (i4 j = 1; j <= 3; ++j)
                    EXPECT_NEAR(G.x(i, j), want[i - 1][j - 1], 1e-15) << "kernel " << kernel << " transposed " << tr;
            EXPECT_EQ(cx.gstate.gmatrix_scale, 1.0);
        }
}

TEST(GianolaScale, HandWorkedCase) {
    params::parameter_data pd;
    genomic_context cx(pd);
    const std::vector<r8> p = {0.1, 0.2, 0.3, 0.4};
    // mean 0.25, var 0.05/3, t 10.25, alpha 2.5625, beta 7.6875, H 0.175:
    // x = 0.25 + 12.25 * 0.35 / 10.25
    EXPECT_NEAR(gianola_scale(CVec(p), cx), 4 * (0.25 + 12.25 * 0.35 / 10.25), 1e-12);
    EXPECT_EQ(test::captured([&] { gianola_scale(CVec(p), cx); }), "");
    cx.msg = 11;
    const std::string out = test::captured([&] { gianola_scale(CVec(p), cx); });
    EXPECT_NE(out.find("      Alpha & Beta:            2.5625      7.6875\n"), std::string::npos);
    EXPECT_NE(out.find("      H: (sum(p*(1-p)/k):      0.1750      1.4000\n"), std::string::npos);
    EXPECT_NE(out.find("      Scale x & x*k:           0.6683      2.6732\n"), std::string::npos);
}

}  // namespace
