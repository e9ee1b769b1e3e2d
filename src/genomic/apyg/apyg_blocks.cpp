// The blocks of the APY G by G method: which block builder runs, with which factor, and
// which scale of G is reported.
#include <cmath>

#include "genomic/apyg/apyg.hpp"
#include "genomic/relops/relops.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::grm {

void compute_gmatrix_apy(apy::apy& a, i4 whichG, i4 msg, const g_options& g, clk::Stopwatch& stopwatch,
                         g_state& gstate) {
    if (!g_method_rules_of(whichG)) stop(fio::list_text("G method not implemented", whichG));
    fio::write(io::STDOUT, "(/,A)", " Calculating G Matrix with APY");
    if (msg > 0) print_wall_time();
    if (!g_rule(whichG, &g_method_rules::apy)) stop(fio::list_text("unsupported G_method in APY"));
    const bool by_d = g_rule(whichG, &g_method_rules::centre_by_d), uar = g_rule(whichG, &g_method_rules::uar);
    if (a.nCore < 0 || a.nNoncore < 0 || a.nCore + a.nNoncore != a.nGen || a.freq.size() < a.nMarkers ||
        a.denomY.size() < a.nGen || a.wjj.size() < a.nGen)
        stop(fio::list_text("compute_gmatrix_apy: the APY record is not prepared for", a.nGen, "animals and",
                            a.nMarkers, "markers"));

    r8 k = 0.0;
    if (!by_d) {
        // A sum of 2pq of 0 (every centring frequency 0 or 1) would make every block infinite.
        if (!(std::isfinite(a.sum2pq) && a.sum2pq > 0.0))
            stop(fio::list_text("G scale of the APY G is zero or not finite: sum2pq", a.sum2pq));
        a.weight = 1.0 / a.sum2pq;
        for (i4 i = 1; i <= a.nGen; ++i) k += a.denomY(i);
        k /= a.nGen;
    } else {
        a.weight = 1.0;
        k = a.sum2pq;
    }

    // The builders add to the blocks: they start from zero.
    a.Gpp = Mat<r8>(a.nCore, a.nCore, 0.0);
    a.Gpy = Mat<r8>(a.nCore, a.nNoncore, 0.0);
    a.gyy = Vec<r8>(a.nNoncore, 0.0);
    if (by_d || g.weighted)
        apy::apy_compute_gblocks_weighted(a, stopwatch);
    else
        apy::apy_compute_gblocks(a, stopwatch);
    if (uar) apy::apy_rescale_diagonals(a, stopwatch);

    if (msg > 0) print_wall_time();
    gstate.gmatrix_scale = k;
    io::write_file_whole("sum2pq", io::OpenOpts{}, [&](int unit) { fio::write_list(unit, k); });
}

}  // namespace kx::grm
