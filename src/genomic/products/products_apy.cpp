// The genomic block product with M held in the APY blocks of the APY record.
#include <algorithm>
#include <string>
#include <string_view>

#include "dense/la_fixed.hpp"
#include "genomic/products/detail/products_common.hpp"
#include "genomic/products/products.hpp"
#include "util/fio.hpp"
#include "util/platform.hpp"
#include "util/stop.hpp"

namespace kx::grm {

namespace detail {

// Example: a largest cache of 32 MiB holds 4194304 doubles, so 10000 core rows give 419 columns,
// cut to 300 if there are only 300 noncore animals. A cache size of 0 gives 1 column, and nCore 0
// takes nNoncore, which avoids the division by zero.
i8 apy_gpy_block_length(i4 nCore, i4 nNoncore) {
    long long cache = 0;
    for (int level = 1; level <= 5; ++level) cache = std::max(cache, platform::cache_size(level));
    const i8 kib = cache / 1024;
    const i8 fit = nCore > 0 ? (kib * 1024 / 8) / nCore : nNoncore;
    return std::max<i8>(1, std::min<i8>(nNoncore, fit));
}

// Each slice of Gpy is used twice in a row, plain and transposed, while its values are still near
// the processor. With 10 noncore animals and L = 4 the slices are columns 1-4, 5-8 and 9-10.
void apy_gpy_products_blocked(const apy::apy& a, const Mat<r8>& R, Mat<r8>& X, i4 nc, i8 L) {
    const i4 p = a.nCore, q = a.nNoncore;
    const int ld = static_cast<int>(R.rows());
    // X is left untouched here, so the noncore rows keep whatever the caller put there.
    if (p < 1 || q < 1 || nc < 1) return;
    // A step of 0 would never end the loop.
    L = std::max<i8>(1, L);
    for (i8 s = 1; s <= q; s += L) {
        const int m = static_cast<int>(std::min<i8>(L, q - s + 1));
        const r8* G = a.Gpy.data() + (s - 1) * static_cast<i8>(p);  // Gpy(:, s..s+m-1)
        // Xc += Gpy(:, s..e) R(nCore+s..nCore+e, :);  X(nCore+s..nCore+e, :) = Gpy(:, s..e)' Rc
        dense::gemm_fixed('N', p, nc, m, 1.0, G, p, R.data() + p + s - 1, ld, 1.0, X.data(), ld);
        // The factor 0.0 overwrites these noncore rows, which belong to this slice alone; the core
        // rows above collect from every slice and so use 1.0.
        dense::gemm_fixed('T', m, nc, p, 1.0, G, p, R.data(), ld, 0.0, X.data() + p + s - 1, ld);
    }
}

}  // namespace detail

namespace {

constexpr std::string_view kWho = "Ax_g_usr_add_mt_apy_blocks";

// The record must describe the genotyped animals: orders, permutation and blocks.
void check_record(const apy::apy& a, i4 ngen) {
    // Sizes are tested before any element is read. gyy may be longer than q, and Gpy may have any
    // shape when there are no noncore animals.
    const i4 p = a.nCore, q = a.nNoncore;
    bool ok = a.nGen == ngen && p >= 0 && q >= 0 && static_cast<i8>(p) + q == ngen && a.iperm.size() == ngen &&
              a.Gpp.rows() == p && a.Gpp.cols() == p && a.gyy.size() >= q &&
              (q == 0 || (a.Gpy.rows() == p && a.Gpy.cols() == q));
    // Proves that iperm is a permutation: with ngen = 3 the values 1, 3, 3 fail at the third,
    // where seen(3) is already 1. The range is tested first so that seen is never indexed outside
    // 1..ngen.
    Vec<i4> seen(std::max(ngen, 0), 0);
    for (i8 k = 1; ok && k <= a.iperm.size(); ++k) {
        const i4 v = a.iperm(k);
        ok = v >= 1 && v <= ngen && seen(v)++ == 0;
    }
    if (!ok)
        stop(std::string(kWho) + ": the APY record (nGen " + std::to_string(a.nGen) + ", " + std::to_string(p) +
             " core, " + std::to_string(q) + " noncore) does not hold the blocks and permutation of " +
             std::to_string(ngen) + " genotyped animals");
}

}  // namespace

void Ax_g_usr_add_mt_apy_blocks(const apy::apy& a, Vec<r8>& y, const Vec<r8>& x, i4 first, const Vec<i4>& addr,
                                i4 ne, i4 nt, r8 alpha, i4 msg, const params::parameter_data& model,
                                const pedigree_side& ped, const apy_options& apy_opt) {
    const detail::call_frame f = detail::open_call(kWho, a.nGen, true, true, y, x, first, addr, ne, nt, msg, ped);
    const i4 ngen = f.ngen, p = a.nCore, q = a.nNoncore;
    // Must come before the reordering below, which uses iperm as an index without further checks.
    check_record(a, ngen);
    detail::active_columns g;
    detail::gather_active(kWho, x, first, addr, ne, nt, *f.genid, f.nvec, model, g);
    const i4 nc = g.nact;
    if (nc == 0) return;
    // R: the input in APY order; X receives the products
    Mat<r8> R(ngen, nc), X(ngen, nc, 0.0);
    for (i4 c = 1; c <= nc; ++c)
        for (i4 k = 1; k <= ngen; ++k) R(k, c) = g.X(a.iperm(k), c);
    // Sets the core rows, so it has to run before the Gpy products, which add to them.
    if (p > 0)
        dense::symm_fixed('L', p, nc, 1.0, a.Gpp.data(), p, R.data(), ngen, 0.0, X.data(), ngen);
    // L = q makes a single slice of the whole of Gpy.
    const i8 L = apy_opt.gpy_in_memory ? q : detail::apy_gpy_block_length(p, q);
    detail::apy_gpy_products_blocked(a, R, X, nc, L);
    // The diagonal part comes after the Gpy products because those overwrite the noncore rows.
    // Without core animals these rows still hold the zeros X was created with, and the diagonal is
    // the whole product.
    for (i4 c = 1; c <= nc; ++c)
        for (i4 r = 1; r <= q; ++r) X(p + r, c) += R(p + r, c) * a.gyy(r);
    // back to genotype-file order
    for (i4 c = 1; c <= nc; ++c)
        for (i4 k = 1; k <= ngen; ++k) g.X(a.iperm(k), c) = X(k, c);
    // g.X now holds products instead of inputs; its column numbers still match g.col, which is
    // what the scatter relies on.
    detail::scatter_active(g, g.X, first, ne * nt, alpha, model, y);
}

}  // namespace kx::grm
