// The genotype quality-control driver: frequencies, the marker checks (chromosomes, call
// rate, minor allele frequency, monomorphic markers, Hardy-Weinberg), the animal checks
// (excluded samples, call rate, parent-progeny conflicts), the later checks, the clean
// files and exports, then the centring of the genotype matrix.  The order is fixed.
//
// After a .bed read the genotypes are packed codes only, and every step works on them:
// counts through the packed kernels, a removed marker's codes set to missing, imputation as
// codes, and the centring's sums; the centred double matrix is left to its first user.  One
// counting pass gives every per-marker count of the checks; the frequencies after the checks
// are those counts less the removed animals' (while every removal has wiped its marker).  A
// step that needs the values (an export, LD, high correlation, ...) builds the matrix, and
// the codes then serve as the packed copy below.
//
// With the double matrix, the genotypes are read twice as a whole: once at the start (every
// count of the marker checks, and for integer genotypes a packed copy), once by the
// centring.  The animal call rates, the parent-progeny check and the frequencies after the
// checks work on the packed copy for the markers still in use, whose genotypes no step has
// changed; markers removed by a check are read from the matrix itself.  Every count is the
// one the matrix gives, on either path.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "genomic/gpack/gpack_kernels.hpp"
#include "genomic/genoqc/detail/geno_work.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/threads.hpp"

namespace kx::grm {

std::string marker_status_name(i4 code) {
    static constexpr const char* names[] = {"",    "Call Rate",        "MAF",           "Monomorphic",
                                            "Excluded_by_user",    "Mendelian_error", "HWE",
                                            "High_Correlation",    "Same_Position",   "LD",
                                            "H2_Gene_Content_Test"};
    std::string s = (code >= 0 && code <= 10) ? names[code] : "";
    s.resize(20, ' ');
    return s;
}

std::string animal_status_name(i4 code) {
    static constexpr const char* names[] = {"", "Call_Rate", "Parent-progeny_confl", "Diagonal_outlier",
                                            "Excluded_by_user", "diag(Gi)<diag(A22i)"};
    std::string s = (code >= 0 && code <= 5) ? names[code] : "";
    s.resize(20, ' ');
    return s;
}

namespace {

using detail::zview;

/// Removes marker j: missing code into its genotypes (once), code into a zero status.
void remove_marker(const zview& z, marker_status_t& ms, i4 j, std::int8_t code, r8 missing) {
    if (ms(j) != 0) return;  // removed before: its genotypes are missing already
    detail::wipe_marker(z, j, missing);
    ms(j) = code;
}

void marker_call_rate(const zview& z, const Vec<i4>& called, marker_status_t& ms, const qc_options& q,
                      const genotype_state& g) {
    const r8 missing = g.missing_code;
    const i4 ngen = static_cast<i4>(z.ngen);
    i4 count = 0;
    std::optional<io::AtomicFile> out;
    if (q.outcallrate) out.emplace("callrate", detail::text_out());
    for (i4 j = 1; j <= z.nsnp; ++j) {
        const r8 rate = static_cast<r8>(called(j)) / ngen;
        if (out) fio::write_list(out->unit(), j, rate, ngen - called(j), ngen);
        if (rate < q.callrate) {
            ++count;
            if (q.use_callrate) remove_marker(z, ms, j, status_code::call_rate, missing);
        }
    }
    if (out) out->commit();
    io::write_text(io::STDOUT, "");
    if (q.use_callrate)
        fio::write(io::STDOUT, "(A,F5.2,A,I0)", " Quality Control - SNPs with Call Rate < callrate (", q.callrate,
                   ") will removed: ", count);
    else if (count >= 1)
        fio::write(io::STDOUT, "(A,F5.2,A,I0)", " Quality Control - SNPs with Call Rate < callrate (", q.callrate,
                   ") Exist - NOT REMOVED: ", count);
}

void minor_allele_frequency(const zview& z, const Vec<r8>& fq, marker_status_t& ms, const qc_options& q,
                            const genotype_state& g) {
    const r8 minfreq = q.minfreq;
    i4 count = 0;
    for (i4 j = 1; j <= z.nsnp; ++j) {
        const r8 p = fq(j);
        if (p < minfreq || 1.0 - p < minfreq) {
            ++count;
            remove_marker(z, ms, j, status_code::maf, g.missing_code);
        }
    }
    io::write_text(io::STDOUT, "");
    fio::write(io::STDOUT, "(A,F5.2,A,I0)", " Quality Control - SNPs with MAF < minfreq (", minfreq,
               ") will removed: ", count);
}

void monomorphic_markers(const zview& z, const Vec<r8>& fq, marker_status_t& ms, const qc_options& q,
                         const genotype_state& g) {
    const bool on = q.monomorphic;
    i4 count = 0;
    for (i4 j = 1; j <= z.nsnp; ++j)
        if (fq(j) == 0.0 || fq(j) == 1.0) {
            ++count;
            if (on) remove_marker(z, ms, j, status_code::monomorphic, g.missing_code);
        }
    io::write_text(io::STDOUT, "");
    if (on)
        fio::write(io::STDOUT, "(A,I0)", " Quality Control - Monomorphic SNPs will be removed: ", count);
    else if (count >= 1)
        fio::write(io::STDOUT, "(A,I0)", " Quality Control - Monomorphic SNPs Exist - NOT REMOVED: ", count);
}

/// Called genotypes of every animal at the markers whose status is 0.  A packed copy, when
/// there is one, has every other marker masked to missing here (later users of the copy
/// read only markers whose status is 0); the packed store is only read through the mask.
Vec<i4> animal_called_counts(const zview& z, const marker_status_t& ms, Mat<gpack::w32>& packed) {
    Vec<i4> called(z.ngen, 0);
    Mat<gpack::w32>& source = z.packed_only() ? *z.codes : packed;
    if (!source.empty()) {
        Vec<i4> remove(z.nsnp, 0);
        for (i8 j = 1; j <= z.nsnp; ++j) remove(j) = ms(j) != 0;
        const i4 nw = static_cast<i4>(source.rows());
        Vec<gpack::w32> keep(nw, 0);
        gpack::marker_keep_mask<gpack::w32>(static_cast<i4>(z.nsnp), remove, nw, keep);
        const int team = kx::threads_for(z.ngen * z.nsnp);
        const bool failed = z.packed_only() ? gpack::called_counts<gpack::w32>(source, "T", keep, called, team) != 0
                                            : gpack::mask_markers<gpack::w32>(source, "T", keep) != 0 ||
                                                  gpack::called_counts<gpack::w32>(source, "T", called) != 0;
        if (failed) stop("animal call rates: packed genotypes do not match the markers");
        return called;
    }
    // Called: the value truncated toward zero is not the missing code.
    detail::each_animal(z, [&](i8 j) { return ms(j) != 0; },
                        [&](i8 i, i8, r8 v) { called(i) += std::trunc(v) != 5.0; });
    return called;
}

void animal_call_rate(const zview& z, marker_status_t& ms, Mat<gpack::w32>& packed, const qc_options& q,
                      const file_options& files, const pedigree_side& ped, genotype_state& g) {
    g.low_callrate_count = 0;
    i4 effective = 0;
    for (i4 j = 1; j <= z.nsnp; ++j) effective += ms(j) == 0;
    const Vec<i4> called = animal_called_counts(z, ms, packed);
    io::AtomicFile gen("Gen_call_rate", detail::text_out());
    std::optional<io::AtomicFile> out;
    if (q.outcallrate) out.emplace("callrate_a", detail::text_out());
    for (i4 i = 1; i <= z.ngen; ++i) {
        const r8 rate = effective > 0 ? static_cast<r8>(called(i)) / effective : 0.0;
        if (out) fio::write_list(out->unit(), i, rate);
        if (rate < q.callrateAnim) {
            ++g.low_callrate_count;
            if (q.use_callrateAnim) {
                const i4 code = detail::genid_of(ped, i);
                if (files.readOrigId)
                    fio::write(gen.unit(), "(A,I10,1X,A,1X,F5.2)", " Genotyped Animal with low call rate  ", code,
                               detail::origid25(ped, code), rate);
                else
                    fio::write(gen.unit(), "(A,I10,F5.2)", " Genotyped Animal with low call rate REMOVED", code, rate);
                g.animal_status(i) = status_code::animal_call_rate;
            }
        }
    }
    gen.commit();
    if (out) out->commit();
    if (q.use_callrateAnim)
        fio::write(io::STDOUT, "(/,A,F5.2,A,I0)", " Quality Control - Removed Animals with Call rate < callrate (",
                   q.callrateAnim, "): ", g.low_callrate_count);
    else if (g.low_callrate_count >= 1)
        fio::write(io::STDOUT, "(/,A,F5.2,A,I0)",
                   " Quality Control - Animals that should be REMOVED for Call rate < callrate (", q.callrateAnim,
                   "): ", g.low_callrate_count);
}

/// Missing genotypes of kept animals at kept markers become int(2p) of the after-QC p.
void simple_imputation(zview z, const marker_status_t& ms, const Vec<r8>& p, const input_options& in, i4 ngen,
                       genotype_state& g) {
    const r8 missing = g.missing_code;
    const Vec<i4>& st = g.animal_status;
    if (z.packed_only()) {
        bool codes = true;
        for (i8 j = 1; j <= z.nsnp && codes; ++j) codes = ms(j) != 0 || (p(j) >= 0.0 && p(j) <= 1.0);
        if (codes) {
            // The fill as a code at every missing code of a kept animal and kept marker.
            constexpr i8 k = gpack::codes_per_word<gpack::w32>;
            Mat<gpack::w32>& pk = *z.codes;
            const i8 nw = pk.rows();
            Vec<gpack::w32> fill(nw, 0), kept(nw, 0);
            for (i8 j = 1; j <= z.nsnp; ++j) {
                if (ms(j) != 0) continue;
                const unsigned shift = static_cast<unsigned>(2 * ((j - 1) % k));
                const i8 w = (j - 1) / k + 1;
                fill(w) |= static_cast<gpack::w32>(gpack::code_of(static_cast<int>(std::trunc(2.0 * p(j))))) << shift;
                kept(w) |= gpack::w32{3} << shift;
            }
#pragma omp parallel for schedule(static) num_threads(kx::threads_for(z.ngen * z.nsnp))
            for (i8 i = 1; i <= z.ngen; ++i) {
                if (st(i) != 0) continue;
                for (i8 w = 1; w <= nw; ++w) {
                    const gpack::w32 x = pk(w, i);
                    const gpack::w32 called = (x | (x >> 1)) & gpack::low_bits<gpack::w32>;
                    const gpack::w32 empty = kept(w) & ~(called * 3u);
                    pk(w, i) = x | (fill(w) & empty);
                }
            }
            return;
        }
        z = detail::genotype_view(g, ngen, in.transpose_markers);
    }
#pragma omp parallel for schedule(static) num_threads(kx::threads_for(z.ngen * z.nsnp))
    for (i8 j = 1; j <= z.nsnp; ++j) {
        if (ms(j) != 0) continue;
        const r8 fill = std::trunc(2.0 * p(j));
        for (i8 i = 1; i <= z.ngen; ++i)
            if (st(i) == 0 && z(i, j) == missing) z(i, j) = fill;
    }
}

}  // namespace

void PRECREATEG(i4& whichG, i4& whichfreq, const qc_driver_records& r) {
    if (!g_method_rules_of(whichG)) stop(fio::list_text("G method not implemented", whichG));
    genomic_options& opt = r.opt;
    const pedigree_side& ped = r.ped;
    genotype_state& g = r.genotypes;
    const i4 msg = r.msg;
    const qc_options& q = opt.qc;
    const input_options& in = opt.input;
    const i4 ngen = ped.ngen, nsnp = g.nsnp;
    if (msg >= 1) fio::print("dimension of M:", ngen, nsnp);
    // The genotypes as stored: packed codes only after a .bed read (every step below then
    // works on the codes, and the double matrix waits for its first user), else the matrix.
    // A step that needs the matrix builds it; the codes then serve as the packed copy.
    if (!g.matrix_pending) g.packed = Mat<gpack::w32>();
    const bool transposed = in.transpose_markers;
    auto store = [&] { return detail::genotype_store(g, ngen, transposed); };
    const r8 missing = g.missing_code;
    g.snp_weights = Vec<r8>(nsnp, 0.0);
    if (g.animal_status.size() != ngen) g.animal_status = Vec<i4>(ngen, 0);
    marker_status_t ms(nsnp, 0);

    // 4-5. Frequencies, their reports, and the centring and scale frequencies.
    detail::first_pass_counts fp = detail::first_pass(store(), missing, g.qc_packed_copy, opt.snp.hete);
    Mat<gpack::w32>& copy = fp.packed.empty() ? g.packed : fp.packed;
    detail::frequency_set f;
    detail::current_frequencies(fp, f, msg, opt.snp, opt.files, ped, g);
    detail::choose_frequencies(whichfreq, f, opt.g, g);
    // 6-7. The map.
    read_given_map(opt.input, msg, g);
    // 8. The raw export.
    const snp_options& s = opt.snp;
    if (s.savePLINK) export_plink(s.plink_type, ms, false, opt.files, in, ped, g);
    // 9. Chromosomes.
    if (q.use_includeCHR) include_chromosomes(q, in, msg, g);
    if (q.use_includeCHR || q.use_excludeCHR) exclude_chromosomes(ms, q, in, msg, ngen, g);
    // Called genotypes per marker as they are now (an excluded chromosome has none).
    Vec<i4> called(nsnp, 0);
    for (i4 j = 1; j <= nsnp; ++j) called(j) = ms(j) == status_code::excluded_by_user ? 0 : ngen - fp.missing(j);
    // 10-12. Marker call rate, minor allele frequency, monomorphic markers.
    if (q.callrate != 0.0) marker_call_rate(store(), called, ms, q, g);
    if (q.minfreq != 0.0) minor_allele_frequency(store(), f.qc, ms, q, g);
    monomorphic_markers(store(), f.qc, ms, q, g);
    // 13. Hardy-Weinberg (on the counts of the first pass, valid for every marker still in
    // use) and the excluded samples.
    if (q.use_hwe) detail::check_hwe_counts(f.qc, ms, fp.het, called, q, in, ngen, g);
    if (q.use_excludeSample) exclude_samples(q, g);
    // 14. Animal call rate.
    if (q.callrateAnim != 0.0) animal_call_rate(store(), ms, copy, q, opt.files, ped, g);
    // 15. Parent-progeny conflicts.
    if (q.verify_parentage >= 1) {
        i4 verify = q.verify_parentage;
        if (copy.empty()) {
            const Mat<gpack::w32> packed = detail::pack_genotype_matrix(detail::genotype_view(g, ngen, transposed));
            detail::check_mendelian_conflicts_packed(verify, ms, packed, msg, q, opt.files, in, ped, g);
        } else {
            detail::check_mendelian_conflicts_packed(verify, ms, copy, msg, q, opt.files, in, ped, g);
        }
    }
    // 16-17. High correlation, LD, same position.
    if (q.high_correlation) {
        detail::kept_animal_frequencies(ms, copy, f.qc, in, ngen, g);
        check_high_correlation(f.qc, ms, msg, opt.qc, in, ngen, g);
    }
    if (s.calculate_LD || s.LD_by_chr || s.LD_by_pos) CALCULATELD(ms, msg, in, s, ngen, g);
    if (in.check_same_position) find_same_position_snps(ms, msg, g, in);
    // 18. Without any check the after-QC part is skipped.
    const bool checks = q.simpleImputation || q.use_hwe || q.monomorphic || q.minfreq != 0.0 || q.use_callrate ||
                        q.use_callrateAnim || q.verify_parentage >= 1;
    if (checks) {
        // 19-22.  Until steps 16-17 every removal wiped the marker's codes, so the counts of
        // the first pass serve the frequencies after the checks.
        const bool wiped_only =
            !q.high_correlation && !s.calculate_LD && !s.LD_by_chr && !s.LD_by_pos && !in.check_same_position;
        detail::after_clean_frequencies(ms, copy, wiped_only ? &fp : nullptr, f, in, ngen, g);
        if (q.simpleImputation) simple_imputation(store(), ms, f.current, in, ngen, g);
        if (q.h2_gene_content) H2GC(ms, r.a22i_method, r.inverse, q, in, ngen, r.stopwatch, r.mat, g);
        if (q.saveCleanSNPs) save_clean_files(ms, in, s, opt.files, ped, g);
    }
    fp = detail::first_pass_counts();
    // 23. Exports after the checks.
    if (s.savePLINK) export_plink(s.plink_type, ms, std::nullopt, opt.files, in, ped, g);
    if (s.saveCERVUS) export_cervus(ms, opt.files, in, ped, g);
    if (s.save_genotype_space) export_snps_sp(in, ngen, g);
    if (s.saveGENSEL) export_gensel(ms, opt.files, in, ped, g);
    if (s.save_hsphase) export_hsphase(ms, opt.files, in, ped, g);
    // 24. Denominators, centring, scaling, weights.
    detail::centre_and_scale(whichG, ms, msg, opt.g, in, opt.files, ped, g);
    if (!g.matrix_pending) g.packed = Mat<gpack::w32>();  // a copy only: the matrix was built
}

}  // namespace kx::grm
