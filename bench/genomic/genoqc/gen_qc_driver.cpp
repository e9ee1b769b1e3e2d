// Case generator and driver of the genotype quality-control benchmark
// (bench/genomic/genoqc/run_qc_bench.sh runs it next to the peer).
//   gen_qc_driver make DIR ANIMALS MARKERS   writes DIR/geno.bed, .bim, .fam: a pedigree of
//                                            ANIMALS (a fifth founders, the rest progeny of
//                                            earlier animals, 1 % with a wrong recorded sire),
//                                            unlinked markers passed on by Mendel's rules,
//                                            1 % missing calls
//   gen_qc_driver make DIR ANIMALS MARKERS complete
//                                            the same animals and markers without missing
//                                            calls (the case G is held to plink2's on)
//   gen_qc_driver run DIR                    reads DIR/geno.bed into the genotype matrix and
//                                            runs the quality-control driver with the default
//                                            checks plus Hardy-Weinberg (frequencies, call
//                                            rates, MAF, parent-progeny conflicts, centring);
//                                            prints the wall seconds of reading and of the driver
//   gen_qc_driver run DIR matrix             the same, then builds the centred genotype matrix
//                                            that G reads (the driver leaves it to its first user)
//                                            and prints its seconds on a second line
// Any other command line prints these forms, a folder or file it cannot use the reason, on
// standard error, with exit status 1.
#include <algorithm>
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

// complete: no missing calls (else 1 %).
int make(const std::string& dir, std::size_t n, std::size_t m, bool complete) {
    const double missing = complete ? 0.0 : 0.01;
    bench::case_rng r{0x9e3779b97f4a7c15ULL};
    const std::size_t founders = std::max<std::size_t>(n / 5, 2);
    std::vector<std::size_t> sire(n + 1, 0), dam(n + 1, 0), true_sire(n + 1, 0), sex(n + 1, 1);
    for (std::size_t a = 1; a <= n; ++a) sex[a] = a % 2 ? 1 : 2;
    for (std::size_t a = founders + 1; a <= n; ++a) {
        do sire[a] = 1 + r.below(a - 1); while (sex[sire[a]] != 1);
        do dam[a] = 1 + r.below(a - 1); while (sex[dam[a]] != 2);
        true_sire[a] = sire[a];
        if (r.uniform() < 0.01) do true_sire[a] = 1 + r.below(a - 1); while (sex[true_sire[a]] != 1);
    }
    bench::write_fam_bim(dir, sire, dam, sex, m, 22);
    bench::bed_rows bed(dir, n);
    std::vector<std::uint8_t> h0(n + 1), h1(n + 1);
    for (std::size_t j = 1; j <= m; ++j) {
        const double p = 0.05 + 0.9 * r.uniform();
        for (std::size_t a = 1; a <= n; ++a) {
            if (a <= founders) {
                h0[a] = r.uniform() < p;
                h1[a] = r.uniform() < p;
            } else {
                const std::size_t s = true_sire[a], d = dam[a];
                h0[a] = (r.next() & 1) ? h0[s] : h1[s];
                h1[a] = (r.next() & 1) ? h0[d] : h1[d];
            }
            bed.set(a, r.uniform() < missing ? -1 : h0[a] + h1[a]);
        }
        bed.end_row();
    }
    bed.finish();
    return 0;
}

// matrix: then the centred genotype matrix too.
int run(const std::string& dir, bool matrix) {
    params::parameter_data model;
    grm::genomic_context cx{model};
    bench::set_plink_case(cx, dir, true);
    cx.opt.qc.use_hwe = true;
    i4 whichG = 1, whichfreq = 2;
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    bench::read_case_genotypes(cx);
    const auto t1 = clock::now();
    grm::PRECREATEG(whichG, whichfreq, cx);
    const auto t2 = clock::now();
    bench::print_split("qc", std::chrono::duration<double>(t1 - t0).count(),
                       std::chrono::duration<double>(t2 - t1).count());
    if (matrix) {
        const Mat<r8>& z = grm::genotype_matrix(cx);
        std::fprintf(stderr, "matrix %.3f (%lld x %lld)\n", std::chrono::duration<double>(clock::now() - t2).count(),
                     static_cast<long long>(z.rows()), static_cast<long long>(z.cols()));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::case_main(argc, argv, "gen_qc_driver", make, run, "complete", "matrix");
}
