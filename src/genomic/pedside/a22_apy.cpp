// The A22 statistics and the blend of beta A22 into the APY blocks: the statistics alone by
// three products, the builders that take one column per genotyped animal, the builders that
// take the core columns only, and their twins with metafounders.
//
// Every sum is formed per column and the columns' parts are added in column order, so the
// statistics are the same on any number of threads.  A column j writes only its own column
// (or row) of the blocks.
#include <string>
#include <vector>

#include "genomic/pedside/pedrel_kernels.hpp"
#include "genomic/pedside/pedrel.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm {

namespace {

using stat = apy::apy::block_stat;

/// Sums over A22: diagonal D, off-diagonal O (both triangles), and per block.
struct a22_sums {
    r8 D = 0, O = 0, diag_pp = 0, diag_yy = 0, offd_pp = 0, offd_yy = 0, offd_py = 0;
};

/// Stores the statistics (all thirteen, or the three overall ones) and writes the report
/// when msg >= 1 and all are stored.
void store_stats(apy::apy& a, i4 ngen, const a22_sums& s, bool all, i4 msg) {
    const r8 n = ngen, c = a.nCore, u = a.nNoncore;
    a.sumA_all = s.D + s.O;
    a.da = s.D / n;
    a.oa = s.O / (n * n - n);
    if (!all) return;
    a.sumA[stat::diag_pp] = s.diag_pp;
    a.sumA[stat::diag_yy] = s.diag_yy;
    a.sumA[stat::offd_pp] = s.offd_pp;
    a.sumA[stat::offd_yy] = s.offd_yy;
    a.sumA[stat::offd_py] = s.offd_py;
    a.meanA[stat::diag_pp] = s.diag_pp / c;
    a.meanA[stat::diag_yy] = s.diag_yy / u;
    a.meanA[stat::offd_pp] = s.offd_pp / (c * c - c);
    a.meanA[stat::offd_yy] = s.offd_yy / (u * u - u);
    a.meanA[stat::offd_py] = s.offd_py / (2.0 * c * u);
    if (msg < 1) return;
    fio::write(io::STDOUT, "(A)", "   precise statistics of A22");
    fio::write(io::STDOUT, "(A,2ES14.6)", "   sum_A22                  ", a.sumA_all);
    auto line = [&](const char* text, stat k) {
        fio::write(io::STDOUT, "(A,2ES14.6)", text, a.sumA[k], a.meanA[k]);
    };
    line("   sum_diag_pp & avg_diag_pp", stat::diag_pp);
    line("   sum_offd_pp & avg_offd_pp", stat::offd_pp);
    line("   sum_offd_py & avg_offd_py", stat::offd_py);
    line("   sum_diag_yy & avg_diag_yy", stat::diag_yy);
    line("   sum_offd_yy & avg_offd_yy", stat::offd_yy);
}

/// The APY split must be a permutation of the ngen genotyped animals, core first, and the
/// blocks (when written) must hold every position written.
void check_apy(const apy::apy& a, i4 ngen, std::string_view who, bool blocks) {
    auto refuse = [&](const std::string& why) { stop("ERROR: " + std::string(who) + ": " + why); };
    if (a.nCore < 0 || a.nNoncore < 0 || a.nCore + a.nNoncore != ngen)
        refuse("nCore + nNoncore is not the number of genotyped animals (" + text::itoa(ngen) + ")");
    if (a.perm.size() < ngen || a.iperm.size() < ngen || a.is_proven.size() < ngen)
        refuse("the APY permutation is not set");
    for (i4 k = 1; k <= ngen; ++k) {
        const i4 p = a.perm(k);
        if (p < 1 || p > ngen || a.iperm(p) != k || a.is_core(k) != (p <= a.nCore))
            refuse("the APY permutation does not match the core animals");
    }
    if (!blocks) return;
    if (a.Gpp.rows() < a.nCore || a.Gpp.cols() < a.nCore) refuse("Gpp is smaller than nCore x nCore");
    if (a.Gpy.cols() > a.nNoncore || (a.Gpy.cols() > 0 && a.Gpy.rows() < a.nCore))
        refuse("Gpy does not match nCore x nNoncore");
    if (a.gyy.size() > a.nNoncore) refuse("gyy is longer than nNoncore");
}

/// Code of each genotyped animal in the operator's numbering must exist.
void check_codes(const Vec<i4>& code, i4 ngen, i4 len, std::string_view who) {
    if (code.size() != ngen) stop("ERROR: " + std::string(who) + ": the pedigree does not hold the genotyped animals");
    for (i4 c : code)
        if (c < 1 || c > len) stop("ERROR: " + std::string(who) + ": a genotyped animal has no code in the pedigree");
}

/// s' A s for the indicator vectors of the APY positions 1..nCore, the rest, and all
/// (three interleaved vectors of one product).
void indicator_sums(const detail::a_operator& op, const Vec<i4>& map, i4 nCore, r8& P, r8& Y, r8& T) {
    const i4 N = op.len(), ngen = static_cast<i4>(map.size());
    std::vector<r8> V(3 * static_cast<std::size_t>(N), 0.0), X(V.size()), Q(V.size());
    for (i4 i = 1; i <= ngen; ++i) {
        const std::size_t at = 3 * static_cast<std::size_t>(map(i) - 1);
        V[at + (i <= nCore ? 0 : 1)] = 1.0;
        V[at + 2] = 1.0;
    }
    op.times(3, V.data(), X.data(), Q.data());
    r8 s[3] = {0, 0, 0};
    for (std::size_t k = 0; k < V.size(); ++k) s[k % 3] += V[k] * X[k];
    P = s[0];
    Y = s[1];
    T = s[2];
}

/// map(i) = code of the genotyped animal at APY position i.
Vec<i4> apy_map(const apy::apy& a, const Vec<i4>& code) {
    const i4 ngen = static_cast<i4>(code.size());
    Vec<i4> map(ngen, 0);
#pragma omp parallel for schedule(static) num_threads(threads_for(ngen))
    for (i4 i = 1; i <= ngen; ++i) map(i) = code(a.iperm(i));
    return map;
}

/// The reduced pedigree of a builder with its inbreeding, and the inbreeding time line.
detail::a_operator reduced_operator(redped& rp, double t0, i4 msg, const matrix_descriptor& desc_A22,
                                    const a22i_options& opt, const pedigree_side& ped) {
    detail::reduced_pedigree_with_inbreeding(rp, detail::reduced_pedigree_method(desc_A22), false, msg, opt, ped);
    fio::write(io::STDOUT, "(A,F0.4)", "   Inbreeding coefficients by Meuwissen and Luo ...elapsed time: ",
               clk::wall_seconds() - t0);
    return detail::operator_of_rows(rp.ped, rp.f, "NRM_times_w8");
}

enum class column_kind { apy1, apy, apy2 };

/// One product per genotyped animal: the blocks and the statistics.
void genotyped_columns(apy::apy& a, r8 beta, column_kind kind, const detail::a_operator& op, const Vec<i4>& code,
                       i4 msg) {
    const i4 ngen = static_cast<i4>(code.size()), nCore = a.nCore;
    const int team = detail::column_team(static_cast<i8>(ngen) * op.len());
    const double t1 = clk::wall_seconds();
    // The sums of each column, added in column order afterwards.
    enum { s_diag = 1, s_off, s_dpp, s_dyy, s_pp, s_py2, n_sums = s_py2 };
    Mat<r8> part(n_sums, ngen, 0.0);
    const bool place = kind != column_kind::apy || beta != 0.0;
    detail::column_loop(op, ngen, team, [&](i4 j) { return code(j); }, [&](i4 j, const r8* y) {
        auto c = [&](i4 k) { return y[code(k) - 1]; };
        const i4 pj = a.perm(j);
        r8 total = 0.0;
        for (i4 k = 1; k <= ngen; ++k) total += c(k);
        part(s_diag, j) = c(j);
        part(s_off, j) = total - c(j);
        if (a.is_core(j)) {
            part(s_dpp, j) = c(j);
            r8 pp = 0.0;
            for (i4 k = 1; k <= ngen; ++k) {
                if (c(k) == 0.0 || !a.is_core(k)) continue;
                pp += c(k);
                if (place) a.Gpp(a.perm(k), pj) += beta * c(k);
            }
            part(s_pp, j) = pp;
            return;
        }
        part(s_dyy, j) = c(j);
        if (kind == column_kind::apy2) a.gyy(pj - nCore) += beta * c(j);
        r8 py2 = 0.0;
        for (i4 k = 1; k <= ngen; ++k) {
            const bool skip = c(k) == 0.0 && kind != column_kind::apy2;
            if (skip) continue;
            if (a.is_core(k)) {
                if (place) a.Gpy(a.perm(k), pj - nCore) += beta * c(k);
                py2 += 2.0 * c(k);
            } else if (k == j && kind != column_kind::apy2 && place) {
                a.gyy(pj - nCore) += beta * c(j);
            }
        }
        part(s_py2, j) = py2;
    });
    r8 S[n_sums + 1] = {};
    for (i4 j = 1; j <= ngen; ++j)
        for (int r = 1; r <= n_sums; ++r) S[r] += part(r, j);
    detail::colleau_time_lines("A22 Matrix", clk::wall_seconds() - t1, team);
    fio::write(io::STDOUT, "(A)",
               kind == column_kind::apy ? "   Stored only elements corresponding to Gpp, Gpy, and Gyy"
                                        : "   Stored elements of Gpp, Gpy, and Gyy");
    a22_sums s;
    s.D = S[s_diag];
    s.O = S[s_off];
    s.diag_pp = S[s_dpp];
    s.diag_yy = S[s_dyy];
    s.offd_pp = S[s_pp] - S[s_dpp];
    s.offd_py = S[s_py2];
    s.offd_yy = S[s_off] - s.offd_pp - s.offd_py;
    store_stats(a, ngen, s, kind != column_kind::apy, msg);
}

/// One product per core animal (row j of Gpp up to the diagonal, row j of Gpy), the noncore
/// diagonal 1 + F, and with stats the noncore product and the statistics.
void core_columns(apy::apy& a, r8 beta, const detail::a_operator& op, const Vec<i4>& code, bool stats, i4 msg) {
    const i4 ngen = static_cast<i4>(code.size()), nCore = a.nCore, nNoncore = a.nNoncore;
    const Vec<i4> map = apy_map(a, code);
    const int team = detail::column_team(static_cast<i8>(nCore) * op.len());
    const double t1 = clk::wall_seconds();
    enum { s_dpp = 1, s_opp, s_py, n_sums = s_py };
    Mat<r8> part(n_sums, nCore, 0.0);
    const i4 npy = static_cast<i4>(a.Gpy.cols());
    detail::column_loop(op, nCore, team, [&](i4 j) { return map(j); }, [&](i4 j, const r8* y) {
        auto c = [&](i4 i) { return y[map(i) - 1]; };
        r8 core = 0.0, noncore = 0.0;
        for (i4 i = 1; i <= nCore; ++i) core += c(i);
        for (i4 i = nCore + 1; i <= ngen; ++i) noncore += c(i);
        part(s_dpp, j) = c(j);
        part(s_opp, j) = core - c(j);
        part(s_py, j) = noncore;
        for (i4 i = 1; i <= j; ++i) a.Gpp(j, i) += beta * c(i);
        for (i4 q = 1; q <= npy; ++q) a.Gpy(j, q) += beta * c(nCore + q);
    });
    r8 S[n_sums + 1] = {};
    for (i4 j = 1; j <= nCore; ++j)
        for (int r = 1; r <= n_sums; ++r) S[r] += part(r, j);
    r8 Dy = 0.0;
    for (i4 q = 1; q <= nNoncore; ++q) {
        const r8 d = op.diag(map(nCore + q));
        Dy += d;
        if (q <= a.gyy.size()) a.gyy(q) += beta * d;
    }
    r8 P = 0, Y = 0, T = 0;
    if (stats) indicator_sums(op, map, nCore, P, Y, T);
    detail::colleau_time_lines("A22 Matrix", clk::wall_seconds() - t1, team);
    if (!stats) return;
    fio::write(io::STDOUT, "(A)", "   Stored elements of Gpp, Gpy, and Gyy");
    a22_sums s;
    s.diag_pp = S[s_dpp];
    s.diag_yy = Dy;
    s.offd_pp = S[s_opp];
    s.offd_yy = Y - Dy;
    s.offd_py = 2.0 * S[s_py];
    s.D = S[s_dpp] + Dy;
    s.O = s.offd_pp + s.offd_yy + s.offd_py;
    store_stats(a, ngen, s, true, msg);
}

/// The column builders on a reduced pedigree of their own.
void reduced_columns(apy::apy& a, r8 beta, column_kind kind, i4 msg, const matrix_descriptor& desc_A22,
                     const a22i_options& opt, const pedigree_side& ped) {
    const double t0 = clk::wall_seconds();
    check_apy(a, ped.ngen, "CREATEA22COLLEAU2_APY", beta != 0.0 || kind != column_kind::apy);
    if (msg > 150) fio::print("Calculating A22 Matrix by Alternative Colleau Method");
    redped rp;
    const detail::a_operator op = reduced_operator(rp, t0, msg, desc_A22, opt, ped);
    genotyped_columns(a, beta, kind, op, rp.genid, msg);
}

/// The operator of the metafounder builders on the sub-pedigree, after the checks and the
/// opening line (msg > 150).
detail::a_operator metafounder_operator(const ped::MetafoundersInfo& mf, const ped::Subp& s, const apy::apy& a,
                                        std::string_view who, std::string_view opening, i4 msg) {
    const i4 ngen = static_cast<i4>(s.rgenid.size());
    check_apy(a, ngen, who, true);
    if (msg > 150) fio::print(opening);
    detail::a_operator op = detail::operator_of_subp(s, mf.gamma, who);
    check_codes(s.rgenid, ngen, op.n, who);
    return op;
}

}  // namespace

void OBTAINVALUES_APY(apy::apy& a, redped& rp, i4 msg, const matrix_descriptor& desc_A22, const a22i_options& opt,
                      const pedigree_side& ped) {
    const double t0 = clk::wall_seconds();
    const i4 ngen = ped.ngen;
    check_apy(a, ngen, "OBTAINVALUES_APY", false);
    if (msg > 150) fio::print("Calculating A22 statistics by Alternative Colleau Method");
    rp = redped{};
    const detail::a_operator op = reduced_operator(rp, t0, msg, desc_A22, opt, ped);
    const Vec<i4> map = apy_map(a, rp.genid);
    const double t1 = clk::wall_seconds();
    r8 Dp = 0.0, Dy = 0.0;
    for (i4 i = 1; i <= ngen; ++i) (i <= a.nCore ? Dp : Dy) += op.diag(map(i));
    r8 P = 0, Y = 0, T = 0;
    indicator_sums(op, map, a.nCore, P, Y, T);
    detail::colleau_time_lines("A22 statistics", clk::wall_seconds() - t1, detail::column_team(static_cast<i8>(ngen) * rp.n));
    a22_sums s;
    s.diag_pp = Dp;
    s.diag_yy = Dy;
    s.D = Dp + Dy;
    s.O = T - s.D;
    s.offd_pp = P - Dp;
    s.offd_yy = Y - Dy;
    s.offd_py = s.O - s.offd_pp - s.offd_yy;
    store_stats(a, ngen, s, true, msg);
}

void CREATEA22COLLEAU2_APY1(apy::apy& a, r8 beta, i4 msg, const matrix_descriptor& desc_A22, const a22i_options& opt,
                            const pedigree_side& ped) {
    reduced_columns(a, beta, column_kind::apy1, msg, desc_A22, opt, ped);
}

void CREATEA22COLLEAU2_APY(apy::apy& a, r8 beta, i4 msg, const matrix_descriptor& desc_A22, const a22i_options& opt,
                           const pedigree_side& ped) {
    reduced_columns(a, beta, column_kind::apy, msg, desc_A22, opt, ped);
}

void CREATEA22COLLEAU2_APY2(apy::apy& a, r8 beta, i4 msg, const matrix_descriptor& desc_A22, const a22i_options& opt,
                            const pedigree_side& ped) {
    reduced_columns(a, beta, column_kind::apy2, msg, desc_A22, opt, ped);
}

void CREATEA22COLLEAU2_BLOCK_APY(apy::apy& a, r8 beta, i4 msg, const matrix_descriptor& desc_A22,
                                 const a22i_options& opt, const pedigree_side& ped) {
    const double t0 = clk::wall_seconds();
    check_apy(a, ped.ngen, "CREATEA22COLLEAU2_BLOCK_APY", true);
    if (msg > 150) fio::print("Calculating A22 Matrix by Alternative Colleau Method");
    redped rp;
    const detail::a_operator op = reduced_operator(rp, t0, msg, desc_A22, opt, ped);
    core_columns(a, beta, op, rp.genid, true, msg);
}

void CREATEA22COLLEAU2_BLOCK_APY2(apy::apy& a, r8 beta, const redped& rp, const pedigree_side& ped) {
    const i4 ngen = ped.ngen;
    check_apy(a, ngen, "CREATEA22COLLEAU2_BLOCK_APY2", true);
    // The record must be the one OBTAINVALUES_APY filled for these genotyped animals.
    const bool filled = rp.n >= 1 && rp.ped.rows() == rp.n && rp.f.lb() == 0 && rp.f.ub() == rp.n &&
                        rp.genid.size() == ngen;
    if (ngen > 0 && !filled)
        stop("ERROR: CREATEA22COLLEAU2_BLOCK_APY2: the reduced pedigree of the genotyped animals is not filled"
             " (OBTAINVALUES_APY fills it)");
    check_codes(rp.genid, ngen, rp.n, "CREATEA22COLLEAU2_BLOCK_APY2");
    // Without the statistics the core columns write no report: no message level is read.
    core_columns(a, beta, detail::operator_of_rows(rp.ped, rp.f, "NRM_times_w8"), rp.genid, false, 0);
}

void CREATEA22COLLEAU2_APY1MF(const ped::MetafoundersInfo& mf, const ped::Subp& s, apy::apy& a, r8 beta, i4 msg) {
    const detail::a_operator op = metafounder_operator(
        mf, s, a, "CREATEA22COLLEAU2_APY1MF", "Calculating A22 Matrix by Alternative Colleau Method with metafounders", msg);
    genotyped_columns(a, beta, column_kind::apy1, op, s.rgenid, msg);
}

void CREATEA22COLLEAU2_BLOCK_APYMF(const ped::MetafoundersInfo& mf, const ped::Subp& s, apy::apy& a, r8 beta, i4 msg) {
    const detail::a_operator op = metafounder_operator(mf, s, a, "CREATEA22COLLEAU2_BLOCK_APYMF",
                                                       "Calculating A22 Matrix by Alternative Colleau Method", msg);
    core_columns(a, beta, op, s.rgenid, true, msg);
}

}  // namespace kx::grm
