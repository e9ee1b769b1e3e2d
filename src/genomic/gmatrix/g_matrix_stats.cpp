// Summary table of a relationship matrix: count, mean, minimum, maximum and variance of the
// diagonal and of the off-diagonal elements.  The diagonal is skipped by index; the matrix
// is only read.
#include <algorithm>
#include <limits>
#include <vector>

#include "genomic/gmatrix/gmatrix.hpp"
#include "util/fio.hpp"

namespace kx::grm {

namespace {

/// Statistics of the sub-matrix M(s, s), s the listed positions (1-based).
void print_stats(const densem& M, const std::vector<i4>& s, const matrix_descriptor& desc) {
    const i8 n = static_cast<i8>(s.size());
    // Both triangles count, so order 3 gives 3 diagonal and 6 off-diagonal elements. The product
    // needs i8: order 50000 gives 2499950000, beyond 32 bits.
    const i8 nd = n, no = n * (n - 1);
    constexpr r8 big = std::numeric_limits<r8>::max();
    // The extremes start at opposite ends of the range so that the first element replaces both.
    r8 sd = 0.0, so = 0.0, mind = big, maxd = -big, mino = big, maxo = -big;
    for (i8 a = 0; a < n; ++a)
        for (i8 b = 0; b < n; ++b) {
            const r8 v = M.x(s[a], s[b]);
            if (a == b) {
                sd += v;
                mind = std::min(mind, v);
                maxd = std::max(maxd, v);
            } else {
                so += v;
                mino = std::min(mino, v);
                maxo = std::max(maxo, v);
            }
        }
    const r8 meand = sd / static_cast<r8>(nd), meano = so / static_cast<r8>(no);
    // A second pass sums squared deviations from the finished means, which loses less precision
    // than subtracting large sums.
    r8 vd = 0.0, vo = 0.0;
    for (i8 a = 0; a < n; ++a)
        for (i8 b = 0; b < n; ++b) {
            const r8 v = M.x(s[a], s[b]);
            if (a == b) vd += (v - meand) * (v - meand);
            else vo += (v - meano) * (v - meano);
        }
    vd /= static_cast<r8>(nd - 1);
    // Each pair of a symmetric matrix enters twice: 0.1, 0.2 and 0.3 give 0.04 / 5 = 0.008, not
    // the 0.01 of three single pairs.
    vo /= static_cast<r8>(no - 1);
    fio::print("");
    // Trailing blanks are cut; an all-blank description becomes empty, because npos + 1 wraps to
    // 0.
    fio::write(io::STDOUT, "(A,A)", " Statistic of ", desc.description.substr(0, desc.description.find_last_not_of(' ') + 1));
    fio::write(io::STDOUT, "(A,A14,4A10)", std::string(19, ' '), "N", "Mean", "Min", "Max", "Var");
    fio::write(io::STDOUT, "(A,I14,4F10.3)", "     Diagonal      ", nd, meand, mind, maxd, vd);
    fio::write(io::STDOUT, "(A,I14,4F10.3)", "     Off-diagonal  ", no, meano, mino, maxo, vo);
    fio::print("");
}

}  // namespace

// Lists every position, so the whole matrix goes through the same code as a selection.
void matrix_statistics(const densem& M, const matrix_descriptor& desc) {
    std::vector<i4> s(static_cast<std::size_t>(M.n));
    for (i4 i = 0; i < M.n; ++i) s[static_cast<std::size_t>(i)] = i + 1;
    print_stats(M, s, desc);
}

// Flag 0 selects an animal: flags 0, 1, 0 give positions 1 and 3. Animals beyond the end of flags
// are left out, and flags beyond the order of M are ignored.
void matrix_statistics_selected(const densem& M, const matrix_descriptor& desc, VecView<const i4> flags) {
    std::vector<i4> s;
    for (i8 k = 0; k < flags.size() && k < M.n; ++k)
        if (flags(flags.lb() + k) == 0) s.push_back(static_cast<i4>(k + 1));
    print_stats(M, s, desc);
}

}  // namespace kx::grm
