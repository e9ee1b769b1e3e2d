// Marker and sample selection before G: chromosomes kept or dropped, the Hardy-Weinberg
// check, the sex-chromosome mask around the checks that assume diploid autosomes, and the
// samples the user excludes.
#include <algorithm>
#include <string>
#include <vector>

#include "genomic/genoqc/detail/geno_work.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "genomic/genoqc/genoqc.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::grm {

namespace {

// Both selection routines call this before they read a chromosome number. It tests only that a map
// was given and has rows; that row k describes marker k is left to the caller.
void require_map(const input_options& in, const genotype_state& g) {
    if (!in.map_given || g.snp_map.rows() == 0)
        stop(fio::list_text("Map file not given, no information to exclude SNPs"));
}

bool contains(const std::vector<i4>& v, i4 x) { return std::find(v.begin(), v.end(), x) != v.end(); }

/// excludeCHR without repeats, in its order.
std::vector<i4> exclude_list(const qc_options& qc) {
    // Order is kept because the list is also printed; {5, 2, 5} gives {5, 2}. Without
    // use_excludeCHR the result is empty, whatever excludeCHR holds.
    std::vector<i4> out;
    if (qc.use_excludeCHR)
        for (i4 c : qc.excludeCHR)
            if (!contains(out, c)) out.push_back(c);
    return out;
}

/// check_hwe on counts made beforehand (valid for every marker whose status is 0).
void hwe_on_counts(const Vec<r8>& p, marker_status_t& ms, const Vec<i4>& het, const Vec<i4>& called,
                   const qc_options& qc, const input_options& in, i4 ngen, genotype_state& g) {
    // Masking makes the status of sex-chromosome markers nonzero, so the loop skips them. The loop
    // changes only markers at status 0, so the unmasking below gives the masked ones their earlier
    // status back.
    mask_sex_chromosomes(ms, 's', qc, g);
    const detail::zview z = detail::genotype_store(g, ngen, in.transpose_markers);
    const r8 limit = qc.hwe, missing = g.missing_code;
    i4 removed = 0;
    for (i4 j = 1; j <= g.nsnp; ++j) {
        if (ms(j) != 0) continue;
        // Heterozygotes among the called genotypes against 2p(1-p).
        const r8 observed = called(j) > 0 ? static_cast<r8>(het(j)) / called(j) : 0.0;
        const r8 expected = 2.0 * p(j) * (1.0 - p(j));
        // The test is an absolute difference in heterozygote frequency, not a p-value. With p =
        // 0.5 the expected value is 0.5; 30 heterozygotes among 100 called give 0.3, so the marker
        // goes when the limit is 0.15 and stays when it is 0.25.
        if (std::fabs(observed - expected) > limit) {
            ms(j) = status_code::hwe;
            detail::wipe_marker(z, j, missing);
            ++removed;
        }
    }
    mask_sex_chromosomes(ms, 'u', qc, g);
    fio::write(io::STDOUT, "(/,A,I0)", " Quality control - HWE SNPs removed: ", removed);
}

}  // namespace

// Turns the inclusion list into an exclusion list in g.excluded_chr and touches no marker itself.
// With use_includeCHR set, exclude_chromosomes takes that list as it finds it, so this must run
// first.
void include_chromosomes(const qc_options& qc, const input_options& in, i4 msg, genotype_state& g) {
    const std::vector<i4>& inc = qc.includeCHR;
    if (msg > 0) fio::write(io::STDOUT, "(/,A,50(I0,1X))", " Include Chromosomes from analysis: ", inc);
    require_map(in, g);
    const Mat<i4>& map = g.snp_map;
    i4 maxchr = 0;
    for (i8 k = 1; k <= map.rows(); ++k) maxchr = std::max(maxchr, map(k, 2));
    // The exclusion list: excludeCHR, then every chromosome 1..maxchr not included.
    std::vector<i4> list = exclude_list(qc);
    // A chromosome in both lists is dropped. With chromosomes 1..5, includeCHR {1, 3} and
    // excludeCHR {3}, the list becomes 3, 2, 4, 5 and only 1 stays. Numbers below 1 are never
    // added here, so such markers go only if excludeCHR names them.
    for (i4 j = 1; j <= maxchr; ++j)
        if (!contains(inc, j) && !contains(list, j)) list.push_back(j);
    g.excluded_chr = std::move(list);
}

void exclude_chromosomes(marker_status_t& marker_status, const qc_options& qc, const input_options& in, i4 msg,
                         i4 ngen, genotype_state& g) {
    // Rebuilding the list when use_includeCHR is set would lose the chromosomes that
    // include_chromosomes added.
    if (!qc.use_includeCHR) g.excluded_chr = exclude_list(qc);
    const std::vector<i4>& list = g.excluded_chr;
    if (msg > 0) fio::write(io::STDOUT, "(/,A,50(I0,1X))", " Exclude Chromosomes from analysis: ", list);
    require_map(in, g);
    const detail::zview z = detail::genotype_store(g, ngen, in.transpose_markers);
    const Mat<i4>& map = g.snp_map;
    std::vector<i4> seen;
    i4 count = 0;
    bool excluded = false;
    const r8 missing = g.missing_code;
    for (i4 k = 1; k <= g.nsnp; ++k) {
        const i4 chr = map(k, 2);
        // The list is searched only where the chromosome changes from the previous marker. The map
        // need not be sorted: for 1, 1, 2, 1 the decision is made afresh at markers 1, 3 and 4,
        // and seen keeps chromosome 1 from being reported twice.
        if (k == 1 || chr != map(k - 1, 2)) {
            excluded = contains(list, chr);
            if (excluded && !contains(seen, chr)) {
                if (msg > 0) fio::write(io::STDOUT, "(A,I0)", "   Exclude chr: ", chr);
                seen.push_back(chr);
            }
        }
        if (!excluded) continue;
        detail::wipe_marker(z, k, missing);
        // This replaces any status the marker already had, and count includes such markers.
        marker_status(k) = status_code::excluded_by_user;
        ++count;
    }
    fio::write(io::STDOUT, "(/,A,I0,A,I0,A,50(I0,1X))", " Excluded ", count, " SNPs from ", static_cast<i4>(list.size()),
               " chromosomes: ", list);
}

namespace detail {

void hwe_counts(const zview& z, const marker_status_t& ms, r8 missing, Vec<i4>& het, Vec<i4>& called) {
    het = Vec<i4>(z.nsnp, 0);
    called = Vec<i4>(z.nsnp, 0);
    // Markers with a nonzero status are skipped and keep counts of 0. Each comparison adds 0 or 1;
    // a missing genotype adds to neither count.
    each_marker(z, [&](i8 j) { return ms(j) != 0; },
                [&](i8 j, i8, r8 v) {
                    het(j) += v == 1.0;
                    called(j) += v != missing;
                });
}

// Entry for callers that already hold the counts, sparing the pass over the genotypes that
// check_hwe makes.
void check_hwe_counts(const Vec<r8>& p, marker_status_t& ms, const Vec<i4>& het, const Vec<i4>& called,
                      const qc_options& qc, const input_options& in, i4 ngen, genotype_state& g) {
    hwe_on_counts(p, ms, het, called, qc, in, ngen, g);
}

}  // namespace detail

void check_hwe(const Vec<r8>& p, marker_status_t& marker_status, const qc_options& qc, const input_options& in,
               i4 ngen, genotype_state& g) {
    Vec<i4> het, called;
    detail::hwe_counts(detail::genotype_view(g, ngen, in.transpose_markers), marker_status, g.missing_code, het,
                       called);
    hwe_on_counts(p, marker_status, het, called, qc, in, ngen, g);
}

void mask_sex_chromosomes(marker_status_t& marker_status, char mode, const qc_options& qc, const genotype_state& g) {
    const i4 sex_chr = qc.sex_chr;
    if (mode != 's' && mode != 'u') return;
    // Without a sex chromosome both modes leave the statuses alone; the notice comes only with
    // 's', so a mask and unmask pair prints it once.
    if (sex_chr <= 0) {
        if (mode == 's')
            fio::write(io::STDOUT, "(/,A,/,A,/,A)", "    No sex Chromosome information is available !!",
                       "    QC for parent-progeny conflicts, HWE or heritability of gene content, could eliminate SNPs in sex Chr",
                       "    Provide map information and sex Chr to perform QC using autosomes");
        return;
    }
    const Mat<i4>& map = g.snp_map;
    // An empty map gives n = 0, so nothing is masked and nothing stops.
    const i8 n = std::min<i8>(map.rows(), marker_status.size());
    auto report = [&](std::string_view first) {
        i4 masked = 0, plain = 0;
        for (i8 k = 1; k <= marker_status.size(); ++k) {
            masked += marker_status(k) >= status_code::sex_mask;
            // Masking adds sex_mask to the status, so equality means the marker was at 0 before,
            // while a larger value still carries its earlier flag.
            plain += marker_status(k) == status_code::sex_mask;
        }
        fio::write(io::STDOUT, "(/,A,I0)", first, masked);
        fio::write(io::STDOUT, "(A,I0)", "    SNPs from sex chr with no flags: ", plain);
    };
    if (mode == 's') {
        // A marker is masked once: a second mask leaves it as it is.
        for (i8 k = 1; k <= n; ++k)
            if (map(k, 2) >= sex_chr && marker_status(k) < status_code::sex_mask) marker_status(k) += status_code::sex_mask;
        report("    SNPs from sex chr were MASKED for checks on Parentage conflicts or HWE: ");
        return;
    }
    // The report must precede the subtraction, since it counts the markers still masked.
    report("    SNPs from sex chr were UNMASKED for checks on Parentage conflicts or HWE: ");
    for (i8 k = 1; k <= n; ++k)
        if (map(k, 2) >= sex_chr && marker_status(k) >= status_code::sex_mask) marker_status(k) -= status_code::sex_mask;
}

void exclude_samples(const qc_options& qc, genotype_state& g) {
    const std::vector<i4>& list = qc.excludeSample;
    fio::write(io::STDOUT, "(/,A,I0)", " Excluded samples from analysis: ", static_cast<i4>(list.size()));
    Vec<i4>& st = g.animal_status;
    for (i4 k : list) {
        // Entries are 1-based genotype positions, not animal IDs. A repeated entry is harmless to
        // the status but is counted twice in the message above.
        if (k < 1 || k > st.size())
            stop(fio::list_text("excludeSample: genotype number", k, "is not among the", static_cast<i4>(st.size()),
                                "genotyped animals"));
        st(k) = status_code::animal_excluded_by_user;
    }
}

}  // namespace kx::grm
