// Exports of the genotypes for outside tools: the PLINK text pair (ped and map), the CERVUS
// table and the bare matrix of codes separated by blanks.
//
// Alleles of a genotype value g: (trunc(g/2 + 1), trunc((g + 3)/2)), so 0 -> 1 1,
// 1 -> 1 2, 2 -> 2 2, and the missing code 5 -> 0 0.  Sex of an animal is the role it has
// as a parent (1 sire, 2 dam, 0 neither); an animal seen in both roles is warned about
// and keeps the role of its last occurrence.  A parent code outside the pedigree (an
// unknown parent group) is written as the unknown parent 0.
//
// Every record is written whole, however many markers it holds.  Files are written under a
// temporary name and put in place when complete.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "genomic/genoqc/detail/export_common.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kx::grm {

namespace {

/// The two alleles of a genotype value.
std::pair<long long, long long> alleles(r8 g, r8 missing) {
    if (g == missing) return {0, 0};
    return {static_cast<long long>(g / 2.0 + 1.0), static_cast<long long>((g + 3.0) / 2.0)};
}

/// Appends v right-aligned in w characters (asterisks when it does not fit).
void put_i(std::string& s, long long v, int w) {
    const std::size_t at = s.size();
    s.resize(at + static_cast<std::size_t>(w));
    fio::edit_i(s.data() + at, v, w);
}

/// Pedigree code of a parent as the exports see it: 0 for unknown or outside the pedigree.
i4 parent_code(i4 p, i4 n) { return (p >= 1 && p <= n) ? p : 0; }

/// Sire and dam of pedigree code u (0 0 outside the pedigree).
std::pair<i4, i4> parents_of(const Mat<i4>& ped, i4 u) {
    const i4 n = static_cast<i4>(ped.rows());
    if (u < 1 || u > n) return {0, 0};
    return {parent_code(ped(u, 2), n), parent_code(ped(u, 3), n)};
}

/// Sex by parent role over codes 0..n, with an "error in sex" line for each conflict.
Vec<i4> parent_role_sex(const Mat<i4>& ped) {
    const i4 n = static_cast<i4>(ped.rows());
    Vec<i4> sex = Vec<i4>::bounds(0, n, 0);
    for (i4 i = 1; i <= n; ++i) {
        const auto [s, d] = parents_of(ped, i);
        if (s != 0 && sex(s) == 2) fio::write_list(io::STDOUT, "error in sex", s, 2);
        if (d != 0 && sex(d) == 1) fio::write_list(io::STDOUT, "error in sex", d, 1);
        sex(s) = 1;
        sex(d) = 2;
    }
    sex(0) = 0;
    return sex;
}

void heading(std::string_view text) { fio::write(io::STDOUT, "(/,A)", text); }


}  // namespace


void export_plink(i4 mode, const marker_status_t& marker_status, std::optional<bool> clean_arg,
                  const file_options& files, const input_options& input, const pedigree_side& pside,
                  genotype_state& genotypes) {
    const bool clean = clean_arg.value_or(true);
    heading(" Extract data and store in PLINK format");
    const Mat<i4>& ped = pside.ped;
    const Vec<i4> sex = parent_role_sex(ped);
    const detail::zview z = detail::genotype_view(genotypes, pside.ngen, input.transpose_markers);
    const i4 nsnp = genotypes.nsnp;
    const r8 missing = genotypes.missing_code;
    const i4 n = static_cast<i4>(ped.rows());
    std::vector<i4> cols;
    for (i4 j = 1; j <= nsnp; ++j)
        if (!clean || marker_status(j) == 0) cols.push_back(j);
    const std::string stem = clean ? "toPlink" : "toPlink_raw";
    const bool orig = files.readOrigId;
    auto id = [&](i4 code) { return detail::export_id(files, pside, code); };

    io::write_file_whole(stem + ".ped", detail::text_out(), [&](int u) {
        Vec<char> written = Vec<char>::bounds(0, n, 0);
        std::string line, zeros;
        // The blank between the leading fields and the alleles (none when there are none).
        const std::string gap = cols.empty() ? "" : " ";
        for (std::size_t k = 0; k < 2 * cols.size(); ++k) zeros.append(" 0");
        detail::for_animal_rows(z, cols, [&](i4 k, const r8* row) {
            if (clean && !detail::exported_animal(genotypes.animal_status, k)) return;
            const i4 a = detail::genid_of(pside, k);
            const auto [s, d] = parents_of(ped, a);
            const i4 sx = (a >= 0 && a <= n) ? sex(a) : 0;
            line = "0 " + id(a) + " " + id(s) + " " + id(d) + " " + text::itoa(sx) + " 1" + gap;
            line.reserve(line.size() + 4 * cols.size());
            for (std::size_t c = 0; c < cols.size(); ++c) {
                const auto [a1, a2] = alleles(row[c], missing);
                put_i(line, a1, 2);
                put_i(line, a2, 2);
            }
            io::write_text(u, line);
            if (a >= 1 && a <= n) written(a) = 1;
            if (mode != 2) return;
            for (const i4 p : {s, d}) {
                if (p == 0 || ped(p, 4) != 0 || written(p)) continue;
                // With original IDs the phenotype takes the first two-character field.
                line = "1 " + id(p) + " " + id(0) + " " + id(0) + " " + text::itoa(sex(p)) + (orig ? "  1" : " 1" + gap) +
                       zeros;
                io::write_text(u, line);
                written(p) = 1;
            }
        });
    });

    const bool map = detail::map_rows_ready(input, genotypes);
    io::write_file_whole(stem + ".map", detail::text_out(), [&](int u) {
        const Mat<i4>& m = genotypes.snp_map;
        for (const i4 j : cols) {
            const std::array<i4, 4> f = map ? std::array<i4, 4>{m(j, 2), m(j, 1), 0, m(j, 3)}
                                            : std::array<i4, 4>{1, j, 0, j};
            io::write_text(u, text::itoa(f[0]) + " " + text::itoa(f[1]) + " " + text::itoa(f[2]) + " " +
                                  text::itoa(f[3]));
        }
    });
}

void export_cervus(const marker_status_t& marker_status, const file_options& files, const input_options& input,
                   const pedigree_side& pside, genotype_state& genotypes) {
    heading(" Extract data and store in CERVUS format");
    (void)parent_role_sex(pside.ped);
    const detail::zview z = detail::genotype_view(genotypes, pside.ngen, input.transpose_markers);
    const r8 missing = genotypes.missing_code;
    const std::vector<i4> cols = detail::kept_markers(marker_status);
    io::write_file_whole("toCervus.csv", detail::text_out(), [&](int u) {
        std::string line = "ID,";
        for (const i4 j : cols) {
            const std::string t = text::itoa(j);
            line.append("Locus.").append(t).append("_A,Locus.").append(t).append("_B,");
        }
        io::write_text(u, line);
        detail::for_animal_rows(z, cols, [&](i4 k, const r8* row) {
            if (!detail::exported_animal(genotypes.animal_status, k)) return;
            line = detail::export_id(files, pside, detail::genid_of(pside, k)) + ",";
            line.reserve(line.size() + 4 * cols.size());
            for (std::size_t c = 0; c < cols.size(); ++c) {
                const auto [a1, a2] = alleles(row[c], missing);
                put_i(line, a1, 1);
                line.push_back(',');
                put_i(line, a2, 1);
                line.push_back(',');
            }
            io::write_text(u, line);
        });
    });
}

void export_snps_sp(const input_options& input, i4 ngen, genotype_state& genotypes) {
    heading(" Extract data and store genotypes with space delimiters");
    const detail::zview z = detail::genotype_view(genotypes, ngen, input.transpose_markers);
    std::vector<i4> cols(static_cast<std::size_t>(genotypes.nsnp));
    for (std::size_t j = 0; j < cols.size(); ++j) cols[j] = static_cast<i4>(j) + 1;
    io::write_file_whole("snps_sp", detail::text_out(), [&](int u) {
        std::string line;
        detail::for_animal_rows(z, cols, [&](i4, const r8* row) {
            line.clear();
            line.reserve(2 * cols.size());
            for (std::size_t c = 0; c < cols.size(); ++c) put_i(line, static_cast<long long>(row[c]), 2);
            io::write_text(u, line);
        });
    });
}

}  // namespace kx::grm
