// The genomic block product with the A22-inverse applied through its sparse components.
#include <algorithm>
#include <string_view>
#include <vector>

#include "genomic/a22/a22.hpp"
#include "genomic/grm/detail/products_common.hpp"
#include "genomic/grm/products.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"

namespace kx::grm {

namespace {
constexpr std::string_view kWho = "Ax_g_usr_add_densem_mt_noA22i_sparse1";
}  // namespace

// Adds alpha times (B kron A22-inverse) x to y at the genotyped animals' positions, B being the nq
// x nq block read through block_value. The x values are gathered into X, one column per active
// effect-trait pair, multiplied in a single call, then mixed with the weights of B. y is added to,
// not cleared, so the caller sets its starting values.
void Ax_g_usr_add_densem_mt_noA22i_sparse1(const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                                           const Vec<i4>& iperm, Vec<r8>& y, const Vec<r8>& x, i4 first,
                                           const Vec<i4>& addr, i4 ne, i4 nt, r8 alpha, std::optional<i4> msg,
                                           genomic_context& cx) {
    const i4 level = msg.value_or(cx.msg);
    detail::header_lines(kWho, Ai11f.n, y, x, level);
    if (Ai11f.n == 0 || Ai21.n == 0 || Ai22.n == 0) stop("Ax_g_usr_add_densem_mt_noA22i_sparse1: n=0");
    detail::check_group(kWho, first, addr, ne, nt);
    const Vec<i4>& genid = detail::genotyped_levels(kWho, cx);
    const i4 ngen = cx.ped.ngen;
    // X and Z get ngen rows, one per genotyped animal, so the order of Ai22 has to match.
    if (Ai22.n != ngen)
        stop(fio::list_text(kWho, ": Ai22 of order", Ai22.n, "for", ngen, "genotyped animals"));
    if (level > 2 && cx.ped.ped.rows() != static_cast<i8>(Ai11f.n) + Ai22.n)
        fio::print("All animals seem to be genotyped.");
    // The same positions index both x and y, so the shorter vector sets the limit.
    const i8 nvec = std::min(x.size(), y.size());
    const i4 nq = ne * nt;
    const i4 nact = detail::count_active(first, ne, nt, cx.params);
    Mat<r8> X(ngen, nact), Z(ngen, nact);
    Vec<i4> col(nq, 0);
    std::vector<Vec<i4>> pos_of(static_cast<std::size_t>(nq) + 1);
    // Traits run fastest within effects: with nt = 2, q = 3 is effect first + 1, trait 1.
    for (i4 q = 1, c = 0; q <= nq; ++q) {
        detail::positions(kWho, addr, first + (q - 1) / nt, (q - 1) % nt + 1, nt, genid, nvec,
                          pos_of[static_cast<std::size_t>(q)]);
        // A zero diagonal leaves col(q) at 0 and takes no column of X. The positions are filled
        // before this test because the final loop uses them for every q.
        if (detail::block_value(cx.params, first, q, q) == 0.0) continue;
        col(q) = ++c;
        for (i4 k = 1; k <= ngen; ++k) X(k, c) = x(pos_of[static_cast<std::size_t>(q)](k));
    }
    if (nact > 0) a22::A22I_TIMES_MATRIX(1.0, Ai11f, Ai21, Ai22, iperm, X, 0.0, Z, 1);
    std::vector<r8> acc(static_cast<std::size_t>(ngen));
    for (i4 q1 = 1; q1 <= nq; ++q1) {
        std::fill(acc.begin(), acc.end(), 0.0);
        for (i4 q2 = 1; q2 <= nq; ++q2) {
            const i4 c = col(q2);
            // Testing c first keeps column 0 of Z from being addressed; an inactive q2 adds
            // nothing to any row.
            const r8 g = c == 0 ? 0.0 : detail::block_value(cx.params, first, q1, q2);
            if (g == 0.0) continue;
            const r8* zc = Z.col(c);
            for (i4 k = 0; k < ngen; ++k) acc[static_cast<std::size_t>(k)] += (g * alpha) * zc[k];
        }
        const Vec<i4>& p = pos_of[static_cast<std::size_t>(q1)];
        // acc counts from 0 while p and y count from 1, hence k - 1.
        for (i4 k = 1; k <= ngen; ++k) y(p(k)) += acc[static_cast<std::size_t>(k - 1)];
    }
}

}  // namespace kx::grm
