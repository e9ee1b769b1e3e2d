// The components of the A22-inverse without direct inversion: the reduced pedigree with its
// inbreeding, Henderson's rules split by genotyped-first position, the conversion to
// compressed rows and the factorization of Ai11 (through the A22 library), the optional
// diagonal, and the debug comparisons with a dense A22-inverse.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "genomic/a22/a22.hpp"
#include "genomic/a22i/a22i.hpp"
#include "genomic/pedside/pedrel.hpp"
#include "sparse/sparseop.hpp"
#include "storage/sparsem.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::grm {

namespace {

// Prints the reading of the watch under the caller's format. The timed steps below pair it with a
// stopwatch_start just ahead of them; the first call in create_a22i_components has no such start
// there, so it reports on the watch as the caller handed it over.
void elapsed(clk::Stopwatch& sw, std::string_view fmt = "(A,F8.1)") {
    fio::write(io::STDOUT, fmt, "       elapsed time=", clk::stopwatch_read("stop", sw));
}

void save_redped(const redped& rp, const Vec<i4>& pos) {
    fio::write(io::STDOUT, "(A,A)", "    Saving the extracted pedigree; file=", "redped.ped");
    // Row i must describe animal i, because rows serve as animal numbers everywhere below. The
    // whole pedigree is checked before redped.ped is opened, so a bad numbering stops without
    // touching an existing file.
    for (i4 i = 1; i <= rp.n; ++i)
        if (rp.ped(i, 1) != i) kx::stop("ERROR: inconsitent pedigree ID");
    io::OpenOpts o;
    o.action = io::Action::Write;
    io::write_file_whole("redped.ped", o, [&](int u) {
        for (i4 i = 1; i <= rp.n; ++i) {
            const i4 s = rp.ped(i, 2), d = rp.ped(i, 3);
            // k counts the known parents, and 3 - k is written as a code for the missing ones:
            // both known gives 1, one known gives 2, none gives 3.
            const i4 k = (s > 0) + (d > 0);
            i4 listed = 0;
            // Counts how often animal i occurs in the genotyped list: 0 when it is not genotyped,
            // 1 normally, more if the list repeats it. The scan is linear, so the file costs n
            // times the list length.
            for (i4 j = 1; j <= rp.genid.size(); ++j) listed += rp.genid(j) == i;
            fio::write(u, "(3I10,3I4,3I3,2I10,I3,ES16.8)", i, s, d, 3 - k, 0, k, 0, 0, 0, rp.oldid(i), pos(i), listed,
                       rp.f(i));
        }
    });
}

/// Largest |p - q| and mean square of p - q.
void debug_compare(const std::vector<r8>& p, const sparsem::densem& A22i, i4 ngen, const std::vector<r8>& x) {
    r8 mx = 0.0, mse = 0.0;
    for (i4 i = 1; i <= ngen; ++i) {
        r8 q = 0.0;
        // q is the dense inverse's row i times x. The matrix counts from 1 and the vectors from 0,
        // hence the shifted indices.
        for (i4 j = 1; j <= ngen; ++j) q += A22i.x(i, j) * x[j - 1];
        const r8 d = p[i - 1] - q;
        mx = std::max(mx, std::abs(d));
        mse += d * d;
    }
    fio::write(io::STDOUT, "(A,ES12.4)", "DEBUG: max absdiff (p-q)", mx);
    fio::write(io::STDOUT, "(A,ES12.4)", "DEBUG: mse         (p-q)", mse / ngen);
}

}  // namespace

void add_ainverse_contributions(const Mat<i4>& ped, i4 count, i4 ngen, const Vec<i4>& pos, const Vec<r8>& F,
                                sparse_hashm& H11, sparse_hashm& H21, sparse_hashm& H22,
                                sparsem::storage_settings& storage) {
    // Parents as a 2 x count array: codes outside 1..count are unknown (no group equations).
    ped::PedArray rped(2, count, 0);
    // Columns 2 and 3 of the pedigree become rows 1 and 2 of the parent array. With count = 5, a
    // parent code of 5 is kept, while 0, -2 and 7 all turn into 0.
    for (i4 i = 1; i <= count; ++i)
        for (i4 r = 1; r <= 2; ++r) {
            const i4 p = ped(i, r + 1);
            rped(r, i) = p >= 1 && p <= count ? p : 0;
        }
    r8 logdet = 0.0;
    // The three tables must have been initialized by the caller, since this call adds to them. The
    // log-determinant goes into a local that is dropped on return.
    a22::compute_sparse_ainverse_into(ngen, rped, pos, F, H11, H21, H22, logdet, false, true, storage);
}

void print_ija_dense(const sparse_ija& A, i4 rows, i4 cols) {
    std::vector<r8> row(static_cast<std::size_t>(std::max(cols, 0)));
    for (i4 i = 1; i <= rows; ++i) {
        std::fill(row.begin(), row.end(), 0.0);
        // Rows past the end of A print as zeros, so a matrix with fewer rows than asked for is
        // printed without reading its row pointers out of range.
        if (i <= A.n)
            for (i4 k = A.ia(i); k < A.ia(i + 1); ++k) {
                const i4 j = A.ja(k);
                // The first nonzero value stored for a column is the one shown: with 2.0 and then
                // 3.0 stored for the same column, 2.0 is printed, not 5.0. Columns outside 1..cols
                // are skipped.
                if (j >= 1 && j <= cols && row[j - 1] == 0.0) row[j - 1] = A.a(k);
            }
        std::string line;
        for (r8 v : row) line += fio::format("(F12.5)", v);
        io::write_text(io::STDOUT, line);
    }
}

// Fills rp from the complete pedigree without dropping anyone, so n is its full row count and
// animals keep their numbers.
void whole_pedigree_with_inbreeding(redped& rp, i4 msg, const a22i_options& opt, pedigree_side& ped) {
    const Mat<i4>& P = ped.ped;
    rp.n = static_cast<i4>(P.rows());
    rp.ped = Mat<i4>(rp.n, 4, 0);
    rp.oldid = Vec<i4>(rp.n, 0);
    for (i4 i = 1; i <= rp.n; ++i) {
        for (i4 c = 1; c <= 4; ++c) rp.ped(i, c) = P(i, c);
        rp.oldid(i) = P(i, 1);
    }
    rp.genid = ped.genid;
    // The range starts at 0 so that the parent code 0 is also a valid index; all values start at
    // zero.
    rp.f = Vec<r8>::bounds(0, rp.n, 0.0);
    if (opt.external_inbreeding) {
        fio::write(io::STDOUT, "(A)", "    Read external inbreeding coefficients");
        // The reader works on rp, so its size, pedigree and old numbers have to be in place by
        // now.
        read_inbreeding_file(rp, opt.inbreeding_file, msg);
    } else {
        inbreeding_parents_first(rp.f, msg, ped);
    }
}

// Builds the blocks of the A-inverse in hash tables, turns them into compressed rows, factorizes
// Ai11, and then optionally derives the diagonal. The results to keep are in r; Ai11 itself is
// released at the end. A null A22iD skips the diagonal.
void create_a22i_components(const redped& rp, sparse_ija& Ai11, Vec<r8>* A22iD, i4 msg, const a22i_options& opt,
                            sparseop::sparseop_shared& sparse, sparsem::storage_settings& storage,
                            const sparsem::densem& dense_A22i, clk::Stopwatch& stopwatch, a22::a22ic& r) {
    const bool debug = opt.debug;
    const i4 n = rp.n, ngen = static_cast<i4>(rp.genid.size());
    if (ngen < 1) kx::stop("ERROR: create_a22i_components: no genotyped animals");
    if (n == ngen) {
        // Every animal genotyped: A22^-1 is Ai22 itself; Ai11 and Ai21 stay empty.
        fio::write(io::STDOUT, "(A)", " NOTE: All animals are genotyped: Ai11 and Ai21 will not be defined.");
        fio::write(io::STDOUT, "(A)", "       The A22-inverse is Ai22.");
    }
    const i4 nnongen = n - ngen;
    elapsed(stopwatch);

    sparse_hashm H11, H21, H22;
    for (sparse_hashm* h : {&H11, &H21, &H22}) sparsem::default_hashm(*h);
    sparsem::init_hashm(H11, n, std::nullopt, {}, storage);
    sparsem::init_hashm(H21, n, std::nullopt, {}, storage);
    sparsem::init_hashm(H22, ngen, std::nullopt, {}, storage);
    a22::a22ic_reset(r);
    // Gives, for each column of Ai21, its position in the factor of Ai11. The products and half
    // solves below depend on it.
    r.iperm = Vec<i4>(nnongen, 0);
    Vec<i4> pos(n, 0);
    // Genotyped animals take positions 1..ngen and the others ngen+1..n. This must precede both
    // the saving of the pedigree and the accumulation, which read pos.
    genotyped_first_order(rp.genid, n, ngen, pos);
    if (opt.saveRedped) save_redped(rp, pos);

    fio::write(io::STDOUT, "(A)", "    Creating full A-inverse on memory");
    clk::stopwatch_start("start", stopwatch);
    add_ainverse_contributions(rp.ped, n, ngen, pos, rp.f, H11, H21, H22, storage);
    elapsed(stopwatch);

    fio::write(io::STDOUT, "(A)", "    Converting hash to ija");
    // The limits printed are positions in the genotyped-first order. With n = 10 and ngen = 4,
    // Ai11 covers 5..10 both ways and Ai21 has rows 1..4 and columns 5..10.
    fio::write(io::STDOUT, "(A,4I10)", "Ai11", ngen + 1, n, ngen + 1, n);
    fio::write(io::STDOUT, "(A,4I10)", "Ai21", 1, ngen, ngen + 1, n);
    fio::write(io::STDOUT, "(A,4I10)", "Ai22", 1, ngen, 1, ngen);
    fio::write(io::STDOUT, "(A,I10)", "    Sparse factorization for Ai11; non-genotyped animals=", nnongen);
    fio::write(io::STDOUT, "(A)", sparse.use_kolt ? "    Sparse package: KOLT" : "    Sparse package: DORVIK");
    clk::stopwatch_start("start", stopwatch);
    // Conversion, factorization, the ordering and the export of the factor, with the
    // module's sparse settings; the package keeps nothing afterwards.
    a22::split_ainverse_blocks(ngen, nnongen, 0, H11, H21, H22, Ai11, r.Ai21, r.Ai22, r.Ai11f, r.iperm, r.logdetAi11,
                               0, sparse);
    elapsed(stopwatch, "(A,F8.1,/)");
    r.ngen = ngen;
    r.nnongen = nnongen;
    r.nupg = 0;
    r.omega = 1.0;
    if (debug && ngen < 20 && nnongen < 20) {
        fio::print("A11s");
        print_ija_dense(Ai11, nnongen, nnongen);
        fio::print("A21s");
        print_ija_dense(r.Ai21, ngen, nnongen);
        fio::print("A22s");
        print_ija_dense(r.Ai22, ngen, ngen);
    }

    // A dense inverse of another order cannot be compared, so both debug comparisons are switched
    // off unless its size equals ngen.
    const bool dense_ok = dense_A22i.n == ngen;
    if (A22iD) {
        fio::write(io::STDOUT, "(/,A)", "    Computing exact/approximated diagonals of A22i for preconditioner");
        clk::stopwatch_start("start", stopwatch);
        // A vector of the right size is kept with its contents, which matters for the method that
        // leaves the diagonal untouched; any other size is replaced by zeros.
        if (A22iD->size() != ngen) *A22iD = Vec<r8>(ngen, 0.0);
        calc_a22i_diagonals(*A22iD, Ai11, r.Ai21, r.Ai22, r.Ai11f, r.iperm, opt.diag_threads, opt.nMCrounds, opt.nmRHS,
                            msg, opt, sparse);
        elapsed(stopwatch);
        if (debug && dense_ok) {
            r8 sum = 0.0, mx = 0.0, rel = 0.0;
            for (i4 i = 1; i <= ngen; ++i) {
                const r8 d = std::abs((*A22iD)(i) - dense_A22i.x(i, i));
                sum += d;
                mx = std::max(mx, d);
                rel = std::max(rel, d / dense_A22i.x(i, i));
            }
            fio::write(io::STDOUT, "(A,ES12.4)", "DEBUG: avg absdiff (A22iD-A22i)", sum / ngen);
            fio::write(io::STDOUT, "(A,ES12.4)", "DEBUG: max absdiff (A22iD-A22i)", mx);
            fio::write(io::STDOUT, "(A,ES12.4)", "DEBUG: max reldiff (A22iD-A22i)", rel);
        }
    }
    if (debug && dense_ok) {
        // With every element of x equal to 10, p is ten times the row sums of the inverse. This
        // checks off-diagonal elements as well, which the diagonal comparison cannot do.
        std::vector<r8> x(static_cast<std::size_t>(ngen), 10.0), p(x.size(), 0.0);
        a22::A22I_TIMES_VECTOR(1.0, r.Ai11f, r.Ai21, r.Ai22, r.iperm, x.data(), 0.0, p.data());
        debug_compare(p, dense_A22i, ngen, x);
    }
    // Released last because the block is still needed by the debug print and by the exact method
    // that makes its own factorization of it.
    sparsem::free_ija(Ai11);
}

}  // namespace kx::grm
