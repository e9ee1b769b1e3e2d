// The input files of the genotype quality-control program: the input as a marker file (the
// first-line and whole-file checks, plain and through the gzip layer, and the reading into
// the packed storage), as an XrefID, map or MAF file, as a user list, as a pedigree, and as
// a status file read back against a fixed marker file size.
#include <algorithm>
#include <vector>

#include "fuzz_common.hpp"
#include "pedigree/ped_text.hpp"
#include "qc/qc_genomic.hpp"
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
        qc_context s;
        s.screen_level = 0;
        s.log_channel = -1;
        s.status_file_given = true;
        s.status_input_file = path;
        s.n_markers = 10;
        s.n_genotyped = 5;
        qc_read_quality_status(s);
    });
    return 0;
}
