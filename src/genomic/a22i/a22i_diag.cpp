// The diagonal of the A22-inverse, Ai22 - Ai21 Ai11^-1 Ai21': the choice of method, the
// exact methods (half solves with the exported factor of Ai11, one animal or a block of
// animals at a time, or the sparse package's inverse-factor product), the Monte-Carlo
// estimates with xorshift-128 signs, and the two xorshift steps.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "genomic/a22/a22.hpp"
#include "genomic/a22i/a22i.hpp"
#include "sparse/sparseop.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/sort_kernels.hpp"
#include "util/stop.hpp"
#include "util/threads.hpp"

namespace kx::grm {

namespace {

/// The team of a diagonal method: the calling thread below 2, else the OpenMP default.
int diag_team(i4 nthreads, i8 work) {
    // Above 1 the value of nthreads only acts as a switch: 4 and 16 lead to the same team, which
    // threads_for sets from the work. The work is raised to at least 1 for empty problems.
    return nthreads < 2 ? 1 : threads_for(std::max<i8>(work, 1), {.serial_below = 0, .per_thread = 1});
}

// Calls made from within a parallel region sit under a master construct, so the line appears once
// and not once per thread.
void thread_line(std::string_view text, int team) {
    fio::write(io::STDOUT, "(A,2I4)", text, omp_get_num_procs(), team);
}

/// diag(i) := Ai22(i,i); with check, a NaN stops with "NaN column=" and i.
void start_from_ai22(Vec<r8>& diag, const sparse_ija& Ai22, i4 ngen, bool check) {
    for (i4 i = 1; i <= ngen; ++i) {
        diag(i) = sparsem::get_ija(i, i, Ai22);
        // The methods call this ahead of their parallel loops, so a NaN stops the run from serial
        // code and before any solve is spent.
        if (check && std::isnan(diag(i))) kx::stop(fio::list_text("NaN column=", i));
    }
}

/// Scatters row i of Ai21 into w at the factor positions (stride ld for a row-blocked
/// block: element p of right-hand side j at w[(p-1) ld + j-1]); returns the smallest
/// position met, nnongen+1 for an empty row.
i4 scatter_row(const sparse_ija& Ai21, const Vec<i4>& iperm, i4 i, r8* w, i8 ld, i4 nnongen) {
    i4 first = nnongen + 1;
    for (i4 k = Ai21.ia(i); k < Ai21.ia(i + 1); ++k) {
        const i4 p = iperm(Ai21.ja(k));
        // Values are assigned, not added, so w must be zero on entry and a repeated column keeps
        // its last value. With ld = 4, right-hand side 3 starts at X + 2, and position 5 lands 16
        // further on, at X[18].
        w[(static_cast<i8>(p) - 1) * ld] = Ai21.a(k);
        first = std::min(first, p);
    }
    return first;
}

/// Sum of squares of w(first..n), each read element set back to zero.
r8 take_squares(r8* w, i4 first, i4 n) {
    r8 s = 0.0;
    for (i4 p = first; p <= n; ++p) {
        s += w[p - 1] * w[p - 1];
        // Clearing in the same pass gives the next animal a zero buffer without a separate sweep.
        // It relies on the positions below first having stayed zero.
        w[p - 1] = 0.0;
    }
    return s;
}

// A negative seed wraps modulo 2^32, so -1 becomes 4294967295.
std::uint32_t u32(i4 v) { return static_cast<std::uint32_t>(v); }

/// The sign stream of the Monte-Carlo methods: one xorshift-128 state, nchunks outputs per
/// vector.
struct sign_stream {
    std::uint32_t x, y, z, w;
    i4 ngen, nchunks;
    // The last three seeds fill x, y and z. With w fixed at 1 the state cannot be all zero, a
    // state xorshift would never leave. Each output supplies 31 signs, so nchunks is ngen / 31
    // rounded up: 31 animals need one output, 32 need two.
    sign_stream(const std::array<i4, 4>& seeds, i4 g)
        : x(u32(seeds[1])), y(u32(seeds[2])), z(u32(seeds[3])), w(1u), ngen(g), nchunks((g - 1) / 31 + 1) {}
    // Advances the state exactly as count calls of draw would, which lets a group of rounds start
    // in the middle of the stream. The steps are made one by one, so the cost grows with count.
    void skip_vectors(i8 count) {
        for (i8 k = 0; k < count * nchunks; ++k) xorshift128_next(x, y, z, w);
    }
    /// v(0..ngen-1) := the next vector's signs.
    void draw(r8* v) {
        for (i4 c = 0; c < nchunks; ++c) {
            const std::uint32_t u = xorshift128_next(x, y, z, w);
            for (i4 b = 0; b < 31; ++b) {
                const i4 k = 31 * c + b;
                // Bits left over in the last output are discarded, so each vector starts on a
                // fresh one, as skip_vectors assumes. With ngen = 40 the first output fills
                // v[0..30] and bits 0 to 8 of the second fill v[31..39].
                if (k >= ngen) break;
                v[k] = (u >> b) & 1u ? -1.0 : 1.0;
            }
        }
    }
};

void seed_line(const std::array<i4, 4>& s, i4 msg) {
    if (msg <= 0) return;
    fio::write(io::STDOUT, "(A,4I10)", "    Seeds for RNG=", s[0], s[1], s[2], s[3]);
}

// The sums are divided by R at the end, and R also limits the number of groups, so zero or
// negative rounds must stop before any work.
void check_rounds(i4 R, std::string_view who) {
    if (R < 1)
        kx::stop("ERROR: " + std::string(who) + ": the number of Monte-Carlo rounds must be at least 1; nMCrounds=" +
                 std::to_string(R));
}

}  // namespace

// ---- xorshift steps -------------------------------------------------------------------------

std::uint32_t xorshift128_next(std::uint32_t& x, std::uint32_t& y, std::uint32_t& z, std::uint32_t& w) {
    return a22::xorshift128_step(x, y, z, w);
}

// The state is also the output. Zero maps to zero, so the state must start nonzero; from x = 1 the
// three shifts give 8193, 8193 and 270369.
std::uint32_t xorshift32_next(std::uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// ---- choice of method -------------------------------------------------------------------------

void calc_a22i_diagonals(Vec<r8>& diag, sparse_ija& Ai11, const sparse_ija& Ai21, const sparse_ija& Ai22,
                         const sparse_ija& Ai11f, const Vec<i4>& iperm, i4 nthreads, i4 nMCrounds, i4 nmRHS, i4 msg,
                         const a22i_options& opt, sparseop::sparseop_shared& sparse) {
    const i4 which = opt.whichA22iDiag;
    const std::string mc = "    Monre Carlo Approximation (xorshift) rounds=";
    switch (which) {
        case 0:
            fio::write(io::STDOUT, "(A)", "    No A22i diagonals");
            // Bounded by the shorter of the two sizes, so a diagonal vector smaller than Ai22 is
            // not overrun.
            for (i4 i = 1; i <= std::min<i8>(Ai22.n, diag.size()); ++i) diag(i) = 0.0;
            return;
        case 2:
            fio::write(io::STDOUT, "(A,I0,A)", "    Exact computation using repeated solutions (multiple-rhs = ", nmRHS,
                       " )");
            CALCULATEA22IDIAGONALSEXACT2(diag, Ai11f, Ai21, Ai22, iperm, nmRHS, nthreads);
            return;
        case 3:
            // Leaves diag exactly as the caller passed it, without a message.
            return;
        case 4:
            fio::write(io::STDOUT, "(A,I8)", mc, nMCrounds);
            CALCULATEA22IDIAGONALSMONTECARLO1A(diag, Ai11f, Ai21, Ai22, iperm, nMCrounds, nthreads, opt.seeds, msg);
            return;
        case 5:
            fio::write(io::STDOUT, "(A,I8,A,I0,A)", mc, nMCrounds, " (multiple-rhs = ", nmRHS, " )");
            CALCULATEA22IDIAGONALSMONTECARLO2(diag, Ai11f, Ai21, Ai22, iperm, nMCrounds, nmRHS, nthreads, opt.seeds, msg);
            return;
        // Takes 1 and every value not listed above.
        default:
            fio::write(io::STDOUT, "(A)", "    Exact computation using repeated solutions (single-rhs)");
            // The first variant factorizes Ai11 again inside the package and runs serially; the
            // other reuses the exported factor and can share the animals among threads.
            if (sparse.use_kolt && sparseop::kolt_available())
                CALCULATEA22IDIAGONALSEXACT1(diag, Ai11, Ai21, Ai22, iperm, nthreads, sparse);
            else
                CALCULATEA22IDIAGONALSEXACT1A(diag, Ai11f, Ai21, Ai22, iperm, nthreads);
            return;
    }
}

// ---- exact methods ----------------------------------------------------------------------------

void CALCULATEA22IDIAGONALSEXACT1A(Vec<r8>& diag, const sparse_ija& Ai11f, const sparse_ija& Ai21,
                                   const sparse_ija& Ai22, const Vec<i4>& iperm, i4 nthreads) {
    const i4 ngen = Ai22.n, nnongen = static_cast<i4>(iperm.size());
    start_from_ai22(diag, Ai22, ngen, true);
    const int team = diag_team(nthreads, ngen);
#pragma omp parallel num_threads(team)
    {
#pragma omp master
        thread_line("    Exact method 1a (thread-safe) using OpenMP; proc num threads=", omp_get_num_threads());
        // Each thread owns one work vector, and it is all zero at the start of every animal.
        std::vector<r8> w(static_cast<std::size_t>(nnongen), 0.0);
#pragma omp for schedule(static)
        for (i4 i = 1; i <= ngen; ++i) {
            // An animal with no elements in Ai21 has nothing to subtract, so its Ai22 diagonal is
            // already the result. The test on Ai21.n also covers an Ai21 that was left empty.
            if (nnongen < 1 || Ai21.n < i || Ai21.ia(i) == Ai21.ia(i + 1)) continue;
            const i4 first = scatter_row(Ai21, iperm, i, w.data(), 1, nnongen);
            // With Ai11 = L L' in factor order, the term a' Ai11^-1 a equals the squared length of
            // L^-1 a, so the forward half of the solve is enough. For Ai11 = 4, a = 2 and Ai22 =
            // 3, the half solve gives 2 / 2 = 1 and the diagonal is 3 - 1 = 2. Positions before
            // first are zero and are skipped.
            sparsem::halfsolve_ija_factor(nnongen, Ai11f.ia.data(), Ai11f.ja.data(), Ai11f.a.data(), w.data(), first);
            diag(i) -= take_squares(w.data(), first, nnongen);
        }
    }
}

void CALCULATEA22IDIAGONALSEXACT1(Vec<r8>& diag, sparse_ija& Ai11, const sparse_ija& Ai21, const sparse_ija& Ai22,
                                  const Vec<i4>& iperm, i4 nthreads, sparseop::sparseop_shared& sparse) {
    (void)iperm;
    (void)nthreads;
    const i4 ngen = Ai22.n, nnongen = Ai11.n;
    start_from_ai22(diag, Ai22, ngen, true);
    // The package serves one call at a time: its calls are made on the calling thread, on a
    // factorization of its own, in its own ordering.
    thread_line("    Exact method 1 using OpenMP; proc num threads=", 1);
    // Nothing has been factorized yet, so this exit needs no reset; the Ai22 diagonal stands as
    // the result.
    if (nnongen < 1) return;
    sparseop::sparseop_state st;
    sparseop::DORVIKMR4("factorization", Ai11, {}, st, sparse);
    Vec<i4> perm(nnongen, 0), ip(nnongen, 0);
    sparseop::Args pa;
    pa.PERM = perm.data();
    sparseop::DORVIKMR4("perm", Ai11, pa, st, sparse);
    // Inverts the package's ordering, because scatter_row needs the position of a column and not
    // the column at a position. If perm is (3, 1, 2), then ip(3) = 1, ip(1) = 2 and ip(2) = 3.
    for (i4 k = 1; k <= nnongen; ++k) ip(perm(k)) = k;
    std::vector<r8> w(static_cast<std::size_t>(nnongen), 0.0), s(w.size(), 0.0);
    sparseop::Args ma;
    // The package reads and writes through these pointers for every animal, so w and s must not be
    // resized during the loop.
    ma.RS8 = w.data();
    ma.SOL8 = s.data();
    // The right-hand side is already scattered in the package's ordering, and a sum of squares
    // does not depend on the order of the result, so both permutations are turned off.
    ma.preperm = false;
    ma.postperm = false;
    for (i4 i = 1; i <= ngen; ++i) {
        if (Ai21.n < i || Ai21.ia(i) == Ai21.ia(i + 1)) continue;
        scatter_row(Ai21, ip, i, w.data(), 1, nnongen);
        sparseop::DORVIKMR4("mninverse", Ai11, ma, st, sparse);
        // The result arrives in s, so w is not cleared by take_squares and must be emptied here,
        // or the next row would be mixed with this one.
        std::fill(w.begin(), w.end(), 0.0);
        diag(i) -= take_squares(s.data(), 1, nnongen);
    }
    // Ends the use of the local factorization; it has to follow the last product.
    sparseop::DORVIKMR4("reset", Ai11, {}, st, sparse);
}

void CALCULATEA22IDIAGONALSEXACT2(Vec<r8>& diag, const sparse_ija& Ai11f, const sparse_ija& Ai21,
                                  const sparse_ija& Ai22, const Vec<i4>& iperm, i4 nmRHS, i4 nthreads) {
    const i4 ngen = Ai22.n, nnongen = static_cast<i4>(iperm.size());
    // A block width below 1 is raised to 1, which also keeps the division for nblocks valid.
    const i4 m = std::max(1, nmRHS);
    start_from_ai22(diag, Ai22, ngen, false);
    Vec<i4> first(std::max(ngen, 1), 1), order(std::max(ngen, 1), 0);
    for (i4 i = 1; i <= ngen; ++i) {
        order(i) = i;
        i4 f = nnongen + 1;
        if (Ai21.n >= i)
            for (i4 k = Ai21.ia(i); k < Ai21.ia(i + 1); ++k) f = std::min(f, iperm(Ai21.ja(k)));
        // Stores the earliest factor position the animal touches. An animal without elements gets
        // 1, a valid start that sorts it to the front.
        first(i) = f > nnongen || f < 1 ? 1 : f;
    }
    // Sorting by starting position puts animals with late starts in the same block, so that the
    // shared solve can skip more of the factor. Afterwards first(k) belongs to animal order(k), no
    // longer to animal k.
    if (ngen > 0) qsort_int_int(ngen, first.data(), order.data());
    // Rounds up: 10 animals in blocks of 4 give 3 blocks, the last one holding 2.
    const i4 nblocks = (ngen + m - 1) / m;
    const int team = diag_team(nthreads, nblocks);
#pragma omp parallel num_threads(team)
    {
#pragma omp master
        thread_line("    Exact method 2 (thread-safe) using OpenMP; proc num threads=", omp_get_num_threads());
        // X holds one row per factor position and m adjacent right-hand sides in each row. It is
        // private to the thread and is returned to zero after every block.
        std::vector<r8> X(static_cast<std::size_t>(m) * std::max(nnongen, 0), 0.0), s(static_cast<std::size_t>(m));
#pragma omp for schedule(static)
        for (i4 b = 0; b < nblocks; ++b) {
            if (nnongen < 1) continue;
            const i4 start = b * m + 1, cnt = std::min(m, ngen - start + 1);
            i4 f = nnongen + 1;
            for (i4 j = 1; j <= cnt; ++j) {
                scatter_row(Ai21, iperm, order(start + j - 1), X.data() + (j - 1), m, nnongen);
                f = std::min(f, first(start + j - 1));
            }
            if (f > nnongen || f < 1) f = 1;
            // The block starts at the smallest position of its members, since one start serves
            // them all. The stride remains m even in a short last block, where only cnt columns
            // are in use.
            sparsem::halfsolve_ija_factor_m(nnongen, Ai11f.ia.data(), Ai11f.ja.data(), Ai11f.a.data(), X.data(), m, cnt,
                                            f);
            std::fill(s.begin(), s.end(), 0.0);
            // Runs along the rows of X, the order in which they lie in memory, summing and
            // clearing each element in one visit.
            for (i4 p = f; p <= nnongen; ++p)
                for (i4 j = 1; j <= cnt; ++j) {
                    r8& x = X[(static_cast<std::size_t>(p) - 1) * m + (j - 1)];
                    s[j - 1] += x * x;
                    x = 0.0;
                }
            // Results go back through order to the original animal numbers. Every animal is in
            // exactly one block, so threads never write the same element.
            for (i4 j = 1; j <= cnt; ++j) diag(order(start + j - 1)) -= s[j - 1];
        }
    }
}

// ---- Monte-Carlo methods ------------------------------------------------------------------------

void CALCULATEA22IDIAGONALSMONTECARLO1A(Vec<r8>& diag, const sparse_ija& Ai11f, const sparse_ija& Ai21,
                                        const sparse_ija& Ai22, const Vec<i4>& iperm, i4 R, i4 nthreads,
                                        const std::array<i4, 4>& seeds, i4 msg) {
    check_rounds(R, "CALCULATEA22IDIAGONALSMONTECARLO1A");
    const i4 ngen = Ai22.n;
    for (i4 k = 1; k <= ngen; ++k) diag(k) = 0.0;
    seed_line(seeds, msg);
    if (ngen < 1) return;
    // Fixed groups of contiguous rounds, each summed on its own and the groups added in
    // order: the same signs and the same sums on any team size.
    constexpr i4 kGroups = 16;
    // The grouping depends on R alone and not on the team, and no group is empty because there are
    // never more groups than rounds.
    const i4 ngroups = std::min(R, kGroups);
    std::vector<std::vector<r8>> part(static_cast<std::size_t>(ngroups));
    const int team = diag_team(nthreads, ngroups);
#pragma omp parallel num_threads(team)
    {
#pragma omp master
        thread_line("    MonteCarlo method using OpenMP; proc num threads=", omp_get_num_threads());
        std::vector<r8> v(static_cast<std::size_t>(ngen)), y(v.size());
#pragma omp for schedule(static)
        for (i4 g = 0; g < ngroups; ++g) {
            // Splits the rounds into adjacent ranges whose sizes differ by at most one. With R =
            // 20 and 16 groups, group 0 takes round 0 and group 3 takes rounds 3 and 4. The
            // products are formed in 64 bits so that a large R does not overflow.
            const i8 r0 = static_cast<i8>(R) * g / ngroups, r1 = static_cast<i8>(R) * (g + 1) / ngroups;
            sign_stream st(seeds, ngen);
            // Each group restarts from the seeds and skips the vectors of the earlier groups, so
            // round r sees the same signs as in one sequential run.
            st.skip_vectors(r0);
            std::vector<r8> acc(v.size(), 0.0);
            for (i8 r = r0; r < r1; ++r) {
                st.draw(v.data());
                a22::A22I_TIMES_VECTOR(1.0, Ai11f, Ai21, Ai22, iperm, v.data(), 0.0, y.data());
                // Over random signs the cross terms average out and the diagonal remains. For the
                // matrix with rows (2, 1) and (1, 3), v = (1, 1) gives (3, 4) and v = (1, -1)
                // gives (1, 2); their mean is (2, 3), the exact diagonal.
                for (i4 k = 0; k < ngen; ++k) acc[k] += y[k] * v[k];
            }
            part[static_cast<std::size_t>(g)] = std::move(acc);
        }
    }
    // Done serially in group order, because floating-point sums change with the order of addition.
    for (const auto& p : part)
        for (i4 k = 1; k <= ngen; ++k) diag(k) += p[k - 1];
    for (i4 k = 1; k <= ngen; ++k) diag(k) /= static_cast<r8>(R);
}

void CALCULATEA22IDIAGONALSMONTECARLO2(Vec<r8>& diag, const sparse_ija& Ai11f, const sparse_ija& Ai21,
                                       const sparse_ija& Ai22, const Vec<i4>& iperm, i4 R, i4 nmRHS, i4 nthreads,
                                       const std::array<i4, 4>& seeds, i4 msg) {
    check_rounds(R, "CALCULATEA22IDIAGONALSMONTECARLO2");
    const i4 ngen = Ai22.n, m = std::max(1, nmRHS);
    for (i4 k = 1; k <= ngen; ++k) diag(k) = 0.0;
    seed_line(seeds, msg);
    if (ngen < 1) return;
    // Blocks in order on one stream; each block's product takes the team (its columns do
    // not depend on the team), so the estimate is the same on any team size.
    const int team = nthreads < 2 ? 1 : diag_team(nthreads, m);
    thread_line("    MonteCarlo method using OpenMP; proc num threads=", team);
    sign_stream st(seeds, ngen);
    Mat<r8> V(ngen, m, 0.0), W(ngen, m, 0.0);
    for (i4 start = 0; start < R; start += m) {
        const i4 cnt = std::min(m, R - start);
        // Only the last block can be short: R = 10 with m = 4 runs as 4, 4 and 2. The product
        // receives no column count, so both matrices are made anew with cnt columns.
        if (cnt < m) {
            V = Mat<r8>(ngen, cnt, 0.0);
            W = Mat<r8>(ngen, cnt, 0.0);
        }
        // draw writes ngen consecutive values, so the columns of V must be contiguous. Drawing
        // them in order yields the same vectors as the single-vector method for equal seeds and
        // rounds.
        for (i4 j = 1; j <= cnt; ++j) st.draw(&V(1, j));
        a22::A22I_TIMES_MATRIX(1.0, Ai11f, Ai21, Ai22, iperm, V, 0.0, W, team);
        for (i4 k = 1; k <= ngen; ++k)
            for (i4 j = 1; j <= cnt; ++j) diag(k) += V(k, j) * W(k, j);
    }
    // Turns the sum over all rounds into the mean; the short block needs no special weight because
    // each round was added individually.
    for (i4 k = 1; k <= ngen; ++k) diag(k) /= static_cast<r8>(R);
}

}  // namespace kx::grm
