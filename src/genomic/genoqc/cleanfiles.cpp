// Clean files and removal lists: the genotypes and animals that survived the quality
// control written as new input (clean marker file, clean XrefID, clean map), with the lists
// of removed markers and animals.  Each file is written under a temporary name and put in
// place when it is complete.
//
// A clean marker line is the animal's ID field as it stands in the marker file (columns
// 1..c-1, whatever their width) and the genotypes of the kept markers: integer genotypes
// one digit each, real gene contents in the width and with the decimals of the input.
// With PLINK input there is no marker file: the ID field is the second word of the
// animal's XrefID line, left-justified in a field one wider than the longest of them.
#include <algorithm>
#include <string>
#include <vector>

#include "genomic/genoqc/detail/geno_work.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

namespace kx::grm {

namespace {

io::Unit open_in(const std::string& file) {
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.action = io::Action::Read;
    return io::Unit::open_free(file, o);
}

/// Records (code, second word) of the XrefID file, until a record cannot be read.
struct xref_record {
    i4 code = 0;
    std::string word;
};
std::vector<xref_record> read_xref(const std::string& file) {
    std::vector<xref_record> out;
    if (!io::exists(file)) return out;
    io::Unit u = open_in(file);
    std::string line;
    while (io::read_line(u, line) == io::ReadStatus::Ok) {
        xref_record r;
        if (fio::read_list_str(line, r.code, r.word) != io::ReadStatus::Ok) break;
        out.push_back(std::move(r));
    }
    return out;
}

/// The ID fields of the animals: from the marker file, or for PLINK input from XrefID.
std::vector<std::string> id_fields(const input_options& in, const genotype_state& g,
                                   const std::vector<xref_record>& xref) {
    std::vector<std::string> ids;
    if (in.plink_text || in.plink_binary) {
        std::size_t w = 0;
        for (const auto& r : xref) w = std::max(w, r.word.size());
        for (const auto& r : xref) {
            std::string s = r.word;
            s.resize(w + 1, ' ');
            ids.push_back(std::move(s));
        }
        return ids;
    }
    const std::size_t c = static_cast<std::size_t>(std::max(g.first_col - 1, 0));
    io::Unit u = open_in(std::string(detail::rtrim(in.snp_file)));
    std::string_view line;
    while (io::read_line_view(u, line) == io::ReadStatus::Ok) {
        std::string s(line.substr(0, std::min(c, line.size())));
        s.resize(c, ' ');
        ids.push_back(std::move(s));
    }
    return ids;
}

}  // namespace

void save_clean_files(const marker_status_t& ms, const input_options& in, const snp_options& snp,
                      const file_options& files, const pedigree_side& ped, genotype_state& g) {
    if (in.map_given) {
        if (in.map_new)
            write_clean_map(ms, in);
        else
            write_clean_chrinfo(ms, in, g);
    }
    const std::string base(detail::rtrim(in.snp_file));
    const std::string removed_snps = base + "_SNPs_removed", clean = base + "_clean",
                      removed_animals = base + "_Animals_removed", clean_xref = base + "_clean_XrefID";
    std::vector<i4> kept;
    for (i4 j = 1; j <= g.nsnp; ++j)
        if (ms(j) == 0) kept.push_back(j);

    io::write_file_whole(removed_snps, detail::text_out(), [&](int u) {
        for (i4 j = 1; j <= g.nsnp; ++j)
            if (ms(j) != 0) fio::write_list(u, j, marker_status_name(ms(j)));
    });

    const std::vector<xref_record> xref = read_xref(std::string(detail::rtrim(in.xref_file)));
    const std::vector<std::string> ids = id_fields(in, g, xref);
    const detail::zview z = detail::genotype_view(g, ped.ngen, in.transpose_markers);
    const i4 ngen = static_cast<i4>(z.ngen);
    const i4 lines = std::min<i4>(static_cast<i4>(ids.size()), ngen);
    const bool real = g.real_genotypes;
    const i4 w = real ? std::max(g.real_width, 1) : 1;
    i4 removed = 0;
    io::AtomicFile cf(clean, detail::text_out());
    io::AtomicFile rf(removed_animals, detail::text_out());
    std::string line;
    for (i4 n = 1; n <= lines; ++n) {
        const i4 st = g.animal_status(n);
        if (st == 0) {
            line = ids[static_cast<std::size_t>(n - 1)];
            const std::size_t at = line.size();
            line.resize(at + kept.size() * static_cast<std::size_t>(w));
            char* p = line.data() + at;
            for (i4 j : kept) {
                const r8 v = z(n, j);
                if (real) {
                    fio::edit_f(p, v, w, g.real_decimals);
                } else {
                    const int iv = static_cast<int>(v);
                    *p = (iv >= 0 && iv <= 9) ? static_cast<char>('0' + iv) : '*';
                }
                p += w;
            }
            io::write_text(cf.unit(), line);
            continue;
        }
        ++removed;
        const i4 code = detail::genid_of(ped, n);
        if (files.readOrigId)
            fio::write(rf.unit(), "(A,2I10,1X,A,1X,A)", "Animal removed", n, code, detail::origid25(ped, code),
                       animal_status_name(st));
        else
            fio::write(rf.unit(), "(A,2I10,1X,A)", "Animal removed", n, code, animal_status_name(st));
    }
    cf.commit();
    rf.commit();
    if (snp.extra_info_pca) write_clean_extra_info(g.animal_status, snp);

    io::write_file_whole(clean_xref, detail::text_out(), [&](int u) {
        for (std::size_t k = 0; k < xref.size() && static_cast<i4>(k) < ngen; ++k) {
            const i4 n = static_cast<i4>(k) + 1;
            if (g.animal_status(n) == 0) fio::write_list(u, detail::genid_of(ped, n), xref[k].word);
        }
    });

    if (removed > 0) {
        fio::write(io::STDOUT, "(/,A,I0)", " Number of Animals to be excluded from analysis: ", removed);
        fio::write(io::STDOUT, "(/,A)", "    For calulations in the current analysis number");
        fio::write(io::STDOUT, "(A)", "    of genotyped animals are the same but:");
        fio::write(io::STDOUT, "(A)", "");
        fio::write(io::STDOUT, "(A)", "       Diagonals of G and A22 are set to 1");
        fio::write(io::STDOUT, "(A)", "       Off-Diagonals of G and A22 are set to 0");
        fio::write(io::STDOUT, "(/,3A)", " List of Animals removed in: \"", removed_animals, "\"");
    }
    fio::write(io::STDOUT, "(/,3A)", " List of SNPs removed in: \"", removed_snps, "\"");
    fio::write(io::STDOUT, "(/,3A)", " Clean genotype file was created: \"", clean, "\"");
    fio::write(io::STDOUT, "(/,3A)", " Cross reference ID file was created: \"", clean_xref, "\"");
}

}  // namespace kx::grm
