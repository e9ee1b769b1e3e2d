// Case generator and driver of the linkage-disequilibrium benchmark
// (bench/genomic/genoqc/run_ld_bench.sh runs it next to the peer).
//   gen_ld make DIR ANIMALS MARKERS   writes DIR/geno.bed, .bim, .fam: ANIMALS unrelated
//                                     animals, MARKERS markers of one chromosome 1 kb apart;
//                                     along each haplotype a marker keeps the allele of its
//                                     neighbour with probability 0.9 (LD decays with distance),
//                                     1 % missing calls
//   gen_ld run DIR                    reads DIR/geno.bed into the genotype matrix and runs
//                                     the LD step on the chromosome (pairs above r^2 0.1 to
//                                     ld_results in the working directory); prints the wall
//                                     seconds of reading and of the LD step
// Any other command line prints these forms, a folder or file it cannot use the reason, on
// standard error, with exit status 1.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "genomic/setup/genoqc_forms.hpp"
#include "params/params.hpp"
#include "plink_case.hpp"

using namespace kx;

namespace {

int make(const std::string& dir, std::size_t n, std::size_t m, bool) {
    bench::case_rng r{0x2545f4914f6cdd1dULL};
    const std::vector<std::size_t> none(n + 1, 0), males(n + 1, 1);
    bench::write_fam_bim(dir, none, none, males, m, 1);
    bench::bed_rows bed(dir, n);
    std::vector<std::uint8_t> h0(n + 1), h1(n + 1);
    for (std::size_t j = 1; j <= m; ++j) {
        const double p = 0.1 + 0.8 * r.uniform();
        for (std::size_t a = 1; a <= n; ++a) {
            if (j == 1 || r.uniform() >= 0.9) h0[a] = r.uniform() < p;
            if (j == 1 || r.uniform() >= 0.9) h1[a] = r.uniform() < p;
            bed.set(a, r.uniform() < 0.01 ? -1 : h0[a] + h1[a]);
        }
        bed.end_row();
    }
    bed.finish();
    return 0;
}

int run(const std::string& dir, bool) {
    params::parameter_data model;
    grm::genomic_context cx{model};
    bench::set_plink_case(cx, dir, false);
    cx.opt.snp.calculate_LD = cx.opt.snp.LD_by_chr = true;
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    const i4 nsnp = bench::read_case_genotypes(cx);
    // One chromosome, ranked by position (the .bim order).
    cx.opt.input.map_given = true;
    cx.genotypes.snp_map = Mat<i4>(nsnp, 3);
    for (i4 j = 1; j <= nsnp; ++j) {
        cx.genotypes.snp_map(j, 1) = j;
        cx.genotypes.snp_map(j, 2) = 1;
        cx.genotypes.snp_map(j, 3) = j * 1000;
    }
    grm::marker_status_t ms(nsnp, 0);
    const auto t1 = clock::now();
    grm::CALCULATELD(ms, cx);
    const auto t2 = clock::now();
    bench::print_split("ld", std::chrono::duration<double>(t1 - t0).count(),
                       std::chrono::duration<double>(t2 - t1).count());
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return bench::case_main(argc, argv, "gen_ld", make, run); }
