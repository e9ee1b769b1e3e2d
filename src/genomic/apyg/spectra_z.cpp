// Eigenvalues of Z'Z and singular values of Z: the files "snp_eigen" and "snp_svd" and the
// counts of the largest eigenvalues that explain 90, 95, 98 and 99 % of their sum.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "dense/la_blas.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "genomic/apyg/detail/spectra_steps.hpp"
#include "genomic/apyg/spectra.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

namespace kx::grm {

namespace {

// Percentages on the 0 to 100 scale that print_counts accumulates. The counters and the row labels
// there are matched to them by index.
constexpr std::array<r8, 4> kLevels{90.0, 95.0, 98.0, 99.0};

/// The eigenvalues largest first with their singular values (sv) and the positive test.
struct spectrum {
    // The three vectors have equal length and share one index, the rank minus 1, so whoever fills
    // a spectrum must push to all of them for each eigenvalue.
    std::vector<r8> lambda, sv;
    std::vector<bool> positive;
};

/// The table file: header, then one row per eigenvalue.
void write_table(const std::string& file, const spectrum& s) {
    // Both totals are needed before the first row, as the percentages divide by them: total takes
    // every eigenvalue, pos only those flagged positive. They differ when rounding leaves small
    // negative eigenvalues.
    r8 total = 0.0, pos = 0.0;
    for (std::size_t r = 0; r < s.lambda.size(); ++r) {
        total += s.lambda[r];
        if (s.positive[r]) pos += s.lambda[r];
    }
    io::write_file_whole(file, detail::text_out(), [&](int u) {
        fio::write(u, "(A7,A14,A10,A12,2A)", "Number", "singular_val", "eigZ'Z", "eigZ'Z%", "cum_eigZ'Z%",
                   " excluding_zero_eigenvalues");
        std::string block;
        r8 cum = 0.0, q = 0.0, cumq = 0.0;
        for (std::size_t r = 0; r < s.lambda.size(); ++r) {
            const r8 l = s.lambda[r];
            const r8 p = 100.0 * l / total;
            cum += p;
            if (s.positive[r]) {
                q = 100.0 * l / pos;
                cumq += q;
            }
            block += fio::format("(I7,2ES14.5,2(ES10.2,F12.5))", static_cast<i4>(r + 1), s.sv[r], l, p, cum, q, cumq);
            block.push_back('\n');
        }
        io::write_lines(u, block);
    });
}

/// The counts table: for each level the first rank whose running percentage reaches it, and
/// the first such rank at a positive eigenvalue (0 when never reached).
void print_counts(const spectrum& s, bool squared_singular) {
    r8 total = 0.0;
    for (r8 l : s.lambda) total += l;
    std::array<i4, 4> all{}, positive{};
    r8 c = 0.0;
    // For eigenvalues 6, 3, 1, 0 the running percentage is 60, 90, 100, 100, so the 90% level gets
    // rank 2 and the other three get rank 3.
    for (std::size_t r = 0; r < s.lambda.size(); ++r) {
        c += 100.0 * s.lambda[r] / total;
        for (std::size_t t = 0; t < kLevels.size(); ++t) {
            if (c < kLevels[t]) continue;
            // Ranks start at 1, so 0 marks a level not reached yet, and the test keeps the first
            // rank from being overwritten.
            if (all[t] == 0) all[t] = static_cast<i4>(r + 1);
            if (positive[t] == 0 && s.positive[r]) positive[t] = static_cast<i4>(r + 1);
        }
    }
    fio::write(io::STDOUT, "(A)", "    Number of the largest eigenvalues [EVs] of Z'Z explaining xx% of variation:");
    if (squared_singular)
        fio::write(io::STDOUT, "(A)", "    NOTE: The eigenvalues are calculated as the squared singlar values.");
    fio::write(io::STDOUT, "(A)", "");
    fio::write(io::STDOUT, "(A,A22,TR1,A22)", "             ", "All EVs incl.zero", "Positive EVs excl.zero");
    const std::array<const char*, 4> labels{"    EIG 90%  ", "    EIG 95%  ", "    EIG 98%  ", "    EIG 99%  "};
    for (std::size_t t = 0; t < kLevels.size(); ++t)
        fio::write(io::STDOUT, "(A,I22,TR1,I22)", labels[t], all[t], positive[t]);
}

// The factor 2^-27 is 8 bytes per element divided by 2^30: a 32768 by 32768 matrix gives 8.0.
r8 gigabytes(r8 a, r8 b) { return a * b * std::ldexp(1.0, -27); }

}  // namespace

void eigen_ztz(const Mat<r8>& Z, bool transposed) {
    const i4 R = static_cast<i4>(Z.rows()), C = static_cast<i4>(Z.cols());
    const i4 m = transposed ? R : C;
    fio::write(io::STDOUT, "(/,A,F6.1,A)", " Calculating Z'Z; extra memory requiment=", gigabytes(m, m), " GB");
    Mat<r8> ztz(m, m, 0.0);
    // Without markers or animals the product is skipped and ztz stays zero.
    if (m > 0 && (transposed ? C : R) > 0) {
        // With markers in the rows the wanted product is the stored matrix times its transpose
        // ('N'), otherwise the transpose times the matrix ('T'); both have order m. DSYRK fills
        // the lower triangle only, so DSYEV below must be told 'L' as well.
        if (transposed)
            dense::INTERFACE_BLAS_DSYRK('L', 'N', R, C, 1.0, Z.data(), std::max(R, 1), 0.0, ztz.data(), m);
        else
            dense::INTERFACE_BLAS_DSYRK('L', 'T', C, R, 1.0, Z.data(), std::max(R, 1), 0.0, ztz.data(), m);
    }
    fio::write(io::STDOUT, "(A)", " Calculating eigenvalues for Z'Z");
    std::vector<r8> w(static_cast<std::size_t>(m));
    int info = 0;
    dense::INTERFACE_LAPACK_DSYEV('N', 'L', m, ztz.data(), std::max(m, 1), w.data(), info);
    if (info != 0) return;
    ztz = Mat<r8>();

    spectrum s;
    i4 npos = 0;
    // DSYEV returns ascending values; walking backwards puts the largest first, as the running
    // sums expect. A value at or below 0, which rounding can produce, gets singular value 0, so no
    // root of a negative number is taken.
    for (i4 r = m - 1; r >= 0; --r) {
        const r8 l = w[static_cast<std::size_t>(r)];
        s.lambda.push_back(l);
        s.sv.push_back(l > 0.0 ? std::sqrt(l) : 0.0);
        s.positive.push_back(l > 0.0);
        npos += l > 0.0;
    }
    fio::write(io::STDOUT, "(A,I0,A,I0)", "    Number of positive eigenvalues: ", npos, " out of ", m);
    fio::write(io::STDOUT, "(A)", " Saving eigenvalues to \"snp_eigen\"");
    write_table("snp_eigen", s);
    print_counts(s, false);
}

void svd_z(Mat<r8>& Z, i4 svd_mode) {
    // Saving and restoring Z is left to svd_z_using, and only the decomposition is passed in; it
    // returns LAPACK's info, 0 meaning success. With 'N', 'N' no vectors are computed and dummy
    // takes their place, yet the leading dimensions must still be at least 1.
    detail::svd_z_using(Z, svd_mode, [](Mat<r8>& A, std::vector<r8>& S) {
        const i4 R = static_cast<i4>(A.rows()), C = static_cast<i4>(A.cols());
        int info = 0;
        r8 dummy = 0.0;
        dense::INTERFACE_LAPACK_DGESVD('N', 'N', R, C, A.data(), std::max(R, 1), S.data(), &dummy, std::max(R, 1),
                                       &dummy, std::max(C, 1), info);
        return info;
    });
}

void detail::svd_z_using(Mat<r8>& Z, i4 mode, const singular_values_fn& decompose) {
    const i4 R = static_cast<i4>(Z.rows()), C = static_cast<i4>(Z.cols());
    const i4 k = std::min(R, C);
    fio::write(io::STDOUT, "(/,A)", " Computing singular values of Z");
    // At least one entry even for an empty Z; only the first k = min(R, C) are read below.
    std::vector<r8> S(static_cast<std::size_t>(std::max(std::max(R, C), 1)), 0.0);

    Mat<r8> kept;
    io::Unit scratch;
    // The copy has to be taken before decompose, which destroys the contents of Z. Any mode other
    // than 1 or 2 keeps none and ends the run after the results are written.
    if (mode == 1) {
        fio::write(io::STDOUT, "(A,F6.1,A)", "    Evacuating Z to temporary memory; extra memory requiment =",
                   gigabytes(R, C), " GB");
        kept = Z;
    } else if (mode == 2) {
        fio::write(io::STDOUT, "(A,F6.1,A)", "    Evacuating Z to a temporary file; extra disk requiment =",
                   gigabytes(R, C), " GB");
        io::OpenOpts o;
        o.status = io::Status::Replace;
        o.form = io::Form::Unformatted;
        scratch = io::Unit::open_free("svdZ.tmp", o);
        scratch.delete_on_close();
        try {
            io::write_record(scratch, std::span<const r8>(Z.data(), static_cast<std::size_t>(Z.size())));
            io::flush(scratch);
        } catch (...) {
            scratch.close();  // a failed write leaves no scratch file behind
            throw;
        }
    }

    if (decompose(Z, S) != 0) {
        // Z is lost; the scratch copy goes with the run rather than being left on disk.
        scratch.close();
        stop("");
    }

    if (k <= 10) fio::write(io::STDOUT, "(100ES12.3)", std::vector<r8>(S.begin(), S.begin() + k));
    // Singular values arrive largest first, so no reordering is needed, and their squares are
    // eigenvalues of Z'Z: 3 becomes 9. Only k of them exist here, whereas eigen_ztz lists one for
    // each marker.
    spectrum s;
    i4 npos = 0;
    for (i4 r = 0; r < k; ++r) {
        const r8 v = S[static_cast<std::size_t>(r)];
        s.lambda.push_back(v * v);
        s.sv.push_back(v);
        s.positive.push_back(v > 0.0);
        npos += v > 0.0;
    }
    fio::write(io::STDOUT, "(A,I0,A,I0)", "    Number of positive singular values: ", npos, " out of ", k);
    fio::write(io::STDOUT, "(A)", " Saving singular values to \"snp_svd\"");
    write_table("snp_svd", s);
    print_counts(s, true);
    S = {};

    if (mode == 1) {
        fio::write(io::STDOUT, "(/,A)", " Recovering the original Z from memory.");
        Z = std::move(kept);
    } else if (mode == 2) {
        fio::write(io::STDOUT, "(/,A)", " Recovering the original Z from a file; the file will be removed.");
        io::rewind(scratch);
        std::span<r8> all(Z.data(), static_cast<std::size_t>(Z.size()));
        const io::ReadStatus st = io::read_record(scratch, all);
        // Closing before the status is checked removes the scratch file on both paths, after a
        // good read and after a failed one.
        scratch.close();
        if (st != io::ReadStatus::Ok) stop("ERROR: svd_z: the genotype matrix could not be read back from svdZ.tmp");
    } else {
        fio::write(io::STDOUT, "(/,A)", "Program stops; The Z matrix was destroyed with the svd computations.");
        fio::write(io::STDOUT, "(A)", "This is the intended stop.");
        stop_ok();
    }
}

}  // namespace kx::grm
