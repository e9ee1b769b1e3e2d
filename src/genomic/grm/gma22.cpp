// Flagged samples neutralised in a matrix of the genotyped animals, and weighted
// differences of two dense relationship matrices: G - A22 and Gi - A22i.
#include <algorithm>

#include "genomic/grm/relops.hpp"
#include "storage/sparsem.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"

namespace kx::grm {

void RemoveFromGenotyped(densem& M, genomic_context& cx) {
    const Vec<i4>& status = cx.genotypes.animal_status;
    const i4 n = cx.ped.ngen;
    const i4 coded = static_cast<i4>(std::min<i8>(status.size(), n));
    if (cx.msg > 0) {
        i4 flagged = 0;
        for (i8 k = 1; k <= status.size(); ++k) flagged += status(k) > 0 ? 1 : 0;
        fio::print("Zero out in flaged samples:", flagged);
    }
    if (M.n != n) stop(fio::list_text("RemoveFromGenotyped: Error matrices not match!!!", M.n, n));
    for (i4 l = 1; l <= coded; ++l) {
        if (status(l) <= 0) continue;
        for (i4 k = 1; k <= n; ++k) M.x(l, k) = M.x(k, l) = 0.0;
        M.x(l, l) = 1.0;
    }
}

void create_gma22_densem(const densem& X, const densem& Y, densem& R, std::optional<r8> scale, std::optional<r8> wx,
                         std::optional<r8> wy, genomic_context& cx) {
    const float start = static_cast<float>(clk::cpu_seconds());
    if (cx.msg > 0) fio::print("Calculating GmA22/GimA22i Matrix Densem storage");
    if (X.n != Y.n)
        stop_lines({"", fio::list_text("Dimension of G(i) and A22(i) not match !!!! "),
                    fio::list_text(" G(i)   N=", X.n), fio::list_text(" A22(i) N=", Y.n)});
    const r8 s = scale.value_or(1.0), a = wx.value_or(1.0), b = wy.value_or(-1.0);
    sparsem::init_densem(R, X.n);
    // The sum first, then the scale; added to the zeroed R as add_densem would.
    for (i4 j = 1; j <= X.n; ++j)
        for (i4 i = 1; i <= X.n; ++i) R.x(i, j) += (a * X.x(i, j) + b * Y.x(i, j)) * s;
    if (cx.msg > 0)
        fio::print("Calculating GmA22/GimA22i Matrix...elapsed time", static_cast<float>(clk::cpu_seconds()) - start);
}

}  // namespace kx::grm
