// PLINK files: the input as a .bed read for the sizes of fixed companions (20 SNPs, 5
// animals) in every orientation and layout, by rows and by blocks; as the .bim and the .fam
// of a set (the report and the map-line count); and as a .ped read line by line.
#include <vector>

#include "fuzz_common.hpp"
#include "genomic/gfile/gfile_kind.hpp"
#include "genomic/gfile/gfile_plink.hpp"

namespace {
using namespace kx;
using gfile::u1;
using gfile::u4;
using gfile::u8;

const char* kBim =
    "1 snp1 0 1 C A\n1 snp2 0 2 C A\n1 snp3 0 3 C A\n1 snp4 0 4 C A\n1 snp5 0 5 C A\n1 snp6 0 6 C A\n"
    "1 snp7 0 7 C A\n1 snp8 0 8 C A\n1 snp9 0 9 C A\n1 snp10 0 10 C A\n1 snp11 0 11 C A\n1 snp12 0 12 C A\n"
    "1 snp13 0 13 C A\n1 snp14 0 14 C A\n1 snp15 0 15 C A\n1 snp16 0 16 C A\n1 snp17 0 17 C A\n"
    "1 snp18 0 18 C A\n1 snp19 0 19 C A\n1 snp20 0 20 C A\n";
const char* kFam = "1 1 0 0 0 0\n1 2 0 0 0 0\n1 3 0 0 0 0\n1 4 0 0 0 0\n1 5 0 0 0 0\n";

std::string text_file(const char* text, const char* name) {
    return fuzz::as_file(reinterpret_cast<const std::uint8_t*>(text), std::char_traits<char>::length(text), name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet();
    // The input as the .bed of a set with good companions.
    const std::string bed = fuzz::as_file(data, size, "a.bed");
    text_file(kBim, "a.bim");
    text_file(kFam, "a.fam");
    const i4 nsnp = 20, nanim = 5;
    fuzz::guarded([&] {
        bool snp_major = false;
        i8 bytes = 0;
        i4 st = 0;
        gfile::bed_open_check(bed, snp_major, bytes, st);
        i4 animals = 0;
        (void)gfile::genotype_file_report(bed, &animals, 1);
        (void)gfile::genotype_file_kind(bed);
    });
    for (const char* orient : {"N", "T"})
        for (const char* layout : {"N", "P", "X"})
            fuzz::guarded([&] {
                Mat<u4> m(32, 32, 0u);
                Mat<u8> w(32, 32, 0u);
                Mat<u1> b(32, 32, 0u);
                Vec<i4> sel{5, 4, 3, 2, 1};
                i4 st = 0;
                gfile::bed_read_matrix(bed, nsnp, nanim, orient, layout, m, st);
                gfile::bed_read_matrix(bed, nsnp, nanim, orient, layout, m, st, &sel);
                gfile::bed_read_matrix64(bed, nsnp, nanim, orient, layout, w, st);
                gfile::bed_read_matrix8(bed, nsnp, nanim, orient, layout, b, st);
            });
    fuzz::guarded([&] {
        const int u = io::new_unit();
        io::open(u, bed, {.status = io::Status::Old, .form = io::Form::Unformatted, .access = io::Access::Stream,
                          .action = io::Action::Read});
        gfile::bed_read_header(u);
        Vec<gpack::g1> row(nanim);
        i4 st = 0;
        for (i4 k = 0; k < nsnp && st == 0; ++k) gfile::bed_read_row(u, nanim, row, st);
        io::rewind(u);
        gfile::bed_read_header(u);
        Mat<u4> m((nsnp - 1) / 16 + 1, nanim, 0u);
        gfile::bed_read_words32(u, nanim, nsnp, m, st);
        io::rewind(u);
        Mat<u1> out(nanim, (nsnp - 1) / 4 + 1, 0u);
        gfile::bed_to_individual_major(u, nsnp, nanim, true, out, st);
        io::close(u);
    });
    // The input as the .bim and the .fam of a set whose .bed is good for their sizes.
    const std::string bim = fuzz::as_file(data, size, "b.bim");
    fuzz::as_file(data, size, "b.fam");
    fuzz::guarded([&] {
        static const std::uint8_t magic[3] = {0x6c, 0x1b, 0x01};
        const std::string b = fuzz::as_file(magic, 3, "b.bed");
        i4 animals = 0;
        (void)gfile::genotype_file_report(b, &animals, 1);
        i4 lines = 0, st = 0;
        bool header = false;
        gfile::count_map_lines(bim, lines, header, st);
    });
    // The input as a .ped file.
    fuzz::guarded([&] {
        const int u = io::new_unit();
        io::open(u, bed, {.status = io::Status::Old, .action = io::Action::Read});
        gfile::AlleleTable table(nsnp);
        Vec<gpack::g1> g(nsnp);
        i4 st = 0;
        for (int k = 0; k < 50 && st != -1; ++k) gfile::read_ped_line_alleles(u, nsnp, table, g, st);
        io::rewind(u);
        st = 0;
        for (int k = 0; k < 50 && st != -1; ++k) gfile::read_ped_line_biallelic(u, nsnp, g, st);
        io::close(u);
    });
    return 0;
}
