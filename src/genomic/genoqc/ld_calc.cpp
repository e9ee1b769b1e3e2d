// Linkage disequilibrium between markers: r^2, the squared correlation of the allele counts
// of two markers over the animals called at both, for every pair of markers in use (all
// pairs, pairs on one chromosome, or pairs on one chromosome within a window of base
// pairs), visited in map order.  Pairs above the reporting threshold go to "ld_results";
// with the filter, of each examined pair above the filter threshold the earlier marker is
// removed (status 9).
//
// Order and threads.  The serial order visits the later rank b = 2..nsnp and, for each, the
// earlier ranks a = 1..b-1; a marker removed at pair (a, b) is not visited again.  Only
// earlier markers are ever removed and a later marker's own test comes before its pairs, so
// the later markers in use are known beforehand, and the earlier marker u is examined
// exactly up to the first later rank whose r^2 with u passes the filter (its removal).
// r^2 of the pairs is computed in parallel, in groups of later ranks; the removals are then
// resolved from each marker's first passing rank, and the lines of the examined pairs are
// written group by group, in the serial order.  The result does not depend on the team.
//
// Kernel.  Integer genotypes are kept as three bit planes per marker (64 animals a word):
// A = (g >= 1), B = (g == 2), M = called; g = A + B and g^2 = A + 3B.  For a pair, the sums
// over the animals called at both are population counts: n = |Mu Mv|, sum x = |Au Mv| + |Bu Mv|,
// sum x^2 = |Au Mv| + 3|Bu Mv|, sum xy = |Au Av| + |Au Bv| + |Bu Av| + |Bu Bv|.  From these
// exact integers r = (n sxy - sx sy) / sqrt((n sxx - sx^2)(n syy - sy^2)), 0 when a side has
// no spread.  Real gene contents, and message levels above 0 (whose diagnostics print every
// pair), gather the values and call vector_corr_verbose.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "genomic/genoqc/detail/geno_work.hpp"
#include "genomic/genoqc/genoqc.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "genomic/relops/vector_stats.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/threads.hpp"

namespace kx::grm {

namespace {

using u64 = std::uint64_t;

/// Later ranks per group of the pair loop.
constexpr i4 kGroup = 16;
constexpr i4 kNever = std::numeric_limits<i4>::max();

/// The map seen by rank: marker, chromosome and position of rank r.
struct ranked_map {
    std::vector<i4> marker, chr;
    std::vector<i8> pos;
};

ranked_map map_by_rank(i4 nsnp, const input_options& input, genotype_state& g) {
    if (!input.map_given) {
        // Without a map every marker lies on chromosome 1 at position 1, ranked by number.
        g.snp_map = Mat<i4>(nsnp, 3);
        for (i4 m = 1; m <= nsnp; ++m) {
            g.snp_map(m, 1) = m;
            g.snp_map(m, 2) = 1;
            g.snp_map(m, 3) = 1;
        }
    }
    if (g.snp_map.rows() != nsnp || g.snp_map.cols() < 3)
        stop(fio::list_text("LD: the map has", g.snp_map.rows(), "markers, the genotypes", nsnp));
    ranked_map rm;
    rm.marker.assign(static_cast<std::size_t>(nsnp) + 1, 0);
    rm.chr.assign(rm.marker.size(), 0);
    rm.pos.assign(rm.marker.size(), 0);
    for (i4 m = 1; m <= nsnp; ++m) {
        const i4 r = g.snp_map(m, 1);
        if (r < 1 || r > nsnp || rm.marker[static_cast<std::size_t>(r)] != 0)
            stop(fio::list_text("LD: the map does not give each marker its own rank; marker", m, "rank", r));
        rm.marker[static_cast<std::size_t>(r)] = m;
        rm.chr[static_cast<std::size_t>(r)] = g.snp_map(m, 2);
        rm.pos[static_cast<std::size_t>(r)] = g.snp_map(m, 3);
    }
    return rm;
}

/// Bit planes of the markers in use, by rank.
struct planes {
    i8 words = 0;
    std::vector<u64> a, b, m;
    std::vector<std::uint8_t> complete;  ///< no missing genotype
    std::vector<i8> sx, sxx;             ///< sums over all animals (used when both are complete)
    const u64* A(i4 r) const { return a.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(words); }
    const u64* B(i4 r) const { return b.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(words); }
    const u64* M(i4 r) const { return m.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(words); }
};

planes make_planes(const detail::zview& z, const ranked_map& rm, const std::vector<std::uint8_t>& active, r8 missing) {
    const i4 nsnp = static_cast<i4>(z.nsnp);
    planes p;
    p.words = (z.ngen + 63) / 64;
    const std::size_t size = (static_cast<std::size_t>(nsnp) + 1) * static_cast<std::size_t>(p.words);
    p.a.assign(size, 0);
    p.b.assign(size, 0);
    p.m.assign(size, 0);
    p.complete.assign(static_cast<std::size_t>(nsnp) + 1, 0);
    p.sx.assign(p.complete.size(), 0);
    p.sxx.assign(p.complete.size(), 0);
#pragma omp parallel for schedule(static) num_threads(kx::threads_for(z.ngen * z.nsnp))
    for (i4 r = 1; r <= nsnp; ++r) {
        if (!active[static_cast<std::size_t>(r)]) continue;
        const i4 j = rm.marker[static_cast<std::size_t>(r)];
        u64* A = p.a.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(p.words);
        u64* B = p.b.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(p.words);
        u64* M = p.m.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(p.words);
        i8 called = 0, s1 = 0, s2 = 0;
        for (i8 i = 1; i <= z.ngen; ++i) {
            const r8 v = z(i, j);
            if (v == missing) continue;
            const i8 w = (i - 1) >> 6;
            const u64 bit = u64{1} << ((i - 1) & 63);
            M[w] |= bit;
            ++called;
            if (v >= 1.0) A[w] |= bit;
            if (v >= 2.0) B[w] |= bit;
            s1 += static_cast<i8>(v);
            s2 += static_cast<i8>(v * v);
        }
        p.complete[static_cast<std::size_t>(r)] = called == z.ngen;
        p.sx[static_cast<std::size_t>(r)] = s1;
        p.sxx[static_cast<std::size_t>(r)] = s2;
    }
    return p;
}

struct pair_sums {
    i8 n = 0, sx = 0, sxx = 0, sy = 0, syy = 0, sxy = 0;
};

/// The sums of a pair over the animals called at both (x from v, y from u).
__attribute__((target_clones("popcnt", "default"))) void sums_masked(const u64* au, const u64* bu, const u64* mu,
                                                                      const u64* av, const u64* bv, const u64* mv,
                                                                      i8 words, pair_sums& s) {
    i8 n = 0, ax = 0, bx = 0, ay = 0, by = 0, xy = 0;
    for (i8 k = 0; k < words; ++k) {
        const u64 Au = au[k], Bu = bu[k], Av = av[k], Bv = bv[k];
        n += std::popcount(mu[k] & mv[k]);
        ax += std::popcount(Av & mu[k]);
        bx += std::popcount(Bv & mu[k]);
        ay += std::popcount(Au & mv[k]);
        by += std::popcount(Bu & mv[k]);
        xy += std::popcount(Au & Av) + std::popcount(Au & Bv) + std::popcount(Bu & Av) + std::popcount(Bu & Bv);
    }
    s.n = n;
    s.sx = ax + bx;
    s.sxx = ax + 3 * bx;
    s.sy = ay + by;
    s.syy = ay + 3 * by;
    s.sxy = xy;
}

__attribute__((target_clones("popcnt", "default"))) i8 sum_xy(const u64* au, const u64* bu, const u64* av,
                                                                const u64* bv, i8 words) {
    i8 xy = 0;
    for (i8 k = 0; k < words; ++k) {
        const u64 Au = au[k], Bu = bu[k], Av = av[k], Bv = bv[k];
        xy += std::popcount(Au & Av) + std::popcount(Au & Bv) + std::popcount(Bu & Av) + std::popcount(Bu & Bv);
    }
    return xy;
}

/// r of ranks u (earlier) and v (later) from the planes.
r8 planes_r(const planes& p, i4 u, i4 v, i8 ngen) {
    pair_sums s;
    if (p.complete[static_cast<std::size_t>(u)] && p.complete[static_cast<std::size_t>(v)]) {
        s.n = ngen;
        s.sx = p.sx[static_cast<std::size_t>(v)];
        s.sxx = p.sxx[static_cast<std::size_t>(v)];
        s.sy = p.sx[static_cast<std::size_t>(u)];
        s.syy = p.sxx[static_cast<std::size_t>(u)];
        s.sxy = sum_xy(p.A(u), p.B(u), p.A(v), p.B(v), p.words);
    } else {
        sums_masked(p.A(u), p.B(u), p.M(u), p.A(v), p.B(v), p.M(v), p.words, s);
    }
    if (s.n == 0) return 0.0;
    const r8 cxy = static_cast<r8>(s.n * s.sxy - s.sx * s.sy);
    const r8 den = static_cast<r8>(s.n * s.sxx - s.sx * s.sx) * static_cast<r8>(s.n * s.syy - s.sy * s.sy);
    return den == 0.0 ? 0.0 : cxy / std::sqrt(den);
}

struct ld_line {
    i4 a, b;
    r8 r2;
};

}  // namespace


void CALCULATELD(marker_status_t& marker_status, i4 msg, const input_options& input, const snp_options& so, i4 ngen,
                 genotype_state& genotypes) {
    const detail::zview z = detail::genotype_view(genotypes, ngen, input.transpose_markers);
    const i4 nsnp = static_cast<i4>(z.nsnp);
    const r8 missing = static_cast<r8>(genotypes.missing_code);
    const bool by_chr = so.LD_by_chr || so.LD_by_pos, by_pos = so.LD_by_pos;
    const i8 window = so.LD_window;
    const bool filter = so.filter_by_LD;
    const r8 thr_filter = so.LD_filter, thr_out = so.thr_output_LD;
    const ranked_map rm = map_by_rank(nsnp, input, genotypes);

    fio::print("Calculating LD");
    fio::print("    Getting variances");
    Vec<r8> var(nsnp, 0.0);
#pragma omp parallel num_threads(kx::threads_for(z.ngen * z.nsnp))
    {
        Vec<r8> x(static_cast<i8>(z.ngen), 0.0);
#pragma omp for schedule(static)
        for (i4 m = 1; m <= nsnp; ++m) {
            i8 n = 0;
            for (i8 i = 1; i <= z.ngen; ++i)
                if (z(i, m) != missing) x(++n) = z(i, m);
            var(m) = vector_var(VecView<const r8>(x.data(), n));
        }
    }
    // A marker takes part when its status is 0 before the loop and its variance is not 0 (a
    // NaN variance, one called genotype, is not 0).
    std::vector<std::uint8_t> active(static_cast<std::size_t>(nsnp) + 1, 0);
    for (i4 r = 1; r <= nsnp; ++r) {
        const i4 m = rm.marker[static_cast<std::size_t>(r)];
        active[static_cast<std::size_t>(r)] = marker_status(m) == 0 && var(m) != 0.0;
    }
    fio::print("     Getting R2");

    const bool gather = genotypes.real_genotypes || msg > 0;
    planes p;
    if (!gather) p = make_planes(z, rm, active, missing);
    const auto eligible = [&](i4 a, i4 b) {
        const std::size_t ua = static_cast<std::size_t>(a), ub = static_cast<std::size_t>(b);
        if (!active[ua]) return false;
        if (by_chr && rm.chr[ua] != rm.chr[ub]) return false;
        if (by_chr && by_pos && rm.pos[ub] - rm.pos[ua] > window) return false;
        return true;
    };
    const i4 groups = nsnp < 2 ? 0 : (nsnp - 2) / kGroup + 1;  // later ranks 2..nsnp
    std::vector<std::vector<ld_line>> out(static_cast<std::size_t>(groups));
    std::vector<i4> first_mark(static_cast<std::size_t>(nsnp) + 1, kNever);
    bool examined = false;
    const i8 work = static_cast<i8>(nsnp) * nsnp / 2 * std::max<i8>(1, gather ? z.ngen : p.words);
    const int team = msg > 0 ? 1 : kx::threads_for(work);
#pragma omp parallel num_threads(team)
    {
        std::vector<i4> mark(static_cast<std::size_t>(nsnp) + 1, kNever);
        Vec<r8> cv(static_cast<i8>(z.ngen), 0.0), x(cv.size(), 0.0), y(cv.size(), 0.0);
        bool any = false;
#pragma omp for schedule(dynamic, 1)
        for (i4 gi = 0; gi < groups; ++gi) {
            const i4 b0 = 2 + gi * kGroup, b1 = std::min(nsnp, b0 + kGroup - 1);
            std::vector<ld_line>& lines = out[static_cast<std::size_t>(gi)];
            std::vector<std::vector<ld_line>> per_b(static_cast<std::size_t>(b1 - b0 + 1));
            // Earlier ranks in the outer loop: the planes of u serve every later rank of
            // the group while they are in the cache.
            for (i4 a = 1; a < b1; ++a) {
                if (!active[static_cast<std::size_t>(a)]) continue;
                const i4 u = rm.marker[static_cast<std::size_t>(a)];
                for (i4 b = std::max(b0, a + 1); b <= b1; ++b) {
                    if (!active[static_cast<std::size_t>(b)] || !eligible(a, b)) continue;
                    const i4 v = rm.marker[static_cast<std::size_t>(b)];
                    r8 r;
                    if (gather) {
                        i8 n = 0;
                        for (i8 i = 1; i <= z.ngen; ++i) {
                            const r8 gv = z(i, v), gu = z(i, u);
                            if (gv == missing || gu == missing) continue;
                            ++n;
                            x(n) = gv;
                            y(n) = gu;
                        }
                        r = vector_corr_verbose(VecView<const r8>(x.data(), n), VecView<const r8>(y.data(), n),
                                                var(v), var(u), msg);
                    } else {
                        r = planes_r(p, a, b, z.ngen);
                    }
                    any = true;
                    const r8 r2 = r * r;
                    if (filter && r2 > thr_filter) mark[static_cast<std::size_t>(a)] =
                                                        std::min(mark[static_cast<std::size_t>(a)], b);
                    if (r2 > thr_out) per_b[static_cast<std::size_t>(b - b0)].push_back({a, b, r2});
                }
            }
            for (auto& v : per_b) lines.insert(lines.end(), v.begin(), v.end());
        }
#pragma omp critical(kx_ld_reduce)
        {
            examined = examined || any;
            for (std::size_t r = 0; r < mark.size(); ++r) first_mark[r] = std::min(first_mark[r], mark[r]);
        }
    }
    // Removals: the earlier marker at its first passing pair; pairs after it are not examined.
    for (i4 a = 1; a <= nsnp; ++a)
        if (first_mark[static_cast<std::size_t>(a)] != kNever)
            marker_status(rm.marker[static_cast<std::size_t>(a)]) = status_code::ld;
    fio::print("LD done");

    const std::string file = "ld_results";
    if (!examined) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        return;
    }
    fio::print("LD information stored in file: ld_results");
    const Vec<r8>& freq = genotypes.allele_freq;
    const auto f_of = [&](i4 m) { return m <= freq.size() ? freq(m) : 0.0; };
    std::vector<std::string> text(out.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(kx::threads_for(static_cast<i8>(groups) * 64))
    for (i4 gi = 0; gi < groups; ++gi) {
        std::string& s = text[static_cast<std::size_t>(gi)];
        for (const ld_line& l : out[static_cast<std::size_t>(gi)]) {
            if (l.b > first_mark[static_cast<std::size_t>(l.a)]) continue;  // u was removed before
            const std::size_t ua = static_cast<std::size_t>(l.a), ub = static_cast<std::size_t>(l.b);
            const i4 u = rm.marker[ua], v = rm.marker[ub];
            s += fio::format("(2(3I12,F5.2),1X,I12,F5.2)", l.a, rm.chr[ua], static_cast<i4>(rm.pos[ua]), f_of(u), l.b,
                             rm.chr[ub], static_cast<i4>(rm.pos[ub]), f_of(v), static_cast<i4>(rm.pos[ub] - rm.pos[ua]),
                             l.r2);
            s += '\n';
        }
        std::vector<ld_line>().swap(out[static_cast<std::size_t>(gi)]);
    }
    io::OpenOpts o;
    o.status = io::Status::Replace;
    o.action = io::Action::Write;
    io::AtomicFile f(file, o);
    for (std::string& s : text) {
        if (s.empty()) continue;
        s.pop_back();
        io::write_text(f.unit(), s, true);
        std::string().swap(s);
    }
    f.commit();
}

}  // namespace kx::grm
