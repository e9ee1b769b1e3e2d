// The update family: H is built (member by member) and one frame premultiplies the block
// rows of lhs and the block of rhs of every effect of the animal group by H.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "hinverse/detail/single_step_checks.hpp"
#include "hinverse/single_step.hpp"
#include "storage/sparsem.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/lapack.hpp"
#include "util/stop.hpp"

namespace kx::hinverse {

using sparsem::densem;

namespace detail {

void refuse(std::string_view name, std::string_view what) {
    kx::stop(fio::list_text(std::string(name) + ": " + std::string(what)));
}

/// The genotyped and the other animals together list 1..n once; the genomic blocks have
/// the order of genId.
void check_conditional(std::string_view name, i4 n, const densem& GmA22, const densem& A22i,
                       const single_step_context& cx) {
    // The sizes are compared first, because the later count proves the lists free of repeats only
    // when their lengths add up to n.
    const i8 ngen = cx.genId.size(), nu = cx.ungenotyped_index.size();
    if (ngen + nu != n) refuse(name, "genotyped and other animals do not make up the animals of A");
    // Place 0 is unused so that animal numbers index directly; the count therefore starts one
    // place in.
    std::vector<char> seen(static_cast<std::size_t>(n) + 1, 0);
    auto mark = [&](i4 a) {
        if (a < 1 || a > n) refuse(name, "an animal number lies outside the animals of A");
        seen[static_cast<std::size_t>(a)] = 1;
    };
    for (i8 k = 1; k <= ngen; ++k) mark(cx.genId(k));
    for (i8 k = 1; k <= nu; ++k) mark(cx.ungenotyped_index(k));
    // With n entries in range, n marked places mean that no animal is missing or repeated. For n =
    // 3 the lists (1, 3) and (3) mark two places and are refused.
    if (std::count(seen.begin() + 1, seen.end(), 1) != n)
        refuse(name, "genotyped and other animals do not make up the animals of A");
    // Row k of both blocks stands for genId(k), so a different order would pair values with the
    // wrong animals.
    if (GmA22.n != ngen || A22i.n != ngen) refuse(name, "G-A22 or the A22 inverse has not the order of genId");
}

}  // namespace detail

namespace {

using detail::refuse;

/// Settings of one member in the frame.
struct member {
    std::string_view name;
    i4 threshold = 5;          ///< matrices and index vectors print when msg is above it
    bool index_print = true;   ///< F3 runs
    bool count_line = false;   ///< the group size is printed before the passes
    bool blas = false;         ///< E4 by one DGEMM (product form D), else plain loops
    std::string_view e3_line;  ///< printed after "Calculating H*LHS ..." (empty: none)
};


/// Equations of the group's effects: first(e) and last(e) for e = e0 .. e0+m-1.
struct group_blocks {
    i4 e0 = 0, m = 0;
    std::vector<i8> first, last;
};

/// The group of animal_effect, checked against H's order n, lhs and rhs before anything
/// changes.
group_blocks check_group(const member& mb, i4 n, const densem& lhs, i8 rhs_size, const single_step_context& cx) {
    const params::parameter_data& pd = cx.params;
    if (pd.ntrait > 1) refuse(mb.name, "models with more than one trait are not supported");
    const i4 neff = static_cast<i4>(pd.nlevels.size());
    group_blocks g;
    g.e0 = cx.animal_effect;
    // e0 is tested before ncorr(e0) and nlevels are read with it.
    if (g.e0 < 1 || g.e0 > neff || pd.ncorr.size() < g.e0) refuse(mb.name, "animal_effect is not an effect of the model");
    // A count of zero or less gives an empty group, and run_frame then makes no pass and leaves
    // lhs and rhs as they are.
    g.m = std::max(pd.ncorr(g.e0), 0);
    if (g.e0 + g.m - 1 > neff) refuse(mb.name, "the animal group runs past the last effect");
    // More than one trait was refused above, so t is 1 here, also when ntrait is 0.
    const i8 t = std::max(pd.ntrait, 1);
    i8 before = 0;
    for (i4 f = 1; f < g.e0; ++f) before += pd.nlevels(f);
    for (i4 e = g.e0; e < g.e0 + g.m; ++e) {
        // Level i of the effect is matched with row i of H, which works only when both have the
        // same number of animals.
        if (pd.nlevels(e) != n) refuse(mb.name, "an effect of the animal group has not one level per animal of H");
        // With nlevels = (2, 4) and e0 = 2 the block runs from equation 3 to 6.
        const i8 first = t * before + 1, last = t * (before + pd.nlevels(e));
        if (last > lhs.n || last > rhs_size) refuse(mb.name, "the equations of the animal group lie outside lhs or rhs");
        g.first.push_back(first);
        g.last.push_back(last);
        before += pd.nlevels(e);
    }
    // modMMEGmA22_densem writes into H at these numbers without calling check_conditional, so
    // their range is settled here.
    for (i8 k = 1; k <= cx.genId.size(); ++k)
        if (cx.genId(k) < 1 || cx.genId(k) > n) refuse(mb.name, "a genotyped animal lies outside the animals of H");
    for (i8 k = 1; k <= cx.ungenotyped_index.size(); ++k)
        if (cx.ungenotyped_index(k) < 1 || cx.ungenotyped_index(k) > n)
            refuse(mb.name, "an animal without genotype lies outside the animals of H");
    return g;
}

void print_matrix(std::string_view title, const densem& M) {
    fio::print(title);
    sparsem::print_densem(M);
}

/// F3 to F6: the passes over the effects of the group.
void run_frame(const member& mb, const group_blocks& g, densem& lhs, VecView<r8> rhs, const densem& H,
               single_step_context& cx) {
    // Replaces rows first..last of lhs, over all its columns, and the same part of rhs by H times
    // themselves. Blocks of different effects do not overlap and a pass reads just its own rows,
    // so one pass does not affect another. The product is in general not symmetric, so lhs has to
    // hold both triangles on entry and afterwards.
    const i4 msg = cx.msg;
    if (mb.index_print && msg > mb.threshold) {
        fio::print("Index vector ID genotyped");
        fio::print(cx.genId);
        fio::print("Index vector ID un-genotyped");
        fio::print(cx.ungenotyped_index);
        print_matrix("Matrix H", H);
    }
    if (mb.count_line) fio::print(g.m);
    const i4 n = H.n;
    const i4 ncol = lhs.n;
    for (std::size_t p = 0; p < g.first.size(); ++p) {
        const i8 first = g.first[p], last = g.last[p];
        fio::print("block of equations", static_cast<i4>(first), static_cast<i4>(last));
        if (msg > mb.threshold) print_matrix("Matrix MME ", lhs);
        fio::print("Calculating H*LHS ...");
        // Times are CPU seconds, not wall-clock time, and this one includes printing the modified
        // matrix when msg is high enough.
        const double t0 = clk::cpu_seconds();
        if (!mb.e3_line.empty()) fio::print(mb.e3_line);
        // The product needs the old values of the whole block for each row, so it is collected
        // apart; writing straight into lhs would mix old and new rows.
        Mat<r8> C(n, ncol, 0.0);
        if (mb.blas) {
            // DGEMM wants a block with leading dimension n, whereas the rows in lhs are spaced by
            // the order of lhs.
            Mat<r8> B(n, ncol);
            for (i4 c = 1; c <= ncol; ++c)
                for (i4 i = 1; i <= n; ++i) B(i, c) = lhs.x(first + i - 1, c);
            // Zero sizes are kept from DGEMM, which does not accept a leading dimension of 0.
            if (n > 0 && ncol > 0)
                la::dgemm('N', 'N', n, ncol, n, 1.0, H.x.data(), n, B.data(), n, 0.0, C.data(), n);
        } else {
            for (i4 c = 1; c <= ncol; ++c)
                for (i4 j = 1; j <= n; ++j) {
                    const r8 b = lhs.x(first + j - 1, c);
                    // A zero in lhs contributes nothing, so skipping it saves n multiplications.
                    if (b == 0.0) continue;
                    for (i4 i = 1; i <= n; ++i) C(i, c) += H.x(i, j) * b;
                }
        }
        for (i4 c = 1; c <= ncol; ++c)
            for (i4 i = 1; i <= n; ++i) lhs.x(first + i - 1, c) = C(i, c);
        if (msg > mb.threshold) print_matrix("Matrix MME Modified", lhs);
        fio::print("Calculating H*LHS ... elapsed time", static_cast<r4>(clk::cpu_seconds() - t0));
        const double t1 = clk::cpu_seconds();
        fio::print("Calculating H*RHS ...");
        std::vector<r8> w(static_cast<std::size_t>(n), 0.0);
        // rhs gets the same factor as the rows of lhs, so a solution of the old equations still
        // solves the new ones. With n = 1 and H = 2, the row (3, 1) with right-hand side 4 becomes
        // (6, 2) with 8.
        for (i4 j = 1; j <= n; ++j) {
            const r8 b = rhs(first + j - 1);
            for (i4 i = 1; i <= n; ++i) w[static_cast<std::size_t>(i - 1)] += H.x(i, j) * b;
        }
        for (i4 i = 1; i <= n; ++i) rhs(first + i - 1) = w[static_cast<std::size_t>(i - 1)];
        fio::print("Calculating H*RHS ... elapsed time", static_cast<r4>(clk::cpu_seconds() - t1));
        fio::print("End Genomic update ...");
    }
}

/// Block M(rows, cols) gathered into a column-major matrix.
Mat<r8> gather(const densem& M, const Vec<i4>& rows, const Vec<i4>& cols) {
    Mat<r8> B(rows.size(), cols.size());
    for (i8 c = 1; c <= cols.size(); ++c)
        for (i8 r = 1; r <= rows.size(); ++r) B(r, c) = M.x(rows(r), cols(c));
    return B;
}

}  // namespace

// Adds Delta to M: a copy of A becomes H, while a zero matrix becomes Delta itself. With one
// animal of each kind, A12 = 0.5, A22i = 1 and G - A22 = 0.2, T is 0.5 and P is 0.1. M(G,G) then
// gains 0.2, M(U,G) gains 0.1 and M(U,U) gains 0.1 * 0.5 = 0.05.
void add_conditional_delta(densem& M, const densem& A, const densem& GmA22, const densem& A22i, const Vec<i4>& gen,
                           const Vec<i4>& ungen) {
    const blas_int ng = static_cast<blas_int>(gen.size()), nu = static_cast<blas_int>(ungen.size());
    // M(G,G) += G - A22.
    for (blas_int l = 1; l <= ng; ++l)
        for (blas_int k = 1; k <= ng; ++k) M.x(gen(k), gen(l)) += GmA22.x(k, l);
    // If either list is empty the other blocks have no elements, and DGEMM is spared zero
    // dimensions.
    if (ng == 0 || nu == 0) return;
    // T = A12 A22^-1, P = T (G - A22).
    const Mat<r8> A12 = gather(A, ungen, gen);
    Mat<r8> T(nu, ng, 0.0), P(nu, ng, 0.0);
    // T serves twice: here on the way to P, and transposed in the last product, so A12 is
    // multiplied by A22i once.
    la::dgemm('N', 'N', nu, ng, ng, 1.0, A12.data(), nu, A22i.x.data(), ng, 0.0, T.data(), nu);
    la::dgemm('N', 'N', nu, ng, ng, 1.0, T.data(), nu, GmA22.x.data(), ng, 0.0, P.data(), nu);
    // M(U,G) += P; M(G,U) := M(U,G)'.
    for (blas_int k = 1; k <= ng; ++k)
        for (blas_int u = 1; u <= nu; ++u) M.x(ungen(u), gen(k)) += P(u, k);
    // This block is assigned, not added to. It ends as the exact transpose of M(U,G), and whatever
    // M(G,U) held before is lost, so M must come in symmetric.
    for (blas_int k = 1; k <= ng; ++k)
        for (blas_int u = 1; u <= nu; ++u) M.x(gen(k), ungen(u)) = M.x(ungen(u), gen(k));
    // M(U,U) += P T'.
    Mat<r8> R = gather(M, ungen, ungen);
    // A beta of 1 adds the product to the values gathered in R. P T' stands for A12 A22^-1 (G -
    // A22) A22^-1 A21, which relies on A22i being symmetric. The gathered copy is needed because
    // the rows of ungen need not be adjacent in M.
    la::dgemm('N', 'T', nu, nu, ng, 1.0, P.data(), nu, T.data(), nu, 1.0, R.data(), nu);
    for (blas_int c = 1; c <= nu; ++c)
        for (blas_int r = 1; r <= nu; ++r) M.x(ungen(r), ungen(c)) = R(r, c);
}

// Changes the caller's H in place, and only in the genotyped block; the rows of the other animals
// keep their values. Calling it again with the same H adds G - A22 a second time.
void modMMEGmA22_densem(densem& lhs, VecView<r8> rhs, densem& H, const densem& GmA22, single_step_context& cx) {
    const member mb{"modMMEGmA22_densem", 5, true, false, false, {}};
    // The group is checked before H, lhs or rhs is touched, so a refusal leaves them as they were.
    const group_blocks g = check_group(mb, H.n, lhs, rhs.size(), cx);
    const i8 ngen = cx.genId.size();
    // A larger GmA22 is accepted, and its leading rows and columns are used in the order of genId.
    if (GmA22.n < ngen) refuse(mb.name, "G-A22 is smaller than the number of genotyped animals");
    fio::print("Setting up matrix using  G-A22");
    for (i8 l = 1; l <= ngen; ++l)
        for (i8 k = 1; k <= ngen; ++k) H.x(cx.genId(k), cx.genId(l)) += GmA22.x(k, l);
    run_frame(mb, g, lhs, rhs, H, cx);
}

// Builds H in a local copy, so A is unchanged and H is gone after the call. Both checks come
// before the copy, as add_conditional_delta indexes by the animal lists without testing them.
void modMME_H_GmA22_densem(densem& lhs, VecView<r8> rhs, const densem& A, const densem& GmA22, const densem& A22i,
                           single_step_context& cx) {
    const member mb{"modMME_H_GmA22_densem", 5, true, true, true, "dgemm"};
    const group_blocks g = check_group(mb, A.n, lhs, rhs.size(), cx);
    detail::check_conditional(mb.name, A.n, GmA22, A22i, cx);
    fio::print("Setting up matrix using H conditioning on G-A22");
    if (cx.msg > mb.threshold) print_matrix("Matrix A22-1", A22i);
    // The labels come out together ahead of the work, so they do not show how far it has got.
    for (std::string_view label : {"A12A22i", "H=A", "H(22,22)", "A12A22i*GmA22", "H(1,2)", "H(2,1)", "H(1,1)"})
        fio::print(label);
    densem H;
    sparsem::assign_densem(H, A);
    add_conditional_delta(H, A, GmA22, A22i, cx.genId, cx.ungenotyped_index);
    run_frame(mb, g, lhs, rhs, H, cx);
}

// Without genotypes Delta is zero and H equals A, so the frame runs on a plain copy. The index
// vectors and H are not printed here, but lhs still is when msg is above 5.
void modMME_H_A_densem(densem& lhs, VecView<r8> rhs, const densem& A, single_step_context& cx) {
    const member mb{"modMME_H_A_densem", 5, false, true, true, "dgemm for H*LHS"};
    const group_blocks g = check_group(mb, A.n, lhs, rhs.size(), cx);
    fio::print("Setting up matrix using H conditioning on G-A22 WITH NO GENOTYPES H=A");
    densem H;
    sparsem::assign_densem(H, A);
    run_frame(mb, g, lhs, rhs, H, cx);
}

// GmA22 comes in symmetric storage, while the inverse of A22 is taken from cx.mat and must be
// there before the call.
void modMME_C_GmA22_dense_symm(densem& lhs, VecView<r8> rhs, const densem& A, const sparsem::dense_symm& GmA22,
                               single_step_context& cx) {
    const member mb{"modMME_C_GmA22_dense_symm", 14, true, true, false, {}};
    const group_blocks g = check_group(mb, A.n, lhs, rhs.size(), cx);
    densem X;
    // add_conditional_delta and DGEMM need the full square, so the symmetric storage is expanded
    // first.
    sparsem::dense_symm_to_densem(X, GmA22);
    const densem& A22i = cx.mat.A22i;
    detail::check_conditional(mb.name, A.n, X, A22i, cx);
    fio::print("Setting up matrix using H conditioning on G-A22");
    // This limit lies one above the member's threshold of 14: at msg = 15 lhs and H are printed
    // but the A22 inverse is not.
    if (cx.msg > 15) print_matrix("Matrix A22-1", A22i);
    densem H;
    sparsem::assign_densem(H, A);
    add_conditional_delta(H, A, X, A22i, cx.genId, cx.ungenotyped_index);
    run_frame(mb, g, lhs, rhs, H, cx);
}

void modMMEGmA22_sparse_hashm() { kx::stop(fio::list_text("modMMEGmA22_sparse_hashm: not yet implemented")); }
void modMMEGmA22_dense_symm() { kx::stop(fio::list_text("modMMEGmA22_dense_symm: not yet implemented")); }
void modMMEGmA22_dense_symm_hash() { kx::stop(fio::list_text("modMMEGmA22_dense_symm_hash: not yet implemented")); }
void modMMEGmA22_sparse_hashmB() { kx::stop(fio::list_text("modMMEGmA22_sparse_hashmB: not yet implemented")); }
void modMME_C_GmA22_sparse_hashm() { kx::stop(fio::list_text("modMME_C_GmA22_sparse_hashm: not yet implemented")); }
void modMME_C_GmA22_dense_symm_hashm() {
    kx::stop(fio::list_text("modMME_C_GmA22_dense_symm_hashm: not yet implemented"));
}
void modMME_C_GmA22_sparse_hashmB() { kx::stop(fio::list_text("modMME_C_GmA22_sparse_hashmB: not yet implemented")); }

}  // namespace kx::hinverse
