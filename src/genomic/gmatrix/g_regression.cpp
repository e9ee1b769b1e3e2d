// Checks of G against A22: the regression G = b0 11' + b1 A + e over all elements or over
// the diagonal (with the adjustment of G to the pedigree scale), the correlation of genomic
// and pedigree inbreeding, and the mean squared off-diagonal difference.
#include <cmath>
#include <string>

#include "genomic/gmatrix/gmatrix.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"

namespace kx::grm {

namespace {

// Regresses G on A and reports how well the two agree, over the whole matrix or the diagonal
// alone. regress does the arithmetic for both cases: the caller passes a visitor that hands over
// the pairs, and print_block prints the result. RegGonA can also move G to the scale of A, the
// only place here where a matrix is changed. The remaining functions report the inbreeding
// correlation and the mean squared off-diagonal difference, which is also saved to a file.
struct regression {
    r8 b0 = 0, b1 = 0, r = 0;
};

/// One-pass sums over the pairs (g, a) that visit(add) hands over.
template <class Visit>
regression regress(r8 N, Visit&& visit) {
    // N is not counted here, so it must equal the number of pairs that visit adds. Nothing is
    // stored per pair, which keeps the n * n case free of extra memory.
    r8 sa = 0, saa = 0, sg = 0, sgg = 0, sga = 0;
    visit([&](r8 g, r8 a) {
        sa += a;
        saa += a * a;
        sg += g;
        sgg += g * g;
        sga += g * a;
    });
    const r8 cov = (sga - sa * sg / N) / (N - 1);
    const r8 va = (saa - sa * sa / N) / (N - 1);
    const r8 vg = (sgg - sg * sg / N) / (N - 1);
    regression out;
    out.b1 = cov / va;
    // The line passes through the means: mean g 0.95, mean a 1.0 and b1 0.9 give b0 0.05.
    out.b0 = (sg - sa * out.b1) / N;
    out.r = cov / std::sqrt(vg * va);
    return out;
}

void print_block(std::string_view heading, std::string_view corr_label, const regression& c) {
    fio::print();
    fio::write(io::STDOUT, "(A)", heading);
    fio::write(io::STDOUT, "(A)", "    Estimating Regression Coefficients G = b0 11' + b1 A + e");
    fio::write(io::STDOUT, "(A,2F10.3)", "    Regression coefficients b0 b1 = ", c.b0, c.b1);
    fio::write(io::STDOUT, "(/,A,2F10.3)", corr_label, c.r);
}

}  // namespace

// G is rewritten only with adjust; otherwise this just prints. The fit covers both triangles and
// the diagonal.
void RegGonA(densem& G, const densem& A, bool adjust) {
    if (G.n != A.n) stop(fio::list_text("RegGonA: error matrix dimension not match", A.n, G.n));
    const i4 n = G.n;
    // Widened before multiplying, because n * n passes the 32-bit range from n = 46341.
    const r8 N = static_cast<r8>(static_cast<i8>(n) * n);
    const regression c = regress(N, [&](auto&& add) {
        for (i4 j = 1; j <= n; ++j)
            for (i4 i = 1; i <= n; ++i) add(G.x(i, j), A.x(i, j));
    });
    print_block(" All elements - Diagonal / Off-Diagonal", "    Correlation all elements G & A", c);
    // An empty matrix leaves here, before its undefined coefficients could stop the run.
    if (!adjust || n == 0) return;
    // Checked before the loop, so G is not left half adjusted or filled with infinities.
    if (!(std::isfinite(c.b0) && std::isfinite(c.b1) && c.b1 != 0.0))
        stop(fio::list_text("RegGonA: G cannot be adjusted on A, b0 b1 =", c.b0, c.b1));
    // Inverts the fitted line: with b0 0.05 and b1 0.9 an element 0.95 becomes 1.0. A new
    // regression on A would then give b0 0 and b1 1, with the correlation unchanged for positive
    // b1.
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) G.x(i, j) = (G.x(i, j) - c.b0) / c.b1;
}

void RegGonADiag(const densem& G, const densem& A) {
    if (G.n != A.n) stop(fio::list_text("RegGonADiag: error matrix dimension not match", A.n, G.n));
    // Only n pairs are visited, so N is the order and not its square.
    const regression c = regress(static_cast<r8>(G.n), [&](auto&& add) {
        for (i4 i = 1; i <= G.n; ++i) add(G.x(i, i), A.x(i, i));
    });
    print_block(" Diagonal elements", "    Correlation diagonal elements G & A", c);
}

void cor_genomic_pedigree_inbreeding(CVec x, CVec y, i4 msg) {
    fio::write(io::STDOUT, "(/,A)", " Correlation of Genomic Inbreeding and Pedigree Inbreeding");
    const r8 r = vector_corr_verbose(x, y, std::nullopt, std::nullopt, msg);
    fio::write(io::STDOUT, "(A,F10.4)", "     Correlation: ", r);
}

void save_gma22_stat(const std::string& name, const densem& G, const densem& A) {
    const i4 n = G.n;
    r8 s = 0.0;
    // The lower triangle is read and each square doubled, which relies on both matrices being
    // symmetric. The divisor below equals n(n - 1): three animals differing by 0.1 in each pair
    // give 0.06 / 6 = 0.01.
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = j + 1; i <= n; ++i) s += 2.0 * (G.x(i, j) - A.x(i, j)) * (G.x(i, j) - A.x(i, j));
    // Fewer than two animals have no off-diagonal pair: the average is 0, not 0/0.
    const r8 avg = n < 2 ? 0.0 : s / (2.0 * n * 0.5 * (n - 1));
    fio::print("Average of [offdiag(G)-offdiag(A22)]**2:", avg);
    const std::string file = name.substr(0, name.find_last_not_of(' ') + 1);
    int iostat = 0;
    io::OpenOpts o;
    o.iostat = &iostat;
    io::AtomicFile f(file, o);
    std::string failed;
    if (f.ok()) {
        fio::write_list(f.unit(), avg);
        // An empty string means the file was committed; a message means it was not.
        failed = f.try_commit();
    }
    // A failed open, write or commit is only reported and the run goes on, since the average has
    // already been printed.
    if (!f.ok() || !failed.empty()) {
        fio::write(io::STDOUT, "(A,A)", "ERROR: write error; file=", file);
    }
}

}  // namespace kx::grm
