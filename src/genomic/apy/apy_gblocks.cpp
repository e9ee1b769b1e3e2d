// APY genotype words, allele frequencies, per-animal denominators and the G blocks from
// packed genotypes.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "dense/la_blas.hpp"
#include "genomic/apy/apy.hpp"
#include "genomic/apy/detail/apy_check.hpp"
#include "genomic/apy/detail/apy_sums.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"
#include "util/threads.hpp"

namespace kx::apy {

using gpack::g1;
using gpack::w32;
using gpack::w64;
using gpack::Word;

namespace {

constexpr r8 code_real[4] = {0.0, 2.0, 0.0, 1.0};
// The frequency and denominator passes run on a team from more than this many animals.
constexpr i8 kApyThreadedAbove = 5000;

// Packs n values (any integer element) k to a word; the last word from zero; n <= 0
// writes one zero word.
template <Word W, class T>
void pack_values(VecView<W> word_view, VecView<const T> value_view, i4 n) {
    const VecView<W> words = word_view.rebase(1);
    const VecView<const T> g = value_view.rebase(1);
    constexpr i4 k = gpack::codes_per_word<W>;
    const i4 full = n > 0 ? (n - 1) / k : 0;
    i8 j = 1;
    for (i4 w = 1; w <= full + 1; ++w) {
        W word = 0;
        for (int f = 0; f < k && j <= n; ++f, ++j)
            word = static_cast<W>(word | static_cast<W>(static_cast<W>(gpack::code_of(static_cast<int>(g(j)))) << (2 * f)));
        words(w) = word;
    }
}

template <Word W, class T>
void unpack_values(VecView<const W> words, VecView<T> value_view, i4 n) {
    const VecView<T> g = value_view.rebase(1);
    for (i8 j = 1; j <= n; ++j) g(j) = static_cast<T>(gpack::code_to_value[gpack::code_at<W>(words, j)]);
}

}  // namespace

void apy_pack_genotypes32_bytes(VecView<w32> words, i4, VecView<const g1> g, i4 n) { pack_values<w32>(words, g, n); }
void apy_pack_genotypes32(VecView<w32> words, i4, VecView<const i4> g, i4 n) { pack_values<w32>(words, g, n); }
void apy_pack_genotypes64_bytes(VecView<w64> words, i4, VecView<const g1> g, i4 n) { pack_values<w64>(words, g, n); }
void apy_pack_genotypes64(VecView<w64> words, i4, VecView<const i4> g, i4 n) { pack_values<w64>(words, g, n); }
void apy_unpack_genotypes32(VecView<const w32> words, i4, VecView<i4> g, i4 n) { unpack_values<w32>(words, g, n); }
void apy_unpack_genotypes64(VecView<const w64> words, i4, VecView<i4> g, i4 n) { unpack_values<w64>(words, g, n); }
void apy_unpack_genotypes_bytes64(VecView<const w64> words, i4, VecView<g1> g, i4 n) { unpack_values<w64>(words, g, n); }
void apy_unpack_genotypes_bytes(VecView<const w32> words, i4, VecView<g1> g, i4 n) { unpack_values<w32>(words, g, n); }
void apy_unpack_genotypes_real(VecView<const w32> words, i4 nwords, VecView<r8> g, i4 n) {
    unpack_values<w32>(words, g, std::min<i4>(n, 16 * nwords));
}

namespace {
// One word at a time, lowest field first: no division per marker, and the weighted form
// chosen once per column.
template <Word W, bool Weighted>
void decode_words(VecView<const W> word_view, i4 n, const r8* mult, const r8* centre, const r8* factor, r8* z, r8& sumsq) {
    constexpr i4 k = gpack::codes_per_word<W>;
    const VecView<const W> words = word_view.rebase(1);
    r8 ss = 0.0;
    i8 w = 1;
    for (i4 base = 0; base < n; base += k, ++w) {
        W word = words(w);
        const i4 cnt = std::min(k, n - base);
        for (i4 f = 0; f < cnt; ++f, word = static_cast<W>(word >> 2)) {
            const unsigned c = static_cast<unsigned>(word) & 3u;
            const i4 j = base + f;
            const r8 e = (code_real[c] - centre[j]) * mult[c];
            if constexpr (Weighted) {
                z[j] = e * factor[j];
                ss += e * e * factor[j] * factor[j];
            } else {
                z[j] = e;
                ss += e * e;
            }
        }
    }
    sumsq = ss;
}
}  // namespace

template <Word W>
void apy_decode_centred(VecView<const W> words, i4 n, const r8* mult, const r8* centre, const r8* factor, r8* z, r8& sumsq) {
    if (factor) decode_words<W, true>(words, n, mult, centre, factor, z, sumsq);
    else decode_words<W, false>(words, n, mult, centre, factor, z, sumsq);
}
template void apy_decode_centred<w32>(VecView<const w32>, i4, const r8*, const r8*, const r8*, r8*, r8&);
template void apy_decode_centred<w64>(VecView<const w64>, i4, const r8*, const r8*, const r8*, r8*, r8&);

void apy_print_genotypes32(VecView<const w32> words, i4 n) {
    std::string line(" ");
    for (i4 j = 1; j <= n; ++j) line += static_cast<char>('0' + gpack::code_to_value[gpack::code_at<w32>(words, j)]);
    fio::write(io::STDOUT, "(A)", line);
}

// ---------------------------------------------------------------- frequencies, denominators
template <Word W>
void compute_freq_packed(i4 nanimals, i4 n, const Mat<W>& g, Vec<r8>& freq) {
    if constexpr (sizeof(W) == 8) freq.fill(0.0);
    if (n <= 0) return;
    std::vector<i8> count(static_cast<std::size_t>(n), 0);
    std::vector<r8> sum(static_cast<std::size_t>(n), 0.0);
    // Per-thread integer tallies; the sums are of 0, 1, 2 and therefore exact in any order.
#pragma omp parallel num_threads(kx::threads_for(nanimals, {kApyThreadedAbove + 1}))
    {
        std::vector<i8> c(static_cast<std::size_t>(n), 0), s(static_cast<std::size_t>(n), 0);
#pragma omp for schedule(static)
        for (i4 i = 1; i <= nanimals; ++i) {
            const VecView<const W> x = as_view(g).col(i);
            for (i4 j = 1; j <= n; ++j) {
                const unsigned code = gpack::code_at<W>(x, j);
                c[static_cast<std::size_t>(j - 1)] += code != 0;
                s[static_cast<std::size_t>(j - 1)] += code == 1 ? 2 : code == 3 ? 1 : 0;
            }
        }
#pragma omp critical(kx_apy_freq_merge)
        for (std::size_t j = 0; j < c.size(); ++j) {
            count[j] += c[j];
            sum[j] += static_cast<r8>(s[j]);
        }
    }
    for (i4 j = 1; j <= n; ++j) {
        const i8 c = count[static_cast<std::size_t>(j - 1)];
        freq(j) = c >= 1 ? sum[static_cast<std::size_t>(j - 1)] * 0.5 / static_cast<r8>(static_cast<float>(c)) : 0.0;
    }
}

g_method g_method_or_stop(i4 code) {
    const std::optional<g_method> m = g_method_of(code);
    if (!m) stop(fio::list_text("G method not implemented", code));
    return *m;
}

g_method g_method_or_stop(i8 code) {
    const std::optional<g_method> m =
        code >= std::numeric_limits<i4>::min() && code <= std::numeric_limits<i4>::max()
            ? g_method_of(static_cast<i4>(code))
            : std::nullopt;
    if (!m) stop(fio::list_text("G method not implemented", code));
    return *m;
}

template <Word W>
void compute_denomy_packed(i4 nanimals, i4 n, const Mat<W>& g, const Vec<r8>& p, Vec<r8>& denom, i8& missing,
                           g_method method) {
    // k sums 2p(1-p) over the called markers, or counts them.
    const bool sums_2pq = g_rule(method, &g_method_rules::k_from_scale_freq);
    denom.fill(0.0);
    i8 miss = 0;
#pragma omp parallel for schedule(static) reduction(+ : miss) num_threads(kx::threads_for(nanimals, {kApyThreadedAbove + 1}))
    for (i4 i = 1; i <= nanimals; ++i) {
        const VecView<const W> x = as_view(g).col(i);
        r8 t = 0.0;
        for (i4 j = 1; j <= n; ++j) {
            const bool called = gpack::code_at<W>(x, j) != 0;
            if (sums_2pq) t += 2.0 * p(j) * (1.0 - p(j)) * (called ? 1.0 : 0.0);
            else t += called ? 1.0 : 0.0;
            miss += !called;
        }
        denom(i) = std::max(1.0e-8, t);
    }
    missing = miss;
}

template void compute_freq_packed<w32>(i4, i4, const Mat<w32>&, Vec<r8>&);
template void compute_freq_packed<w64>(i4, i4, const Mat<w64>&, Vec<r8>&);
template void compute_denomy_packed<w32>(i4, i4, const Mat<w32>&, const Vec<r8>&, Vec<r8>&, i8&, g_method);
template void compute_denomy_packed<w64>(i4, i4, const Mat<w64>&, const Vec<r8>&, Vec<r8>&, i8&, g_method);

// ---------------------------------------------------------------- G blocks
r8 apy_clock_seconds(std::int32_t c1, std::int32_t c2) { return apy_elapsed(c1, c2); }

namespace {

struct GblockPlan {
    const Vec<r8>* freq;
    std::vector<r8> scale;  // per APY position
    r8 w = 1.0;
    const r8* factor = nullptr;  // marker factors of the weighted entry
    i4 chunk = 1024;
    bool report = true;      // the record entries print the labelled lines and the time split
    bool stat_lines = true;  // ... and the eight statistics lines (not the weighted entry)
    const char* zp_title = "  decoding Zp";
    const char* zy_title = "  decoding Zy' and computing Gpy & [diagonal of] Gyy";
};

using detail::timed_line;

// The shared body of both entries.
void gblocks(apy& a, const GblockPlan& plan, const char* gpp_title, clk::Stopwatch& sw) {
    const i4 m = a.nMarkers, nc = a.nCore, ny = a.nNoncore;
    const r8 w = plan.w;
    std::vector<r8> twop(static_cast<std::size_t>(m)), c(static_cast<std::size_t>(m), 0.0);
    for (i4 j = 1; j <= m; ++j) twop[static_cast<std::size_t>(j - 1)] = 2.0 * (*plan.freq)(j);
    Mat<r8> zp(m, nc), zy(m, std::min(plan.chunk, std::max(ny, 1)));
    apy_timer_start("start", sw);
    fio::print(plan.zp_title);
    for (i4 k = 1; k <= nc; ++k) {
        const auto mult = apy_multiplier_table(plan.scale[static_cast<std::size_t>(k - 1)]);
        r8 ss = 0;
        apy_decode_centred<w32>(as_view(a.Mp).col(k), m, mult.data(), twop.data(), plan.factor, zp.col(k), ss);
        for (i4 j = 0; j < m; ++j) c[static_cast<std::size_t>(j)] += zp.col(k)[j];
    }
    timed_line("     elapsed time = ", sw);
    if (plan.report) {
        r8 s = 0;
        for (r8 v : c) s += v * v;
        fio::print("sumG(pp)", w * s, "meanG(pp) ", w * s / (static_cast<r8>(nc) * static_cast<r8>(nc)));
    }
    apy_timer_start("start", sw);
    fio::print(gpp_title);
    if (nc > 0 && m > 0) dense::INTERFACE_BLAS_DSYRK('L', 'T', nc, m, w, zp.data(), m, 1.0, a.Gpp.data(), nc);
    timed_line("     elapsed time = ", sw);
    apy_timer_start("start", sw);
    fio::print(plan.zy_title);
    r8 product_seconds = 0;
    for (i4 t = 1; t <= ny; t += plan.chunk) {
        const i4 q = std::min(plan.chunk, ny - t + 1);
        for (i4 i = 0; i < q; ++i) {
            const i4 k = nc + t + i;
            const auto mult = apy_multiplier_table(plan.scale[static_cast<std::size_t>(k - 1)]);
            r8 ss = 0;
            apy_decode_centred<w32>(as_view(a.Mp).col(k), m, mult.data(), twop.data(), plan.factor, zy.col(i + 1), ss);
            for (i4 j = 0; j < m; ++j) c[static_cast<std::size_t>(j)] += zy.col(i + 1)[j];
            a.gyy(t + i) += w * ss;
        }
        const std::int32_t c1 = clk::tick_count();
        if (nc > 0 && m > 0)
            dense::INTERFACE_BLAS_DGEMM('T', 'N', nc, q, m, w, zp.data(), m, zy.data(), m, 1.0, a.Gpy.col(t), nc);
        product_seconds += apy_clock_seconds(c1, clk::tick_count());
    }
    r8 total = 0;
    apy_timer_stop("stop", &total, sw);
    if (plan.report)
        fio::write(io::STDOUT, "(A,F8.1,' (expansion:',F8.1,' + dgemm:',F8.1,')')", "     elapsed time = ", total,
                   total - product_seconds, product_seconds);
    else
        fio::write(io::STDOUT, "(A,F8.1)", "     elapsed time = ", total);
    r8 all = 0;
    for (r8 v : c) all += v * v;
    a.sumG_all = w * all;
    if (plan.report) fio::print("weight,sumG(all)", w, a.sumG_all);
    else fio::print(w, a.sumG_all);
    a.sumG = detail::block_sums(a);
    const auto [dpp, dyy, opp, oyy, opy] = a.sumG;
    if (!plan.stat_lines) return;
    const r8 ncr = nc, nyr = ny;
    fio::print("Gpp sumG(diag),sumG(offdiag)", dpp, opp);
    fio::print("Gpy            sumG(offdiag)                 ", opy);
    fio::print("Gyy sumG(diag),sumG(offdiag)", dyy, oyy);
    fio::print("mean all  Gpp", (dpp + opp) / (ncr * ncr));
    fio::print("mean diag Gpp", dpp / ncr);
    fio::print("mean Gpy", opy / (2.0 * ncr * nyr));
    fio::print("mean all  Gyy", (a.sumG_all - dpp - opp - opy) / (nyr * nyr));
    fio::print("mean diag Gyy", dyy / nyr);
}

r8 mean_of(const Vec<r8>& v, i4 n) {
    r8 s = 0;
    for (i4 k = 1; k <= n; ++k) s += v(k);
    return s / n;
}

GblockPlan record_plan(const apy& a) {
    GblockPlan plan;
    plan.freq = &a.freq;
    plan.scale.assign(a.wjj.begin(), a.wjj.end());
    plan.w = a.weight;
    fio::print("sum2pq=", a.sum2pq, mean_of(a.denomY, a.nGen));
    return plan;
}

}  // namespace

void apy_compute_gblocks(apy& a, clk::Stopwatch& sw) { gblocks(a, record_plan(a), "  computing Gpp = Zp*Zp'", sw); }

void apy_compute_gblocks_weighted(apy& a, clk::Stopwatch& sw) {
    std::vector<r8> f(static_cast<std::size_t>(std::max(a.nMarkers, 0)), 1.0);
    if (!a.marker_weights.empty())
        for (i4 j = 1; j <= a.nMarkers; ++j) f[static_cast<std::size_t>(j - 1)] = a.marker_weights(j);
    GblockPlan plan = record_plan(a);
    plan.factor = f.data();
    plan.stat_lines = false;
    plan.zp_title = "  decoding Zp with marker weights";
    plan.zy_title = "  decoding Zy' with weights and computing Gpy & [diagonal of] Gyy";
    gblocks(a, plan, "  computing Gpp = Zp*Zp'", sw);
}

void apy_compute_gblocks_with_freq(apy& a, const Vec<r8>& freq, const Vec<r8>& denom, i4 /*missing*/, r8 numerator,
                                   clk::Stopwatch& sw) {
    if (a.blksize < 1) stop(fio::format("(A,I0)", "ERROR: APY block size must be at least 1; given ", a.blksize));
    r8 sum2pq = 0;
    for (i4 j = 1; j <= a.nMarkers; ++j) sum2pq += 2.0 * freq(j) * (1.0 - freq(j));
    GblockPlan plan;
    plan.freq = &freq;
    plan.w = numerator / sum2pq;
    plan.scale.resize(static_cast<std::size_t>(a.nGen));
    for (i4 k = 1; k <= a.nGen; ++k) plan.scale[static_cast<std::size_t>(k - 1)] = std::sqrt(sum2pq / denom(k));
    plan.chunk = a.blksize;
    plan.report = false;
    plan.stat_lines = false;
    if (a.Gpp.rows() != a.nCore || a.Gpp.cols() != a.nCore) a.Gpp = Mat<r8>(a.nCore, a.nCore, 0.0);
    if (a.Gpy.rows() != a.nCore || a.Gpy.cols() != a.nNoncore) a.Gpy = Mat<r8>(a.nCore, a.nNoncore, 0.0);
    if (a.gyy.size() != a.nNoncore) a.gyy = Vec<r8>(a.nNoncore, 0.0);
    fio::print("sum2pq=", sum2pq, mean_of(denom, a.nGen));
    gblocks(a, plan, "  computing Gpp = Zp*Zp", sw);
}

void apy_rescale_diagonals(apy& a, clk::Stopwatch& sw) {
    const i4 m = a.nMarkers, nc = a.nCore, ny = a.nNoncore;
    std::vector<r8> twop(static_cast<std::size_t>(m)), f(static_cast<std::size_t>(m), 1.0), z(static_cast<std::size_t>(m));
    for (i4 j = 1; j <= m; ++j) twop[static_cast<std::size_t>(j - 1)] = 2.0 * a.freq(j);
    if (!a.marker_weights.empty())
        for (i4 j = 1; j <= m; ++j) f[static_cast<std::size_t>(j - 1)] = a.marker_weights(j);
    apy_timer_start("start", sw);
    fio::print("  Rescaling diagonal elements of Gpp and gyy");
    const auto mult = apy_multiplier_table(1.0);
    // 1 + sum over markers of the genotype rebuilt from its centred, weighted value,
    // x^2 - (1 + 2p) x + 2p^2 (divided back by the factor), over the animal's denominator.
    auto diagonal = [&](i4 k) {
        r8 ss = 0, sum = 0;
        apy_decode_centred<w32>(as_view(a.Mp).col(k), m, mult.data(), twop.data(), f.data(), z.data(), ss);
        for (std::size_t j = 0; j < z.size(); ++j) {
            const r8 l = z[j];
            if (l == 0.0) continue;  // missing, or a zero factor; a NaN still counts
            const r8 p = a.freq(static_cast<i8>(j) + 1);
            sum += ((l - 1.0) * (twop[j] + l) + 2.0 * p * p) / f[j];
        }
        return 1.0 + sum / a.denomY(k);
    };
    for (i4 i = 1; i <= nc; ++i) a.Gpp(i, i) = diagonal(i);
    for (i4 i = 1; i <= ny; ++i) a.gyy(i) = diagonal(nc + i);
    timed_line("     elapsed time = ", sw);
}

}  // namespace kx::apy
