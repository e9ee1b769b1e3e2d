// Frame of the iterative solvers: matrix adapters, the diagonal and block preconditioners,
// and the vector helpers.
#include <algorithm>
#include <cmath>
#include <string>

#include "sparse/detail/iter.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::iter::detail {

r8 DenseOp::get(i4 i, i4 j) const { return A.x(i, j); }

void DenseOp::times(const Vec<r8>& v, Vec<r8>& y) const {
    const i4 n = A.n;
    // y is cleared before v is read, so the two must be different vectors. The loop runs by
    // columns.
    y.fill(0.0);
    for (i4 j = 1; j <= n; ++j) {
        const r8 vj = v(j);
        const r8* col = A.x.col(j);
        for (i4 i = 1; i <= n; ++i) y(i) += col[i - 1] * vj;
    }
}

r8 HashOp::get(i4 i, i4 j) const { return sparsem::get_hashm(i, j, A); }

void HashOp::times(const Vec<r8>& v, Vec<r8>& y) const {
    if (A.status != 1) kx::stop("Structure sparse_hashm not ready; probably sorted");
    y.fill(0.0);
    // With any kind but 'f' an entry above the diagonal stands for its mirror image too: (2, 5, a)
    // adds a * v(5) to y(2) and a * v(2) to y(5). An entry below the diagonal then adds nothing.
    const bool upper = A.kind != 'f';
    for (i8 s = 1; s <= A.nel; ++s) {
        const r8 rr = A.x(1, s);
        // Row 0 marks a slot without an entry; row and column are kept as doubles and converted
        // back here.
        if (rr == 0.0) continue;
        const i4 r = static_cast<i4>(rr);
        const i4 c = static_cast<i4>(A.x(2, s));
        const r8 a = A.x(3, s);
        if (!upper) {
            y(r) += a * v(c);
        } else if (r == c) {
            y(r) += a * v(c);
        } else if (c > r) {
            y(r) += a * v(c);
            y(c) += a * v(r);
        }
    }
}

// Returns the full symmetric inverse of a column-major m by m block, reading its upper triangle
// alone. For 4, 2, 3 (a11, a12, a22) the pivots are 4 and 2, L(1, 0) is 0.5, and the inverse is
// 0.375, -0.25, 0.5.
std::vector<r8> symmetric_block_inverse(std::vector<r8> a, i4 m) {
    // L (unit lower, below the diagonal of l) and D of A = L D L'.
    std::vector<r8> l(static_cast<std::size_t>(m) * m, 0.0), d(m, 0.0);
    auto A = [&](i4 i, i4 j) { return i <= j ? a[i + static_cast<std::size_t>(j) * m] : a[j + static_cast<std::size_t>(i) * m]; };
    auto L = [&](i4 i, i4 j) -> r8& { return l[i + static_cast<std::size_t>(j) * m]; };
    for (i4 j = 0; j < m; ++j) {
        const r8 ajj = A(j, j);
        r8 dj = ajj;
        for (i4 k = 0; k < j; ++k) dj -= L(j, k) * L(j, k) * d[k];
        // Same acceptance as the sparse package: a clearly positive original diagonal and
        // a pivot that keeps at least 1e-8 of it.  NaN fails both tests.
        const bool accept = ajj >= 9.99999993922529e-9 && dj >= 1e-8 * ajj;
        if (!accept) continue;  // d[j] = 0, column j of L stays 0
        d[j] = dj;
        L(j, j) = 1.0;
        for (i4 i = j + 1; i < m; ++i) {
            r8 t = A(j, i);
            for (i4 k = 0; k < j; ++k) t -= L(i, k) * L(j, k) * d[k];
            L(i, j) = t / dj;
        }
    }
    // Linv := L^-1 restricted to the accepted columns (unit lower triangular).
    std::vector<r8> li(static_cast<std::size_t>(m) * m, 0.0);
    auto LI = [&](i4 i, i4 j) -> r8& { return li[i + static_cast<std::size_t>(j) * m]; };
    for (i4 j = 0; j < m; ++j) {
        // d[j] = 0 marks a rejected pivot. Skipping it here as a column and below as a row leaves
        // its row and column of li at 0, and so those of the inverse.
        if (d[j] == 0.0) continue;
        LI(j, j) = 1.0;
        for (i4 i = j + 1; i < m; ++i) {
            if (d[i] == 0.0) continue;
            // Forward substitution down column j: it uses LI(k, j) for k < i, so i must ascend.
            r8 t = 0;
            for (i4 k = j; k < i; ++k) t -= L(i, k) * LI(k, j);
            LI(i, j) = t;
        }
    }
    // inverse = Linv' D^-1 Linv.
    std::vector<r8> inv(static_cast<std::size_t>(m) * m, 0.0);
    for (i4 j = 0; j < m; ++j)
        for (i4 i = j; i < m; ++i) {
            r8 t = 0;
            // LI(k, i) is 0 for k < i, so the sum can start at i. The test on d[k] avoids dividing
            // by a rejected pivot.
            for (i4 k = i; k < m; ++k)
                if (d[k] != 0.0) t += LI(k, i) * LI(k, j) / d[k];
            inv[i + static_cast<std::size_t>(j) * m] = t;
            inv[j + static_cast<std::size_t>(i) * m] = t;
        }
    return inv;
}

template <class Op>
Preconditioner::Preconditioner(const Op& A, std::optional<i4> block_size, bool print) {
    const i4 n = A.n();
    // A block size of 1 or less (or none) means the diagonal preconditioner.
    bs_ = block_size && *block_size > 1 ? *block_size : 1;
    if (bs_ == 1) {
        d_ = Vec<r8>(std::max(n, 0), 0.0);
        // A zero diagonal element keeps the weight 0, so apply returns 0 in that component instead
        // of dividing by zero.
        for (i4 i = 1; i <= n; ++i) {
            const r8 a = A.get(i, i);
            if (a != 0.0) d_(i) = 1.0 / a;  // NaN counts as not 0
        }
        if (print) print_diagonal();
        return;
    }
    // The last block may be shorter: n = 10 with block size 4 gives rows 1-4, 5-8 and 9-10.
    for (i4 s = 1; s <= n; s += bs_) {
        const i4 e = std::min(s + bs_ - 1, n);
        const i4 m = e - s + 1;
        std::vector<r8> blk(static_cast<std::size_t>(m) * m, 0.0);
        // Only the upper triangle is filled; the lower stays 0, which symmetric_block_inverse does
        // not look at.
        for (i4 i = s; i <= e; ++i)
            for (i4 j = i; j <= e; ++j) blk[(i - s) + static_cast<std::size_t>(j - s) * m] = A.get(i, j);
        blocks_.push_back(std::move(blk));
    }
    // Printing has to come before the inversion, which replaces the blocks in place.
    if (print) {
        // The blocks as the upper triangle of a hash matrix, as they were read.
        sparsem::sparse_hashm H;
        sparsem::init_hashm(H, n);
        i4 s = 1;
        for (const auto& blk : blocks_) {
            // The order of a block is not stored; it is recovered as the root of its element
            // count.
            const i4 m = static_cast<i4>(std::lround(std::sqrt(static_cast<double>(blk.size()))));
            for (i4 i = 0; i < m; ++i)
                for (i4 j = i; j < m; ++j) sparsem::add_hashm(blk[i + static_cast<std::size_t>(j) * m], s + i, s + j, H);
            s += m;
        }
        fio::print("Preconditioner");
        sparsem::print_hashm(H);
        fio::write_list(io::STDOUT);
    }
    i4 s = 1;
    for (auto& blk : blocks_) {
        const i4 m = std::min(bs_, n - s + 1);
        blk = symmetric_block_inverse(std::move(blk), m);
        s += m;
    }
}

void Preconditioner::print_diagonal() const {
    fio::print("Preconditioner");
    const i8 n = d_.size();
    // Prints the reciprocals of the stored weights, which are the diagonal of A, 100 to a line:
    // 250 values take lines of 100, 100 and 50.
    for (i8 s = 1; s <= n; s += 100) {
        std::string line;
        for (i8 i = s; i <= std::min(n, s + 99); ++i) line += fio::format("(F12.4)", 1.0 / d_(i));
        io::write_text(io::STDOUT, line, true);
    }
    fio::write_list(io::STDOUT);
}

// Computes z = M^-1 v. With blocks, z and v must be different vectors, since a row of z is written
// while the block's later rows still need the old v.
void Preconditioner::apply(const Vec<r8>& v, Vec<r8>& z) const {
    if (bs_ == 1) {
        for (i8 i = 1; i <= d_.size(); ++i) z(i) = v(i) * d_(i);
        return;
    }
    i8 s = 1;
    for (const auto& blk : blocks_) {
        const i8 m = static_cast<i8>(std::lround(std::sqrt(static_cast<double>(blk.size()))));
        for (i8 i = 0; i < m; ++i) {
            r8 t = 0;
            for (i8 j = 0; j < m; ++j) t += blk[i + j * m] * v(s + j);
            z(s + i) = t;
        }
        s += m;
    }
}

// The constructor template is defined in this source file, so other sources can link only the
// adapters instantiated here. A new adapter needs its own line.
template Preconditioner::Preconditioner(const DenseOp&, std::optional<i4>, bool);
template Preconditioner::Preconditioner(const HashOp&, std::optional<i4>, bool);

// The length comes from a; b must have at least as many elements.
r8 dot(const Vec<r8>& a, const Vec<r8>& b) {
    r8 t = 0;
    for (i8 i = 1; i <= a.size(); ++i) t += a(i) * b(i);
    return t;
}

void copy_in(In b, Vec<r8>& v) {
    // The view is a parameter passed by value, so moving its lower bound to 1 leaves the caller's
    // view as it was.
    b = b.rebase(1);
    for (i8 i = 1; i <= v.size(); ++i) v(i) = b(i);
}

void copy_out(const Vec<r8>& v, Out x) {
    x = x.rebase(1);
    for (i8 i = 1; i <= v.size(); ++i) x(i) = v(i);
}

}  // namespace kx::iter::detail
