// Private kernels of the pedigree-relationship routines: the relationship operator, the
// inbreeding kernel, the reduced pedigree by method, the report lines.
#include "genomic/pedside/pedrel_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "dense/la_blas.hpp"
#include "pedigree/relprod.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm::detail {

namespace {

// Supplies the checked building blocks that the relationship routines share. An a_operator holds
// parents and Mendelian variances, and its products apply A to a unit vector or a block without
// forming A; one builder copies parents from pedigree rows, the other points into a sub-pedigree
// with metafounders. The inbreeding kernel works on parent arrays in parents-first order, and the
// reduced-pedigree step extracts the ancestors before it gets their coefficients.
const Mat<r8>& no_gamma() {
    static const Mat<r8> none;
    return none;
}

}  // namespace

// With m = 0 the gamma pointer is not followed, so an operator built from plain rows needs none.
void a_operator::column(i4 e, r8* x, r8* q) const {
    if (m == 0)
        ped::a_column_standard(n, parents(), d.data(), e, x, q, 0, no_gamma());
    else
        ped::a_column_mf(n, parents(), d.data(), e, x, q, m, *gamma);
}

void a_operator::times(i4 k, const r8* V, r8* X, r8* Q) const {
    ped::a_times_matrix_mf(n, parents(), d.data(), k, X, V, Q, m == 0 ? no_gamma() : *gamma);
}

// The parents are copied, but op.f keeps the address of F, so F must outlive the operator.
a_operator operator_of_rows(const Mat<i4>& rows, const Vec<r8>& F, std::string_view who, const Vec<r8>* dself) {
    a_operator op;
    const i4 n = static_cast<i4>(rows.rows());
    op.n = n;
    op.own = ped::PedArray(2, n, 0);
    op.d = Vec<r8>(n, 0.0);
    op.f = &F;
    for (i4 i = 1; i <= n; ++i) {
        // A row without a line of its own (all zero) is an animal without parents.
        if (rows(i, 1) != i && rows(i, 1) != 0)
            stop(std::string(who) + ": row " + text::itoa(i) + " of the pedigree holds code " + text::itoa(rows(i, 1)));
        const i4 s = rows(i, 2), t = rows(i, 3);
        // Besides a wrong order this refuses group codes above n, since they too are at least i.
        if (s < 0 || s >= i || t < 0 || t >= i)
            stop(std::string(who) + ": the parents of animal " + text::itoa(i) + " are not coded before it");
        op.own(1, i) = s;
        op.own(2, i) = t;
        if (dself) {
            const r8 v = (*dself)(i);
            if (std::isnan(v))
                stop(std::string(who) + ": no Mendelian-sampling variance for animal " + text::itoa(i));
            op.d(i) = v;
        } else {
            // (2 + [s = 0] + [d = 0] - F(s) - F(d)) / 4, an unknown parent at F = 0
            const r8 fs = s > 0 ? F(s) : 0.0, ft = t > 0 ? F(t) : 0.0;
            // With F = 0 this gives 0.5 for two known parents, 0.75 for one and 1 for none; known
            // parents with F = 0.25 and 0 give 1.75 / 4 = 0.4375.
            op.d(i) = (2.0 + (s == 0 ? 1.0 : 0.0) + (t == 0 ? 1.0 : 0.0) - fs - ft) / 4.0;
        }
    }
    return op;
}

// Only d is computed here: parents, inbreeding and Gamma are held by address, so s and gamma must
// outlive the operator. Metafounders take the codes n + 1 to n + m, hence rf must reach n + m.
// With n = 5 and m = 2, animal 3 may have parents 0, 1, 2, 6 or 7, while 3, 4, 5 or 8 stops the
// run.
a_operator operator_of_subp(const ped::Subp& s, const Mat<r8>& gamma, std::string_view who) {
    a_operator op;
    op.n = s.nsub;
    op.m = static_cast<i4>(gamma.rows());
    if (gamma.cols() != op.m || s.nupg > op.m || s.rf.empty() || s.rf.ub() < op.n + op.m ||
        s.rped.cols() < op.n)
        stop(std::string(who) + ": the sub-pedigree, its inbreeding and Gamma do not match");
    op.ext = &s.rped;
    op.f = &s.rf;
    op.gamma = &gamma;
    op.d = Vec<r8>(op.n, 0.0);
    for (i4 i = 1; i <= op.n; ++i) {
        const i4 p = s.rped(1, i), q = s.rped(2, i);
        // a parent is unknown (0 or below), an earlier animal or a metafounder
        auto fits = [&](i4 c) { return c <= 0 || c < i || (c > op.n && c <= op.n + op.m); };
        if (!fits(p) || !fits(q)) stop(std::string(who) + ": the parents of animal " + text::itoa(i) + " are not coded before it");
        op.d(i) = ped::mendelian_variance_mf(p, q, s.rf);
    }
    return op;
}

void ml_inbreeding(VecView<const i4> sire, VecView<const i4> dam, Vec<r8>& F, bool progress, std::string_view who) {
    const i4 n = static_cast<i4>(sire.size());
    if (dam.size() != n || F.lb() != 0 || F.ub() != n)
        stop(std::string(who) + ": sizes of the parent arrays and of the inbreeding vector do not match");
    // The pedigree library's step wants the larger parent code in row 1; a copy keeps the
    // caller's sire and dam in their roles.
    ped::PedArray p(2, n, 0);
    for (i4 i = 1; i <= n; ++i) {
        const i4 s = sire(i), d = dam(i);
        if (s < 0 || s >= i || d < 0 || d >= i)
            stop(std::string(who) + ": the parents of animal " + text::itoa(i) + " are not coded before it");
        p(1, i) = std::max(s, d);
        p(2, i) = std::min(s, d);
    }
    Vec<r8> x(n, 0.0), D(n, 0.0);
    Vec<i4> link = Vec<i4>::bounds(0, n, 0);
    const i4 step = n / 10;
    // The method takes d = 0.5 - 0.25 (F(s) + F(d)), so -1 at code 0 yields 0.75 with one unknown
    // parent and 1 with two, without a branch.
    F(0) = -1.0;
    for (i4 i = 1; i <= n; ++i) {
        if (progress && step > 0 && i % step == 0)
            fio::write(io::STDOUT, "(A,I5,A,I10,A)", " at", 10 * (i / step), "% - ", i, " animals");
        // F(i) builds on the coefficients of earlier animals, so i must run upwards.
        F(i) = ped::meuwissen_luo_step(i, p, F, link, x, D);
    }
    // Back to 0, so that later readers of F(0) do not meet the sentinel.
    F(0) = 0.0;
}

i4 reduced_pedigree_method(const matrix_descriptor& desc_A22) {
    const i4 w = desc_A22.which;
    // GET_PED sets 4 when it meets a known parent coded after its offspring; a value other than 3
    // and 4 becomes 3 with a warning, so callers handle two cases.
    if (w == 3 || w == 4) return w;
    fio::print("WARNING: whichA22 =", w, "has no reduced pedigree of the genotyped animals; method 3 is used");
    return 3;
}

void list_reduced_pedigree(const redped& rp, const Vec<r8>& v) {
    for (i4 k = 1; k <= rp.n; ++k) fio::print(rp.oldid(k), v(k), k, rp.ped(k, 2), rp.ped(k, 3));
}

// The ancestors come first because both inbreeding branches work on the reduced codes. The
// computing branch needs rp.f already sized from 0 and stops otherwise, while the file branch
// allocates it. With skip_inbreeding, rp.f stays as the ancestor step left it and is not listed.
void reduced_pedigree_with_inbreeding(redped& rp, i4 method, bool skip_inbreeding, i4 msg, const a22i_options& opt,
                                      const pedigree_side& ped) {
    if (method == 4)
        check_ancestor_loops(rp, msg, opt, ped);
    else
        get_ancestors_genid(rp, msg, ped);
    if (skip_inbreeding) return;
    if (opt.external_inbreeding) {
        fio::write(io::STDOUT, "(A)", "    Read external inbreeding coefficients");
        read_inbreeding_file(rp, opt.inbreeding_file, msg);
    } else {
        inbreeding_ml_vector(rp, msg);
    }
    if (msg > 150) list_reduced_pedigree(rp, rp.f);
}

void colleau_time_lines(std::string_view what, double seconds, int team) {
    fio::write(io::STDOUT, "(A,F0.4)", std::string("    Calculating ") + std::string(what) + " by Colleau OpenMP...elapsed time: ",
               seconds);
    fio::write(io::STDOUT, "(A,2(I0,1X))", "    Numbers of threads=", dense::mkl_threads_stub(), team);
}

void check_genotyped_codes(std::string_view who, bool allow_zero, const pedigree_side& ps) {
    const i4 n = static_cast<i4>(ps.ped.rows());
    // Tested before the loop, which reads genid up to ngen; an empty set with ngen = 0 passes.
    if (ps.ngen < 0 || ps.genid.size() != ps.ngen)
        stop(std::string(who) + ": genid holds " + text::itoa(ps.genid.size()) + " codes for " + text::itoa(ps.ngen) +
             " genotyped animals");
    for (i4 j = 1; j <= ps.ngen; ++j) {
        const i4 c = ps.genid(j);
        if (c > n || c < 0 || (c == 0 && !allow_zero))
            stop(std::string(who) + ": genotyped animal " + text::itoa(j) + " has code " + text::itoa(c) +
                 ", outside the pedigree of " + text::itoa(n) + " animals");
    }
}

}  // namespace kx::grm::detail
