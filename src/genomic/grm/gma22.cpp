// Weighted differences of two dense relationship matrices: G - A22 and Gi - A22i.
#include "genomic/grm/relops.hpp"
#include "storage/sparsem.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"

namespace kx::grm {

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
