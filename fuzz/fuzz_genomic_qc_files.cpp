// The genotype-side readers of the genomic module on any text: the marker file (layout,
// integer or real contents), then the same file as a map with a header, as a map without
// one, as the allele-frequency file and as the marker-weight file of the quality control;
// the clean copies of the map (both forms) and of the extra-information file; and the same
// file as the class file of the principal components (its texts go into the plot scripts).
#include "fuzz_common.hpp"
#include "genomic/setup/apyg_forms.hpp"
#include "genomic/setup/genoqc_forms.hpp"
#include "params/params.hpp"

namespace {

/// Three genotyped animals without parents.
void three_animals(kx::grm::genomic_context& cx) {
    auto& ps = cx.ped;
    ps.ngen = 3;
    ps.ped = kx::Mat<kx::i4>(3, 4, 0);
    ps.genid = kx::Vec<kx::i4>(3, 0);
    for (kx::i4 i = 1; i <= 3; ++i) ps.ped(i, 1) = ps.ped(i, 4) = ps.genid(i) = i;
    cx.genotypes.animal_status = kx::Vec<kx::i4>(3, 0);
}

/// The genotypes of three animals at nsnp markers (1 everywhere), as the reader leaves them.
void small_matrix(kx::grm::genomic_context& cx, kx::i4 nsnp) {
    cx.genotypes.nsnp = nsnp;
    cx.genotypes.Z = kx::Mat<kx::r8>(3, nsnp, 1.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kx::fuzz::quiet();
    const std::string path = kx::fuzz::as_file(data, size, "qc_input.txt");
    for (bool transposed : {false, true})
        kx::fuzz::guarded([&] {
            kx::params::parameter_data pd;
            kx::grm::genomic_context cx(pd);
            three_animals(cx);
            cx.opt.input.snp_file = path;
            cx.opt.input.maxsnp = 5000;
            cx.opt.input.transpose_markers = transposed;
            std::array<std::string, 6> formats;
            kx::i4 nsnp = 0, col = 0, w = 0;
            kx::grm::read_genotypes(-1, nsnp, col, w, formats, cx);
        });
    for (kx::i4 nsnp : {1, 3, 8}) {
        for (bool header : {true, false})
            kx::fuzz::guarded([&] {
                kx::params::parameter_data pd;
                kx::grm::genomic_context cx(pd);
                small_matrix(cx, nsnp);
                cx.opt.input.map_file = path;
                cx.opt.input.map_given = true;
                cx.opt.input.sort_chrinfo = true;
                cx.opt.input.map_snp_names = nsnp == 3;
                if (header)
                    kx::grm::read_map_file(cx);
                else
                    kx::grm::read_chrinfo_file(cx);
            });
        for (bool header : {true, false})
            kx::fuzz::guarded([&] {
                kx::params::parameter_data pd;
                kx::grm::genomic_context cx(pd);
                three_animals(cx);
                small_matrix(cx, nsnp);
                cx.opt.input.map_file = path;
                cx.opt.snp.extra_info_pca_file = path;
                kx::grm::marker_status_t ms(nsnp, 0);
                ms(1) = 1;
                if (header)
                    kx::grm::write_clean_map(ms, cx);
                else
                    kx::grm::write_clean_chrinfo(ms, cx);
                kx::grm::write_clean_extra_info(cx.genotypes.animal_status, cx);
            });
        for (bool weights : {false, true})
            kx::fuzz::guarded([&] {
                kx::params::parameter_data pd;
                kx::grm::genomic_context cx(pd);
                three_animals(cx);
                small_matrix(cx, nsnp);
                cx.opt.qc.verify_parentage = 0;
                kx::i4 whichG = 2, whichfreq = weights ? 2 : 0;
                cx.opt.g.FreqFile = path;
                cx.opt.g.weighted = weights;
                cx.opt.g.weightedG = path;
                kx::grm::PRECREATEG(whichG, whichfreq, cx);
            });
    }
    for (kx::i4 col : {1, 2})
        kx::fuzz::guarded([&] {
            kx::params::parameter_data pd;
            kx::grm::genomic_context cx(pd);
            three_animals(cx);
            cx.opt.snp.extra_info_pca = true;
            cx.opt.snp.extra_info_pca_file = path;
            cx.opt.snp.extra_info_pca_col = col;
            cx.opt.snp.plotpca_all = col == 2;
            kx::sparsem::densem G;
            G.n = 3;
            G.x = kx::Mat<kx::r8>(3, 3, 0.25);
            for (kx::i4 i = 1; i <= 3; ++i) G.x(i, i) = 1.0 + 0.5 * i;
            kx::grm::pca_gmatrix(G, false, cx);
        });
    return 0;
}
