// Helpers shared by the exports and the clean map files (detail/export_common.hpp).
#include <algorithm>
#include <numeric>

#include "genomic/genoqc/detail/export_common.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "util/text.hpp"

namespace kx::grm::detail {

bool map_rows_ready(const input_options& input, const genotype_state& genotypes) {
    return input.map_given && genotypes.snp_map.rows() >= genotypes.nsnp && genotypes.snp_map.cols() >= 3;
}

std::vector<i4> kept_markers(const marker_status_t& ms) {
    std::vector<i4> kept;
    for (i4 j = 1; j <= static_cast<i4>(ms.size()); ++j)
        if (ms(j) == 0) kept.push_back(j);
    return kept;
}

Vec<i4> kept_marker_numbers(const marker_status_t& ms, const Mat<i4>& map) {
    const i4 n = static_cast<i4>(ms.size());
    const bool ranked = map.rows() >= n && map.cols() >= 1;
    std::vector<i4> kept = kept_markers(ms);
    if (ranked) std::stable_sort(kept.begin(), kept.end(), [&](i4 a, i4 b) { return map(a, 1) < map(b, 1); });
    Vec<i4> number(n, 0);
    for (std::size_t r = 0; r < kept.size(); ++r) number(kept[r]) = static_cast<i4>(r) + 1;
    return number;
}

std::vector<std::string> kept_marker_labels(const std::vector<i4>& kept, const Vec<std::string>& names) {
    std::vector<std::string> labels;
    labels.reserve(kept.size());
    for (std::size_t r = 0; r < kept.size(); ++r) {
        const i4 j = kept[r];
        if (!names.empty() && j <= static_cast<i4>(names.size()))
            labels.emplace_back(rtrim(names(j)));
        else
            labels.push_back(std::string("X").append(text::itoa(static_cast<long long>(r) + 1)));
    }
    return labels;
}

std::string export_id(const file_options& files, const pedigree_side& ped, i4 code) {
    if (!files.readOrigId) return text::itoa(code);
    const Vec<std::string>& o = ped.origid;
    if (code < o.lb() || code > o.ub()) return std::string();
    return std::string(rtrim(o(code)));
}

}  // namespace kx::grm::detail
