// Eigenvalues of a relationship matrix: the file "<file>_eigenvalues" and the statistics
// of the nonnegative eigenvalues.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "dense/kernels.hpp"
#include "dense/la_blas.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "genomic/apyg/spectra.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kx::grm {

void eigen_relationship_matrix(const sparsem::densem& M, const matrix_descriptor& desc, i4 msg) {
    const std::string file(text::trim(desc.file));
    const std::string out = file + "_eigenvalues";
    const i4 n = static_cast<i4>(M.x.rows());
    fio::write(io::STDOUT, "(/,A)", " Calculating eigenvalues for " + std::string(text::trim(desc.description)));
    fio::write(io::STDOUT, "(A)", " NOTE: the matrix " + file + " is duplicated; this would consume a lot of memory.");
    Mat<r8> work = M.x;
    std::vector<r8> w(static_cast<std::size_t>(n));
    // Printed before the solver runs, because DSYEV overwrites work.
    if (msg > 0 && n < 15) dense::print_matrix_r8(work, "G:");
    int info = 0;
    // Eigenvalues only ('N'), from the upper triangle; w comes back in ascending order, which the
    // indexing below relies on. The leading dimension must be at least 1 even for an empty matrix.
    // On a nonzero info the method returns without writing the file.
    dense::INTERFACE_LAPACK_DSYEV('N', 'U', n, work.data(), std::max(n, 1), w.data(), info);
    if (info != 0) return;
    // Frees the copy, n by n values, before the text is built.
    work = Mat<r8>();

    // The fractions are of the sum of the nonnegative eigenvalues; without any, the column
    // stays 0 and no level is reached.
    r8 splus = 0.0;
    for (r8 l : w) splus += l >= 0.0 ? l : 0.0;
    const r8 denom = splus > 0.0 ? splus : 1.0;
    fio::write(io::STDOUT, "(A)", " Eigenvalues stored in \"" + out + "\"");
    // Counted inside the writer below, so the totals printed further down depend on the file being
    // written first.
    i4 nonneg = 0;
    io::write_file_whole(out, detail::text_out(), [&](int u) {
        std::string block;
        r8 cum = 0.0;
        for (i4 r = 1; r <= n; ++r) {
            // Reads w from its end, giving rank 1 to the largest. A negative value keeps its row
            // but adds nothing: for 3, 1, -1 the sum splus is 4 and the column shows 0.75, 1.0,
            // 1.0, with nonneg ending at 2.
            const r8 l = w[static_cast<std::size_t>(n - r)];
            if (l >= 0.0) {
                cum += l;
                ++nonneg;
            }
            block += fio::format("(I8,ES12.4,F10.4)", r, l, splus > 0.0 ? cum / denom : 0.0);
            block.push_back('\n');
        }
        io::write_lines(u, block);
    });
    fio::write(io::STDOUT, "(A,I10)", "   Total number of eigenvalues       =", n);
    fio::write(io::STDOUT, "(A,I10)", "   Number of negative eigenvalues    =", n - nonneg);
    fio::write(io::STDOUT, "(A,I10)", "   Nonnegative number of eigenvalues =", nonneg);
    fio::write(io::STDOUT, "(A,ES12.4)", "   the maximum eigenvalue            =", n > 0 ? w.back() : 0.0);
    fio::write(io::STDOUT, "(A,ES12.4)", "   the minimum eigenvalue            =", n > 0 ? w.front() : 0.0);
    fio::write(io::STDOUT, "(A)", "");
    fio::write(io::STDOUT, "(A)", "   Statistics based on the nonnegative eigenvalues:");
    // levels and texts are matched by index, and levels must ascend, since next only moves
    // forward.
    const std::array<r8, 3> levels{0.90, 0.95, 0.99};
    const std::array<const char*, 3> texts{" eigenvalues accounted for 90% of variation in ",
                                           " eigenvalues accounted for 95% of variation in ",
                                           " eigenvalues accounted for 99% of variation in "};
    std::size_t next = 0;
    r8 frac = 0.0;
    for (i4 r = 1; r <= n && splus > 0.0 && next < levels.size(); ++r) {
        const r8 l = w[static_cast<std::size_t>(n - r)];
        if (l >= 0.0) frac += l / splus;
        // One eigenvalue can pass several levels at once: with 3 and 1 the fraction goes from 0.75
        // to 1.0, so all three lines name rank 2.
        while (next < levels.size() && frac >= levels[next]) {
            fio::write(io::STDOUT, "(A,I10,A)", "   The first", r, texts[next] + file);
            ++next;
        }
    }
    fio::write(io::STDOUT, "(A)", "");
}

}  // namespace kx::grm
