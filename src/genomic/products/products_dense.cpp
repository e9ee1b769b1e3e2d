// The genomic block products on a dense matrix: pair by pair, batched per active
// combination, and the coupling with extra levels.
#include <algorithm>
#include <limits>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "dense/la_blas.hpp"
#include "dense/la_fixed.hpp"
#include "genomic/products/detail/products_common.hpp"
#include "genomic/products/products.hpp"
#include "sparse/iter.hpp"
#include "sparse/sparseop.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"

namespace kx::grm {

namespace detail {

// Only the diagonal decides: a combination with B(q, q) = 0 is not counted even when it has
// non-zero elements off the diagonal.
i4 count_active(i4 first, i4 ne, i4 nt, const params::parameter_data& pd) {
    i4 n = 0;
    for (i4 m = 1; m <= ne * nt; ++m)
        if (block_value(pd, first, m, m) != 0.0) ++n;  // a NaN is not zero
    return n;
}

r8 block_value(const params::parameter_data& pd, i4 first, i4 q1, i4 q2) {
    // An effect number outside the stored blocks reads as zero here instead of indexing past them;
    // q1 and q2 are not checked, so callers keep them within 1..ne nt.
    if (first < 1 || static_cast<std::size_t>(first) > pd.g_blocks.size()) return 0.0;
    return pd.g(first, q1, q2);
}

// Bounds the group before ne * nt is formed in 32 bits elsewhere. The product is taken in 64 bits
// here, since 70000 effects with 70000 traits would overflow i4.
void check_group(std::string_view who, i4 first, const Vec<i4>& addr, i4 ne, i4 nt) {
    if (ne < 0 || nt < 0 || static_cast<i8>(ne) * nt > params::maxcorr)
        stop(fio::list_text(who, ": group of", ne, "effects and", nt, "traits above", params::maxcorr,
                            "combinations"));
    // A group without combinations passes whatever first is, because no offset is then read.
    if (ne > 0 && nt > 0 && (first < addr.lb() || static_cast<i8>(first) + ne - 1 > addr.ub()))
        stop(fio::list_text(who, ": effects", first, "to", first + ne - 1, "outside the level offsets"));
}

// Traits of one level lie next to each other. With nt = 2, addr(effect) = 10 and level 3, trait 1
// gets 2 (10 + 3 - 1) + 1 = 25 and trait 2 gets 26; level 4 goes on at 27.
void positions(std::string_view who, const Vec<i4>& addr, i4 effect, i4 t, i4 nt, const Vec<i4>& levels,
               i8 nvec, Vec<i4>& pos) {
    pos = Vec<i4>(levels.size());
    for (i8 k = 1; k <= levels.size(); ++k) {
        // Computed in 64 bits so that a large level or offset meets the range test with its true
        // value instead of a wrapped one.
        const i8 p = static_cast<i8>(nt) * (static_cast<i8>(addr(effect)) + levels(k) - 1) + t;
        if (p < 1 || p > nvec)
            stop(fio::list_text(who, ": equation", p, "outside the vectors of length", nvec));
        pos(k) = static_cast<i4>(p);
    }
}

// A list longer than ngen is accepted. The result refers to the list inside ped, so it is valid
// only as long as ped is.
const Vec<i4>& genotyped_levels(std::string_view who, const pedigree_side& ped) {
    if (ped.ngen < 0 || ped.genid.size() < ped.ngen)
        stop(fio::list_text(who, ":", ped.ngen, "genotyped animals but", ped.genid.size(), "codes"));
    return ped.genid;
}

void check_kernel(i4 which) {
    if (which < 1 || which > 5)
        stop(fio::list_text("Matrix- Vector multiplication option not available (1-5)", which));
}

void kernel_product(const densem& M, const r8* v, r8* z, i4 level, i4 which) {
    // After this check the default branch below can only mean 5.
    check_kernel(which);
    const i4 n = M.n;
    switch (which) {
    case 1: {
        // This kernel returns a new vector that has to be copied out; the others receive z itself.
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

// The return value tells the caller whether z carries a contribution. A zero right-hand side has
// the exact solution zero, so no iteration is started. With ngen 0 the counts agree as well and
// the result is false. A NaN does not count as zero and goes to the solver.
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

// The size lines come first, so they are written even when one of the checks then stops the run.
call_frame open_call(std::string_view who, i8 order, bool zero_stops, bool size_line, const Vec<r8>& y,
                     const Vec<r8>& x, i4 first, const Vec<i4>& addr, i4 ne, i4 nt, i4 level,
                     const pedigree_side& ped) {
    call_frame f;
    f.level = level;
    if (size_line)
        header_lines(who, order, y, x, f.level);
    else if (f.level > 2)
        fio::print(who, order);
    if (zero_stops && order == 0) stop(std::string(who) + ": n=0");
    check_group(who, first, addr, ne, nt);
    // The frame keeps a pointer into ped, not a copy, so ped must outlive it.
    f.genid = &genotyped_levels(who, ped);
    f.ngen = ped.ngen;
    // The shorter length is the limit, so one bound covers both reading x and adding to y at the
    // same position.
    f.nvec = std::min(x.size(), y.size());
    return f;
}

// Splits q back into effect and trait: with nt = 2, q = 3 is effect first+1, trait 1. If only q =
// 1 and q = 3 of three combinations are active, col becomes 1, 0, 2 and X has two columns.
void gather_active(std::string_view who, const Vec<r8>& x, i4 first, const Vec<i4>& addr, i4 ne, i4 nt,
                   const Vec<i4>& levels, i8 nvec, const params::parameter_data& pd, active_columns& a) {
    const i4 nq = ne * nt;
    const i8 m = levels.size();
    a.nact = count_active(first, ne, nt, pd);
    a.col = Vec<i4>(nq, 0);
    // Slot 0 stays empty so that q can index directly from 1.
    a.pos.assign(static_cast<std::size_t>(nq) + 1, Vec<i4>());
    a.X = Mat<r8>(m, a.nact);
    for (i4 q = 1, c = 0; q <= nq; ++q) {
        // Bound before the slot is filled; it refers to the same element, so it shows the new
        // positions after the call.
        const Vec<i4>& p = a.pos[static_cast<std::size_t>(q)];
        positions(who, addr, first + (q - 1) / nt, (q - 1) % nt + 1, nt, levels, nvec,
                  a.pos[static_cast<std::size_t>(q)]);
        // Comes after the positions are built, because an inactive combination can still receive
        // output through B(q, q') and needs its equations in the scatter.
        if (block_value(pd, first, q, q) == 0.0) continue;
        a.col(q) = ++c;
        r8* xc = a.X.col(c);
        for (i8 k = 1; k <= m; ++k) xc[k - 1] = x(p(k));
    }
}

// For each output combination the weighted columns are summed in acc first and added to y once.
// With B = [2 1; 1 3] and alpha 0.5, output 1 gets 1.0 Z1 + 0.5 Z2; if combination 2 is marked in
// skip it gets 1.0 Z1 alone.
void scatter_active(const active_columns& a, const Mat<r8>& Z, i4 first, i4 nq, r8 alpha,
                    const params::parameter_data& pd, Vec<r8>& y, const std::vector<bool>* skip) {
    const i8 m = Z.rows();
    std::vector<r8> acc(static_cast<std::size_t>(m));
    for (i4 qo = 1; qo <= nq; ++qo) {
        std::fill(acc.begin(), acc.end(), 0.0);
        for (i4 qi = 1; qi <= nq; ++qi) {
            const i4 c = a.col(qi);
            // Inactive inputs have no column, and col = 0 must not reach Z.col.
            if (c == 0 || (skip && (*skip)[static_cast<std::size_t>(c)])) continue;
            const r8 g = block_value(pd, first, qo, qi);
            // Besides saving work, this keeps a NaN or infinity in an unrelated column from
            // spreading, since zero times either is NaN.
            if (g == 0.0) continue;
            const r8* zc = Z.col(c);
            for (i8 k = 0; k < m; ++k) acc[static_cast<std::size_t>(k)] += (g * alpha) * zc[k];
        }
        const Vec<i4>& p = a.pos[static_cast<std::size_t>(qo)];
        // Adding, not assigning, keeps what y held and also sums correctly when two animals share
        // an equation.
        for (i8 k = 1; k <= m; ++k) y(p(k)) += acc[static_cast<std::size_t>(k - 1)];
    }
}

}  // namespace detail

namespace {

constexpr std::string_view kWho = "Ax_g_usr_add_densem_mt";

}  // namespace

i4 count_active_combinations(i4 first, i4 ne, i4 nt, const params::parameter_data& G) {
    return detail::count_active(first, ne, nt, G);
}

namespace {

// One product (or solve) per pair of combinations with a non-zero element of B: the input
// (i, t1) read at the levels lev_in, the output (j, t2) added at lev_out.  With a block
// code, level 10 and above writes the first positions and values of every added pair.
void pair_products(const detail::call_frame& f, const densem& M, Vec<r8>& y, const Vec<r8>& x, i4 first,
                   const Vec<i4>& addr, i4 ne, i4 nt, r8 alpha, bool by_solve, const Vec<i4>& lev_out,
                   const Vec<i4>& lev_in, std::string_view code, const params::parameter_data& model,
                   const g_options& g_opt) {
    const i4 ngen = f.ngen, nq = ne * nt;
    // every position is checked before anything is added
    std::vector<Vec<i4>> pin(static_cast<std::size_t>(nq) + 1), pout(pin.size());
    // Input and output get separate tables because the level blocks of the two sides may differ.
    // For nt = 2, q = 5 gives effect first+2 and trait 1.
    for (i4 q = 1; q <= nq; ++q) {
        const i4 e = first + (q - 1) / nt, t = (q - 1) % nt + 1;
        detail::positions(kWho, addr, e, t, nt, lev_in, f.nvec, pin[static_cast<std::size_t>(q)]);
        detail::positions(kWho, addr, e, t, nt, lev_out, f.nvec, pout[static_cast<std::size_t>(q)]);
    }
    std::vector<r8> v(static_cast<std::size_t>(ngen)), z(static_cast<std::size_t>(ngen));
    const std::size_t shown = static_cast<std::size_t>(std::min(ngen, 20));
    for (i4 i = 0; i < ne; ++i)
        for (i4 j = 0; j < ne; ++j)
            for (i4 t1 = 1; t1 <= nt; ++t1)
                for (i4 t2 = 1; t2 <= nt; ++t2) {
                    // Example with nt = 3: i = 1, t1 = 2 gives q1 = 5, and j = 0, t2 = 3 gives q2
                    // = 3.
                    const i4 q1 = i * nt + t1, q2 = j * nt + t2;
                    // The element is read as (input, output), while scatter_active reads (output,
                    // input); the two agree for a symmetric block. The pair's own element alone
                    // decides here, so an input with a zero diagonal still contributes, unlike in
                    // the batched product.
                    const r8 g = detail::block_value(model, first, q1, q2);
                    if (g == 0.0) continue;
                    const Vec<i4>& p1 = pin[static_cast<std::size_t>(q1)];
                    const Vec<i4>& p2 = pout[static_cast<std::size_t>(q2)];
                    // Refilled for each pair because the product branch scales v in place.
                    for (i4 k = 1; k <= ngen; ++k) v[k - 1] = x(p1(k));
                    if (by_solve) {
                        // Leaves this pair before y is touched and before the trace lines are
                        // written.
                        if (!detail::solve_with(M, v.data(), z.data(), ngen)) continue;  // this pair only
                        // The weight is applied after the solve, so the test for all zeros sees
                        // the gathered values themselves and alpha does not enter the solver.
                        for (r8& e : z) e *= alpha * g;
                    } else {
                        // Scaling the input gives the same result as scaling the output, up to
                        // rounding.
                        for (r8& e : v) e *= alpha * g;
                        detail::kernel_product(M, v.data(), z.data(), f.level, g_opt.whichMatVecMult);
                    }
                    for (i4 k = 1; k <= ngen; ++k) y(p2(k)) += z[k - 1];
                    // An empty code marks the plain product, which writes no trace; "00" is not
                    // empty and does.
                    if (code.empty() || f.level <= 9) continue;
                    fio::write(io::STDOUT, "(2A,100(I0,1X))", code, " genidx1: ", std::span(p1.data(), shown));
                    fio::write(io::STDOUT, "(2A,100(I0,1X))", code, " genidx2: ", std::span(p2.data(), shown));
                    // In solve mode these are the gathered values, but in product mode they are
                    // already multiplied by alpha and the element of B.
                    fio::write(io::STDOUT, "(2A,100(F0.5,1X))", code, " x: ", std::span(v.data(), shown));
                    fio::write(io::STDOUT, "(2A,100(F0.5,1X))", code, " ygenid: ", std::span(z.data(), shown));
                }
}

}  // namespace

void Ax_g_usr_add_densem_mt(const densem& M, Vec<r8>& y, const Vec<r8>& x, i4 first, const Vec<i4>& addr, i4 ne,
                            i4 nt, r8 alpha, bool solve, i4 msg, const params::parameter_data& model,
                            const pedigree_side& ped, const g_options& g_opt) {
    const detail::call_frame f = detail::open_call(kWho, M.n, true, true, y, x, first, addr, ne, nt, msg, ped);
    // The same level list serves both sides.
    pair_products(f, M, y, x, first, addr, ne, nt, alpha, solve, *f.genid, *f.genid, {}, model, g_opt);
}

void Ax_g_usr_add_densem_mt_genidx(const densem& M, Vec<r8>& y, const Vec<r8>& x, i4 first, const Vec<i4>& addr,
                                   i4 ne, i4 nt, r8 alpha, std::string_view code, bool solve, i4 msg,
                                   const params::parameter_data& model, const pedigree_side& ped,
                                   const g_options& g_opt) {
    const detail::call_frame f = detail::open_call(kWho, M.n, true, false, y, x, first, addr, ne, nt, msg, ped);
    // the level of genotyped animal k in block '0' (its code), 'A' or 'G'
    auto levels = [&](char b, Vec<i4>& lev) {
        lev = Vec<i4>(f.ngen);
        // Block A follows the pedigree codes and block G follows A. With maxcode 1000 and ngen 50,
        // animal 3 has level 1003 in A and 1053 in G.
        const i8 base = b == 'A' ? ped.maxcode : static_cast<i8>(ped.maxcode) + f.ngen;
        for (i4 k = 1; k <= f.ngen; ++k) {
            const i8 l = b == '0' ? (*f.genid)(k) : base + k;
            // The sum is held in 64 bits, so a level too large for i4 stops the run instead of
            // wrapping to a wrong equation.
            if (l > std::numeric_limits<i4>::max())
                stop(fio::list_text(kWho, ": level", l, "of block", std::string(1, b), "beyond 32-bit levels"));
            lev(k) = static_cast<i4>(l);
        }
    };
    static constexpr std::string_view known[] = {"AA", "GG", "0A", "A0", "0G", "G0", "00"};
    // Must precede code[0] and code[1] below: each accepted code has exactly two characters.
    if (std::find(std::begin(known), std::end(known), code) == std::end(known))
        stop("Ax_g_usr_add_densem_mt_genidx: unknown block code \"" + std::string(code) +
             "\" (the codes are AA, GG, 0A, A0, 0G, G0 and 00)");
    Vec<i4> lev_out, lev_in;
    levels(code[0], lev_out);
    levels(code[1], lev_in);
    pair_products(f, M, y, x, first, addr, ne, nt, alpha, solve, lev_out, lev_in, code, model, g_opt);
}

void Ax_g_usr_add_mt_dense_symm(const dense_symm& M, Vec<r8>& y, const Vec<r8>& x, i4 first, const Vec<i4>& addr,
                                i4 ne, i4 nt, r8 alpha, bool solve, i4 msg) {
    (void)M, (void)y, (void)x, (void)first, (void)addr, (void)ne, (void)nt, (void)alpha, (void)solve, (void)msg;
    stop("Ax_g_usr_add_mt_dense_symm  NOT implemeted");
}

// Each active column is multiplied or solved once and then weighted for all outputs in the
// scatter, where the pair form repeats the product for each output. The contributions are summed
// in another order, so the two forms can differ in rounding.
void Ax_g_usr_add_densem_mt_batch(const densem& M, Vec<r8>& y, const Vec<r8>& x, i4 first, const Vec<i4>& addr,
                                  i4 ne, i4 nt, r8 alpha, bool solve, i4 msg, const params::parameter_data& model,
                                  const pedigree_side& ped, const g_options& g_opt) {
    const detail::call_frame f = detail::open_call(kWho, M.n, true, true, y, x, first, addr, ne, nt, msg, ped);
    const i4 ngen = f.ngen;
    detail::active_columns a;
    detail::gather_active(kWho, x, first, addr, ne, nt, *f.genid, f.nvec, model, a);
    std::vector<r8> z(static_cast<std::size_t>(ngen));
    std::vector<bool> skipped(static_cast<std::size_t>(a.nact) + 1, false);
    const bool by_solve = solve;
    // Checked before the loop so that a bad option stops the run even when no combination is
    // active; solving does not use the option.
    if (!by_solve) detail::check_kernel(g_opt.whichMatVecMult);
    for (i4 c = 1; c <= a.nact; ++c) {
        // A column of zeros is marked, and the scatter passes over it while the other columns go
        // on.
        if (by_solve)
            skipped[static_cast<std::size_t>(c)] = !detail::solve_with(M, a.X.col(c), z.data(), ngen);
        else
            detail::kernel_product(M, a.X.col(c), z.data(), f.level, g_opt.whichMatVecMult);
        // The kernels read the column while writing z, so the result goes back only once it is
        // complete.
        std::copy(z.begin(), z.end(), a.X.col(c));
    }
    detail::scatter_active(a, a.X, first, ne * nt, alpha, model, y, &skipped);
}

// For each active column split into genotyped values xg and extra values xe, computes zg = -P xe
// and ze = -P' xg + E xe. With one animal, one extra level, P = 2, E = 3, xg = 1 and xe = 4, zg is
// -8 and ze is -2 + 12 = 10.
void Ax_g_usr_add_densem_mt_extra(const Mat<r8>& P, const Mat<r8>& E, Vec<r8>& y, const Vec<r8>& x, i4 first,
                                  const Vec<i4>& addr, i4 ne, i4 nt, r8 alpha, i4 offset, i4 next,
                                  i4 msg, const params::parameter_data& model, const pedigree_side& ped,
                                  const g_options& g_opt) {
    const i8 nel = (P.rows() < 1 || P.cols() < 1) ? 0 : P.rows() * P.cols();
    const i4 level = msg;
    detail::header_lines(kWho, nel, y, x, level);
    // Returns before the group and the positions are checked, as there is nothing to couple.
    if (next < 1) return;
    // Level -1 keeps open_call quiet, because header_lines has already written the size lines; its
    // checks still run.
    const detail::call_frame f = detail::open_call(kWho, nel, false, false, y, x, first, addr, ne, nt, -1, ped);
    const i4 ngen = f.ngen;
    // Larger matrices are accepted and only their leading rows and columns are used.
    if (P.rows() < ngen || P.cols() < next || E.rows() < next || E.cols() < next)
        stop(fio::list_text(kWho, ": P of", P.rows(), "x", P.cols(), "and E of", E.rows(), "x", E.cols(),
                            "for", ngen, "genotyped animals and", next, "extra levels"));
    // the genotyped animals' levels, then the extra levels offset+1 .. offset+next
    Vec<i4> levels(static_cast<i8>(ngen) + next);
    for (i4 k = 1; k <= ngen; ++k) levels(k) = (*f.genid)(k);
    // With codes 7 and 9, offset 100 and next = 2, the levels are 7, 9, 101, 102. Rows 1..ngen of
    // each gathered column are then genotyped animals and the rest extra levels.
    for (i4 r = 1; r <= next; ++r) levels(ngen + r) = offset + r;
    detail::active_columns a;
    detail::gather_active(kWho, x, first, addr, ne, nt, levels, f.nvec, model, a);
    std::vector<r8> zg(static_cast<std::size_t>(ngen)), ze(static_cast<std::size_t>(next));
    const bool blas = g_opt.whichMatVecMult == 2;
    for (i4 c = 1; c <= a.nact; ++c) {
        const r8* xg = a.X.col(c);
        const r8* xe = xg + ngen;
        if (blas) {
            if (ngen > 0) {
                dense::gemm_fixed('N', ngen, 1, next, -1.0, P.data(), static_cast<int>(P.ld()), xe, next,
                                  0.0, zg.data(), ngen);
                dense::gemm_fixed('T', next, 1, ngen, -1.0, P.data(), static_cast<int>(P.ld()), xg, ngen,
                                  0.0, ze.data(), next);
            } else {
                // The symmetric product below adds to ze, so without the P' product ze must be
                // cleared or it would keep the previous column's result.
                std::fill(ze.begin(), ze.end(), 0.0);
            }
            // The second factor 1.0 keeps the -P' xg part already in ze, so this call has to
            // follow the transposed product.
            dense::symm_fixed('L', next, 1, 1.0, E.data(), static_cast<int>(E.ld()), xe, next, 1.0, ze.data(),
                              next);
        } else {
            for (i4 k = 1; k <= ngen; ++k) {
                r8 s = 0.0;
                for (i4 r = 1; r <= next; ++r) s += P(k, r) * xe[r - 1];
                zg[static_cast<std::size_t>(k - 1)] = -s;
            }
            for (i4 r = 1; r <= next; ++r) {
                r8 s = 0.0;
                for (i4 k = 1; k <= ngen; ++k) s -= P(k, r) * xg[k - 1];
                // Reads both triangles of E, so E must be filled completely for this branch.
                for (i4 m = 1; m <= next; ++m) s += E(r, m) * xe[m - 1];
                ze[static_cast<std::size_t>(r - 1)] = s;
            }
        }
        // Written back only now because both halves of the result need the old xg and xe, which
        // point into this same column.
        std::copy(zg.begin(), zg.end(), a.X.col(c));
        std::copy(ze.begin(), ze.end(), a.X.col(c) + ngen);
    }
    // Adds to the genotyped and the extra equations together, since the positions of each
    // combination cover both kinds of level.
    detail::scatter_active(a, a.X, first, ne * nt, alpha, model, y);
}

}  // namespace kx::grm
