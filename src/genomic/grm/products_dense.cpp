// The genomic block products on a dense matrix: pair by pair, batched per active
// combination, and the coupling with extra levels.
#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "dense/la_blas.hpp"
#include "genomic/grm/detail/products_common.hpp"
#include "genomic/grm/products.hpp"
#include "sparse/iter.hpp"
#include "sparse/sparseop.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"

namespace kx::grm {

namespace detail {

// Counts the combinations whose own diagonal value is not zero, numbering them effect by effect
// with the trait running fastest: q = i * nt + t. The batched products size their work matrix by
// this count, so the test must stay the same as the one by which they hand out columns; otherwise
// a column would fall outside the matrix or stay unfilled.
i4 count_active(i4 first, i4 ne, i4 nt, const params::parameter_data& pd) {
    i4 n = 0;
    for (i4 m = 1; m <= ne * nt; ++m)
        if (block_value(pd, first, m, m) != 0.0) ++n;  // a NaN is not zero
    return n;
}

// A group that starts outside the stored blocks yields 0 instead of an index error, so the
// products see its combinations as inactive and add nothing for them.
r8 block_value(const params::parameter_data& pd, i4 first, i4 q1, i4 q2) {
    if (first < 1 || static_cast<std::size_t>(first) > pd.g_blocks.size()) return 0.0;
    return pd.g(first, q1, q2);
}

// The product is formed in i8, so large counts cannot wrap round before the comparison. Once it
// has passed, the plain i4 products ne * nt in the callers stay within maxcorr.
void check_group(std::string_view who, i4 first, const Vec<i4>& addr, i4 ne, i4 nt) {
    if (ne < 0 || nt < 0 || static_cast<i8>(ne) * nt > params::maxcorr)
        stop(fio::list_text(who, ": group of", ne, "effects and", nt, "traits above", params::maxcorr,
                            "combinations"));
    // An empty group touches no offset and is let through. Otherwise the whole run must lie inside
    // addr: first = 3 with ne = 2 needs addr(3) and addr(4).
    if (ne > 0 && nt > 0 && (first < addr.lb() || static_cast<i8>(first) + ne - 1 > addr.ub()))
        stop(fio::list_text(who, ": effects", first, "to", first + ne - 1, "outside the level offsets"));
}

// Turns levels of one effect into equation numbers for trait t, with the traits of a level lying
// next to each other. With nt = 2, addr(effect) = 10, level 3 and t = 1 the equation is 2 * (10 +
// 3 - 1) + 1 = 25; trait 2 follows at 26.
void positions(std::string_view who, const Vec<i4>& addr, i4 effect, i4 t, i4 nt, const Vec<i4>& levels,
               i8 nvec, Vec<i4>& pos) {
    pos = Vec<i4>(levels.size());
    for (i8 k = 1; k <= levels.size(); ++k) {
        // Computed in i8 and compared before it is narrowed, so an overflow cannot pass as a valid
        // position. The callers hand in the shorter of the two vector lengths, which makes one
        // test cover both the read from x and the addition to y.
        const i8 p = static_cast<i8>(nt) * (static_cast<i8>(addr(effect)) + levels(k) - 1) + t;
        if (p < 1 || p > nvec)
            stop(fio::list_text(who, ": equation", p, "outside the vectors of length", nvec));
        pos(k) = static_cast<i4>(p);
    }
}

// Hands out the codes by reference after making sure there are at least ngen of them, because the
// products index the positions derived from them from 1 to ngen.
const Vec<i4>& genotyped_levels(std::string_view who, genomic_context& cx) {
    if (cx.ped.ngen < 0 || cx.ped.genid.size() < cx.ped.ngen)
        stop(fio::list_text(who, ":", cx.ped.ngen, "genotyped animals but", cx.ped.genid.size(), "codes"));
    return cx.ped.genid;
}

// Kept apart from kernel_product so that the batched form can refuse a bad choice before its loop,
// even when no combination is active and no kernel would be called.
void check_kernel(i4 which) {
    if (which < 1 || which > 5)
        stop(fio::list_text("Matrix- Vector multiplication option not available (1-5)", which));
}

// Writes M times v over z by the chosen kernel. Both arrays must hold M.n values, since that is
// the length read and written here, whatever count the caller loops over.
void kernel_product(const densem& M, const r8* v, r8* z, i4 level, genomic_context& cx) {
    const i4 which = cx.opt.g.whichMatVecMult;
    check_kernel(which);
    const i4 n = M.n;
    switch (which) {
    case 1: {
        const std::vector<r8> r = sparseop::densem_times_vector(M, std::span<const r8>(v, static_cast<std::size_t>(n)));
        std::copy(r.begin(), r.end(), z);
        break;
    }
    case 2: dense::MYMULTSYMM(M.x.data(), v, n, z, level); break;
    case 3: dense::MYMULT(M.x.data(), v, n, z, level); break;
    case 4: dense::MYMULTSYMM_MV(M.x.data(), v, n, z, level); break;
    default: dense::MYMULT_MV(M.x.data(), v, n, z, level); break;
    }
}

// Solves for z with v as right-hand side. A right-hand side of zeros alone is not handed to the
// solver: z is cleared and false tells the caller to leave this part out. With ngen = 0 both
// counts are 0, so that case ends here too. A NaN is not counted as zero and goes on to the
// solver.
bool solve_with(const densem& M, const r8* v, r8* z, i4 ngen) {
    i4 zeros = 0;
    for (i4 k = 0; k < ngen; ++k)
        if (v[k] == 0.0) ++zeros;
    if (zeros == ngen) {
        fio::print(ngen, zeros);
        std::fill(z, z + ngen, 0.0);
        return false;
    }
    iter::SOLVE_DENSEM_PCG(M, iter::In(v, ngen), iter::Out(z, ngen), std::nullopt, 1);
    return true;
}

void header_lines(std::string_view who, i8 size, const Vec<r8>& y, const Vec<r8>& x, i4 level) {
    if (level > 2) fio::print(who, size);
    if (level > 9) fio::print("Ay=z size y, z", y.size(), x.size());
}

}  // namespace detail

namespace {

constexpr std::string_view kWho = "Ax_g_usr_add_densem_mt";

}  // namespace

i4 count_active_combinations(i4 first, i4 ne, i4 nt, const params::parameter_data& G) {
    return detail::count_active(first, ne, nt, G);
}

// Adds alpha * g(q1, q2) times M * x(q1), or the solution with M, to the part of y that belongs to
// q2. The matrix is applied anew for each pair with a non-zero g, so three fully coupled
// combinations cost nine products. Here the pair's own value alone decides; a zero on the diagonal
// does not switch off its row or column.
void Ax_g_usr_add_densem_mt(const densem& M, Vec<r8>& y, const Vec<r8>& x, i4 first, const Vec<i4>& addr, i4 ne,
                            i4 nt, r8 alpha, std::optional<bool> solve, std::optional<i4> msg,
                            genomic_context& cx) {
    const i4 level = msg.value_or(cx.msg);
    detail::header_lines(kWho, M.n, y, x, level);
    if (M.n == 0) stop("Ax_g_usr_add_densem_mt: n=0");
    detail::check_group(kWho, first, addr, ne, nt);
    const Vec<i4>& genid = detail::genotyped_levels(kWho, cx);
    const i4 ngen = cx.ped.ngen;
    const i8 nvec = std::min(x.size(), y.size());
    const bool by_solve = solve.value_or(false);
    // every position is checked before anything is added
    std::vector<Vec<i4>> pos_of(static_cast<std::size_t>(ne) * nt + 1);
    // Splits q back into effect and trait: with nt = 2 and first = 5, q = 3 gives effect 5 + 2 / 2
    // = 6 and trait 2 % 2 + 1 = 1. Entry 0 of pos_of stays empty so that q can index it directly.
    for (i4 q = 1; q <= ne * nt; ++q)
        detail::positions(kWho, addr, first + (q - 1) / nt, (q - 1) % nt + 1, nt, genid, nvec,
                          pos_of[static_cast<std::size_t>(q)]);
    std::vector<r8> v(static_cast<std::size_t>(ngen)), z(static_cast<std::size_t>(ngen));
    for (i4 i = 0; i < ne; ++i)
        for (i4 j = 0; j < ne; ++j)
            for (i4 t1 = 1; t1 <= nt; ++t1)
                for (i4 t2 = 1; t2 <= nt; ++t2) {
                    const i4 q1 = i * nt + t1, q2 = j * nt + t2;
                    const r8 g = detail::block_value(cx.params, first, q1, q2);
                    if (g == 0.0) continue;
                    const Vec<i4>& p1 = pos_of[static_cast<std::size_t>(q1)];
                    const Vec<i4>& p2 = pos_of[static_cast<std::size_t>(q2)];
                    for (i4 k = 1; k <= ngen; ++k) v[k - 1] = x(p1(k));
                    if (by_solve) {
                        if (!detail::solve_with(M, v.data(), z.data(), ngen)) continue;  // this pair only
                        // The factor goes on the solution here but on the input in the product
                        // branch. Both give the same by linearity, yet scaling first would let
                        // alpha = 0 turn the right-hand side into zeros and take the skip in
                        // solve_with.
                        for (r8& e : z) e *= alpha * g;
                    } else {
                        for (r8& e : v) e *= alpha * g;
                        detail::kernel_product(M, v.data(), z.data(), level, cx);
                    }
                    for (i4 k = 1; k <= ngen; ++k) y(p2(k)) += z[k - 1];
                }
}

// Works in three stages: gather x into one column per active combination, apply M or its solve to
// each column once, then mix the columns by the block values into y. Three fully coupled
// combinations need three matrix products, against nine pair by pair.
void Ax_g_usr_add_densem_mt_batch(const densem& M, Vec<r8>& y, const Vec<r8>& x, i4 first, const Vec<i4>& addr,
                                  i4 ne, i4 nt, r8 alpha, std::optional<bool> solve, std::optional<i4> msg,
                                  genomic_context& cx) {
    const i4 level = msg.value_or(cx.msg);
    detail::header_lines(kWho, M.n, y, x, level);
    if (M.n == 0) stop("Ax_g_usr_add_densem_mt: n=0");
    detail::check_group(kWho, first, addr, ne, nt);
    const Vec<i4>& genid = detail::genotyped_levels(kWho, cx);
    const i4 ngen = cx.ped.ngen;
    const i8 nvec = std::min(x.size(), y.size());
    const i4 nq = ne * nt;
    const i4 nact = detail::count_active(first, ne, nt, cx.params);
    Mat<r8> X(ngen, nact);
    Vec<i4> col(nq, 0), pos;
    std::vector<Vec<i4>> pos_of(static_cast<std::size_t>(nq) + 1);
    for (i4 q = 1, c = 0; q <= nq; ++q) {
        const i4 i = (q - 1) / nt, t = (q - 1) % nt + 1;
        // Positions are needed for inactive combinations as well, because the last stage runs over
        // every q2 and adds through them.
        detail::positions(kWho, addr, first + i, t, nt, genid, nvec, pos_of[static_cast<std::size_t>(q)]);
        if (detail::block_value(cx.params, first, q, q) == 0.0) continue;
        // Maps a combination to its column, 0 meaning none. If q = 1 and 3 of three are active,
        // col becomes 1, 0, 2 and X has two columns.
        col(q) = ++c;
        for (i4 k = 1; k <= ngen; ++k) X(k, c) = x(pos_of[static_cast<std::size_t>(q)](k));
    }
    std::vector<r8> z(static_cast<std::size_t>(ngen));
    std::vector<bool> skipped(static_cast<std::size_t>(nact) + 1, false);
    if (solve.value_or(false)) {
        for (i4 c = 1; c <= nact; ++c) {
            // The flag is kept per column, as the result of one solve serves several targets q2;
            // the mixing stage then passes over that column for each of them.
            skipped[static_cast<std::size_t>(c)] = !detail::solve_with(M, X.col(c), z.data(), ngen);
            std::copy(z.begin(), z.end(), X.col(c));
        }
    } else {
        detail::check_kernel(cx.opt.g.whichMatVecMult);
        for (i4 c = 1; c <= nact; ++c) {
            detail::kernel_product(M, X.col(c), z.data(), level, cx);
            std::copy(z.begin(), z.end(), X.col(c));
        }
    }
    std::vector<r8> acc(static_cast<std::size_t>(ngen));
    // The contributions to one target are summed in acc first, so y is addressed through the
    // position list once per q2 and not once per pair.
    for (i4 q2 = 1; q2 <= nq; ++q2) {
        std::fill(acc.begin(), acc.end(), 0.0);
        for (i4 q1 = 1; q1 <= nq; ++q1) {
            const i4 c = col(q1);
            if (c == 0 || skipped[static_cast<std::size_t>(c)]) continue;
            const r8 g = detail::block_value(cx.params, first, q2, q1);
            if (g == 0.0) continue;
            const r8* xc = X.col(c);
            for (i4 k = 0; k < ngen; ++k) acc[static_cast<std::size_t>(k)] += (g * alpha) * xc[k];
        }
        const Vec<i4>& p = pos_of[static_cast<std::size_t>(q2)];
        for (i4 k = 1; k <= ngen; ++k) y(p(k)) += acc[static_cast<std::size_t>(k - 1)];
    }
}

// Applies the symmetric coupling [0, -P; -P', E] to genotyped animals followed by extra levels,
// scaled by alpha and the block values. The animal by animal part is zero here, so nothing from it
// reaches y. With no extra levels it returns before the group and sizes are checked.
void Ax_g_usr_add_densem_mt_extra(const Mat<r8>& P, const Mat<r8>& E, Vec<r8>& y, const Vec<r8>& x, i4 first,
                                  const Vec<i4>& addr, i4 ne, i4 nt, r8 alpha, i4 offset, i4 next,
                                  std::optional<i4> msg, genomic_context& cx) {
    const i4 level = msg.value_or(cx.msg);
    const i8 nel = (P.rows() < 1 || P.cols() < 1) ? 0 : P.rows() * P.cols();
    detail::header_lines(kWho, nel, y, x, level);
    if (next < 1) return;
    detail::check_group(kWho, first, addr, ne, nt);
    const Vec<i4>& genid = detail::genotyped_levels(kWho, cx);
    const i4 ngen = cx.ped.ngen;
    // Larger matrices are accepted, since the leading dimensions are passed on and only the
    // leading ngen x next and next x next parts are used.
    if (P.rows() < ngen || P.cols() < next || E.rows() < next || E.cols() < next)
        stop(fio::list_text(kWho, ": P of", P.rows(), "x", P.cols(), "and E of", E.rows(), "x", E.cols(),
                            "for", ngen, "genotyped animals and", next, "extra levels"));
    const i8 nvec = std::min(x.size(), y.size());
    const i4 nq = ne * nt;
    const i4 nact = detail::count_active(first, ne, nt, cx.params);
    Vec<i4> extra(next);
    // Extra levels are numbered on from offset within the same effect: offset = 100 and next = 2
    // give levels 101 and 102, which positions treats like other levels.
    for (i4 r = 1; r <= next; ++r) extra(r) = offset + r;
    Mat<r8> X(ngen + next, nact);
    Vec<i4> col(nq, 0);
    std::vector<Vec<i4>> pg(static_cast<std::size_t>(nq) + 1), pe(static_cast<std::size_t>(nq) + 1);
    for (i4 q = 1, c = 0; q <= nq; ++q) {
        const i4 i = (q - 1) / nt, t = (q - 1) % nt + 1;
        const auto uq = static_cast<std::size_t>(q);
        detail::positions(kWho, addr, first + i, t, nt, genid, nvec, pg[uq]);
        detail::positions(kWho, addr, first + i, t, nt, extra, nvec, pe[uq]);
        if (detail::block_value(cx.params, first, q, q) == 0.0) continue;
        col(q) = ++c;
        for (i4 k = 1; k <= ngen; ++k) X(k, c) = x(pg[uq](k));
        for (i4 r = 1; r <= next; ++r) X(ngen + r, c) = x(pe[uq](r));
    }
    std::vector<r8> zg(static_cast<std::size_t>(ngen)), ze(static_cast<std::size_t>(next));
    const bool blas = cx.opt.g.whichMatVecMult == 2;
    for (i4 c = 1; c <= nact; ++c) {
        const r8* xg = X.col(c);
        const r8* xe = xg + ngen;
        if (blas) {
            // BLAS does not accept a leading dimension of 0, so without genotyped animals both
            // products with P are left out. ze must then be cleared by hand, because the symmetric
            // product below adds to it.
            if (ngen > 0) {
                dense::INTERFACE_BLAS_DGEMM('N', 'N', ngen, 1, next, -1.0, P.data(), static_cast<int>(P.ld()), xe,
                                            next, 0.0, zg.data(), ngen);
                // This has to come before the symmetric product: beta 0 overwrites ze with -P' *
                // xg, and the next call adds E * xe to it with beta 1.
                dense::INTERFACE_BLAS_DGEMM('T', 'N', next, 1, ngen, -1.0, P.data(), static_cast<int>(P.ld()), xg,
                                            ngen, 0.0, ze.data(), next);
            } else {
                std::fill(ze.begin(), ze.end(), 0.0);
            }
            // Reads the lower triangle of E only, while the plain loops below read full rows. The
            // two paths agree only if E is stored in full and symmetric.
            dense::INTERFACE_BLAS_DSYMM('L', 'L', next, 1, 1.0, E.data(), static_cast<int>(E.ld()), xe, next, 1.0,
                                        ze.data(), next);
        } else {
            for (i4 k = 1; k <= ngen; ++k) {
                r8 s = 0.0;
                for (i4 r = 1; r <= next; ++r) s += P(k, r) * xe[r - 1];
                zg[static_cast<std::size_t>(k - 1)] = -s;
            }
            for (i4 r = 1; r <= next; ++r) {
                r8 s = 0.0;
                for (i4 k = 1; k <= ngen; ++k) s -= P(k, r) * xg[k - 1];
                for (i4 m = 1; m <= next; ++m) s += E(r, m) * xe[m - 1];
                ze[static_cast<std::size_t>(r - 1)] = s;
            }
        }
        // xg and xe point into this same column, so the results wait in zg and ze until both
        // halves are computed; writing zg back earlier would spoil the input of ze.
        std::copy(zg.begin(), zg.end(), X.col(c));
        std::copy(ze.begin(), ze.end(), X.col(c) + ngen);
    }
    std::vector<r8> ag(static_cast<std::size_t>(ngen)), ae(static_cast<std::size_t>(next));
    // Mixes the stored columns as in the batched product, with the two halves of a column added
    // through their own position lists.
    for (i4 q2 = 1; q2 <= nq; ++q2) {
        std::fill(ag.begin(), ag.end(), 0.0);
        std::fill(ae.begin(), ae.end(), 0.0);
        for (i4 q1 = 1; q1 <= nq; ++q1) {
            const i4 c = col(q1);
            const r8 g = c == 0 ? 0.0 : detail::block_value(cx.params, first, q2, q1);
            if (g == 0.0) continue;
            const r8* xc = X.col(c);
            for (i4 k = 0; k < ngen; ++k) ag[static_cast<std::size_t>(k)] += (g * alpha) * xc[k];
            for (i4 r = 0; r < next; ++r) ae[static_cast<std::size_t>(r)] += (g * alpha) * xc[ngen + r];
        }
        const auto u2 = static_cast<std::size_t>(q2);
        for (i4 k = 1; k <= ngen; ++k) y(pg[u2](k)) += ag[static_cast<std::size_t>(k - 1)];
        for (i4 r = 1; r <= next; ++r) y(pe[u2](r)) += ae[static_cast<std::size_t>(r - 1)];
    }
}

}  // namespace kx::grm
