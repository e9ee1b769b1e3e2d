// Private helpers of the export, clean-map and parent-progeny files: the new numbers of the
// kept markers, the marker labels, the ID text of an animal as exported (its pedigree code
// and original ID come from genid_of and origid25 of geno_work.hpp), and the genotype rows
// of the animals read a block of animals at a time (so that the animal-major writers do not
// stride through the marker-major matrix one value at a time).  Each takes the sub-records
// it reads.
#pragma once

#include <string>
#include <vector>

#include "genomic/genoqc/detail/geno_work.hpp"
#include "genomic/grm/genotypes.hpp"
#include "genomic/grm/options.hpp"
#include "genomic/grm/pedigree_side.hpp"

namespace kx::grm::detail {

/// new(j) for every marker: the kept markers (status 0) numbered 1, 2, ... in increasing
/// order of snp_map column 1 (ties, which a valid map has none of, in marker order; marker
/// order without a map); 0 for a removed marker.
Vec<i4> kept_marker_numbers(const marker_status_t& ms, const Mat<i4>& snp_map);
/// The markers whose status is 0, in marker order.
std::vector<i4> kept_markers(const marker_status_t& ms);
/// Label of each kept marker (index as in kept): its map name without trailing blanks when
/// the map has names (snp_names), else "X" and its running number among the kept markers.
std::vector<std::string> kept_marker_labels(const std::vector<i4>& kept, const Vec<std::string>& snp_names);
/// True when snp_map describes every marker (map given and one row per marker).
bool map_rows_ready(const input_options& input, const genotype_state& genotypes);
/// The ID of pedigree code c as written by the exports: the code, or with readOrigId its
/// original ID without trailing blanks (entry 0 is "0").
std::string export_id(const file_options& files, const pedigree_side& ped, i4 code);

/// True when genotyped animal k is written by the exports (status 0 or below).
inline bool exported_animal(const Vec<i4>& animal_status, i4 k) {
    return k > animal_status.size() || animal_status(k) <= 0;
}

/// f(i, row) for the animals i = 1..ngen in ascending order, row[k] the value of marker
/// cols[k] of animal i.  Animals are gathered in blocks from either layout.
template <class F>
void for_animal_rows(const zview& z, const std::vector<i4>& cols, F f) {
    const i8 nc = static_cast<i8>(cols.size());
    const i8 block = z.t ? 1 : std::max<i8>(1, std::min<i8>(256, (i8{1} << 21) / std::max<i8>(nc, 1)));
    std::vector<r8> buf(static_cast<std::size_t>(block * std::max<i8>(nc, 1)));
    for (i8 i0 = 1; i0 <= z.ngen; i0 += block) {
        const i8 i1 = std::min(z.ngen, i0 + block - 1);
        for (i8 k = 0; k < nc; ++k)
            for (i8 i = i0; i <= i1; ++i) buf[static_cast<std::size_t>((i - i0) * nc + k)] = z(i, cols[static_cast<std::size_t>(k)]);
        for (i8 i = i0; i <= i1; ++i) f(static_cast<i4>(i), buf.data() + (i - i0) * nc);
    }
}

}  // namespace kx::grm::detail
