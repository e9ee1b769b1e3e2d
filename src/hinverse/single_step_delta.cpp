// Products with Delta = H - A: the A-Delta products of a matrix of the genotyped animals
// over the equations of the group, the conditional product that never forms A, H or Delta
// (products with A by passes over the pedigree), and the explicit Delta.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "hinverse/detail/single_step_checks.hpp"
#include "hinverse/single_step.hpp"
#include "genomic/pedside/pedrel.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/lapack.hpp"
#include "util/stop.hpp"

namespace kx::hinverse {

using detail::refuse;
using sparsem::densem;

namespace {

/// The group's effects lie in offsets, and every equation of animals 1..max_animal of the
/// group lies in x and y.
void check_equations(std::string_view name, i8 ysize, i8 xsize, i4 first, VecView<const i4> offsets, i4 count, i4 t,
                     i8 max_animal) {
    // A level count of t below 1 would make the products below meaningless, so it is refused even
    // for an empty group.
    if (t < 1 || count < 0) refuse(name, "the number of equations per level or of effects is not valid");
    // An empty group or a group without animals touches no equation, so offsets is not looked at
    // and may itself be empty.
    if (count == 0 || max_animal < 1) return;
    // The sum is formed in i8 so that first + count - 1 cannot wrap round for large i4 values.
    if (first < offsets.lb() || static_cast<i8>(first) + count - 1 > offsets.ub())
        refuse(name, "the effects of the group lie outside offsets");
    for (i4 f = first; f < first + count; ++f) {
        if (offsets(f) < 0) refuse(name, "an offset is negative");
        // The highest equation of effect f belongs to animal max_animal and its last trait. With t
        // = 2, an offset of 10 and max_animal = 5 it is 2 * 15 = 30, the same value eq gives for
        // animal 5 and k = 2.
        const i8 top = static_cast<i8>(t) * (offsets(f) + max_animal);
        if (top > ysize || top > xsize) refuse(name, "the equations of the group lie outside the vectors");
    }
}

// Equation numbers start at 1 and the traits of a level lie side by side, so an offset counts
// levels, not equations. For t = 2, off = 3, animal = 4 and k = 1 the result is 2 * 6 + 1 = 13.
// The casts come before the sum and the product, which are therefore done in i8.
inline i8 eq(i4 t, i4 off, i4 animal, i4 k) { return static_cast<i8>(t) * (static_cast<i8>(off) + animal - 1) + k; }

// An empty list gives 0, which check_equations takes as a group without animals.
i4 largest(const Vec<i4>& v) { return v.size() ? *std::max_element(v.data(), v.data() + v.size()) : 0; }

// The level is stored in cx and so outlasts the call; without a value the level already there
// stays in force.
void set_msg(std::optional<i4> verbose, single_step_context& cx) {
    if (verbose) cx.msg = *verbose;
}

/// The shared frame of the dense members: msg, name line, order test, checks; then
/// y(row of genId(i)) += m(i,j) x(row of genId(j)) for every pair the visitor yields.
template <class Visit>
void adelta_dense(std::string_view name, i4 n, VecView<r8> y, VecView<const r8> x, i4 first,
                  VecView<const i4> offsets, i4 count, i4 t, std::optional<i4> verbose, single_step_context& cx,
                  Visit visit) {
    set_msg(verbose, cx);
    if (cx.msg >= 1) fio::print(name, n);
    if (n == 0) kx::stop(fio::list_text(std::string(name) + ": n=0"));
    // The matrix may be smaller than genId: row i belongs to genId(i), and animals beyond n take
    // no part in the product.
    if (cx.genId.size() < n) refuse(name, "the matrix is larger than the number of genotyped animals");
    for (i8 k = 1; k <= n; ++k)
        if (cx.genId(k) < 1) refuse(name, "a genotyped animal number is not positive");
    // The bound comes from the whole of genId, so the vectors must hold the equations of listed
    // animals beyond n too.
    check_equations(name, y.size(), x.size(), first, offsets, count, t, largest(cx.genId));
    const Vec<i4>& g = cx.genId;
    // Results are added to y, which is not cleared here, so the caller decides what it starts
    // from. x and y must not overlap, because later pairs would read values of x already changed.
    auto add = [&](i4 i, i4 j, r8 m) {
        for (i4 f = first; f < first + count; ++f)
            for (i4 k = 1; k <= t; ++k) y(eq(t, offsets(f), g(i), k)) += m * x(eq(t, offsets(f), g(j), k));
    };
    visit(add);
}

/// Trace of the conditional product: the label, then e, a(e), b(e) per equation.
void trace(i4 msg, std::string_view label, const std::vector<r8>& a, const std::vector<r8>& b) {
    if (msg < 15) return;
    fio::print(label);
    for (std::size_t e = 0; e < a.size(); ++e) fio::print(static_cast<i4>(e + 1), a[e], b[e]);
}

/// The equation classes of the group: '1' animals without genotype, '2' genotyped.
void build_eq_class(i8 length, i4 first, VecView<const i4> offsets, i4 count, i4 t, single_step_context& cx) {
    const i4 msg = cx.msg;
    // Class '0' stays on equations outside the group and on levels in neither list; loops over '1'
    // or '2' pass them by.
    cx.eq_class.assign(static_cast<std::size_t>(length), '0');
    auto mark = [&](const Vec<i4>& animals, char cls, std::string_view heading) {
        if (msg > 10) fio::print(heading);
        for (i8 p = 1; p <= animals.size(); ++p)
            for (i4 f = first; f < first + count; ++f)
                for (i4 k = 1; k <= t; ++k) {
                    const i8 e = eq(t, offsets(f), animals(p), k);
                    cx.eq_class[static_cast<std::size_t>(e - 1)] = cls;
                    if (msg > 15) fio::print(static_cast<i4>(p), static_cast<i4>(e), animals(p));
                }
    };
    mark(cx.ungenotyped_index, '1', "Equations for UnGenotyped");
    // The genotyped list is marked last, so an animal found in both lists ends in class '2'.
    mark(cx.genId, '2', "Equations for Genotyped");
}

}  // namespace

// The frame adelta_dense supplies messages and checks, but its pair callback is left unused: the
// visitor works on whole vectors instead. DGEMV reads the full square, so both triangles of M have
// to be filled.
void ADelta_times_y_densem(const densem& M, VecView<r8> y, VecView<const r8> x, i4 first, VecView<const i4> offsets,
                           i4 count, i4 t, std::optional<i4> verbose, single_step_context& cx) {
    const i4 n = M.n;
    adelta_dense("ADelta_times_y_densem", n, y, x, first, offsets, count, t, verbose, cx, [&](auto&&) {
        // Per effect and trait: gather x over the genotyped animals, one DGEMV, scatter-add.
        std::vector<r8> xg(static_cast<std::size_t>(n)), yg(xg.size());
        const Vec<i4>& g = cx.genId;
        for (i4 f = first; f < first + count; ++f)
            for (i4 k = 1; k <= t; ++k) {
                for (i4 j = 1; j <= n; ++j) xg[static_cast<std::size_t>(j - 1)] = x(eq(t, offsets(f), g(j), k));
                // With a beta of 0 DGEMV overwrites yg, so nothing carries over from the effect or
                // trait before.
                la::dgemv('N', n, n, 1.0, M.x.data(), n, xg.data(), 1, 0.0, yg.data(), 1);
                // With genId = (7, 3), t = 1 and offset 0, xg holds (x(7), x(3)) and yg(1) is
                // added to y(7).
                for (i4 i = 1; i <= n; ++i) y(eq(t, offsets(f), g(i), k)) += yg[static_cast<std::size_t>(i - 1)];
            }
    });
}

void ADelta_times_y_dense_symm(const sparsem::dense_symm& M, VecView<r8> y, VecView<const r8> x, i4 first,
                               VecView<const i4> offsets, i4 count, i4 t, std::optional<i4> verbose,
                               single_step_context& cx) {
    const i4 n = M.n;
    adelta_dense("ADelta_times_y_dense_symm", n, y, x, first, offsets, count, t, verbose, cx, [&](auto&& add) {
        // Walks the upper triangle and lets the mirrored call supply the lower one. For n = 3 six
        // elements are fetched and nine products are made.
        for (i4 i = 1; i <= n; ++i)
            for (i4 j = i; j <= n; ++j) {
                const r8 m = sparsem::get_dense_symm(i, j, M);
                add(i, j, m);
                // Without the test a diagonal element would be added twice.
                if (i < j) add(j, i, m);
            }
    });
}

void ADelta_times_y_sparse_hashm(const sparsem::sparse_hashm& M, VecView<r8> y, VecView<const r8> x, i4 first,
                                 VecView<const i4> offsets, i4 count, i4 t, std::optional<i4> verbose,
                                 single_step_context& cx) {
    constexpr std::string_view name = "ADelta_times_y_sparse_hashm";
    set_msg(verbose, cx);
    // offsets(first) goes into the name line before check_equations has run, so its index is
    // tested here first.
    const bool group_ok = count >= 1 && first >= offsets.lb() && first <= offsets.ub();
    if (cx.msg >= 1) fio::print(name, M.n, M.nel, first, group_ok ? offsets(first) : 0);
    if (M.n == 0) kx::stop(fio::list_text(std::string(name) + ": n=0"));
    // Stored row and column numbers serve directly as animal numbers, without genId, which is why
    // the bound is M.n.
    check_equations(name, y.size(), x.size(), first, offsets, count, t, M.n);
    // The table is walked slot by slot, so elements come in table order rather than by row.
    for (i8 s = 1; s <= M.nel && s <= M.x.cols(); ++s) {
        const r8 r = M.x(1, s), c = M.x(2, s), m = M.x(3, s);
        // A slot with a zero row or column number holds no element.
        if (r == 0.0 || c == 0.0) continue;
        if (r < 1.0 || c < 1.0 || r > M.n || c > M.n) refuse(name, "a stored element lies outside the matrix");
        for (i4 f = first; f < first + count; ++f)
            for (i4 k = 1; k <= t; ++k) {
                // The same mapping as eq, worked in r8 because the table keeps its indices as r8.
                // Row 3 with t = 2, offset 4 and k = 1 gives 2 * 6 + 1 = 13.
                const i8 K = static_cast<i8>(static_cast<r8>(t) * (r - 1.0 + offsets(f)) + k);
                const i8 L = static_cast<i8>(static_cast<r8>(t) * (c - 1.0 + offsets(f)) + k);
                if (K == L) {
                    y(K) += m * x(L);
                } else if (K < L) {
                    // An element above the diagonal serves for its mirror image too: m at (2, 5)
                    // with t = 1 and offset 0 adds m x(5) to y(2) and m x(2) to y(5). Elements
                    // below the diagonal are passed over, so a table holding both triangles is not
                    // counted twice.
                    y(K) += m * x(L);
                    y(L) += m * x(K);
                }
            }
    }
}

void conditional_h_times_vector(VecView<r8> y, VecView<const r8> v, i4 first, VecView<const i4> offsets, i4 count,
                                i4 t, std::optional<i4> verbose, single_step_context& cx) {
    constexpr std::string_view name = "conditional_h_times_vector";
    // The classes and work vectors take their length from v and also index y, so the two lengths
    // must agree.
    if (y.size() != v.size()) refuse(name, "y and v differ in length");
    const i4 top = std::max(largest(cx.genId), largest(cx.ungenotyped_index));
    for (const Vec<i4>* ids : {&cx.genId, &cx.ungenotyped_index})
        for (i8 k = 1; k <= ids->size(); ++k)
            if ((*ids)(k) < 1) refuse(name, "an animal number is not positive");
    check_equations(name, y.size(), v.size(), first, offsets, count, t, top);
    // The set-up leaves omega A22^-1 in A22i (omega as recorded in the options); Delta needs
    // A22^-1 itself, so each product with A22i is divided by omega.  The rows of samples
    // flagged out of the genotyped set are identity rows there, but meet only the zero
    // rows and columns of G - A22.
    const r8 omega = cx.g_opt.omega;
    if (omega == 0.0) refuse(name, "the A22-inverse was scaled by omega 0");
    if (!cx.banner_printed) {
        fio::print(" Computing H matrix operations -  Conditional Genomic Realtionships");
        cx.banner_printed = true;
    }
    // eq_class is kept in cx between calls and rebuilt when the group, t, the length or an offset
    // differs. The animal lists are not part of the key; emptying eq_class forces a rebuild.
    eq_class_key key{first, count, t, v.size(), {}};
    for (i4 f = first; f < first + count; ++f) key.offsets.push_back(offsets(f));
    if (cx.eq_class.empty() || !(key == cx.eq_key)) {
        build_eq_class(v.size(), first, offsets, count, t, cx);
        cx.eq_key = key;
    }
    const std::size_t len = static_cast<std::size_t>(v.size());
    const std::vector<char>& cls = cx.eq_class;
    std::vector<r8> a(len, 0.0), b(len, 0.0);
    // f receives a position counted from 0, hence the e + 1 wherever v or y is indexed.
    auto on = [&](char c, auto&& f) {
        for (std::size_t e = 0; e < len; ++e)
            if (cls[e] == c) f(e);
    };
    // Needed before a vector becomes the output of ADelta_times_y_densem, which adds to what it
    // finds there.
    auto zero = [](std::vector<r8>& w) { std::fill(w.begin(), w.end(), 0.0); };
    // With omega = 0.5 a product of 3 comes back as 6.
    auto unscale = [&](std::vector<r8>& w) {
        if (omega != 1.0) on('2', [&](std::size_t e) { w[e] /= omega; });
    };
    // S1-S2: b = A v_U, by Colleau's method over the genomic module's pedigree.
    on('1', [&](std::size_t e) { a[e] = v(static_cast<i8>(e) + 1); });
    set_msg(verbose, cx);
    grm::NRM_times_w8(b, a, first, offsets, count, t, cx.ped.ped, cx.ped.inb);
    // S3: a = A21 v_U on the genotyped equations.
    zero(a);
    // The product also filled the '1' equations with A11 v_U. Delta has no use for that part, so
    // just the genotyped rows are copied.
    on('2', [&](std::size_t e) { a[e] = b[e]; });
    trace(cx.msg, "after colleau", a, b);
    const densem& A22i = cx.mat.A22i;
    const densem& GmA22 = cx.mat.GmA22;
    // S4-S5: b = s = A22^-1 A21 v_U + v_G.
    zero(b);
    ADelta_times_y_densem(A22i, b, a, first, offsets, count, t, verbose, cx);
    unscale(b);
    trace(cx.msg, "after A22invers*v", b, a);
    // v_G joins after unscale; added earlier it would be divided by omega as well.
    on('2', [&](std::size_t e) { b[e] += v(static_cast<i8>(e) + 1); });
    if (cx.msg >= 15) {
        fio::print("after [ I  I ] * V");
        for (std::size_t e = 0; e < len; ++e) fio::print(static_cast<i4>(e + 1), b[e], v(static_cast<i8>(e) + 1));
    }
    // S6-S7: q = (G - A22) s, added on the genotyped equations.
    zero(a);
    // GmA22 carries no omega factor, so this product is used without unscale.
    ADelta_times_y_densem(GmA22, a, b, first, offsets, count, t, verbose, cx);
    trace(cx.msg, "@ R step GmA22 * s ", a, b);
    // The genotyped rows of Delta v are q itself. a keeps q after this, as the next product with
    // A22i still needs it.
    on('2', [&](std::size_t e) { y(static_cast<i8>(e) + 1) += a[e]; });
    if (cx.msg >= 15) {
        fio::print("@ Q step putting result for genotyped in final vector y ");
        for (std::size_t e = 0; e < len; ++e) fio::print(static_cast<i4>(e + 1), y(static_cast<i8>(e) + 1), a[e]);
    }
    // S8-S9: A12 A22^-1 q added on the equations of the animals without genotype.
    zero(b);
    ADelta_times_y_densem(A22i, b, a, first, offsets, count, t, verbose, cx);
    unscale(b);
    if (cx.msg >= 15) {
        fio::print("@ N.1 step  Ainverse times Q ");
        for (std::size_t e = 0; e < len; ++e) fio::print(static_cast<i4>(e + 1), y(static_cast<i8>(e) + 1), b[e]);
    }
    zero(a);
    grm::NRM_times_w8(a, b, first, offsets, count, t, cx.ped.ped, cx.ped.inb);
    // b is zero outside the genotyped equations, so the '1' rows of A b are A12 A22^-1 q. The '2'
    // rows would be A22 A22^-1 q = q, which y has already received, so they are left out.
    on('1', [&](std::size_t e) { y(static_cast<i8>(e) + 1) += a[e]; });
    if (cx.msg >= 15) {
        fio::print("@ final step ");
        for (std::size_t e = 0; e < len; ++e) fio::print(static_cast<i4>(e + 1), y(static_cast<i8>(e) + 1), a[e]);
    }
}

// Overwrites the group's equations in y, where conditional_h_times_vector adds to them. The
// offsets argument is not used: block starts are counted from the level numbers in cx.params.
// Delta is built as a full matrix of order nanim at each call, so memory grows with the square of
// the number of animals.
void DeltaConditional_times_x(VecView<r8> y, VecView<const r8> x, i4 first, VecView<const i4> /*offsets*/, i4 count,
                              i4 t, single_step_context& cx) {
    constexpr std::string_view name = "DeltaConditional_times_x";
    const densem& A = cx.A;
    const densem& A22i = cx.mat.A22i;
    const densem& GmA22 = cx.mat.GmA22;
    const i4 nanim = static_cast<i4>(cx.genId.size() + cx.ungenotyped_index.size());
    if (A.n != nanim) refuse(name, "A has not the order of the animals");
    detail::check_conditional(name, nanim, GmA22, A22i, cx);
    const params::parameter_data& pd = cx.params;
    const i4 neff = static_cast<i4>(pd.nlevels.size());
    if (count < 0 || (count > 0 && (first < 1 || first + count - 1 > neff)))
        refuse(name, "the effects of the group lie outside the model");
    fio::print("Setting up matrix using H conditioning on G-A22");
    fio::print(nanim, "animals");
    fio::print(A.n, A.n > 0 ? A.x(1, 1) : 0.0, A22i.n);
    densem D;
    sparsem::init_densem(D, nanim);
    // Given D rather than a copy of A, the routine gathers Delta without the A part that the
    // update family wants in H.
    add_conditional_delta(D, A, GmA22, A22i, cx.genId, cx.ungenotyped_index);
    fio::print(count);
    i8 before = 0;
    for (i4 f = 1; f < first; ++f) before += pd.nlevels(f);
    std::vector<r8> w(static_cast<std::size_t>(nanim));
    for (i4 f = first; f < first + count; ++f) {
        // before counts the levels of the preceding effects. With t = 1, nlevels = (3, 5) and
        // first = 2 it is 3, and the block runs from equation 4 to 8.
        const i8 b1 = static_cast<i8>(t) * before + 1, b2 = static_cast<i8>(t) * (before + pd.nlevels(f));
        before += pd.nlevels(f);
        // D has one row per animal, so t times the levels of the effect has to equal nanim.
        if (b2 - b1 + 1 != nanim) refuse(name, "an effect of the group has not one equation per animal");
        if (b2 > y.size() || b2 > x.size()) refuse(name, "the equations of the group lie outside the vectors");
        fio::print("block of equations", static_cast<i4>(b1), static_cast<i4>(b2));
        fio::print("Calculating H*LHS ...");
        std::fill(w.begin(), w.end(), 0.0);
        // The block of x is read to its end before y is written, with w holding the sums in
        // between. The inner loop runs down a column of D.
        for (i4 j = 1; j <= nanim; ++j) {
            const r8 xj = x(b1 + j - 1);
            for (i4 i = 1; i <= nanim; ++i) w[static_cast<std::size_t>(i - 1)] += D.x(i, j) * xj;
        }
        for (i4 i = 1; i <= nanim; ++i) y(b1 + i - 1) = w[static_cast<std::size_t>(i - 1)];
        fio::print("End matrix multiplications DeltaConditional_times_x ...");
    }
}

}  // namespace kx::hinverse
