// Centring and scaling of the genotype matrix, the last step of the quality control:
// per-marker denominators 2p(1-p), per-animal scale sums and missing counts, Z = M - 2p in
// place, the scaling by sqrt(1/(2p(1-p))) for G methods 2 and 3, and marker weights from
// a file.
//
// The sums, the centring and the scalings are one pass over the matrix: a thread takes a
// block of animals and walks every marker in order for them, so each animal's sum is
// formed in marker order whatever the team, and each element becomes
// ((g - 2p) * scale) * weight as the steps one after the other would leave it.
#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "genomic/gpack/gpack_kernels.hpp"
#include "genomic/genoqc/detail/geno_work.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "genomic/grm/relfile.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/threads.hpp"
#include "util/units.hpp"

namespace kx::grm {

namespace {

using detail::zview;

/// What the pass adds up besides the centring.
struct pass_sums {
    const Vec<r8>* contribution = nullptr;  ///< per marker, added to an animal's sum for a called genotype
    const marker_status_t* ms = nullptr;    ///< with animal_status: the kept missing count
    const Vec<i4>* animal_status = nullptr;
    Vec<r8> animal_sum;
    i8 missing = 0, kept_missing = 0;
};

/// z(i,j) := called ? ((g - 2p(j)) * scale(j)) * weight(j) : 0 for every element (either
/// factor left out when null); the sums when asked.
template <bool T>
void centre_pass(const zview& z, const Vec<r8>& p, const Vec<r8>* scale, const Vec<r8>* weight, r8 missing,
                 pass_sums* sums) {
    const i8 n = z.ngen, m = z.nsnp;
    r8* base = z.p;
    const r8* twop_src = p.data();
    std::vector<r8> twop(static_cast<std::size_t>(m));
    for (i8 j = 0; j < m; ++j) twop[static_cast<std::size_t>(j)] = 2.0 * twop_src[j];
    const r8* sc = scale ? scale->data() : nullptr;
    const r8* wt = weight ? weight->data() : nullptr;
    const r8* contrib = sums && sums->contribution ? sums->contribution->data() : nullptr;
    const std::int8_t* mst = sums && sums->ms ? sums->ms->data() : nullptr;
    const i4* ast = sums && sums->animal_status ? sums->animal_status->data() : nullptr;
    r8* asum = sums ? sums->animal_sum.data() : nullptr;
    const i8 block = T ? 1 : detail::animal_block;
    const i8 nb = (n + block - 1) / block;
    i8 miss_total = 0, kept_total = 0;
#pragma omp parallel for schedule(static) num_threads(kx::threads_for(n * m)) reduction(+ : miss_total, kept_total)
    for (i8 b = 0; b < nb; ++b) {
        const i8 i0 = b * block, i1 = std::min(n, i0 + block);
        std::vector<r8> acc(static_cast<std::size_t>(i1 - i0), 0.0);
        for (i8 j = 0; j < m; ++j) {
            const r8 t2 = twop[static_cast<std::size_t>(j)];
            const r8 s = sc ? sc[j] : 1.0;
            const r8 f = wt ? wt[j] : 1.0;
            const r8 w = contrib ? contrib[j] : 0.0;
            const bool kept_marker = mst ? mst[j] == 0 : false;
            for (i8 i = i0; i < i1; ++i) {
                r8& v = T ? base[i * m + j] : base[j * n + i];
                if (v != missing) {
                    acc[static_cast<std::size_t>(i - i0)] += w;
                    r8 c = v - t2;
                    if (sc) c = c * s;
                    if (wt) c = c * f;
                    v = c;
                } else {
                    ++miss_total;
                    kept_total += kept_marker && ast && ast[i] == 0;
                    v = 0.0;
                }
            }
        }
        if (asum)
            for (i8 i = i0; i < i1; ++i) asum[i] = acc[static_cast<std::size_t>(i - i0)];
    }
    if (sums) {
        sums->missing = miss_total;
        sums->kept_missing = kept_total;
    }
}

/// For the packed columns of up to side_by_side animals: the sum of v(j) over the called markers j
/// in marker order (a missing code adds nothing, as adding +0.0 to a sum that starts at +0.0
/// changes nothing), the called markers, and the called markers among those kept.  The
/// animals run side by side, each with its own sum.
constexpr int side_by_side = 8;
KX_GPACK_POPCNT_CLONES void called_sums(const gpack::w32* const* cols, int na, i8 nw, i8 m, const r8* v,
                                        const gpack::w32* kept, r8* sum, i8* called, i8* kept_called) {
    using gpack::w32;
    constexpr i8 k = gpack::codes_per_word<w32>;
    r8 s[side_by_side] = {};
    i8 c_all[side_by_side] = {}, c_kept[side_by_side] = {};
    for (i8 w = 0; w < nw; ++w) {
        w32 c[side_by_side] = {};
        for (int a = 0; a < na; ++a) {
            const w32 x = cols[a][w];
            c[a] = (x | (x >> 1)) & gpack::low_bits<w32>;
            c_all[a] += std::popcount(c[a]);
            c_kept[a] += std::popcount(static_cast<w32>(c[a] & kept[w]));
        }
        const i8 j0 = w * k, last = std::min(k, m - j0);
        for (i8 f = 0; f < last; ++f) {
            const r8 vj = v[j0 + f];
            for (int a = 0; a < na; ++a) s[a] += ((c[a] >> (2 * f)) & 1u) ? vj : 0.0;
        }
    }
    for (int a = 0; a < na; ++a) {
        sum[a] = s[a];
        called[a] = c_all[a];
        kept_called[a] = c_kept[a];
    }
}

/// The sums of the centring pass from the packed store, without touching a value: each
/// animal's sum in marker order, the missing codes, and those of the kept animals at the
/// kept markers.
void centre_sums_packed(const zview& z, pass_sums& sums) {
    using gpack::w32;
    const Mat<w32>& pk = *z.codes;
    const i8 n = z.ngen, m = z.nsnp, nw = pk.rows();
    Vec<w32> kept(nw, 0);
    i8 kept_markers = 0;
    {
        Vec<i4> remove(m, 0);
        for (i8 j = 1; j <= m; ++j) {
            remove(j) = (*sums.ms)(j) != 0;
            kept_markers += remove(j) == 0;
        }
        gpack::marker_keep_mask<w32>(static_cast<i4>(m), remove, static_cast<i4>(nw), kept);
    }
    const Vec<i4>& ast = *sums.animal_status;
    const r8* v = sums.contribution->data();
    const i8 nb = (n + side_by_side - 1) / side_by_side;
    i8 miss_total = 0, kept_total = 0;
#pragma omp parallel for schedule(static) num_threads(kx::threads_for(n * m)) reduction(+ : miss_total, kept_total)
    for (i8 b = 0; b < nb; ++b) {
        const i8 i0 = side_by_side * b + 1;
        const int na = static_cast<int>(std::min<i8>(side_by_side, n - i0 + 1));
        const w32* cols[side_by_side] = {};
        for (int a = 0; a < na; ++a) cols[a] = pk.col(i0 + a);
        r8 sum[side_by_side];
        i8 called[side_by_side], kept_called[side_by_side];
        called_sums(cols, na, nw, m, v, kept.data(), sum, called, kept_called);
        for (int a = 0; a < na; ++a) {
            sums.animal_sum(i0 + a) = sum[a];
            miss_total += m - called[a];
            if (ast(i0 + a) == 0) kept_total += kept_markers - kept_called[a];
        }
    }
    sums.missing = miss_total;
    sums.kept_missing = kept_total;
}

void run_centre_pass(const zview& z, const Vec<r8>& p, const Vec<r8>* scale, const Vec<r8>* weight, r8 missing,
                     pass_sums* sums) {
    if (z.t)
        centre_pass<true>(z, p, scale, weight, missing, sums);
    else
        centre_pass<false>(z, p, scale, weight, missing, sums);
}

/// The weights of the weightedG file (square roots), or the stop the file calls for.
}  // namespace

namespace detail {

weight_file read_weights(const std::string& file, i4 nsnp) {
    weight_file w;
    w.root = Vec<r8>(nsnp, 0.0);
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.action = io::Action::Read;
    io::Unit u = io::Unit::open_free(file, o);
    for (;;) {
        r8 v = 0;
        if (fio::read_list(u, v) != io::ReadStatus::Ok) break;
        if (w.records == nsnp) {
            w.too_many = true;
            break;
        }
        ++w.records;
        if (!(v >= 0.0) && !w.negative) {
            w.negative = true;
            w.negative_record = w.records;
        }
        w.root(w.records) = v;
    }
    return w;
}

Vec<r8> report_marker_weights(const std::optional<weight_file>& wf, const std::string& wname, i4 nsnp) {
    fio::print("Weighting Z*= Z sqrt(D) => G = Z*Z*' = ZDZ'");
    file_exists_or_stop(wname);
    if (wf->too_many)
        stop_lines({fio::list_text("More rows in weigth file than the number of SNP"),
                    fio::list_text(" multiple trait analysis with weights not yet implemented")});
    fio::print("Read", wf->records, "weights (D) from file: ", wname);
    if (wf->records != nsnp)
        stop(fio::format("(/,A,2(I0,1X))", " Number of rows in the weight file not match the number of SNP: ",
                         wf->records, nsnp));
    if (wf->negative)
        stop(fio::list_text("negative weight in record", wf->negative_record, "of file:", wname));
    Vec<r8> roots(nsnp, 0.0);
    for (i4 j = 1; j <= nsnp; ++j) roots(j) = std::sqrt(wf->root(j));
    return roots;
}

}  // namespace detail

void centre_genotypes(i4 nsnp, const Vec<r8>& p, const input_options& in, i4 ngen, genotype_state& g) {
    zview z = detail::genotype_view(g, ngen, in.transpose_markers);
    z.t = false;
    z.nsnp = nsnp;
    run_centre_pass(z, p, nullptr, nullptr, g.missing_code, nullptr);
}

void centre_genotypes_t(i4 nsnp, const Vec<r8>& p, const input_options& in, i4 ngen, genotype_state& g) {
    zview z = detail::genotype_view(g, ngen, in.transpose_markers);
    z.t = true;
    z.nsnp = nsnp;
    run_centre_pass(z, p, nullptr, nullptr, g.missing_code, nullptr);
}

namespace detail {

void centre_and_scale(i4 whichG, const marker_status_t& ms, i4 msg, const g_options& gopt, const input_options& in,
                      const file_options& files, const pedigree_side& ped, genotype_state& g) {
    const zview z = genotype_store(g, ped.ngen, in.transpose_markers);
    const i4 nsnp = g.nsnp, ngen = static_cast<i4>(z.ngen);
    const Vec<r8>& p = g.freq_centre;
    const Vec<r8>& ps = g.freq_scale;
    const r8 tiny_d = static_cast<r8>(1.0e-5f), tiny_a = static_cast<r8>(1.0e-8f);

    // 1. Per-marker denominators.
    if (msg >= 1) fio::write(io::STDOUT, "(/,5A10)", "Locus", "Freq", "0-2p", "1-2p", "2-2p");
    g.snp_denom = Vec<r8>(nsnp, 0.0);
    i4 flat = 0;
    for (i4 j = 1; j <= nsnp; ++j) {
        r8 d = 2.0 * p(j) * (1.0 - p(j));
        if (d == 0.0) {
            d = tiny_d;
            ++flat;
        }
        g.snp_denom(j) = d;
        if (msg >= 1 && j <= 10) fio::write(io::STDOUT, "(I10,F10.6,1X,A)", j, p(j), marker_status_name(ms(j)));
    }
    if (flat >= 1 && msg >= 1) fio::print("!!! Locus with 0. variance,  total=", flat);

    // The scale of each marker: sqrt(1/d) for G methods 2 and 3, times sqrt(weight).
    const bool by_d = g_rule(whichG, &g_method_rules::centre_by_d);
    std::optional<weight_file> wf;
    std::string wname;
    if (gopt.weighted) {
        wname = std::string(rtrim(gopt.weightedG));
        if (io::exists(wname)) wf = read_weights(wname, nsnp);
    }
    Vec<r8> scale(nsnp, 1.0), weight(nsnp, 1.0);
    const bool weights_sound = wf && !wf->too_many && !wf->negative && wf->records == nsnp;
    for (i4 j = 1; j <= nsnp; ++j) {
        if (by_d) scale(j) = std::sqrt(1.0 / g.snp_denom(j));
        if (weights_sound) weight(j) = std::sqrt(wf->root(j));
    }

    // 2 and 4. Sums, missing counts and the centring in one pass.
    Vec<r8> contribution(nsnp, 1.0);
    if (g_rule(whichG, &g_method_rules::k_from_scale_freq))
        for (i4 j = 1; j <= nsnp; ++j) contribution(j) = 2.0 * ps(j) * (1.0 - ps(j));
    pass_sums sums;
    sums.contribution = &contribution;
    sums.ms = &ms;
    sums.animal_status = &g.animal_status;
    sums.animal_sum = Vec<r8>(ngen, 0.0);
    const r4 t0 = genomic_cpu_seconds();
    if (z.packed_only()) {
        // The sums now; the centred matrix is built from the codes by its first user, with
        // the same ((g - 2p) * scale) * weight.
        centre_sums_packed(z, sums);
        g.centre_twop = Vec<r8>(nsnp, 0.0);
        for (i4 j = 1; j <= nsnp; ++j) g.centre_twop(j) = 2.0 * p(j);
        g.centre_scale = by_d ? scale : Vec<r8>();
        g.centre_weight = weights_sound ? weight : Vec<r8>();
        g.centre_pending = true;
    } else {
        run_centre_pass(z, p, by_d ? &scale : nullptr, weights_sound ? &weight : nullptr, g.missing_code, &sums);
    }
    const r4 t1 = genomic_cpu_seconds();
    g.animal_denom = std::move(sums.animal_sum);
    for (i4 i = 1; i <= ngen; ++i) {
        if (g.animal_denom(i) != 0.0) continue;
        g.animal_denom(i) = tiny_a;
        const i4 code = genid_of(ped, i);
        if (files.readOrigId)
            fio::write(io::STDOUT, "(A,2(I0,1X),A)",
                       " All missing SNP for genotyped animal (#gen, renumber Id, Original Id) ", i, code,
                       std::string(rtrim(origid25(ped, code))));
        else
            fio::write(io::STDOUT, "(A,2(I0,1X))", " All missing SNP for genotyped animal (#gen, renumber Id) ", i,
                       code);
    }

    // 3. Missing-genotype report.
    i4 kept_markers = 0, kept_animals = 0;
    for (i4 j = 1; j <= nsnp; ++j) kept_markers += ms(j) == 0;
    for (i4 i = 1; i <= ngen; ++i) kept_animals += g.animal_status(i) == 0;
    fio::write(io::STDOUT, "(/,A,I0)", " Genotypes missings : ", sums.missing);
    fio::write(io::STDOUT, "(/,A,I0)", " # genotypes : ", ngen);
    fio::write(io::STDOUT, "(/,A,I0)", " # genotypes animals : ", nsnp);
    fio::write(io::STDOUT, "(/,A,F6.3)", " Genotypes missings (%): ",
               100.0f * static_cast<r4>(sums.missing) / static_cast<r4>(ngen) / static_cast<r4>(nsnp));
    if (kept_markers < nsnp) {
        fio::write(io::STDOUT, "(/,A,F6.3)", " Genotypes missings after cleannig (%): ",
                   100.0f * static_cast<r4>(sums.kept_missing) / static_cast<r4>(kept_animals) /
                       static_cast<r4>(kept_markers));
        fio::write(io::STDOUT, "(/,A,I0)", " Genotypes missings : ", sums.kept_missing);
        fio::write(io::STDOUT, "(/,A,I0)", " # genotypes : ", kept_animals);
        fio::write(io::STDOUT, "(/,A,I0)", " # genotypes animals : ", kept_markers);
    }
    if (msg >= 1) fio::write(io::STDOUT, "(/,A,F0.5)", "Average denom. (scale): ", vector_mean(g.animal_denom));
    if (msg > 150) {
        const zview z = genotype_view(g, ped.ngen, in.transpose_markers);
        std::vector<r8> row(static_cast<std::size_t>(nsnp));
        for (i4 i = 1; i <= ngen; ++i) {
            for (i4 j = 1; j <= nsnp; ++j) row[static_cast<std::size_t>(j - 1)] = z(i, j);
            fio::write(io::STDOUT, "(100F7.2)", row);
        }
    }
    if (msg >= 1) fio::print("Center Matrix elapsed: ", t1 - t0);

    // 5. snp_denom := 1/d (its square root for G methods 2 and 3, applied above).
    for (i4 j = 1; j <= nsnp; ++j) g.snp_denom(j) = by_d ? std::sqrt(1.0 / g.snp_denom(j)) : 1.0 / g.snp_denom(j);

    // 6. Marker weights (applied above when the file is sound).
    if (!gopt.weighted) return;
    g.snp_weights = report_marker_weights(wf, wname, nsnp);
}

}  // namespace detail

}  // namespace kx::grm
