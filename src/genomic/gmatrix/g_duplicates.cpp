// Possible duplicate samples: pairs of kept animals whose genomic correlation
// G(i,j) / sqrt(G(i,i) G(j,j)) is above OPTION threshold_duplicate_samples.  Only reports.
#include <cmath>
#include <string>

#include "genomic/gmatrix/gmatrix.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"

namespace kx::grm {

void detect_duplicate_samples(const densem& G, const qc_options& qc, const file_options& files,
                              const genotype_state& genotypes, const pedigree_side& ped, clk::Stopwatch& stopwatch) {
    const i4 n = G.n;
    const r8 thr = qc.threshold_duplicate_samples;
    const Vec<i4>& status = genotypes.animal_status;
    const auto kept = [&](i4 i) { return status.size() == 0 || status(i) == 0; };
    const auto corr = [&](i4 k, i4 j) { return G.x(k, j) / std::sqrt(G.x(j, j) * G.x(k, k)); };

    fio::write(io::STDOUT, "(/,A)", " Detecting samples with similar genotypes");
    clk::stopwatch_start("start", stopwatch);
    i4 with_partner = 0;
    for (i4 j = 1; j <= n; ++j) {
        if (!kept(j)) continue;
        for (i4 k = 1; k <= n; ++k)
            if (k != j && kept(k) && corr(k, j) > thr) {
                ++with_partner;
                break;
            }
    }
    fio::write(io::STDOUT, "(A,F8.1)", "    elapsed time=", clk::stopwatch_read("elapsed", stopwatch));
    if (with_partner == 0) return;

    const std::string stars = " " + std::string(41, '*');
    fio::write(io::STDOUT, "(/,A)", stars);
    fio::write(io::STDOUT, "(A)", " *  Possible genotype duplicates samples *");
    fio::write(io::STDOUT, "(A,/)", stars);
    clk::stopwatch_start("start", stopwatch);
    const bool orig = files.readOrigId;
    if (orig)
        fio::write(io::STDOUT, "(A)",
                   "    i-j number of sample , i-j renumber Id, i-j original Id,  G(i,j), G(i,i),G(j,j), r(i,j) ");
    else
        fio::write(io::STDOUT, "(A)", "    i-j number of sample , i-j renumber Id, G(i,j), G(i,i), G(j,j), r(i,j) ");
    const auto id25 = [&](i4 code) {
        std::string s = code >= ped.origid.lb() && code <= ped.origid.ub() ? ped.origid(code) : std::string();
        s.resize(25, ' ');
        return s;
    };
    for (i4 j = 1; j <= n - 1; ++j) {
        if (!kept(j)) continue;
        for (i4 k = j + 1; k <= n; ++k) {
            if (!kept(k)) continue;
            const r8 r = corr(k, j);
            if (!(r > thr)) continue;
            const i4 gk = ped.genid(k), gj = ped.genid(j);
            if (orig)
                fio::write(io::STDOUT, "(A,4I8,1X,A,1X,A,1X,4F8.4)", "", k, j, gk, gj, id25(gk), id25(gj), G.x(k, j), G.x(k, k),
                           G.x(j, j), r);
            else
                fio::write(io::STDOUT, "(A,4I8,4F8.4)", "    ", k, j, gk, gj, G.x(k, j), G.x(k, k), G.x(j, j), r);
        }
    }
    fio::write(io::STDOUT, "(A,F8.1)", "    elapsed time=", clk::stopwatch_read("elapsed", stopwatch));
}

}  // namespace kx::grm
