// Possible duplicate samples: pairs of kept animals whose genomic correlation
// G(i,j) / sqrt(G(i,i) G(j,j)) is above OPTION threshold_duplicate_samples.  Only reports.
#include <cmath>
#include <string>

#include "genomic/gmatrix/gmatrix.hpp"
#include "genomic/grm/grm.hpp"
#include "util/fio.hpp"

namespace kx::grm {

// Looks for pairs of kept animals with a genomic correlation above the threshold, in two passes
// over G. The first pass only finds out whether such a pair exists, and without one the function
// returns before the table is printed. The second pass goes over the pairs again and prints each
// once. Both use the same kept and corr helpers, so they agree on what a duplicate is; G and the
// animal statuses are only read.
void detect_duplicate_samples(const densem& G, genomic_context& cx) {
    const i4 n = G.n;
    const r8 thr = cx.opt.qc.threshold_duplicate_samples;
    const Vec<i4>& status = cx.genotypes.animal_status;
    // An empty status vector means that no animal has been excluded; otherwise 0 marks a kept one.
    const auto kept = [&](i4 i) { return status.size() == 0 || status(i) == 0; };
    // Dividing by the diagonals takes out differences in scale: G(k,j) 0.95 with diagonals 1.00
    // and 0.98 gives 0.960.
    const auto corr = [&](i4 k, i4 j) { return G.x(k, j) / std::sqrt(G.x(j, j) * G.x(k, k)); };

    fio::write(io::STDOUT, "(/,A)", " Detecting samples with similar genotypes");
    gtimer_start("start", cx.stopwatch);
    i4 with_partner = 0;
    for (i4 j = 1; j <= n; ++j) {
        if (!kept(j)) continue;
        // Both triangles are searched, so j is counted once if it has a partner on either side;
        // the break leaves further partners uncounted.
        for (i4 k = 1; k <= n; ++k)
            if (k != j && kept(k) && corr(k, j) > thr) {
                ++with_partner;
                break;
            }
    }
    fio::write(io::STDOUT, "(A,F8.1)", "    elapsed time=", gtimer_elapsed("elapsed", nullptr, cx.stopwatch));
    if (with_partner == 0) return;

    const std::string stars = " " + std::string(41, '*');
    fio::write(io::STDOUT, "(/,A)", stars);
    fio::write(io::STDOUT, "(A)", " *  Possible genotype duplicates samples *");
    fio::write(io::STDOUT, "(A,/)", stars);
    gtimer_start("start", cx.stopwatch);
    const bool orig = cx.opt.files.readOrigId;
    if (orig)
        fio::write(io::STDOUT, "(A)",
                   "    i-j number of sample , i-j renumber Id, i-j original Id,  G(i,j), G(i,i),G(j,j), r(i,j) ");
    else
        fio::write(io::STDOUT, "(A)", "    i-j number of sample , i-j renumber Id, G(i,j), G(i,i), G(j,j), r(i,j) ");
    // The fixed width keeps the columns aligned: longer ids are cut at 25 characters, and a code
    // outside origid gives 25 blanks.
    const auto id25 = [&](i4 code) {
        std::string s = code >= cx.ped.origid.lb() && code <= cx.ped.origid.ub() ? cx.ped.origid(code) : std::string();
        s.resize(25, ' ');
        return s;
    };
    for (i4 j = 1; j <= n - 1; ++j) {
        if (!kept(j)) continue;
        // Starting at j + 1 lists a pair once and leaves out the diagonal.
        for (i4 k = j + 1; k <= n; ++k) {
            if (!kept(k)) continue;
            const r8 r = corr(k, j);
            // Written as a negation so that a NaN correlation, as from 0/0, is skipped just as in
            // the first pass.
            if (!(r > thr)) continue;
            const i4 gk = cx.ped.genid(k), gj = cx.ped.genid(j);
            if (orig)
                fio::write(io::STDOUT, "(A,4I8,1X,A,1X,A,1X,4F8.4)", "", k, j, gk, gj, id25(gk), id25(gj), G.x(k, j), G.x(k, k),
                           G.x(j, j), r);
            else
                fio::write(io::STDOUT, "(A,4I8,4F8.4)", "    ", k, j, gk, gj, G.x(k, j), G.x(k, k), G.x(j, j), r);
        }
    }
    fio::write(io::STDOUT, "(A,F8.1)", "    elapsed time=", gtimer_elapsed("elapsed", nullptr, cx.stopwatch));
}

}  // namespace kx::grm
