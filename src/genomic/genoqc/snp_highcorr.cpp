// Highly correlated markers: of two markers in use with close allele frequencies whose
// genotypes are nearly always the same, or nearly always complementary (g and 2 - g), the
// later one is removed (status 7) and its genotypes become missing.
//
// For a pair (i, j), T(a, b) counts the animals with code a at i and b at j (a, b in 0..2),
// over the n animals called at both; same = (T00 + T11 + T22) / n, opposite =
// (T11 + T02 + T20) / n; the pair qualifies when either share reaches the threshold.
// Runs on the calling thread: the marks of earlier pairs decide which later pairs are seen.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "genomic/genoqc/detail/geno_work.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "genomic/genoqc/genoqc.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

namespace kx::grm {

namespace {

/// Codes of marker j truncated to bytes; any value that truncates outside 0..2 is held as
/// missing (5), so the table is indexed by 0..2 only.
void marker_codes(const detail::zview& z, i8 j, std::vector<std::int8_t>& c) {
    for (i8 i = 1; i <= z.ngen; ++i) {
        const r8 v = z(i, j);
        const std::int8_t b = detail::code_byte(v);
        c[static_cast<std::size_t>(i - 1)] = (b >= 0 && b <= 2) ? b : std::int8_t{5};
    }
}

using table3 = std::array<std::array<i4, 3>, 3>;

void write_pair(int unit, bool removed, i4 i, i4 j, i4 n, r8 fi, r8 fj, r8 same, r8 opposite) {
    fio::write(unit, "(A,3I10,5F10.5)",
               removed ? "SNPs HIGH Correlation i,j,n allele freqs" : "SNPs HIGH Correlation i,j,n allele freqs - CHECK",
               i, j, n, fi, fj, same, opposite);
}

void write_table(int unit, const table3& t) {
    for (const auto& row : t) fio::write_list(unit, row[0], row[1], row[2]);
}

}  // namespace


void check_high_correlation(Vec<r8>& frequencies, marker_status_t& marker_status, i4 msg, qc_options& q,
                            const input_options& input, i4 ngen, genotype_state& genotypes) {
    const detail::zview z = detail::genotype_view(genotypes, ngen, input.transpose_markers);
    const i4 nsnp = static_cast<i4>(z.nsnp);
    const r8 range = q.high_correlation_range, share = q.high_correlation_share;
    const r8 missing = static_cast<r8>(genotypes.missing_code);
    fio::write(io::STDOUT, "(/,A)", " Quality Control - High Correlations SNPs");
    const bool verbose = msg > 10;
    if (verbose) q.output_high_correlation = true;
    std::optional<io::AtomicFile> log;
    if (q.output_high_correlation) log.emplace("high_correlated_snps", detail::text_out());
    const int lu = log ? log->unit() : io::NO_UNIT;

    std::vector<std::int8_t> ci(static_cast<std::size_t>(z.ngen)), cj(ci.size());
    i4 removed = 0;
    for (i4 i = 1; i <= nsnp; ++i) {
        bool have_i = false;
        for (i4 j = i + 1; j <= nsnp; ++j) {
            if (marker_status(i) != 0 || marker_status(j) != 0) continue;
            if (!(std::fabs(frequencies(i) - frequencies(j)) <= range)) continue;
            if (!have_i) {
                marker_codes(z, i, ci);
                have_i = true;
            }
            marker_codes(z, j, cj);
            table3 t{};
            i4 n = 0;
            for (std::size_t k = 0; k < ci.size(); ++k) {
                const std::int8_t a = ci[k], b = cj[k];
                if (a == 5 || b == 5) continue;
                ++n;
                ++t[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)];
            }
            const r8 nn = static_cast<r8>(n);
            const r8 same = static_cast<r8>(t[0][0] + t[1][1] + t[2][2]) / nn;
            const r8 opposite = static_cast<r8>(t[1][1] + t[0][2] + t[2][0]) / nn;
            if (same >= share || opposite >= share) {
                if (lu != io::NO_UNIT) write_pair(lu, true, i, j, n, frequencies(i), frequencies(j), same, opposite);
                if (verbose) write_table(lu, t);
                marker_status(j) = status_code::high_correlation;
                detail::wipe_marker(z, j, missing);
                ++removed;
            } else if (verbose) {
                write_pair(lu, false, i, j, n, frequencies(i), frequencies(j), same, opposite);
                write_table(lu, t);
            }
        }
    }
    fio::print("Quality Control - High Correlations SNPs - deleted: ", removed);
    if (log) log->commit();
}

}  // namespace kx::grm
