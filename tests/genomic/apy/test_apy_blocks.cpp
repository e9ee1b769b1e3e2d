// APY G blocks with marker weights and by column chunks, the block files (new, updated,
// scaled, inverted, listed) and hostile block files, against dense computations written
// out here and against the in-memory kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include "common/fuzz_seed.hpp"
#include "common/kx_test.hpp"
#include "common/record_file.hpp"
#include "genomic/apy/apy.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

using namespace kx;
using namespace kx::apy;
using kx::test::captured;
using kx::test::run_captured;
using kx::test::TempDir;

namespace {

// Random genotypes in APY order (markers x animals; 5 = missing) with the inputs of the
// builders: packed words, frequencies, scales, weight and marker factors.
struct Genotypes {
    // The first nc columns of x are the core animals and the next ny the non-core ones, so
    // non-core animal j is column nc + j in x, packed and scale.
    i4 nc, ny, m;
    Mat<gpack::g1> x;
    Mat<gpack::w32> packed;
    Vec<r8> freq, scale, factor;
    r8 w = 0;

    // Everything is drawn from one seeded generator in a fixed order, so a case is reproducible.
    // Adding, removing or moving a draw changes all values drawn after it.
    Genotypes(i4 ncore, i4 nnon, i4 markers, unsigned seed) : nc(ncore), ny(nnon), m(markers), x(markers, ncore + nnon) {
        std::mt19937 rng(seed);
        // About one genotype in eight is missing. A missing one uses one draw and a called one
        // two, so the number of draws depends on the data.
        for (auto& v : x.vec()) v = static_cast<gpack::g1>(rng() % 8 == 0 ? 5 : rng() % 3);
        freq = Vec<r8>(m);
        // Frequencies run from 0.2 to 0.7994 and are drawn independently of the genotypes; the
        // builders must use the values they are given. Scales run from 0.8 to 1.1996 and marker
        // factors from 0.5 to 1.499.
        for (i4 j = 1; j <= m; ++j) freq(j) = 0.2 + 0.6 * (rng() % 1000) / 1000.0;
        scale = Vec<r8>(nc + ny);
        for (auto& s : scale) s = 0.8 + 0.4 * (rng() % 1000) / 1000.0;
        factor = Vec<r8>(m);
        for (auto& f : factor) f = 0.5 + (rng() % 1000) / 1000.0;
        w = 1.0 / 7.0;
        packed = pack(1, m);
    }
    // Words of markers j1..j2 only.
    Mat<gpack::w32> pack(i4 j1, i4 j2) const {
        // Marker j1 lands in position 1 of the packed words, so the frequencies and factors passed
        // with them must be cut to the same range with part().
        const i4 n = j2 - j1 + 1, nw = apy_words_per_animal32(n);
        Mat<gpack::w32> p(nw, nc + ny);
        for (i4 k = 1; k <= nc + ny; ++k) apy_pack_genotypes32_bytes(as_view(p).col(k), nw, as_view(x).col(k).sub(j1, j2), n);
        return p;
    }
    Vec<r8> part(const Vec<r8>& v, i4 j1, i4 j2) const {
        Vec<r8> out(j2 - j1 + 1);
        for (i4 j = j1; j <= j2; ++j) out(j - j1 + 1) = v(j);
        return out;
    }
    // w sum_j f_j^2 s_k s_l (x_jk - 2p_j)(x_jl - 2p_j) over markers called in both.
    r8 g(i4 k, i4 l, bool weighted) const {
        // The factor is squared because it multiplies the marker's row of Z, which enters the
        // product once for each of the two animals. A marker missing in either animal adds
        // nothing, the same as a centred value of zero.
        r8 s = 0;
        for (i4 j = 1; j <= m; ++j) {
            if (x(j, k) == 5 || x(j, l) == 5) continue;
            const r8 f = weighted ? factor(j) * factor(j) : 1.0;
            s += f * (x(j, k) - 2 * freq(j)) * (x(j, l) - 2 * freq(j));
        }
        return w * scale(k) * scale(l) * s;
    }
};

// Checks the lower triangle of Gpp, all of Gpy and the diagonal gyy against the dense formula; the
// upper triangle of Gpp is not looked at. The last argument multiplies the expected values. A
// failing ASSERT leaves this helper but not the calling test.
void expect_blocks(const Genotypes& t, const Mat<r8>& gpp, const Mat<r8>& gpy, const Vec<r8>& gyy, bool weighted,
                   r8 factor = 1.0) {
    for (i4 j = 1; j <= t.nc; ++j)
        for (i4 i = j; i <= t.nc; ++i) ASSERT_NEAR(gpp(i, j), factor * t.g(i, j, weighted), 1e-12) << i << "," << j;
    for (i4 j = 1; j <= t.ny; ++j) {
        for (i4 i = 1; i <= t.nc; ++i) ASSERT_NEAR(gpy(i, j), factor * t.g(i, t.nc + j, weighted), 1e-12);
        ASSERT_NEAR(gyy(j), factor * t.g(t.nc + j, t.nc + j, weighted), 1e-12);
    }
}

// The blocks start at zero because the builders add to what they find. No marker weights are set,
// so a weighted test has to assign them itself.
record record_of(const Genotypes& t) {
    record a;
    a.nGen = t.nc + t.ny;
    a.nCore = t.nc;
    a.nNoncore = t.ny;
    a.nMarkers = t.m;
    a.nWords = apy_words_per_animal32(t.m);
    a.Mp = t.packed;
    a.freq = t.freq;
    a.wjj = t.scale;
    a.denomY = Vec<r8>(a.nGen, 1.0);
    a.weight = t.w;
    a.Gpp = Mat<r8>(t.nc, t.nc, 0.0);
    a.Gpy = Mat<r8>(t.nc, t.ny, 0.0);
    a.gyy = Vec<r8>(t.ny, 0.0);
    return a;
}

// Stream (or sequential) unformatted channel on a file, written in place (the tests read
// the files back by name while they are open).
int open_block(const std::string& file, bool stream = true, io::Status status = io::Status::Replace) {
    // The default status starts a fresh file; reopening after a stop needs Old, which keeps the
    // bytes already written.
    io::OpenOpts o;
    o.status = status;
    o.form = io::Form::Unformatted;
    o.access = stream ? io::Access::Stream : io::Access::Sequential;
    o.in_place = true;
    return io::open_new(file, o);
}

std::vector<char> bytes_of(const std::string& file) {
    const std::string s = kx::test::slurp(file);
    return {s.begin(), s.end()};
}

// The three block files of a case; Gpp and Gyy streams or sequential records.
struct Files {
    // The destructor body closes the channels before the members are destroyed, so the directory
    // goes away after its files are closed.
    TempDir dir;
    int gpp, gpy, gyy;
    bool stream;
    explicit Files(bool streams = true) : stream(streams) {
        gpp = open_block(dir.file("gpp.bin"), streams);
        gpy = open_block(dir.file("gpy.bin"));
        gyy = open_block(dir.file("gyy.bin"), streams);
    }
    ~Files() {
        io::close(gpp);
        io::close(gpy);
        io::close(gyy);
    }
    std::string name(const char* f) const { return dir.file(f); }
    // After a stop (which closes every channel).
    void reopen() {
        // The channel numbers may differ from the earlier ones. Lambdas that hold the Files object
        // by reference pick up the new numbers at their next call.
        gpp = open_block(dir.file("gpp.bin"), stream, io::Status::Old);
        gpy = open_block(dir.file("gpy.bin"), true, io::Status::Old);
        gyy = open_block(dir.file("gyy.bin"), stream, io::Status::Old);
    }
    // Reads the three files back (raw doubles; a sequential file's markers skipped).
    void read(i4 nc, i4 ny, Mat<r8>& Gpp, Mat<r8>& Gpy, Vec<r8>& gyy) const {
        // The files are read by name and not through the channels, so buffered output has to reach
        // them first.
        for (int u : {this->gpp, this->gpy, this->gyy}) io::flush(u);
        auto values = [&](const char* f, bool s) {
            // A sequential file holds one record with a 4-byte length marker at each end. With 12
            // gyy values it has 104 bytes: (104 - 8) / 8 gives the 12 doubles, which start at byte
            // offset 4.
            std::vector<char> b = bytes_of(name(f));
            std::vector<r8> v((b.size() - (s ? 0 : 8)) / 8);
            std::memcpy(v.data(), b.data() + (s ? 0 : 4), v.size() * 8);
            return v;
        };
        Gpp = Mat<r8>(nc, nc);
        Gpy = Mat<r8>(nc, ny);
        gyy = Vec<r8>(ny);
        const auto a = values("gpp.bin", stream), b = values("gpy.bin", true), c = values("gyy.bin", stream);
        EXPECT_EQ(a.size(), static_cast<std::size_t>(nc) * nc);
        EXPECT_EQ(b.size(), static_cast<std::size_t>(nc) * ny);
        EXPECT_EQ(c.size(), static_cast<std::size_t>(ny));
        std::copy(a.begin(), a.end(), Gpp.data());
        std::copy(b.begin(), b.end(), Gpy.data());
        std::copy(c.begin(), c.end(), gyy.data());
    }
};

// The shapes are compared first, and a mismatch returns before the loop could index past the
// smaller matrix. The loop covers all stored elements, both triangles of a square matrix included.
void expect_near(const Mat<r8>& a, const Mat<r8>& b, r8 tol, const char* what) {
    ASSERT_EQ(a.rows(), b.rows()) << what;
    ASSERT_EQ(a.cols(), b.cols()) << what;
    for (i8 k = 0; k < static_cast<i8>(a.vec().size()); ++k) ASSERT_NEAR(a.vec()[k], b.vec()[k], tol) << what << " " << k;
}
void expect_near(const Vec<r8>& a, const Vec<r8>& b, r8 tol, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (i4 k = 1; k <= a.size(); ++k) ASSERT_NEAR(a(k), b(k), tol) << what << " " << k;
}

// The three files equal the blocks to tol.
void expect_files(const Files& f, const Mat<r8>& gpp, const Mat<r8>& gpy, const Vec<r8>& gyy, r8 tol) {
    // The dimensions come from the expected arrays, so read() also checks that each file has
    // exactly the length they imply.
    Mat<r8> fpp, fpy;
    Vec<r8> fyy;
    f.read(static_cast<i4>(gpp.rows()), static_cast<i4>(gpy.cols()), fpp, fpy, fyy);
    expect_near(fpp, gpp, tol, "Gpp");
    expect_near(fpy, gpy, tol, "Gpy");
    expect_near(fyy, gyy, tol, "gyy");
}

}  // namespace

TEST(ApyWeighted, EqualsDenseZDZAndTheUnweightedBuilder) {
    const Genotypes t(5, 9, 37, 3);
    record a = record_of(t);
    a.marker_weights = t.factor;
    const std::string out = captured([&] { apy_compute_gblocks_weighted(a); });
    expect_blocks(t, a.Gpp, a.Gpy, a.gyy, true);
    EXPECT_NE(out.find("  decoding Zp with marker weights"), std::string::npos);
    EXPECT_NE(out.find("  decoding Zy' with weights and computing Gpy & [diagonal of] Gyy"), std::string::npos);
    EXPECT_EQ(out.find("mean diag Gpp"), std::string::npos);
    // Sums both triangles and the diagonal, 14 x 14 = 196 terms, so each off-diagonal value counts
    // twice. The builder does not store Gyy off its diagonal but must still include those terms in
    // sumG_all.
    r8 all = 0;
    for (i4 k = 1; k <= 14; ++k)
        for (i4 l = 1; l <= 14; ++l) all += t.g(k, l, true);
    EXPECT_NEAR(a.sumG_all, all, 1e-10);
    // Without factors: the unweighted builder's blocks and sums, bit for bit; factors 2: four times.
    record b = record_of(t), c = record_of(t), d = record_of(t);
    // A factor of 2 on every marker enters squared, so the blocks and sums must be 4 times the
    // unweighted ones.
    d.marker_weights = Vec<r8>(t.m, 2.0);
    captured([&] {
        apy_compute_gblocks_weighted(b);
        apy_compute_gblocks(c);
        apy_compute_gblocks_weighted(d);
    });
    EXPECT_EQ(b.Gpp.vec(), c.Gpp.vec());
    EXPECT_EQ(b.Gpy.vec(), c.Gpy.vec());
    EXPECT_EQ(b.gyy.vec(), c.gyy.vec());
    EXPECT_EQ(b.sumG, c.sumG);
    EXPECT_EQ(b.sumG_all, c.sumG_all);
    expect_blocks(t, d.Gpp, d.Gpy, d.gyy, false, 4.0);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(d.sumG[k], 4 * c.sumG[k], 1e-10);
}

TEST(ApyChunks, DenseBuilderEqualsFormulaForEveryChunkWidth) {
    // With 6 core and 11 non-core animals, widths 1, 3 and 11 give single columns, uneven last
    // chunks and one full chunk. Widths 0 and 50 lie outside 1 to 11 and must still cover every
    // column.
    const Genotypes t(6, 11, 33, 5);
    for (const bool weighted : {false, true})
        for (const i4 chunk : {0, 1, 3, 11, 50}) {
            Mat<r8> gpp(t.nc, t.nc, 0.0), gpy(t.nc, t.ny, 0.0);
            Vec<r8> gyy(t.ny, 0.0);
            gpp(1, 2) = 42.0;  // the strict upper triangle is left alone
            ApygSums s;
            const std::string out = captured([&] {
                COMPUTE_DENSE_APYG(t.nc, t.ny, t.m, 0, t.packed, t.freq, t.w, t.scale, chunk, gpp, gpy, gyy,
                                   weighted ? &t.factor : nullptr, &s, 1, 3);
            });
            SCOPED_TRACE(chunk);
            expect_blocks(t, gpp, gpy, gyy, weighted);
            EXPECT_EQ(gpp(1, 2), 42.0);
            // Sums of the added G against the dense one.
            r8 tpp = 0, tyy = 0, spp = 0, syy = 0, sall = 0;
            for (i4 k = 1; k <= t.nc + t.ny; ++k)
                for (i4 l = 1; l <= t.nc + t.ny; ++l) {
                    const r8 v = t.g(k, l, weighted);
                    sall += v;
                    if (k <= t.nc && l <= t.nc) spp += v;
                    if (k > t.nc && l > t.nc) syy += v;
                    if (k == l) (k <= t.nc ? tpp : tyy) += v;
                }
            EXPECT_NEAR(s.diag_sums[0], tpp, 1e-10);
            EXPECT_EQ(s.diag_sums[1], 0.0);
            EXPECT_NEAR(s.diag_sums[2], tyy, 1e-10);
            EXPECT_NEAR(s.offdiag_sums[0], spp - tpp, 1e-10);
            // What remains after removing the two square blocks is Gpy plus its transpose, so each
            // core and non-core pair counts twice.
            EXPECT_NEAR(s.offdiag_sums[1], sall - spp - syy, 1e-10);
            EXPECT_NEAR(s.offdiag_sums[2], syy - tyy, 1e-10);
            // There are 6 + 11 = 17 diagonal elements and 17 x 16 = 272 ordered off-diagonal ones.
            EXPECT_NEAR(s.mean_diag, (tpp + tyy) / 17, 1e-12);
            EXPECT_NEAR(s.mean_offdiag, (sall - tpp - tyy) / (17.0 * 16.0), 1e-12);
            EXPECT_NE(out.find("(expansion:"), std::string::npos);
        }
}

TEST(ApyChunks, WorkedStatisticsDoublingAndDecoders) {
    // One marker, twop 1, core genotypes 2 and 0, non-core genotype 1.
    Mat<gpack::w32> p(1, 3);
    // Code 1 stands for genotype 2, code 2 for genotype 0 and code 3 for genotype 1. With twop 1
    // the centred values are 1, -1 and 0, so the core diagonals are 1, their off-diagonal is -1
    // and everything with the non-core animal is 0.
    p(1, 1) = 1;
    p(1, 2) = 2;
    p(1, 3) = 3;
    const Vec<r8> freq{0.5}, scale{1.0, 1.0, 1.0};
    Mat<r8> gpp(2, 2, 0.0), gpy(2, 1, 0.0);
    Vec<r8> gyy(1, 0.0);
    ApygSums s;
    const std::string out = captured([&] { COMPUTE_DENSE_APYG(2, 1, 1, 1, p, freq, 1.0, scale, 0, gpp, gpy, gyy, nullptr, &s, 0); });
    // The diagonal is 1, 1, 0, mean 2/3. Off the diagonal -1 stands twice among 6 ordered pairs,
    // mean -1/3.
    EXPECT_NEAR(s.mean_diag, 2.0 / 3.0, 1e-15);
    EXPECT_NEAR(s.mean_offdiag, -1.0 / 3.0, 1e-15);
    EXPECT_EQ(s.diag_sums, (std::array<r8, 3>{2.0, 0.0, 0.0}));
    EXPECT_EQ(s.offdiag_sums, (std::array<r8, 3>{-2.0, 0.0, 0.0}));
    EXPECT_EQ(out.find("decoding"), std::string::npos);  // print level 0: only the Tyy line
    EXPECT_EQ(gpp(2, 1), -1.0);
    // A second run on the same arrays adds the same G again, so 1 becomes 2 and -1 becomes -2. A
    // caller that wants a fresh result must zero the blocks first.
    captured([&] { COMPUTE_DENSE_APYG(2, 1, 1, 1, p, freq, 1.0, scale, 0, gpp, gpy, gyy, nullptr, nullptr, 0); });
    EXPECT_EQ(gpp(1, 1), 2.0);
    EXPECT_EQ(gpp(2, 1), -2.0);
    // Zy chunk: codes (1, 0, 3), twop (0.5, 1, 1.2), scale 2, w 0.5, old gyy 1 -> 5.58.
    Mat<gpack::w32> q(1, 2);
    // Two bits per marker, first marker lowest. Code 0 is a missing genotype and decodes to zero,
    // so the scaled column is 2(2 - 0.5) = 3, 0 and 2(1 - 1.2) = -0.4. Then 0.5(9 + 0.16) = 4.58
    // is added to the old 1.
    q(1, 2) = 1u | 0u << 2 | 3u << 4;
    const Vec<r8> twop{0.5, 1.0, 1.2}, sc{1.0, 2.0};
    Mat<r8> zy(3, 4);
    Vec<r8> g1{1.0}, cy(3, 0.0);
    r8 dsum = 0;
    apy_decode_zy_chunk(1, 1, 1, 3, 1, q, 0.5, sc, twop, zy, 1.0, g1, cy, dsum);
    EXPECT_NEAR(g1(1), 5.58, 1e-12);
    // dsum receives only the new part, 4.58, without the old gyy.
    EXPECT_NEAR(dsum, 4.58, 1e-12);
    EXPECT_NEAR(cy(1), 3.0, 1e-15);
    EXPECT_NEAR(cy(3), -0.4, 1e-15);
    // An old weight of 0 drops the 5.58 left by the first call, so the result is 4.58 alone.
    apy_decode_zy_chunk(1, 1, 1, 3, 1, q, 0.5, sc, twop, zy, 0.0, g1, cy, dsum);
    EXPECT_NEAR(g1(1), 4.58, 1e-12);
    // Zp on 1 and 4 threads: the same columns.
    const Genotypes t(40, 0, 70, 9);
    Mat<r8> z1(70, 40), z4(70, 40);
    Vec<r8> c1(70), c4(70), tw(70);
    for (i4 j = 1; j <= 70; ++j) tw(j) = 2 * t.freq(j);
    // The sums of squares start at 1 to show that the decoder adds to the value passed in; the
    // check below starts its own sum at 1 too.
    r8 s1 = 1.0, s4 = 1.0;
    DO_DECODE_ZP(1, 40, 70, 5, t.packed, t.scale, tw, z1, c1, s1, &t.factor);
    DO_DECODE_ZP(4, 40, 70, 5, t.packed, t.scale, tw, z4, c4, s4, &t.factor);
    // Decoded columns must agree bit for bit, while the column totals and the sum of squares get a
    // tolerance, since adding in another order can change the rounding.
    EXPECT_EQ(z1.vec(), z4.vec());
    expect_near(c1, c4, 1e-12, "cp");
    EXPECT_NEAR(s1, s4, 1e-10);
    r8 ss = 1.0;
    for (r8 v : z1.vec()) ss += v * v;
    EXPECT_NEAR(s1, ss, 1e-10);
}

TEST(ApyBlockFiles, NewFileEqualsMemoryAndNewThenUpdateEqualsOneNewFile) {
    const Genotypes t(7, 12, 45, 21);
    Mat<r8> gpp(t.nc, t.nc, 0.0), gpy(t.nc, t.ny, 0.0);
    Vec<r8> gyy(t.ny, 0.0);
    captured([&] { COMPUTE_DENSE_APYG(t.nc, t.ny, t.m, 0, t.packed, t.freq, t.w, t.scale, 5, gpp, gpy, gyy, &t.factor); });
    for (const bool streams : {true, false}) {
        SCOPED_TRACE(streams);
        Files f(streams);
        // A unit that is not at its start (leading data) still gives a clean file.
        const std::vector<r8> junk(3, 9.0);
        io::stream_write(f.gpy, junk.data(), 24);
        ApygSums s;
        const std::string out = captured([&] {
            COMPUTE_NEWFILE_APYG(t.nc, t.ny, t.m, 0, t.packed, t.freq, t.w, t.scale, 4, f.gpp, f.gpy, f.gyy, &t.factor, &s);
        });
        EXPECT_NE(out.find(" + I/O"), std::string::npos);
        Mat<r8> fpp, fpy;
        Vec<r8> fyy;
        f.read(t.nc, t.ny, fpp, fpy, fyy);
        // The file stores the full square with zeros above the diagonal. The lower triangle must
        // match the in-memory result exactly although the chunk widths are 4 and 5.
        for (i4 j = 1; j <= t.nc; ++j)
            for (i4 i = 1; i <= t.nc; ++i) EXPECT_EQ(fpp(i, j), i >= j ? gpp(i, j) : 0.0);
        expect_near(fpy, gpy, 1e-13, "Gpy");  // other chunk widths: other DGEMM splits
        EXPECT_EQ(fyy.vec(), gyy.vec());
        EXPECT_NEAR(s.diag_sums[0], [&] { r8 d = 0; for (i4 i = 1; i <= t.nc; ++i) d += gpp(i, i); return d; }(), 1e-12);

        // Markers 1..20 new, 21..45 updated with old_weight 1 (other chunk widths).
        Files g(streams);
        const auto pa = t.pack(1, 20), pb = t.pack(21, 45);
        const auto fa = t.part(t.freq, 1, 20), fb = t.part(t.freq, 21, 45);
        const auto wa = t.part(t.factor, 1, 20), wb = t.part(t.factor, 21, 45);
        captured([&] {
            COMPUTE_NEWFILE_APYG(t.nc, t.ny, 20, 0, pa, fa, t.w, t.scale, 3, g.gpp, g.gpy, g.gyy, &wa);
            COMPUTE_UPDATEDFILE_APYG(t.nc, t.ny, 25, 0, pb, fb, t.w, t.scale, 0, 1.0, g.gpp, g.gpy, g.gyy, &wb);
        });
        expect_files(g, fpp, fpy, fyy, 1e-12);
        // old_weight 0 discards the old blocks: the update alone.
        captured([&] { COMPUTE_UPDATEDFILE_APYG(t.nc, t.ny, 25, 0, pb, fb, t.w, t.scale, 2, 0.0, g.gpp, g.gpy, g.gyy, &wb); });
        // Reference for the discarded case: the second marker set written as a new file, with
        // another chunk width.
        Files h(streams);
        captured([&] { COMPUTE_NEWFILE_APYG(t.nc, t.ny, 25, 0, pb, fb, t.w, t.scale, 7, h.gpp, h.gpy, h.gyy, &wb); });
        Mat<r8> bpp, bpy;
        Vec<r8> byy;
        h.read(t.nc, t.ny, bpp, bpy, byy);
        expect_files(g, bpp, bpy, byy, 1e-12);
    }
}

TEST(ApyBlockFiles, InverseWithFilesEqualsTheBlockedKernel) {
    const Genotypes t(6, 13, 60, 8);
    Mat<r8> gpp(t.nc, t.nc, 0.0), gpy(t.nc, t.ny, 0.0);
    Vec<r8> gyy(t.ny, 0.0);
    captured([&] { COMPUTE_DENSE_APYG(t.nc, t.ny, t.m, 0, t.packed, t.freq, t.w, t.scale, 0, gpp, gpy, gyy); });
    // The added 0.3 keeps the core block away from singularity and the Mendelian terms of the
    // non-core animals positive, apart from the one made negative below.
    for (i4 i = 1; i <= t.nc; ++i) gpp(i, i) += 0.3;
    for (i4 j = 1; j <= t.ny; ++j) gyy(j) += 0.3;
    // M is gyy minus a quadratic form in inv(Gpp) that cannot be negative, so M is at most -1
    // here. Method 1 puts 2.0 in its place, and the stored inverse becomes 1 / 2 = 0.5, as checked
    // at the end.
    gyy(4) = -1.0;  // a non-positive M, replaced (method 1)
    std::vector<r8> lower(gpp.vec().begin(), gpp.vec().end());
    for (i4 j = 1; j <= t.nc; ++j)
        for (i4 i = 1; i < j; ++i) lower[static_cast<std::size_t>((j - 1) * t.nc + i - 1)] = 0.0;
    const NegativeDiag neg{1, 2.0};
    // The kernels overwrite their input with the inverse, so the in-memory one works on copies and
    // the originals are written afresh for every block size.
    Mat<r8> mpp = gpp, mpy = gpy;
    Vec<r8> myy = gyy;
    captured([&] { apy_inverse_kernel_blocked(t.nc, t.ny, mpp, mpy, myy, 5, 0, neg); });
    // Of 13 non-core columns, size 4 leaves a last block of one column, and 100 is cut to 13,
    // which the printed heading shows. The result must not depend on the size.
    for (const i4 block : {1, 4, 13, 100}) {
        SCOPED_TRACE(block);
        Files f;
        io::stream_write(f.gpp, lower.data(), lower.size() * 8);
        io::stream_write(f.gpy, gpy.data(), gpy.vec().size() * 8);
        io::stream_write(f.gyy, gyy.data(), gyy.vec().size() * 8);
        const std::string out = captured([&] { apy_inverse_kernel_files(t.nc, t.ny, f.gpp, f.gpy, f.gyy, block, 1, 1, 2.0); });
        EXPECT_NE(out.find(" Kernel of APY-inverse [v1] with files; block size = " + std::to_string(std::min(block, 13))),
                  std::string::npos);
        EXPECT_NE(out.find("zero or negative Mendelian samplig; number of such young animals =         1"), std::string::npos);
        expect_files(f, mpp, mpy, myy, 1e-10);
        EXPECT_NEAR(myy(4), 0.5, 1e-15);
    }
}

TEST(ApyBlockFiles, InverseStopsBeforeWritingAndScalingRules) {
    // Method 0 and a non-positive M: the run stops and the files are untouched.
    const Genotypes t(3, 6, 20, 4);
    Files f;
    captured([&] { COMPUTE_NEWFILE_APYG(t.nc, t.ny, t.m, 0, t.packed, t.freq, t.w, t.scale, 0, f.gpp, f.gpy, f.gyy); });
    for (int u : {f.gpp, f.gpy, f.gyy}) io::flush(u);
    {
        // Joins the three files in the order Gpp, Gpy, Gyy, 72 + 144 + 48 = 264 bytes, as a valid
        // starting input for the fuzz target. This has to come before gyy is overwritten below.
        std::string seed;
        for (const char* b : {"gpp.bin", "gpy.bin", "gyy.bin"}) seed += kx::test::file_bytes(f.name(b));
        kx::test::keep_seed_bytes("fuzz_apy_files", "block_files_3x6", seed);
    }
    // gyy far below what Gpy implies: every M is negative.
    std::vector<r8> low(6, -5.0);
    // The last argument is a byte position counted from 1, so the six values replace the whole
    // file. They also remain the input of the scaling checks further down.
    io::stream_write(f.gyy, low.data(), 48, 1);
    io::flush(f.gyy);
    const auto gpy0 = bytes_of(f.name("gpy.bin")), gpp0 = bytes_of(f.name("gpp.bin")), gyy0 = bytes_of(f.name("gyy.bin"));
    const auto r = run_captured([&] { apy_inverse_kernel_files(t.nc, t.ny, f.gpp, f.gpy, f.gyy, 4, 0); });
    ASSERT_TRUE(r.stopped);
    // The label takes 36 characters and the integer 10, so 48 characters reach just to the minus
    // sign of the number. The digits of M are left out of the comparison.
    EXPECT_EQ(r.stop.substr(0, 48), fio::format("(A,I10,ES12.4)", "zero or negative Mendelian sampling=", 1, -1.0).substr(0, 48));
    EXPECT_NE(r.stop.find("(column 1 of block 1)"), std::string::npos);
    EXPECT_EQ(bytes_of(f.name("gpy.bin")), gpy0);
    EXPECT_EQ(bytes_of(f.name("gpp.bin")), gpp0);
    EXPECT_EQ(bytes_of(f.name("gyy.bin")), gyy0);
    f.reopen();

    // Scaling: read back against the rules on the arrays.
    Mat<r8> pp, py;
    Vec<r8> yy;
    f.read(t.nc, t.ny, pp, py, yy);
    // Adding 0, or multiplying by 1 and adding 0, must neither print nor change the Gpy file.
    EXPECT_EQ(captured([&] {
                  apy_scale_block_files(t.nc, t.ny, f.gpp, f.gpy, f.gyy, 4, 0.0, 0.0);
                  apy_scale_block_files_ab(t.nc, t.ny, f.gpp, f.gpy, f.gyy, 4, 0.0, 1.0);
              }),
              "");
    EXPECT_EQ(bytes_of(f.name("gpy.bin")), gpy0);
    // The first constant goes to the diagonals alone, so the output has no reason to mention Gpy.
    const std::string out = captured([&] { apy_scale_block_files(t.nc, t.ny, f.gpp, f.gpy, f.gyy, 4, 0.01, 0.0); });
    EXPECT_EQ(out.find("Gpy"), std::string::npos);
    captured([&] { apy_scale_block_files(t.nc, t.ny, f.gpp, f.gpy, f.gyy, 4, 0.0, 0.5); });
    captured([&] { apy_scale_block_files_ab(t.nc, t.ny, f.gpp, f.gpy, f.gyy, 4, 0.25, 2.0); });
    Mat<r8> spp, spy;
    Vec<r8> syy;
    f.read(t.nc, t.ny, spp, spy, syy);
    // The steps apply in call order: 0.01 on the diagonal, 0.5 on every element, then times 2 plus
    // 0.25. The zeros above the diagonal are changed as well and become (0 + 0.5) x 2 + 0.25 =
    // 1.25.
    for (i4 j = 1; j <= t.nc; ++j)
        for (i4 i = 1; i <= t.nc; ++i)
            EXPECT_DOUBLE_EQ(spp(i, j), ((pp(i, j) + (i == j ? 0.01 : 0.0)) + 0.5) * 2.0 + 0.25);
    for (i4 k = 0; k < t.nc * t.ny; ++k) EXPECT_DOUBLE_EQ(spy.vec()[k], (py.vec()[k] + 0.5) * 2.0 + 0.25);
    // gyy takes the diagonal constant but not the 0.5. Its values of -5 become (-5 + 0.01) x 2 +
    // 0.25 = -9.73.
    for (i4 j = 1; j <= t.ny; ++j) EXPECT_DOUBLE_EQ(syy(j), (yy(j) + 0.01) * 2.0 + 0.25);
}

TEST(ApyBlockFiles, ListingTableAndAverages) {
    const Genotypes t(2, 10, 16, 6);
    Files f;
    captured([&] { COMPUTE_NEWFILE_APYG(t.nc, t.ny, t.m, 0, t.packed, t.freq, t.w, t.scale, 0, f.gpp, f.gpy, f.gyy); });
    auto count = [](const std::string& s, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
        return n;
    };
    const std::string blocks = captured([&] { apy_print_block_files(2, 10, f.gpp, f.gpy, f.gyy, 4, 0); });
    // Ten non-core columns in blocks of 4 make blocks of 4, 4 and 2.
    EXPECT_EQ(count(blocks, "Gpy block\n"), 3u);
    EXPECT_EQ(blocks.substr(0, 4), "Gpp\n");
    EXPECT_NE(blocks.find("\nGyy\n"), std::string::npos);
    // 1 + 2 Gpp rows + 1 + 10 gyy + 3 x (1 + 2) block lines.
    EXPECT_EQ(count(blocks, "\n"), 1u + 2 + 1 + 10 + 9);
    const std::string whole = captured([&] { apy_print_block_files(2, 10, f.gpp, f.gpy, f.gyy, 4, 2); });
    EXPECT_EQ(count(whole, "Gpy\n"), 1u);
    EXPECT_EQ(count(whole, "Gpy block"), 0u);

    // The table starts at 9 so that an entry left unset would show. Each column is one marker with
    // the centred values of genotypes 0, 1, 2 and missing: frequency 0.5 gives -1, 0, 1, 0 and
    // frequency 0 gives 0, 1, 2, 0.
    Mat<r8> T(4, 2, 9.0);
    apy_centred_genotype_table(2, Vec<r8>{0.5, 0.0}, T);
    EXPECT_EQ(T.vec(), (std::vector<r8>{-1, 0, 1, 0, 0, 1, 2, 0}));
    record a;
    a.nCore = 3;
    a.nNoncore = 2;
    // The divisors are 3 core and 2 non-core diagonals, 3 x 2 and 2 x 1 ordered pairs within the
    // groups, and 2 x 3 x 2 = 12 for the cross block counted both ways.
    a.sumG = {3.0, 4.0, 6.0, 2.0, 24.0};
    apy_stat_averages(a);
    EXPECT_EQ(a.meanG, (std::array<r8, 5>{1.0, 2.0, 1.0, 1.0, 2.0}));
    // With 3 core and 2 non-core animals, core pairs and cross pairs both number 6. Two core
    // animals tell them apart: 0.5 / (2 x 1) = 0.25, where 2 x 2 would give 0.125.
    a.nCore = 2;
    a.sumG[2] = 0.5;
    apy_stat_averages(a);
    EXPECT_EQ(a.meanG[2], 0.25);
}

TEST(ApyBlockFiles, HostileFilesAreRefusedBeforeAnyWrite) {
    const Genotypes t(4, 5, 18, 12);
    Files f;
    captured([&] { COMPUTE_NEWFILE_APYG(t.nc, t.ny, t.m, 0, t.packed, t.freq, t.w, t.scale, 0, f.gpp, f.gpy, f.gyy); });
    const auto gpp0 = bytes_of(f.name("gpp.bin")), gyy0 = bytes_of(f.name("gyy.bin"));
    // Truncated Gpy: every reader refuses with the sizes, and writes nothing.
    io::close(f.gpy);
    // Three bytes short of 160, so the last double is incomplete; a check that rounded to whole
    // values could miss how much is lacking. The channel is closed first so that no buffered data
    // can extend the file again.
    std::filesystem::resize_file(f.name("gpy.bin"), 8 * 4 * 5 - 3);
    f.gpy = open_block(f.name("gpy.bin"), true, io::Status::Old);
    const std::string want = "ERROR: APY block file \"" + f.name("gpy.bin") +
                             "\" (Gpy) holds 157 bytes; 160 expected for nCore = 4 and nNoncore = 5 (stream)";
    // The calls hold f by reference, which lets each one use the channels reopened after the
    // previous stop.
    const std::vector<std::function<void()>> calls = {
        [&] { apy_inverse_kernel_files(4, 5, f.gpp, f.gpy, f.gyy, 2); },
        [&] { apy_scale_block_files(4, 5, f.gpp, f.gpy, f.gyy, 2, 0.1, 0.1); },
        [&] { apy_scale_block_files_ab(4, 5, f.gpp, f.gpy, f.gyy, 2, 0.1, 2.0); },
        [&] { apy_print_block_files(4, 5, f.gpp, f.gpy, f.gyy, 2, 0); },
        [&] { COMPUTE_UPDATEDFILE_APYG(4, 5, t.m, 0, t.packed, t.freq, t.w, t.scale, 0, 1.0, f.gpp, f.gpy, f.gyy); },
    };
    for (const auto& call : calls) {
        const auto r = run_captured(call);
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.stop, want);
        EXPECT_EQ(bytes_of(f.name("gpp.bin")), gpp0);
        EXPECT_EQ(bytes_of(f.name("gyy.bin")), gyy0);
        // report_stop closed every channel: open them again.
        f.reopen();
    }
    // Wrong counts, a sequential Gpy, the same file twice, a closed channel.
    EXPECT_NE(kx::test::stop_message([&] { apy_inverse_kernel_files(5, 4, f.gpp, f.gpy, f.gyy, 2); }).find("expected for nCore = 5"),
              std::string::npos);
    f.reopen();
    const int seq = open_block(f.name("other.bin"), false);
    EXPECT_NE(kx::test::stop_message([&] { apy_print_block_files(4, 5, f.gpp, seq, f.gyy, 2, 0); })
                  .find("(Gpy) must be connected for stream access"),
              std::string::npos);
    f.reopen();
    // Gpp has 128 bytes where Gpy needs 160, so this message also shows that the files are
    // compared for identity before the sizes are checked.
    EXPECT_EQ(kx::test::stop_message([&] { apy_print_block_files(4, 5, f.gpp, f.gpp, f.gyy, 2, 0); }),
              "ERROR: the APY block files Gpp, Gpy and Gyy must be three different files");
    f.reopen();
    EXPECT_EQ(kx::test::stop_message([&] { apy_print_block_files(4, 5, 98765, f.gpy, f.gyy, 2, 0); }),
              "ERROR: APY block file channel 98765 (Gpp) is not connected");
    f.reopen();
    // Gpy is still truncated here, so the block size has to be checked before the file sizes for
    // this message to appear.
    EXPECT_EQ(kx::test::stop_message([&] { apy_scale_block_files(4, 5, f.gpp, f.gpy, f.gyy, 0, 1.0, 0.0); }),
              "ERROR: APY block size must be at least 1; given 0");
    // Garbage of the right size (NaN, huge values) is listed without a crash.
    f.reopen();
    // Writing 160 bytes from position 1 also brings the truncated Gpy back to full length;
    // otherwise the listing would stop at the size check.
    std::vector<unsigned char> junk(160);
    for (std::size_t k = 0; k < junk.size(); ++k) junk[k] = static_cast<unsigned char>(k * 37 + 255);
    io::stream_write(f.gpy, junk.data(), junk.size(), 1);
    EXPECT_FALSE(run_captured([&] { apy_print_block_files(4, 5, f.gpp, f.gpy, f.gyy, 2, 0); }).stopped);
}

TEST(ApyInverse, CoreBlockLargerThanOnePanel) {
    // All core, order 450 (several column panels): Gpp * inv(Gpp) = I.
    const i4 n = 450;
    std::mt19937 rng(17);
    Mat<r8> z(n, 40), g(n, n);
    // Entries are -1, 0 or 1. The matrix built from them is the identity plus ZZ'/40, whose
    // eigenvalues are at least 1, so it is positive definite even though Z has just 40 columns.
    for (auto& v : z.vec()) v = static_cast<r8>(rng() % 3) - 1.0;
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) {
            r8 s = i == j ? 1.0 : 0.0;
            for (i4 k = 1; k <= 40; ++k) s += z(i, k) * z(j, k) / 40.0;
            g(i, j) = s;
        }
    Mat<r8> gi = g, none(n, 0);
    Vec<r8> nothing(0);
    captured([&] { apy_inverse_kernel_blocked(n, 0, gi, none, nothing, 7); });
    // Takes the largest deviation from the identity over the whole product. It reads both
    // triangles of the result, so the kernel must return the full symmetric inverse.
    r8 worst = 0;
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) {
            r8 s = 0;
            for (i4 k = 1; k <= n; ++k) s += g(i, k) * gi(k, j);
            worst = std::max(worst, std::abs(s - (i == j ? 1.0 : 0.0)));
        }
    EXPECT_LT(worst, 1e-10);
    // A matrix that stops being positive definite at column 300 is refused with that column.
    Mat<r8> bad = g;
    bad(300, 300) = -1.0;
    EXPECT_EQ(kx::test::stop_message([&] { apy_inverse_kernel_blocked(n, 0, bad, none, nothing, 7); }),
              fio::list_text("Matrix not positive-definte - info", 300));
}
