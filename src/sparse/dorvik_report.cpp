// DORVIK options 54/55 (determinant, log-determinant), 56 (accuracy check of a solution)
// and 80 (statistics report).
#include <cmath>

#include "sparse/detail/driver.hpp"
#include "util/fio.hpp"

namespace kx::dorvik::detail {

// Reports on work that earlier options have done. The determinant is formed from the inverse
// pivots and replaces x[0], so a solution still needed there must be saved first. The accuracy
// check multiplies the stored matrix by x and compares the product with rhs_values, while the
// statistics print the counters and times gathered in the shared state.
void opt_det(Ctx& c, bool log) {
    // product (or log-sum) of the accepted pivots d_j = 1/inv_pivots(j)
    r8 v = log ? 0.0 : 1.0;
    for (i4 j = 1; j <= c.n; ++j) {
        const r8 ip = c.ipiv(j);
        // A zero inverse pivot marks a rejected one; skipping it avoids a division by zero or the
        // log of zero. Values 0.5, 0 and 0.25 give 2 * 4 = 8, or log 8.
        if (ip == 0.0) continue;
        if (log)
            v += -std::log(ip);
        else
            v *= 1.0 / ip;
    }
    c.x[0] = v;
    c.st.addd(W_NDET, 1.0);
}

// Forms the product in n doubles of scratch placed at E, hence the 2n ints requested.
void opt_checkb(Ctx& c) {
    const i8 E = c.L.E, n = c.n;
    if (!c.check_memory(E + 2 * n)) return;
    r8a* b = c.w.dp(E);
    for (i8 i = 0; i < n; ++i) b[i] = 0.0;
    for (i4 i = 1; i <= c.n; ++i)
        for (i4 k = c.IA(i); k < c.IA(i + 1); ++k) {
            const i4 col = c.JA(k);
            if (col < 1 || col > c.n) continue;
            b[i - 1] += c.AV(k) * c.x[col - 1];
            // An entry above the diagonal also stands for its mirror image, while a diagonal one
            // must count once. With a11 = 2, a12 = 1, a22 = 3 and x = (1,1), b becomes (3,4).
            if (col > i) b[col - 1] += c.AV(k) * c.x[i - 1];
        }
    r8 dev = 0.0;
    for (i4 i = 1; i <= c.n; ++i) {
        fio::write_list(c.io_unit, i, static_cast<r8>(b[i - 1]), c.rhs_values[i - 1]);
        // This adds up the mean absolute deviation. Rows without stored entries add nothing, yet
        // the divisor stays n. For b = (3,4) against (3,4.2) it is 0.1.
        if (c.IA(i + 1) > c.IA(i)) dev += std::fabs(b[i - 1] - c.rhs_values[i - 1]) / static_cast<r8>(n);
    }
    if (!(dev <= tolerance)) {  // a deviation that is not a number fails as well
        c.flag = 1;
        fio::write_list(c.io_unit, "ERROR in CHECKB: not accurate solution");
        fio::write_list(c.io_unit, "observed deviation = ", dev);
        fio::write_list(c.io_unit, "maximum allowed    = ", tolerance);
    }
}

void opt_statistics(Ctx& c) {
    const int u = c.io_unit;
    auto text = [&](const char* s) { fio::write(u, "(A,F25.6)", s); };
    auto count = [&](const char* s, i8 v) { fio::write(u, "(A,I25)", s, v); };
    auto real3 = [&](const char* s, r8 v) { fio::write(u, "(A,F25.3)", s, v); };
    auto real6 = [&](const char* s, r8 v) { fio::write(u, "(A,F25.6)", s, v); };
    const dorvik_state& st = c.st;
    // Counts are kept as reals; one that is not a whole number in range (a state block
    // handed in through a memory image) prints as -1 rather than converting unchecked.
    auto dcount = [&](int w) {
        const r8 v = st.getd(w);
        // NaN fails both comparisons and so gives -1 as well. The cast drops any fraction, so 2.7
        // prints as 2.
        return (v >= -9007199254740992.0 && v <= 9007199254740992.0) ? static_cast<i8>(v) : i8{-1};
    };
    text("               **************");
    text("               **** DORVIK ***");
    text("               **************");
    text("");
    text("              SPARSE STATISTICS");
    count("      DIMENSION OF MATRIX     =", c.n);
    count("      RANK                    =", c.rank);
    count("      STORAGE AVAILABLE       =", c.work_size);
    count("      MAXIMUM NEEDED          =", st.geti(W_MAXNEED));
    count("      NZE IN UPPER TRIANGULAR =", st.geti(W_M));
    count("      NZE IN FACTOR           =", st.geti(W_F));
    count("      NO. OF CALLS NUM FACT   =", dcount(W_NFACT));
    count("      NO. OF CALLS SOLVE      =", dcount(W_NSOLVE));
    count("      NO. OF CALLS SPARS SOLV =", dcount(W_NSPSOLVE));
    count("      NO. OF CALLS DET / LDET =", dcount(W_NDET));
    count("      NO. OF CALLS SPARS INV  =", dcount(W_NINV));
    const r8 nsp = st.getd(W_NSPSOLVE);
    // The averages divide by the number of sparse solves, so the block is left out until there has
    // been one. A sum of 12 over 4 solves prints 3.000.
    if (nsp != 0.0) {
        count("      MAX NO. NODES           =", dcount(W_MAXRHS));
        count("      MAX PATH LENGTH         =", dcount(W_MAXPATH));
        real3("      AVG NO. NODES FPATH     =", st.getd(W_SUMRHS) / nsp);
        real3("      AVG NO. NODES BPATH     =", st.getd(W_SUMSOL) / nsp);
        real3("      AVG FPATH LENGTH        =", st.getd(W_SUMFPATH) / nsp);
        real3("      AVG BPATH LENGTH        =", st.getd(W_SUMBPATH) / nsp);
    }
    real6("      TOTAL CPU TIME IN DORVIK =", st.getd(W_TTOTAL));
    real6("      TIME FOR FINDING ORDER  =", st.getd(W_TORDER));
    real6("      TIME FOR SYMBOLIC FAC   =", st.getd(W_TSYMB));
    real6("      TIME FOR NUMERICAL FAC  =", st.getd(W_TNUM));
    real6("      TIME FOR SOLVE          =", st.getd(W_TSOLVE));
    real6("      TIME FOR SPARSE SOLVE   =", st.getd(W_TSPSOLVE));
    real6("      TIME FOR SPARSE INVERSE =", st.getd(W_TINV));
}

}  // namespace kx::dorvik::detail
