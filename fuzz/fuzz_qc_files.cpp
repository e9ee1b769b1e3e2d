// The input files of the genotype quality-control program: the input as a marker file (the
// first-line and whole-file checks, plain and through the gzip layer, the reading into the
// packed storage, and its IDs read alone), as an XrefID, map or MAF file, as a user list, as a pedigree (the
// pre-reads, the loaders into the ID table and the integer table, and the checks on what
// they load), and as a status file read back against a fixed marker file (its counts and
// its animals' IDs).
#include <algorithm>
#include <vector>

#include "fuzz_common.hpp"
#include "pedigree/ped_text.hpp"
#include "qc/qc_genomic.hpp"
#include "qc/qc_pedigree.hpp"
#include "qc/qc_steps.hpp"

using namespace kx;
using namespace kx::qc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet();
    const std::string path = fuzz::as_file(data, size, "qc_input.txt");
    fuzz::guarded([&] {
        MarkerLayout L;
        i4 st = 0, lines = 0;
        qc_genomic_parse_text_quick(path, L, 0, st);
        qc_genomic_parse_gzip_text_quick(path, L, 0, st);
        qc_genomic_parse_gzip_text_all(path, L, lines, 0, false, st);
        qc_genomic_parse_text_all(path, L, lines, 0, false, st, -1, 1);
        if (st != 0 || L.markers < 1 || L.real) return;
        const i4 animals = std::min(lines, 4096);
        Mat<u4> g((L.markers - 1) / 16 + 1, animals, 0u);
        GenotypeStorage s;
        s.pack32 = &g;
        Hashtable ids;
        qc_genomic_read_text_markers(path, ids, L, animals, 0, st, s, false, -1, 1);
        qc_genomic_read_text_markers(path, ids, L, animals, 0, st, s, true, -1, 1);
    });
    fuzz::guarded([&] {
        // The IDs alone, by the genotype reader's rule, at a few widths of the ID part.
        for (const i4 w : {1, 11, 300}) {
            (void)qc_genomic_widest_id(path, w, 0);
            MarkerIdReader r(path, w, 1);
            std::string_view id;
            for (i4 k = 0; k < 4096 && r.next(id); ++k) {
            }
        }
    });
    fuzz::guarded([&] {
        i4 st = 0, lines = 0, chr = 2, pos = 3, name = 0;
        bool header = false, extra = false;
        Vec<i4> ids(20, 0), chromosome(20, 0), mask(20, 0);
        Vec<r8> maf(20, 0.0);
        qc_genomic_read_xrefid(path, ids, 0, st);
        qc_genomic_check_map(path, lines, header, chr, pos, name, 0, st);
        if (chr >= 1 && pos >= 1) qc_genomic_read_map(path, header, chromosome, extra, chr, pos, 0, st);
        qc_genomic_read_maf(path, maf, 0, st);
        i4 count = 0;
        qc_mark_markers_by_position(path, 20, mask, count, 0, st);
        qc_mark_markers_by_map_entry(path, path, false, 20, mask, count, 0, st);
        qc_mark_markers_by_snp_name(path, path, true, std::max(name, 1), 20, mask, count, 0, st);
    });
    fuzz::guarded([&] {
        const i4 positions[] = {1, 2, 3};
        i4 width = 0, lines = 0, st = 0;
        ped::qc_pedigree_parse_text_quick(path, positions, width, lines, 0, st);
        ped::qc_pedigree_parse_text_quick_integer(path, positions, width, lines, 0, st);
    });
    fuzz::guarded([&] {
        const i4 positions[] = {1, 2, 3};
        i4 width = 0, lines = 0, st = 0, count = 0;
        ped::qc_pedigree_parse_text_quick(path, positions, width, lines, 0, st);
        if (st != 0 || lines > 4096) return;
        Hashtable h;
        hashtable_init(h, std::max(width - 1, 0) / 4 + 1, 64, 4, "mem", false);
        qc_pedigree_load(path, h, positions, 4 * h.keylen, 0, st);
        const i4 n = static_cast<i4>(h.nfilled);
        Vec<i8> slot = Vec<i8>::bounds(0, n, 0);
        Mat<i4> parents(2, n, 0);
        qc_pedigree_slot_index(h, slot);
        qc_pedigree_parent_table(h, parents);
        qc_pedigree_check_missing(h, 0, count);
        qc_pedigree_check_siredam(&h, parents, slot, 0, count);
        qc_pedigree_check_loops(&h, parents, slot, 0, count);
        Mat<i4> table(2, lines, 0);
        qc_pedigree_load_integer(path, table, positions, 0, st);
        qc_pedigree_check_siredam(nullptr, table, slot, 0, count);
        qc_pedigree_check_loops(nullptr, table, slot, 0, count);
    });
    fuzz::guarded([&] {
        // The marker file the rows' IDs are compared with: 5 animals, 10 markers, the
        // genotypes from column 12.
        static const std::string herd = [] {
            const std::string_view lines = "  ANIMAL01 0120120120\n  ANIMAL02 2221110005\n  ANIMAL03 1111111111\n"
                                           "  ANIMAL04 0120125120\n  ANIMAL05 0000000000\n";
            return fuzz::as_file(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size(), "qc_status_herd.txt");
        }();
        qc_context s;
        s.screen_level = 0;
        s.log_channel = -1;
        s.status_file_given = true;
        s.status_input_file = path;
        s.marker_file = herd;
        s.marker_file_given = true;
        s.genotype_offset = 11;
        s.id_length = 10;
        s.n_markers = 10;
        s.n_genotyped = 5;
        qc_read_quality_status(s);
    });
    return 0;
}
