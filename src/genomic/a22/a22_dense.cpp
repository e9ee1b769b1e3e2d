// Dense A22 by one relationship product per column, the matrix Q2 of group contributions,
// and the module timer.
#include <algorithm>

#include "genomic/a22/a22.hpp"
#include "pedigree/relprod.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/threads.hpp"

namespace kx::a22 {

namespace {

// Column j of A22 is the full relationship matrix times a unit vector with its 1 at genid(j), and
// the entries at the genid positions are then picked out. No full matrix is stored, only vectors
// of length N per thread. Every genid must lie in 1..N; with MF set, codes n+1..n+m extend that
// range.
template <bool MF>
void dense_a22(i4 g, const Vec<i4>& genid, const PedArray& ped, const Vec<r8>& F, const Mat<r8>* gamma, Mat<r8>& A22,
               i4 threads) {
    const i4 n = static_cast<i4>(ped.cols());
    const i4 m = MF ? static_cast<i4>(gamma->rows()) : 0;
    if constexpr (MF) {
        if (F.ub() < n + m || gamma->cols() != m) kx::stop("vectors size mismatch");
    }
    const i4 N = n + m;
    for (r8& v : A22.vec()) v = 0.0;
    const int team = threads_for(g, {.serial_below = 0, .cap = std::max(threads, 1)});
#pragma omp parallel num_threads(team)
    {
        // Each thread owns its vectors, and column j of A22 is written only by the thread that
        // runs j, so the loop needs no locking.
        std::vector<r8> x(static_cast<size_t>(N)), v(static_cast<size_t>(N), 0.0), w(static_cast<size_t>(N));
#pragma omp for schedule(static)
        for (i4 j = 1; j <= g; ++j) {
            // The 1 set for the previous column must be gone, or this column would add two
            // animals' relationships.
            std::fill(v.begin(), v.end(), 0.0);
            v[genid(j) - 1] = 1.0;
            if constexpr (MF)
                ped::a_times_vector_mf(n, ped, F, x.data(), N, v.data(), w.data(), *gamma);
            else
                ped::a_times_vector_standard(n, ped, F, x.data(), v.data(), w.data());
            for (i4 k = 1; k <= g; ++k) A22(k, j) = x[genid(k) - 1];
        }
    }
}

void q_header(const char* title, i4 n, i4 u, i4 verbosity) {
    if (verbosity <= 0) return;
    io::write_text(io::STDOUT, "");
    io::write_text(io::STDOUT, title);
    fio::write(io::STDOUT, "(A,I0)", "   number of real animals      = ", n);
    fio::write(io::STDOUT, "(A,I0)", "   number of UPGs/MFs          = ", u);
}

/// Forward pass over codes in `order` (parents first): row r of Q gets half of each
/// parent's row, or 0.5 in a group's column.
template <class RowOf>
void forward_rows(const PedArray& ped, i4 n, i4 u, const std::vector<i4>& order, RowOf row_of, Mat<r8>& Q) {
    // Q must be zero on entry because shares are added. A parent's row must be finished before it
    // is read, hence the order. With u = 2, one parent coded n+2 and the other an animal with row
    // (0.5, 0.5), the row becomes (0.25, 0.75).
    for (i4 a : order) {
        const i4 ra = row_of(a);
        for (i4 r = 1; r <= 2; ++r) {
            const i4 c = ped(r, a);
            if (c > n) {
                // Adding rather than assigning gives 1.0 when both parents are the same group.
                Q(ra, c - n) += 0.5;
            } else if (c >= 1) {
                // A parent code below 1 adds nothing, so such a row sums to less than 1.
                const i4 rc = row_of(c);
                for (i4 k = 1; k <= u; ++k) Q(ra, k) += 0.5 * Q(rc, k);
            }
        }
    }
}

}  // namespace

void COMPUTE_DENSE_A22_STANDARD(i4 g, const Vec<i4>& genid, const PedArray& ped, const Vec<r8>& F, Mat<r8>& A22,
                                i4 threads) {
    dense_a22<false>(g, genid, ped, F, nullptr, A22, threads);
}

void COMPUTE_DENSE_A22_MF(i4 g, const Vec<i4>& genid, const PedArray& ped, const Vec<r8>& F, const Mat<r8>& gamma,
                          Mat<r8>& A22, i4 threads) {
    dense_a22<true>(g, genid, ped, F, &gamma, A22, threads);
}

double a22_timer(std::string_view key, clk::Stopwatch& sw) { return clk::stopwatch_read(key, sw); }

// Walks up both parents, halving value at each generation, and adds what arrives at a group to q,
// which the caller must have cleared. An ancestor reached by two paths is walked twice.
void add_group_fractions(i4 k, const PedArray& ped, i4 n, r8 value, Vec<r8>& q) {
    if (k > n) {
        q(k - n) += value;
    } else if (k >= 1) {
        add_group_fractions(ped(1, k), ped, n, value / 2.0, q);
        add_group_fractions(ped(2, k), ped, n, value / 2.0, q);
    }
}

void COMPUTE_DENSE_Q2_FULL(const PedArray& ped, const Vec<i4>& list, Mat<r8>& Q2, i4 threads, i4 verbosity,
                           clk::Stopwatch& sw) {
    const i4 u = static_cast<i4>(Q2.cols());
    if (u < 1) return;
    const i4 n = static_cast<i4>(ped.cols());
    q_header("* Computing dense Q2 matrix", n, u, verbosity);
    a22_timer("start", sw);
    for (r8& v : Q2.vec()) v = 0.0;
    // Rows of the listed animals' ancestry, each formed once by a forward pass in a
    // parents-first order (a walk of every path costs exponential time in deep pedigrees).
    Vec<i4> listed_animals;
    // Group codes are left out here and get their unit row in the last loop; codes below 1 keep a
    // zero row.
    for (i4 k : list)
        if (k >= 1 && k <= n) listed_animals.vec().push_back(k);
    Vec<i4> newc;
    ped::number_list_and_ancestors(listed_animals, ped, newc, false, false);
    i4 na = 0;
    for (i4 c : newc) na = std::max(na, c);
    std::vector<i4> order(static_cast<size_t>(na));
    // Inverts newc: if newc(7) is 3, order[2] becomes 7. The new codes must number parents before
    // offspring for the forward pass to work.
    for (i4 i = 1; i <= n; ++i)
        if (newc(i) > 0) order[newc(i) - 1] = i;
    Mat<r8> R(std::max(na, 1), u, 0.0);
    forward_rows(ped, n, u, order, [&](i4 a) { return newc(a); }, R);
    const i4 g = static_cast<i4>(list.size());
    const int team = threads_for(g, {.serial_below = 0, .cap = std::max(threads, 1)});
#pragma omp parallel for schedule(static) num_threads(team)
    // Each j writes only row j and R is only read, so a code listed twice simply gets the same row
    // twice.
    for (i4 j = 1; j <= g; ++j) {
        const i4 k = list(j);
        if (k > n) {
            Q2(j, k - n) = 1.0;
        } else if (k >= 1 && newc(k) > 0) {
            for (i4 c = 1; c <= u; ++c) Q2(j, c) = R(newc(k), c);
        }
    }
    const double sec = a22_timer("stop", sw);
    if (verbosity > 0) fio::write(io::STDOUT, "(A,F0.1,A)", "   elapsed time                = ", sec, "sec.");
}

// Rows follow the sub-pedigree's own codes, which are taken in rising order, so s.rped must
// already number parents before offspring.
void compute_dense_q2_subped(const ped::Subp& s, Mat<r8>& Q, i4 verbosity, clk::Stopwatch& sw) {
    const i4 n = s.nsub, u = s.nupg;
    if (u < 1) return;
    q_header("* Computing dense Q2 matrix with sub-pedigree", n, u, verbosity);
    if (verbosity > 0) fio::print("size of Q2", static_cast<i4>(Q.rows()), static_cast<i4>(Q.cols()));
    a22_timer("start", sw);
    for (r8& v : Q.vec()) v = 0.0;
    std::vector<i4> order(static_cast<size_t>(n));
    for (i4 i = 1; i <= n; ++i) order[i - 1] = i;
    forward_rows(s.rped, n, u, order, [](i4 a) { return a; }, Q);
    const double sec = a22_timer("stop", sw);
    if (verbosity > 0) fio::write(io::STDOUT, "(A,F0.1,A)", "   elapsed time                = ", sec, " sec.");
}

// Codes are used as they stand: a parent numbered after its offspring would still have a zero row
// when read, and its share would be lost.
void compute_dense_q_all(const PedArray& ped, Mat<r8>& Q) {
    const i4 n = static_cast<i4>(ped.cols()), u = static_cast<i4>(Q.cols());
    if (u < 1) return;
    for (r8& v : Q.vec()) v = 0.0;
    std::vector<i4> order(static_cast<size_t>(n));
    for (i4 i = 1; i <= n; ++i) order[i - 1] = i;
    forward_rows(ped, n, u, order, [](i4 a) { return a; }, Q);
}

}  // namespace kx::a22
