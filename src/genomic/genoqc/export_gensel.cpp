// Exports of the kept genotypes and the map for two more outside tools.
//
// Both write the kept markers (status 0) of the kept animals (status 0 or below) in
// marker-file and genotype-file order, take the integer part of each stored value, label a
// marker by its map name (or "X" and its running number among the kept markers when the
// map has no names), and give the kept markers the new numbers of the clean map without
// header (1, 2, ... by map rank) in the index column of their map files.
//
//   GENSEL codes:  0 -> -10, 1 -> 0, 2 -> 10, missing -> the marker's mean code
//                  trunc((20 p d - 10 d) / d), d = the animals with a genotype (removed
//                  animals too), 0 when no animal has one.
//   hsphase codes: 0, 1, 2 as they are, missing -> 9.
//
// Every record is written whole, however many markers it holds.
#include <string>
#include <vector>

#include "genomic/genoqc/detail/export_common.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm {

namespace {

/// "label new chr pos" of kept marker j.
std::string map_line(const std::string& label, i4 number, i4 j, const Mat<i4>& m) {
    return label + " " + text::itoa(number) + " " + text::itoa(m(j, 2)) + " " + text::itoa(m(j, 3));
}


}  // namespace


void export_gensel(const marker_status_t& marker_status, const file_options& files, const input_options& input,
                   const pedigree_side& ped, genotype_state& genotypes) {
    if (!detail::map_rows_ready(input, genotypes)) stop("saveGENSEL - No map file was provided");
    fio::write_list(io::STDOUT, "Creating files for GENSEL");
    const detail::zview z = detail::genotype_view(genotypes, ped.ngen, input.transpose_markers);
    const i4 nsnp = genotypes.nsnp;
    const r8 missing = genotypes.missing_code;
    const Vec<r8>& freq = genotypes.allele_freq;
    if (freq.size() < nsnp) stop("export_gensel: the allele frequencies of the markers are not set");
    const Vec<i4> number = detail::kept_marker_numbers(marker_status, genotypes.snp_map);
    const std::vector<i4> cols = detail::kept_markers(marker_status);
    const std::vector<std::string> labels = detail::kept_marker_labels(cols, genotypes.snp_names);

    // Mean code of each kept marker over every animal with a genotype.
    std::vector<i8> called(cols.size(), 0);
    detail::for_animal_rows(z, cols, [&](i4, const r8* row) {
        for (std::size_t c = 0; c < cols.size(); ++c)
            if (row[c] != missing) ++called[c];
    });
    std::vector<long long> mean(cols.size(), 0);
    for (std::size_t c = 0; c < cols.size(); ++c) {
        const i8 d = called[c];
        if (d >= 1) {
            const r8 dd = static_cast<r8>(d);
            mean[c] = static_cast<long long>((20.0 * freq(cols[c]) * dd - static_cast<r8>(10 * d)) / dd);
        }
    }

    io::write_file_whole("map_2_gensel", detail::text_out(), [&](int u) {
        io::write_text(u, "id index MAP_chr MAP_pos");
        for (std::size_t c = 0; c < cols.size(); ++c)
            io::write_text(u, map_line(labels[c], number(cols[c]), cols[c], genotypes.snp_map));
    });
    io::write_file_whole("genotypes_2_gensel", detail::text_out(), [&](int u) {
        std::string line = "id ";
        for (const std::string& l : labels) line.append(l).append(" ");
        line.append(" ");
        io::write_text(u, line);
        detail::for_animal_rows(z, cols, [&](i4 k, const r8* row) {
            if (!detail::exported_animal(genotypes.animal_status, k)) return;
            line = detail::export_id(files, ped, detail::genid_of(ped, k)) + " ";
            line.reserve(line.size() + 4 * cols.size());
            for (std::size_t c = 0; c < cols.size(); ++c) {
                long long g = static_cast<long long>(row[c]);
                if (g == 0)
                    g = -10;
                else if (g == 2)
                    g = 10;
                else if (g == 1)
                    g = 0;
                else if (g == static_cast<long long>(missing))
                    g = mean[c];
                const std::size_t at = line.size();
                line.resize(at + 3);
                fio::edit_i(line.data() + at, g, 3);
                line.push_back(' ');
            }
            io::write_text(u, line);
        });
    });
    fio::write_list(io::STDOUT, "Files gentoypes_2_gensel & map_2_gensel created");
}

void export_hsphase(const marker_status_t& marker_status, const file_options& files, const input_options& input,
                    const pedigree_side& ped, genotype_state& genotypes) {
    const detail::zview z = detail::genotype_view(genotypes, ped.ngen, input.transpose_markers);
    const i4 nsnp = genotypes.nsnp;
    const long long missing = static_cast<long long>(genotypes.missing_code);
    const bool map = detail::map_rows_ready(input, genotypes);
    const std::vector<i4> cols = detail::kept_markers(marker_status);
    const std::vector<std::string> labels = detail::kept_marker_labels(cols, genotypes.snp_names);

    if (map) {
        const Vec<i4> number = detail::kept_marker_numbers(marker_status, genotypes.snp_map);
        io::write_file_whole("map_2_hsphase", detail::text_out(), [&](int u) {
            io::write_text(u, "Name Chr Position");
            for (std::size_t c = 0; c < cols.size(); ++c)
                io::write_text(u, map_line(labels[c], number(cols[c]), cols[c], genotypes.snp_map));
        });
    }
    io::write_file_whole("genotypes_2_hsphase", detail::text_out(), [&](int u) {
        std::string line;
        for (std::size_t c = 0; c < cols.size(); ++c) {
            line.append(labels[c]);
            if (cols[c] != nsnp) line.push_back(' ');
        }
        io::write_text(u, line);
        detail::for_animal_rows(z, cols, [&](i4 k, const r8* row) {
            if (!detail::exported_animal(genotypes.animal_status, k)) return;
            line = detail::export_id(files, ped, detail::genid_of(ped, k));
            line.reserve(line.size() + 3 * cols.size());
            for (std::size_t c = 0; c < cols.size(); ++c) {
                const long long g = static_cast<long long>(row[c]);
                line.push_back(' ');
                line.append(text::itoa(g == missing ? 9 : g));
            }
            io::write_text(u, line);
        });
    });
}

}  // namespace kx::grm
