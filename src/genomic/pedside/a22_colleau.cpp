// Products of A with vectors by Colleau's method, the dense A22 by each method, A22 with given
// Mendelian-sampling variances, and A22 with metafounders.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "genomic/a22/a22.hpp"
#include "genomic/pedside/pedrel_kernels.hpp"
#include "genomic/pedside/pedrel.hpp"
#include "storage/sparsem.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm {

namespace {

/// F must hold the codes 0..n.
void check_f(const Vec<r8>& F, i8 n) {
    if (F.empty()) stop("NRM_times_w8: not allocated f");
    // F has an extra element for code 0, the unknown parent, so a pedigree of 5 animals needs 6
    // values.
    if (F.size() - 1 != n) stop(fio::list_text("NRM_times_w8: size of F not match pedigree", static_cast<i4>(F.size()), static_cast<i4>(n)));
}

/// y = A x block by block: value l of animal c of block k at nv (off(k) + c - 1) + l.
void product_blocks(VecView<r8> y, VecView<const r8> x, i4 first, VecView<const i4> offsets, i4 m, i4 nv,
                    const detail::a_operator& op, std::string_view who) {
    const i8 n = op.n;
    if (m < 0 || nv < 0) stop(std::string(who) + ": negative number of blocks or values");
    std::vector<i8> base(static_cast<std::size_t>(m) + 1);
    for (i4 k = 1; k <= m; ++k) {
        const i8 idx = static_cast<i8>(first) + k - 1;
        // Block k takes its offset at first + k - 1 within the bounds of offsets itself; the sum
        // is formed in 64 bits so that it cannot overflow.
        if (idx < offsets.lb() || idx > offsets.ub()) stop(std::string(who) + ": block " + text::itoa(k) + " has no offset");
        const i8 off = offsets(idx);
        // Offsets count animals, not values, hence the factor nv. With nv = 2 and offset 10 the
        // block starts 20 values in, and the first value of animal 3 lies 24 values in.
        base[k] = nv * off;
        // Every block is checked before the first product, so a bad offset is found before
        // anything is written to y.
        if (off < 0 || base[k] + nv * n > x.size() || base[k] + nv * n > y.size())
            stop(std::string(who) + ": block " + text::itoa(k) + " lies outside the vectors");
    }
    if (n == 0 || m == 0 || nv == 0) return;
    const std::size_t len = static_cast<std::size_t>(nv * n);
    std::vector<r8> V(len), X(len), Q(len);
    for (i4 k = 1; k <= m; ++k) {
        // The block is copied out before the product and written back after it, so a block of y
        // may lie on the same block of x.
        for (std::size_t t = 0; t < len; ++t) V[t] = x(x.lb() + base[k] + static_cast<i8>(t));
        op.times(nv, V.data(), X.data(), Q.data());
        for (std::size_t t = 0; t < len; ++t) y(y.lb() + base[k] + static_cast<i8>(t)) = X[t];
    }
}

void msg_line(i4 old_msg, i4 new_msg) { fio::print("** Setting MSG - old msg:", old_msg, "new msg:", new_msg); }

/// Method 1: the memo of the recursion completed, so inb holds every animal's coefficient.
void complete_memo(pedigree_side& side) {
    Vec<r8>& inb = side.inb;
    bool missing = false;
    // -1.0 marks a coefficient the recursion did not need and so never computed. The exact
    // comparison works because the mark is a stored constant, not a computed result.
    for (i8 i = 1; i <= inb.ub(); ++i) missing = missing || inb(i) == -1.0;
    if (!missing) return;
    const Mat<i4>& ped = side.ped;
    const i8 n = ped.rows();
    // The coefficients are computed for the whole pedigree in a separate vector, and only the
    // marked gaps are filled from it, so the values of the recursion stay as they are.
    Vec<r8> F = Vec<r8>::bounds(0, n, 0.0);
    detail::ml_inbreeding(VecView<const i4>(ped.col(2), n), VecView<const i4>(ped.col(3), n), F, false,
                          "create_a22_by_method");
    for (i8 i = 1; i <= n; ++i)
        if (inb(i) == -1.0) inb(i) = F(i);
}

/// Methods 3 and 4: Colleau products over the reduced pedigree, one column per thread.
void colleau_reduced(sparsem::densem& A22, i4 method, i4 msg, const a22i_options& opt, const pedigree_side& ped) {
    if (msg > 150) fio::print("Calculating A22 Matrix by Alternative Colleau Method");
    redped rp;
    detail::reduced_pedigree_with_inbreeding(rp, method, false, msg, opt, ped);
    const i4 ngen = ped.ngen;
    sparsem::init_densem(A22, ngen);
    const double t0 = clk::wall_seconds();
    const detail::a_operator op = detail::operator_of_rows(rp.ped, rp.f, "NRM_times_w8");
    const int team = detail::column_team(static_cast<i8>(ngen) * rp.n);
    detail::column_loop(op, ngen, team, [&](i4 j) { return rp.genid(j); }, [&](i4 j, const r8* y) {
        // Column j is written by the thread that handles animal j alone, so the threads share no
        // element. The product y is in the reduced pedigree's codes, and genid picks the genotyped
        // animals out of it.
        r8* col = A22.x.col(j);
        for (i4 l = 1; l <= ngen; ++l) col[l - 1] = y[rp.genid(l) - 1];
    });
    detail::colleau_time_lines("A22 Matrix", clk::wall_seconds() - t0, team);
}

}  // namespace

// Works on any pedigree and coefficients given; the overload that selects a reduced record ends
// here too. F is checked before the operator is built on it.
void NRM_times_w8(VecView<r8> y, VecView<const r8> x, i4 first, VecView<const i4> offsets, i4 m, i4 nv,
                  const Mat<i4>& P, const Vec<r8>& F) {
    check_f(F, P.rows());
    product_blocks(y, x, first, offsets, m, nv, detail::operator_of_rows(P, F, "NRM_times_w8"), "NRM_times_w8");
}

void NRM_times_w8(VecView<r8> y, VecView<const r8> x, i4 first, VecView<const i4> offsets, i4 m, i4 nv,
                  std::optional<i4> msg, const redped* rp, i4& level, const pedigree_side& ped) {
    // A level given here stays set for the caller after the return; without one, level is left
    // alone.
    if (msg) level = *msg;
    // Pedigree and coefficients are chosen as a pair, since both must use the same codes. The
    // vectors must therefore be in reduced codes when rp is given and in full pedigree codes
    // otherwise.
    NRM_times_w8(y, x, first, offsets, m, nv, rp ? rp->ped : ped.ped, rp ? rp->f : ped.inb);
}

void NRM_times_w8_self(VecView<r8> y, VecView<const r8> x, i4 first, VecView<const i4> offsets, i4 m, i4 nv,
                       std::optional<i4> msg, const redped& rp, i4& level) {
    if (msg) level = *msg;
    check_f(rp.f, rp.ped.rows());
    // One variance per animal of the reduced pedigree is needed; read_d_self fills them.
    if (rp.d_self.size() != rp.ped.rows()) stop("NRM_times_w8_self: the record holds no Mendelian-sampling variances");
    product_blocks(y, x, first, offsets, m, nv, detail::operator_of_rows(rp.ped, rp.f, "NRM_times_w8_self", &rp.d_self),
                   "NRM_times_w8_self");
}

void create_a22_by_method(sparsem::densem& A22, i4 method, i4 msg, const a22i_options& opt, pedigree_side& side) {
    switch (method) {
        case 1:
            detail::check_genotyped_codes("create_a22_by_method", true, side);
            create_a22_recursive(A22, side);
            // Must follow the recursion, which leaves the marks that this step replaces.
            complete_memo(side);
            return;
        case 2: {
            detail::check_genotyped_codes("create_a22_by_method", false, side);
            const Mat<i4>& ped = side.ped;
            // create_a22_colleau takes its coefficients from side.inb, so they have to be computed
            // first.
            inbreeding_ml(VecView<const i4>(ped.col(2), ped.rows()), VecView<const i4>(ped.col(3), ped.rows()), msg,
                          side);
            create_a22_colleau(A22, msg, side);
            return;
        }
        case 3:
        case 4:
            // The method number is passed on because it selects how the reduced pedigree is built;
            // the products after that are the same for 3 and 4.
            colleau_reduced(A22, method, msg, opt, side);
            return;
        default:
            stop("ERROR: create_a22_by_method: unknown A22 method " + text::itoa(method) + " (whichA22 takes 1 to 4)");
    }
}

// Same computation as methods 3 and 4 of create_a22_by_method, with the method taken from the
// descriptor of A22.
void CREATEA22COLLEAU2(sparsem::densem& A22, i4 msg, const matrix_descriptor& desc_A22, const a22i_options& opt,
                       const pedigree_side& ped) {
    colleau_reduced(A22, detail::reduced_pedigree_method(desc_A22), msg, opt, ped);
}

// Runs over the full pedigree, one genotyped animal at a time. The coefficients in side.inb must
// be complete on entry: only the size of that vector is checked here.
void create_a22_colleau(sparsem::densem& A22, i4 msg, const pedigree_side& side) {
    detail::check_genotyped_codes("create_a22_colleau", false, side);
    const Mat<i4>& ped = side.ped;
    check_f(side.inb, ped.rows());
    const detail::a_operator op = detail::operator_of_rows(ped, side.inb, "NRM_times_w8");
    // The products run at message level 0, and the level given comes back after them.
    msg_line(msg, 0);
    const i4 ngen = side.ngen;
    const Vec<i4>& genid = side.genid;
    fio::print(ngen);
    sparsem::init_densem(A22, ngen);
    const double cpu0 = clk::cpu_seconds();
    std::vector<r8> y(static_cast<std::size_t>(op.len()) + 1), q(y.size());
    const i4 step = ngen / 10;
    for (i4 l = 1; l <= ngen; ++l) {
        // The test of ngen comes first because step is 0 below 10 animals, and the remainder would
        // then divide by zero.
        if (ngen > 10 && l % step == 0)
            fio::write(io::STDOUT, "(A,I5,A,I10,A)", " at", 10 * (l / step), "% - ", l, " animals");
        op.column(genid(l), y.data(), q.data());
        // The product for animal l is a column of A but is stored as row l, which gives the same
        // matrix because A is symmetric.
        for (i4 k = 1; k <= ngen; ++k) A22.x(l, k) = y[genid(k) - 1];
    }
    fio::print("   Calculating A22 Matrix by Colleau ...elapsed time", clk::cpu_seconds() - cpu0);
    msg_line(0, msg);
}

// Fills rp.d_self from a file that uses the original animal codes. rp.n and rp.oldid must be set
// beforehand, as they translate those codes to the reduced ones.
void read_d_self(redped& rp, int unit) {
    i4 maxold = 0;
    for (i4 v : rp.oldid) maxold = std::max(maxold, v);
    Vec<i4> map(maxold, 0);
    for (i4 i = 1; i <= rp.n; ++i)
        if (rp.oldid(i) >= 1) map(rp.oldid(i)) = i;
    // NaN marks an animal without a variance, so that the last loop can tell a gap from any value
    // read.
    rp.d_self = Vec<r8>(rp.n, std::numeric_limits<r8>::quiet_NaN());
    io::rewind(unit);
    i4 count = 0;
    for (;;) {
        int c = 0, s = 0, d = 0, v = 0;
        if (fio::read_list(unit, c, s, d, v) != io::ReadStatus::Ok) break;
        // Records of animals outside the reduced pedigree are passed over. The range test of c has
        // to come first, as it guards the index into map.
        if (c < 1 || c > maxold || map(c) < 1 || map(c) > rp.n) continue;
        // v = 1000 / variance: a variance is positive.
        if (v <= 0)
            stop("ERROR: read_d_self: animal " + text::itoa(c) + " has Mendelian-sampling code " + text::itoa(v) +
                 " (1000 / variance must be positive)");
        // A code of 2000 gives 1 / 2.0 = 0.5 and a code of 1000 gives 1.0. If an animal appears
        // twice, its later record holds.
        rp.d_self(map(c)) = 1.0 / (static_cast<r8>(v) / 1000.0);
        ++count;
    }
    fio::write(io::STDOUT, "(A,I8,A)", "    D_Self coefficients read for", count, " individuals");
    for (i4 k = 1; k <= rp.n; ++k)
        if (std::isnan(rp.d_self(k)))
            stop("ERROR: read_d_self: no Mendelian-sampling variance for animal " + text::itoa(rp.oldid(k)) +
                 " of the pedigree file");
}

void CREATEA22COLLEAU2_SELF(sparsem::densem& A22, int unit, i4 msg, const matrix_descriptor& desc_A22,
                            const a22i_options& opt, const pedigree_side& ped) {
    if (msg > 150) fio::print("Calculating A22 Matrix by Alternative Colleau Method");
    redped rp;
    detail::reduced_pedigree_with_inbreeding(rp, detail::reduced_pedigree_method(desc_A22), true, msg, opt, ped);
    // Comes after the reduced pedigree is built, whose codes it needs, and before the operator,
    // which is given the variances.
    read_d_self(rp, unit);
    if (msg > 150) detail::list_reduced_pedigree(rp, rp.d_self);
    const i4 ngen = ped.ngen;
    sparsem::init_densem(A22, ngen);
    const double t0 = clk::wall_seconds();
    const detail::a_operator op = detail::operator_of_rows(rp.ped, rp.f, "NRM_times_w8_self", &rp.d_self);
    const int team = detail::column_team(static_cast<i8>(ngen) * rp.n);
    detail::column_loop(op, ngen, team, [&](i4 j) { return rp.genid(j); }, [&](i4 j, const r8* y) {
        r8* col = A22.x.col(j);
        for (i4 l = 1; l <= ngen; ++l) col[l - 1] = y[rp.genid(l) - 1];
    });
    detail::colleau_time_lines("A22 Matrix", clk::wall_seconds() - t0, team);
}

// Needs a sub-pedigree already extracted into s, with its coefficients in rf, and the gamma matrix
// of the same metafounders.
void CREATEA22MF(const ped::MetafoundersInfo& mf, const ped::Subp& s, sparsem::densem& A22) {
    fio::write(io::STDOUT, "(A)", "    Preparation for A22 computing with metafounders");
    // The team is chosen from the size of the work, where each column runs over the animals of the
    // sub-pedigree plus the metafounders: 1000 genotyped, 4998 animals and 2 metafounders count as
    // 5,000,000.
    const int team = detail::column_team(static_cast<i8>(s.ngen) * (s.nsub + mf.gamma.rows()));
    const double t0 = clk::wall_seconds();
    sparsem::init_densem(A22, s.ngen);
    a22::COMPUTE_DENSE_A22_MF(s.ngen, s.rgenid, s.rped, s.rf, mf.gamma, A22.x, team);
    fio::write(io::STDOUT, "(A,F0.4)", "    Calculating A22 Matrix by Colleau with metafounders OpenMP...elapsed time: ",
               clk::wall_seconds() - t0);
    fio::write(io::STDOUT, "(A,2(I0,1X))", "    Numbers of threads=", team);
}

}  // namespace kx::grm
