// Tuning G to A22: G := a + b G, with a and b chosen so that means of G over selected
// animals match those of A22 (or a unit diagonal, or a user's a and b).
#include <cmath>
#include <string>
#include <vector>

#include "genomic/gmatrix/gmatrix.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"

namespace kx::grm {

// Tunes G linearly toward A22. tune_g_to_a22 drives the work: it picks animals by their known
// parents, averages G and A22 over them, lets choose_tuning turn the averages into a and b, prints
// the report, and then transforms G. The selection only shapes the averages, since the
// transformation covers the whole of G, unselected animals included. The options carry a user's a
// and b in and the applied ones out.
void selectIndividualA22(i4 code, std::vector<i4>& list, i4 msg, const pedigree_side& p) {
    list.clear();
    // A code outside 1..3 leaves the list empty, which choose_tuning then refuses for every method
    // but 9.
    if (code >= 1 && code <= 3) {
        for (i4 i = 1; i <= p.ngen; ++i) {
            bool keep = true;
            if (code != 1) {
                // Only codes 2 and 3 look at the pedigree, so code 1 accepts animals without a
                // line there. A parent code of 0 counts as unknown.
                const i4 id = p.genid(i);
                if (id < 1 || id > p.ped.rows())
                    stop(fio::list_text("selectIndividualA22: genotyped animal", i, "has no pedigree line; code", id));
                const bool sire = p.ped(id, 2) != 0, dam = p.ped(id, 3) != 0;
                keep = code == 2 ? (sire || dam) : (sire && dam);
            }
            if (keep) list.push_back(i);
        }
    }
    if (msg > 0) fio::print("selectIndividualA22", code, "#ind", static_cast<i4>(list.size()));
}

tuning_ab choose_tuning(i4 method, const tuning_stats& s, i8 m, i4 msg, const g_options& g) {
    tuning_ab t;
    switch (method) {
    case tuneg_unit:
        // Solves a + b dg = 1 and a + b og = 0. With dg = 0.9 and og = 0.1, b = 1.25 and a =
        // -0.125.
        t.b = 1.0 / (s.dg - s.og);
        t.a = 1.0 - s.dg * t.b;
        break;
    case tuneg_a22_means:
        // Solves a + b dg = da and a + b og = oa, so both means of G land on those of A22.
        t.b = (s.da - s.oa) / (s.dg - s.og);
        t.a = s.da - s.dg * t.b;
        if (msg > 0) {
            fio::print("sd -> a", t.a);
            fio::print("w -> b ", t.b);
            fio::print("da", s.da);
            fio::print("oa", s.oa);
            fio::print("dg", s.dg);
            fio::print("og", s.og);
        }
        break;
    case tuneg_mean_shift:
    case tuneg_fst:
        // With allA = 0.05 and allG = 0.01, a = 0.04: an element 1 becomes 1.04 by method 3 and
        // 0.04 + 0.98 = 1.02 by method 4.
        t.b = 1.0;
        t.a = s.allA - s.allG;
        break;
    case tuneg_user:
        t.a = g.tuned_a;
        t.b = g.tuned_b;
        break;
    default:
        stop(fio::list_text("wrong option"));
    }
    // The means need two animals, and a zero or undefined factor would make every element
    // of G the same value or NaN: refuse before G is touched.
    if (m < 2 && method != tuneg_user)
        stop(fio::format("(A,I0,A,I0)", "Tuning G to A22 (method ", method,
                         "): the means need at least 2 selected animals; selected: ", m));
    if ((method == tuneg_unit || method == tuneg_a22_means) && s.dg == s.og)
        stop(fio::format("(A,I0,A,G0.17)", "Tuning G to A22 (method ", method,
                         "): mean diagonal and mean off-diagonal of G are equal: ", s.dg));
    // Must stay in step with the factor in tuned_value. The test below also covers a user's
    // values, so b = 0 is refused.
    const r8 factor = method == tuneg_fst ? 1.0 - t.a / 2.0 : t.b;
    if (!std::isfinite(t.a) || !std::isfinite(factor) || factor == 0.0)
        stop(fio::format("(A,I0,A,G0.17,A,G0.17)", "Tuning G to A22 (method ", method,
                         "): the factor of G is zero or not finite; a = ", t.a, ", factor = ", factor));
    return t;
}

void print_tuning_statistics(const tuning_stats& s) {
    constexpr std::string_view four = "(4(A,1X,F7.3,1X))", one = "((A,1X,F7.3,1X))";
    fio::write(io::STDOUT, four, "    Diagonal A: ", s.da, "   Offdiagonal A: ", s.oa, "   All A: ", s.allA,
               "   Difference:", s.da - s.oa);
    fio::write(io::STDOUT, four, "    Diagonal G: ", s.dg, "   Offdiagonal G: ", s.og, "   All G: ", s.allG,
               "   Difference:", s.dg - s.og);
    // The last ratio is the b of method 2, printed whatever the method.
    fio::write(io::STDOUT, "(2(A,1X,F7.3,1X))", "    Diff G Diag - G OffDiag: ", s.dg - s.og, "   (da-oa)/(dg-og): ",
               (s.da - s.oa) / (s.dg - s.og));
    fio::write(io::STDOUT, one, "    Diff A OffDiag - G OffDiag: ", s.oa - s.og);
    fio::write(io::STDOUT, one, "    Diff A all - G all: ", s.allA - s.allG);
}

void print_tuning_coefficients(const tuning_ab& t, const g_options& g) {
    if (!g.tunedG_first)
        fio::write(io::STDOUT, "(3(A,1X,F7.3,1X,1X,1X))", "    New Alpha:", t.b * g.alpha, "New Beta:", t.b * g.beta);
    fio::write(io::STDOUT, "(A,F7.3,A,F7.3)", "    a + G*b; a:", t.a, "       b:", t.b);
}

void tune_g_to_a22(densem& G, const densem& A22, i4 method, i4 msg, const pedigree_side& ped, g_options& g) {
    if (G.n != A22.n) stop(fio::list_text("tune_g_to_a22: orders of G and A22 differ", G.n, A22.n));
    const i4 n = G.n;
    std::vector<i4> sel;
    selectIndividualA22(g.select_ind_tunedG, sel, msg, ped);
    // The list is increasing, so checking its last entry bounds every index used below.
    if (!sel.empty() && sel.back() > n)
        stop(fio::list_text("tune_g_to_a22: genotyped animals", sel.back(), "beyond the order of G", n));

    // Sums over the selected rows and columns (S) and their diagonal (T).
    r8 sa = 0, ta = 0, sg = 0, tg = 0;
    for (const i4 j : sel) {
        for (const i4 i : sel) {
            sa += A22.x(i, j);
            sg += G.x(i, j);
        }
        ta += A22.x(j, j);
        tg += G.x(j, j);
    }
    // Held as a real so that m * m cannot overflow a 32-bit integer, as 50000 squared would.
    const r8 m = static_cast<r8>(sel.size());
    tuning_stats s;
    s.da = ta / m;
    // Three animals give 9 elements, 6 of them off the diagonal: sa = 4.5 and ta = 3 yield da = 1,
    // oa = 0.25 and allA = 0.5.
    s.oa = (sa - ta) / (m * m - m);
    s.allA = sa / (m * m);
    s.dg = tg / m;
    s.og = (sg - tg) / (m * m - m);
    s.allG = sg / (m * m);

    const tuning_ab t = choose_tuning(method, s, static_cast<i8>(sel.size()), msg, g);

    fio::write(io::STDOUT, "(/,A,I0)", " Tuning: Scale G matrix according to A22 -  Method: ", method);
    print_tuning_statistics(s);
    print_tuning_coefficients(t, g);
    fio::write(io::STDOUT, "(A,I0)", " Method to select individuals: ", g.select_ind_tunedG);
    fio::write(io::STDOUT, "(A,I0)", " Number of individual selected: ", static_cast<i4>(sel.size()));

    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) G.x(i, j) = tuned_value(method, t, G.x(i, j));
    // Under method 4 the stored b is 1, so the factor applied has to be rebuilt from a.
    g.tuned_b = t.b;
    g.tuned_a = t.a;
}

}  // namespace kx::grm
