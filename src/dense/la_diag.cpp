// Jacobi eigen solver, joint diagonalization and multiple diagonalization.
#include "dense/la_diag.hpp"
#include "dense/detail/la_access.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::dense {

namespace {

using sz = std::size_t;
using la_detail::ldof;
using MV = MatView<double>;
using CMV = MatView<const double>;

// Constants kept at their single-precision values.
constexpr double kThreshFactor = static_cast<double>(0.2f);
// Widened from float, this is about 3.14159274 and differs from pi in the eighth digit, so a
// double constant would change the rotation angles slightly.
constexpr double kPi = static_cast<double>(3.14159265358979f);
// Cosine and sine of the restart rotation, 0.64 + 0.36 = 1. As float values they meet this only to
// about seven digits; the Gram-Schmidt step of the following sweep makes V orthonormal again.
constexpr double kRestartC = static_cast<double>(0.8f);
constexpr double kRestartS = static_cast<double>(0.6f);
// An absolute bound on e and f, so it does not scale with the size of the matrices.
constexpr double kAngleTol = 1e-14;
constexpr double kConvTol = 1e-10;
constexpr int kJacobiSweeps = 50;
constexpr int kJointSweeps = 15;
// Distance between matrices in a stack. It does not depend on n, so matrix k starts at (k-1)*kMat
// even when only a small leading block is in use.
constexpr sz kMat = static_cast<sz>(kJointLd) * kJointLd;

using Mat20 = std::array<double, kMat>;

/// The leading n x n block of matrix k of a joint-diagonalization stack.
template <class T>
MatView<T> joint_block(T* A, int k, int n) {
    return MatView<T>(A + static_cast<sz>(k - 1) * kMat, n, n, kJointLd);
}

/// The leading n x n block of G(k), the k-th of a stack of ld x ld matrices.
inline MatView<const double> g_block(const double* G, int k, int n, i8 ld) {
    // The stride is the caller's ld squared here, unlike the fixed stride of joint_block().
    return MatView<const double>(G + (k - 1) * ld * ld, n, n, ld);
}

/// (x, y) -> (x - s (y + x tau), y + s (x - y tau))
inline void rotate(double& x, double& y, double s, double tau) {
    // Both old values are saved because each result needs both. With tau = s/(1+c) this equals x'
    // = c x - s y and y' = s x + c y, written as small corrections to limit rounding. For c = 0.8,
    // s = 0.6, tau = 1/3, the pair (1, 0) becomes (0.8, 0.6).
    const double g = x, h = y;
    x = g - s * (h + g * tau);
    y = h + s * (g - h * tau);
}

/// The joint rotation angle from e = sum w (g^2 - h^2) and f = sum w g h: 1/4 atan2(-2f, e).
double joint_angle(double e, double f) {
    // Handles the axes apart, so that f/e is never formed with a tiny e. If f is not tiny then e
    // is, and the limits of -/+ pi/8 apply; if f is tiny, the sign of e chooses between -pi/4 and
    // no rotation.
    if (std::fabs(f) < kAngleTol || std::fabs(e) < kAngleTol) {
        if (f <= -kAngleTol) return kPi / 8.0;
        if (f >= kAngleTol) return -kPi / 8.0;
        if (e <= -kAngleTol) return -kPi / 4.0;
        return 0.0;
    }
    // atan covers only the half plane e > 0, so negative e needs a shift by pi/4. For e = -1, f =
    // 0.5 it gives pi/16, shifted to -3pi/16, which is a quarter of atan2(-1, -1).
    double th = std::atan(-2.0 * f / e) / 4.0;
    if (f > 0.0 && e < 0.0) th -= kPi / 4.0;
    else if (f < 0.0 && e < 0.0) th += kPi / 4.0;
    return th;
}

}  // namespace

// ---------------------------------------------------------------- Jacobi
//
// Glossary: b = diagonal at the start of the sweep, z = corrections accumulated in the sweep,
// tresh = rotation threshold of sweeps 1-3.

void jacobi_eigen(double* A, int n, int ld, double* d, double* V, int& nrot) {
    const MV a(A, n, n, ldof(ld)), v(V, n, n, ldof(ld));
    nrot = 0;
    if (n < 1) return;
    // One element longer than n so that b and z are indexed from 1, while d is indexed from 0.
    std::vector<double> b(static_cast<sz>(n) + 1), z(static_cast<sz>(n) + 1, 0.0);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) v(i, j) = i == j ? 1.0 : 0.0;
    // From here on the diagonal lives in d. The code below writes only the strict upper triangle
    // of A, so the diagonal and lower triangle keep the input; bend_negative_eigenvalues() relies
    // on that.
    for (int i = 1; i <= n; ++i) b[i] = d[i - 1] = a(i, i);
    for (int sweep = 1; sweep <= kJacobiSweeps; ++sweep) {
        double sm = 0.0;
        for (int p = 1; p <= n - 1; ++p)
            for (int q = p + 1; q <= n; ++q) sm += std::fabs(a(p, q));
        // The normal way out. An exact zero can be reached because rotated elements are set to 0.0
        // and negligible ones are cleared in later sweeps.
        if (sm == 0.0) return;
        // Early sweeps rotate only the larger elements. With n = 2 and a(1,2) = 1 the threshold is
        // 0.2 * 1 / 4 = 0.05; from sweep 4 on, any nonzero element qualifies.
        const double tresh = sweep < 4 ? kThreshFactor * sm / (static_cast<double>(n) * n) : 0.0;
        for (int p = 1; p <= n - 1; ++p) {
            for (int q = p + 1; q <= n; ++q) {
                const double g = 100.0 * std::fabs(a(p, q));
                double& dp = d[p - 1];
                double& dq = d[q - 1];
                // After four sweeps, an element so small that even 100 times its size changes
                // neither diagonal value is cleared without a rotation.
                if (sweep > 4 && std::fabs(dp) + g == std::fabs(dp) && std::fabs(dq) + g == std::fabs(dq)) {
                    a(p, q) = 0.0;
                    continue;
                }
                // Written as a negated test so that a NaN element is skipped too.
                if (!(std::fabs(a(p, q)) > tresh)) continue;
                double h = dq - dp;
                double t;
                // When the diagonal difference dwarfs the element, t = a/h is accurate enough and
                // avoids squaring a huge theta.
                if (std::fabs(h) + g == std::fabs(h)) {
                    t = a(p, q) / h;
                } else {
                    // Takes the smaller root of t*t + 2*theta*t - 1 = 0, which keeps the angle
                    // within 45 degrees. For [2 1; 1 2], h = 0 gives theta = 0 and t = 1, so d
                    // moves from (2, 2) to (1, 3).
                    const double theta = 0.5 * h / a(p, q);
                    t = 1.0 / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                    if (theta < 0.0) t = -t;
                }
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c, tau = s / (1.0 + c);
                h = t * a(p, q);
                z[p] -= h;
                z[q] += h;
                dp -= h;
                dq += h;
                a(p, q) = 0.0;
                // The three ranges j < p, p < j < q and j > q pick the index order that stays
                // above the diagonal, so the lower triangle is never touched.
                for (int j = 1; j <= p - 1; ++j) rotate(a(j, p), a(j, q), s, tau);
                for (int j = p + 1; j <= q - 1; ++j) rotate(a(p, j), a(j, q), s, tau);
                for (int j = q + 1; j <= n; ++j) rotate(a(p, j), a(q, j), s, tau);
                for (int j = 1; j <= n; ++j) rotate(v(j, p), v(j, q), s, tau);
                ++nrot;
            }
        }
        // d is rebuilt from its value at the start of the sweep plus the summed corrections, which
        // limits the rounding gathered by the many updates in place.
        for (int i = 1; i <= n; ++i) {
            b[i] += z[i];
            d[i - 1] = b[i];
            z[i] = 0.0;
        }
    }
    // Reached when the sweeps run out. The routine still returns normally with the last d and V,
    // and the message is the only sign.
    fio::print("50 iterations should never happen");
}

void bend_negative_eigenvalues(double* A, int n, int ld, double* d, const double* V, int& count) {
    const MV a(A, n, n, ldof(ld));
    const CMV v(V, n, n, ldof(ld));
    // Expects A as jacobi_eigen() left it: the upper triangle is used up, the lower one still
    // holds the input, and mirroring restores the full matrix. This happens even if no eigenvalue
    // is negative.
    symmetrize_from_lower(A, n, ld);
    count = 0;
    for (int j = 1; j <= n; ++j) {
        // Only strictly negative values are bent; zero and NaN pass unchanged.
        if (!(d[j - 1] < 0.0)) continue;
        // Subtracting dj v v' takes this eigenvalue of A to zero, while d records kEigenFloor
        // instead. prepare() takes its square roots from d, not from the changed matrix.
        const double dj = d[j - 1];
        // lower triangle, then its mirror: the result stays exactly symmetric, which the
        // joint diagonalization checks element by element
        for (int i = 1; i <= n; ++i)
            for (int k = i; k <= n; ++k) a(k, i) -= dj * v(k, j) * v(i, j);
        symmetrize_from_lower(A, n, ld);
        d[j - 1] = kEigenFloor;
        ++count;
    }
}

// The lower triangle and the diagonal are the source and stay as they are; for n below 2 nothing
// is done.
void symmetrize_from_lower(double* A, int n, int ld) {
    const MV a(A, n, n, ldof(ld));
    for (int j = 2; j <= n; ++j)
        for (int i = 1; i < j; ++i) a(i, j) = a(j, i);
}

// ---------------------------------------------------------------- joint diagonalization

void gram_schmidt_qr(double* Ap, double* Qp, double* Rp, int n, int ld) {
    // The input is used up: each finished column is projected out of all later ones in place. Only
    // the upper triangle of R, with its diagonal, is written.
    const MV a(Ap, n, n, ldof(ld)), q(Qp, n, n, ldof(ld)), r(Rp, n, n, ldof(ld));
    for (int b = 1; b <= n; ++b) {
        double nn = 0.0;
        for (int i = 1; i <= n; ++i) nn += a(i, b) * a(i, b);
        const double norm = std::sqrt(nn);
        r(b, b) = norm;
        // A zero column gives a zero column of Q instead of a division by zero. A column (3, 4)
        // has norm 5 and becomes (0.6, 0.8).
        for (int i = 1; i <= n; ++i) q(i, b) = norm != 0.0 ? a(i, b) / norm : 0.0;
        for (int j = b + 1; j <= n; ++j) {
            double s = 0.0;
            for (int i = 1; i <= n; ++i) s += q(i, b) * a(i, j);
            r(b, j) = s;
            for (int i = 1; i <= n; ++i) a(i, j) -= s * q(i, b);
        }
    }
}

// Works from whatever V holds on entry, so the caller chooses the start. A is replaced by its
// transformed matrices and V by the accumulated rotation.
void joint_diagonalization_sweeps(double* A, const double* w, double* Vp, int n, int m, int& status, int& sweeps) {
    status = 0;
    sweeps = 0;
    const MV V(Vp, n, n, kJointLd);
    Mat20 tmp{}, V0{}, R{};
    const MV tm(tmp.data(), n, n, kJointLd), v0(V0.data(), n, n, kJointLd);
    // A(k) := V' A(k) V
    for (int k = 1; k <= m; ++k) {
        const MV a = joint_block(A, k, n);
        // A V is completed in tm before a is overwritten by V' tm, since every element of the
        // result needs whole rows of the old matrix.
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i) {
                double s = 0.0;
                for (int l = 1; l <= n; ++l) s += a(i, l) * V(l, j);
                tm(i, j) = s;
            }
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i) {
                double s = 0.0;
                for (int l = 1; l <= n; ++l) s += V(l, i) * tm(l, j);
                a(i, j) = s;
            }
    }
    // Has no bound of its own; it ends by convergence or by the sweep limit at the bottom.
    for (int sweep = 1;; ++sweep) {
        sweeps = sweep;
        V0 = Mat20{};
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i) v0(i, j) = V(i, j);
        for (int p = 1; p <= n - 1; ++p) {
            for (int q = p + 1; q <= n; ++q) {
                double e = 0.0, f = 0.0;
                for (int k = 1; k <= m; ++k) {
                    const MV a = joint_block(A, k, n);
                    // Half the diagonal difference and the off-diagonal element of each matrix,
                    // weighted by w, are pooled into e and f, so one angle serves all m matrices.
                    const double g = (a(q, q) - a(p, p)) / 2.0, h = a(p, q);
                    e += w[k - 1] * (g * g - h * h);
                    f += w[k - 1] * g * h;
                }
                const double th = joint_angle(e, f);
                // For a single matrix [2 1; 1 2], g = 0 and h = 1 give e = -1, f = 0 and th =
                // -pi/4, so t is about -1; the formulas below then turn the diagonal into 1 and 3
                // and the off-diagonal into about 0.
                const double s = std::sin(th), c = std::cos(th), t = s / c, tau = s / (1.0 + c);
                for (int i = 1; i <= n; ++i) {
                    // Turns the other way from rotate(): column p becomes c vp + s vq. The signs
                    // have to match the updates of A below, or V would no longer describe the
                    // transformation.
                    const double vp = V(i, p), vq = V(i, q);
                    V(i, p) = vp + s * (vq - tau * vp);
                    V(i, q) = vq - s * (vp + tau * vq);
                }
                for (int k = 1; k <= m; ++k) {
                    const MV a = joint_block(A, k, n);
                    // The three old values are saved first because each of the next assignments
                    // overwrites one that the others still need.
                    const double app = a(p, p), aqq = a(q, q), apq = a(p, q), c2 = c * c;
                    a(q, q) = c2 * (aqq - 2.0 * t * apq + t * t * app);
                    a(p, p) = c2 * (app + 2.0 * t * apq + t * t * aqq);
                    a(p, q) = a(q, p) = c2 * (t * (aqq - app) + (1.0 - t * t) * apq);
                    for (int i = 1; i <= n; ++i) {
                        // Rows p and q were set above. The rest is written to both triangles
                        // together, which keeps each matrix exactly symmetric.
                        if (i == p || i == q) continue;
                        const double aip = a(i, p), aiq = a(i, q);
                        a(i, p) = a(p, i) = aip + s * (aiq - tau * aip);
                        a(i, q) = a(q, i) = aiq - s * (aip + tau * aiq);
                    }
                }
            }
        }
        // Re-orthonormalize V (modified Gram-Schmidt; A is not recomputed).
        gram_schmidt_qr(Vp, tmp.data(), R.data(), n, kJointLd);
        // tm now holds the orthonormalized V and is copied back; R is not used. Convergence is
        // judged by the largest change of any element of V over the whole sweep.
        double change = 0.0;
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i) {
                const double vij = tm(i, j);
                V(i, j) = vij;
                change = std::max(change, std::fabs(vij - v0(i, j)));
            }
        if (change < kConvTol) return;
        // V and the matrices keep their last values with status 4, so a caller may still go on
        // with them.
        if (sweep >= kJointSweeps) {
            status = 4;
            return;
        }
    }
}

// Status 1 means m is out of range, 2 that n is, 3 a weight that is not positive, -k that matrix k
// is not symmetric, and 4 no convergence. All but 4 are found before A or V is written.
void joint_diagonalization(double* A, const double* w, double* Vp, int n, int m, int& status, int& sweeps) {
    sweeps = 0;
    if (m < 1 || m > kJointMaxM) {
        status = 1;
        return;
    }
    if (n < 2 || n > kJointLd) {
        status = 2;
        return;
    }
    for (int k = 1; k <= m; ++k)
        if (w[k - 1] <= 0.0) {  // a NaN weight passes
            status = 3;
            return;
        }
    // The comparison is exact, so a difference in the last bit is refused. Callers have to mirror
    // one triangle onto the other rather than compute both.
    for (int k = 1; k <= m; ++k) {
        const MV a = joint_block(A, k, n);
        for (int j = 2; j <= n; ++j)
            for (int i = 1; i < j; ++i)
                if (a(i, j) != a(j, i)) {
                    status = -k;
                    return;
                }
    }
    status = 0;
    const MV V(Vp, n, n, kJointLd);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) V(i, j) = i == j ? 1.0 : 0.0;
    // The sweeps transform A in place, so the input is kept for a possible second run.
    std::array<double, kMat * kJointMaxM> saved;
    std::copy(A, A + kMat * static_cast<sz>(m), saved.begin());
    joint_diagonalization_sweeps(A, w, Vp, n, m, status, sweeps);
    // Finishing in one sweep means V hardly moved from the identity, which may be a stationary
    // point rather than the best solution. Already diagonal input takes this path as well.
    if (status != 0 || sweeps > 1) return;
    // The start was already stationary: restart from a rotated V.
    std::copy(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(kMat * static_cast<sz>(m)), A);
    // Rotates neighbouring rows in turn, each step using the row changed by the one before. For n
    // = 2 the identity becomes [0.8 0.6; -0.6 0.8].
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n - 1; ++i) {
            const double x = V(i, j), y = V(i + 1, j);
            V(i, j) = kRestartC * x + kRestartS * y;
            V(i + 1, j) = kRestartC * y - kRestartS * x;
        }
    // This result is final: status and sweeps describe only the restarted run, and it is not
    // compared with the first.
    joint_diagonalization_sweeps(A, w, Vp, n, m, status, sweeps);
}

void eigen_rotation_2x2(const double* a, double* r) {
    const double a11 = a[0], a22 = a[3], a12 = a[2];
    const double h = (a11 - a22) / 2.0;
    // This is the larger eigenvalue minus a11, so (a12, x) is an eigenvector for it. With [2 1; 1
    // 2], x = 1 and the first column of r is (1, 1)/sqrt(2), belonging to eigenvalue 3.
    const double x = std::sqrt(h * h + a12 * a12) + (a11 + a22) / 2.0 - a11;
    const double rho = std::sqrt(x * x + a12 * a12);
    // Both a12 and x are near zero when the matrix is diagonal with the larger value first; there
    // is nothing to rotate and no length to divide by.
    if (rho < 1e-10) {
        r[0] = r[3] = 1.0;
        r[1] = r[2] = 0.0;
        return;
    }
    r[0] = r[3] = a12 / rho;
    r[1] = x / rho;
    r[2] = -x / rho;
}

void congruence_transform(double* Ap, const double* Bp, int p, int q) {
    // A enters as p x p and leaves as q x q holding B' A B, so the view must cover the larger of
    // the two. Neither may exceed kJointLd.
    const int pq = std::max(p, q);
    const MV a(Ap, pq, pq, kJointLd);
    const CMV b(Bp, p, q, kJointLd);
    // Holds B' A in full before A is overwritten, because the second product still needs all of
    // it.
    Mat20 tmp{};
    const MV t(tmp.data(), q, p, kJointLd);
    for (int j = 1; j <= p; ++j)
        for (int i = 1; i <= q; ++i) {
            double s = 0.0;
            for (int l = 1; l <= p; ++l) s += b(l, i) * a(l, j);
            t(i, j) = s;
        }
    for (int j = 1; j <= q; ++j)
        for (int i = 1; i <= q; ++i) {
            double s = 0.0;
            for (int l = 1; l <= p; ++l) s += t(i, l) * b(l, j);
            a(i, j) = s;
        }
}

void joint_pair_rotation(const double* blocks, double* r, const double* w, int m) {
    // The matrix index runs fastest: element (i,j) of matrix k is at (k-1) + 5(i-1) + 10(j-1), so
    // (2,1) of the first one is at offset 5. The layout has room for five matrices, which bounds
    // m.
    auto blk = [&](int k, int i, int j) { return blocks[(k - 1) + 5 * (i - 1) + 10 * (j - 1)]; };
    double e = 0.0, f = 0.0;
    for (int k = 1; k <= m; ++k) {
        const double g = (blk(k, 2, 2) - blk(k, 1, 1)) / 2.0, h = blk(k, 1, 2);
        e += w[k - 1] * (g * g - h * h);
        f += w[k - 1] * g * h;
    }
    const double th = joint_angle(e, f);
    // Stored by columns as [cos -sin; sin cos], the same rotation that the sweeps apply to columns
    // p and q of V.
    r[0] = r[3] = std::cos(th);
    r[1] = std::sin(th);
    r[2] = -std::sin(th);
}

void print_matrix_rows(const double* a, int ld, int n, int unit, std::string_view fmt) {
    std::vector<double> row(static_cast<sz>(std::max(n, 0)));
    const CMV m(a, n, n, ldof(ld));
    for (int i = 1; i <= n; ++i) {
        // A row is not contiguous in column-major storage, so it is gathered first and written as
        // one record.
        for (int j = 1; j <= n; ++j) row[j - 1] = m(i, j);
        fio::write(unit, fmt, row);
    }
    fio::write_list(unit);
}

double relative_offdiagonal(const double* a, int n, int ld, double eps) {
    const CMV m(a, n, n, ldof(ld));
    // Sums the squared off-diagonals scaled by their diagonals. With diagonal 4 and 1 and
    // off-diagonal 1 the term is 1/4, so the result is about 0.5 for the single pair. n must be at
    // least 2, otherwise the pair count is zero.
    double s = 0.0;
    for (int j = 2; j <= n; ++j)
        for (int i = 1; i < j; ++i) s += std::fabs(m(i, j) * m(i, j) / (m(i, i) * m(j, j)));
    const int pairs = n * (n - 1) / 2;
    return std::sqrt(s + eps) / pairs;
}

// ---------------------------------------------------------------- multiple diagonalization

namespace {

/// Work storage of both drivers; fixed size, no allocation.
struct MultiDiagWork {
    std::array<double, kJointLd> d{};  // eigenvalues of R
    Mat20 Z{};                         // eigenvectors of R
    std::array<double, kMat * kJointMaxM> Y{};
    Mat20 V{};
};

/// Steps shared by both drivers up to the transformed matrices Y(k).  Returns false when
/// n = 1 was handled completely.
bool prepare(int lda, int n, int ne, const double* G, const double* R, double* Q, double* Qinv, double* D,
             MultiDiagWork& wk) {
    const i8 ld = ldof(lda);
    const CMV r(R, n, n, ld);
    // The scalar case in closed form: r = 4 and g = 2 give Q = 0.5, Qinv = 2 and D = 2, the same
    // as the general formulas in finish().
    if (n == 1) {
        const MV d(D, n, ne, ld);
        Q[0] = 1.0 / std::sqrt(r(1, 1));
        Qinv[0] = std::sqrt(r(1, 1));
        for (int k = 1; k <= ne; ++k) d(1, k) = r(1, 1) / g_block(G, k, n, ld)(1, 1);
        return false;
    }
    // The work arrays have a fixed size, so this has to come before the first copy into them.
    if (n > kJointLd || ne > kJointMaxM) stop(" nscr too low or too many random effects");
    const MV q(Q, n, n, ld), qi(Qinv, n, n, ld);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) q(i, j) = qi(i, j) = 0.0;
    Mat20 scratch{}, vecs{};
    std::array<double, kJointLd> vals{};
    const MV sc(scratch.data(), n, n, kJointLd);
    int nrot = 0;
    // A check only: each G(k) is copied because jacobi_eigen() overwrites its input, and a
    // negative eigenvalue leads to a message while G itself is used unchanged.
    for (int k = 1; k <= ne; ++k) {
        const CMV g = g_block(G, k, n, ld);
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i) sc(i, j) = g(i, j);
        jacobi_eigen(scratch.data(), n, kJointLd, vals.data(), vecs.data(), nrot);
        if (std::any_of(vals.begin(), vals.begin() + std::max(n, 0), [](double v) { return v < 0.0; }))
            fio::print("g(", k, ") not positive definite");
    }
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) sc(i, j) = r(i, j);
    jacobi_eigen(scratch.data(), n, kJointLd, wk.d.data(), wk.Z.data(), nrot);
    int neg = 0;
    // Of the bent R only the raised values in wk.d matter from here on; the matrix in scratch is
    // overwritten by the products below.
    bend_negative_eigenvalues(scratch.data(), n, kJointLd, wk.d.data(), wk.Z.data(), neg);
    if (neg > 0) fio::print("r not positive definite");
    // Y(k) = d^-1/2 Z' G(k) Z d^-1/2
    const CMV z(wk.Z.data(), n, n, kJointLd);
    for (int k = 1; k <= ne; ++k) {
        const CMV g = g_block(G, k, n, ld);
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i) {
                double s = 0.0;
                for (int l = 1; l <= n; ++l) s += g(i, l) * z(l, j);
                sc(i, j) = s;  // G Z
            }
        const MV y = joint_block(wk.Y.data(), k, n);
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i) {
                double s = 0.0;
                for (int l = 1; l <= n; ++l) s += z(l, i) * sc(l, j);
                // Dividing by both roots is the scaling that turns R into the identity. With d =
                // (4, 1), element (1,2) is divided by 2 * 1.
                y(i, j) = s / (std::sqrt(wk.d[i - 1]) * std::sqrt(wk.d[j - 1]));
            }
        jacobi_eigen(y.data(), n, kJointLd, vals.data(), vecs.data(), nrot);
        int cnt = 0;
        // Needed even if nothing is bent: jacobi_eigen() has used up the upper triangle, and this
        // call mirrors the lower one back, giving the exact symmetry that joint_diagonalization()
        // demands.
        bend_negative_eigenvalues(y.data(), n, kJointLd, vals.data(), vecs.data(), cnt);
        if (cnt > 0) fio::print("y(", k, ") not positive definite");
    }
    return true;
}

/// Q, Qinv and D from V, d, Z and the diagonalized A(k) in wk.Y.
void finish(int lda, int n, int ne, double* Q, double* Qinv, double* D, const MultiDiagWork& wk) {
    const i8 ld = ldof(lda);
    const MV q(Q, n, n, ld), qi(Qinv, n, n, ld), d(D, n, ne, ld);
    const CMV v(wk.V.data(), n, n, kJointLd), z(wk.Z.data(), n, n, kJointLd);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) {
            // s builds Q = V' d^-1/2 Z' and t builds Qinv = Z d^1/2 V, so with orthonormal V and Z
            // the two are inverses and Q R Q' is the identity.
            double s = 0.0, t = 0.0;
            for (int l = 1; l <= n; ++l) {
                s += v(l, i) * z(j, l) / std::sqrt(wk.d[l - 1]);
                t += z(i, l) * std::sqrt(wk.d[l - 1]) * v(l, j);
            }
            q(i, j) = s;
            qi(i, j) = t;
        }
    for (int k = 1; k <= ne; ++k) {
        const CMV a = joint_block(wk.Y.data(), k, n);
        // R has become the identity in these coordinates, so the reciprocal is the ratio of R to G
        // along direction j.
        for (int j = 1; j <= n; ++j) d(j, k) = 1.0 / a(j, j);
    }
}

}  // namespace

void multiple_diagonalization2(int lda, int n, int ne, const double* G, const double* R, double* Q, double* Qinv,
                               double* D) {
    MultiDiagWork wk;
    if (!prepare(lda, n, ne, G, R, Q, Qinv, D, wk)) return;
    const std::array<double, kJointMaxM> w{1.0, 1.0, 1.0, 1.0, 1.0};
    int status = 0, sweeps = 0;
    joint_diagonalization(wk.Y.data(), w.data(), wk.V.data(), n, ne, status, sweeps);
    if (status != 0) {
        const std::string line = fio::list_text("flag=", status, " in multiple diagonalization");
        // Negative codes for an asymmetric matrix are also below 3 and stop the run. Only status 4
        // goes on, with the last iterate.
        if (status <= 3) stop(line);
        fio::print("flag=", status, " in multiple diagonalization");
    }
    std::array<double, kJointMaxM> rel{};
    const double eps = static_cast<double>(1e-20f);
    for (int k = 1; k <= ne; ++k) rel[k - 1] = relative_offdiagonal(wk.Y.data() + static_cast<sz>(k - 1) * kMat, n, kJointLd, eps);
    fio::print("relative off-diagonals in G after diagonalization:");
    fio::write(io::STDOUT, "(20G10.2)", std::vector<double>(rel.begin(), rel.begin() + ne));
    finish(lda, n, ne, Q, Qinv, D, wk);
}

void multiple_diagonalization(int lda, int n, int ne, const double* G, const double* R, double* Q, double* Qinv,
                              double* D, double* best_weights, double* best_offdiag) {
    MultiDiagWork wk;
    // For n = 1 only Q, Qinv and D are filled; best_weights and best_offdiag stay as the caller
    // passed them.
    if (!prepare(lda, n, ne, G, R, Q, Qinv, D, wk)) return;
    const int m = std::clamp(ne, 0, kJointMaxM);
    // Each trial transforms wk.Y in place, so the untouched start is kept and copied back before
    // every run.
    std::array<double, kMat * kJointMaxM> saved = wk.Y;
    double best = 100.0;
    std::array<double, kJointMaxM> w{}, bestw{1.0, 1.0, 1.0, 1.0, 1.0};
    std::array<double, kJointLd> rel{}, bestrel{};
    bestrel.fill(100.0);
    // f is the matrix whose weight stays 1 while the others grow. The search makes ne(ne-1)*1000
    // trials, 6000 for ne = 3.
    for (int f = 1; f <= ne; ++f) {
        w.fill(1.0);
        for (int q = 1; q <= 1000; ++q) {
            for (int r = 1; r <= ne; ++r) {
                if (r == f) continue;
                // Weights are raised one at a time and not reset within f, so mixed sets are tried
                // too: with ne = 3 and f = 1, q = 2 tests (1, 2, 1) and then (1, 2, 2).
                w[static_cast<sz>(r - 1)] = q;
                std::copy(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(kMat * static_cast<sz>(m)), wk.Y.begin());
                int status = 0, sweeps = 0;
                joint_diagonalization(wk.Y.data(), w.data(), wk.V.data(), n, ne, status, sweeps);
                // A trial that did not converge cannot win, whatever its off-diagonals.
                if (status != 0) continue;
                double S = 0.0;
                for (int k = 1; k <= ne; ++k) {
                    rel[static_cast<sz>(k - 1)] =
                        relative_offdiagonal(wk.Y.data() + static_cast<sz>(k - 1) * kMat, n, kJointLd, 1e-20);
                    S += rel[static_cast<sz>(k - 1)];
                }
                // The strict comparison keeps the first of equally good trials and rejects a NaN
                // sum.
                if (S < best) {
                    best = S;
                    bestw = w;
                    bestrel.fill(0.0);
                    std::copy(rel.begin(), rel.begin() + ne, bestrel.begin());
                }
            }
        }
    }
    // Still at the starting value, so no trial scored below 100. With ne = 1 there are no trials
    // at all, so for n > 1 this driver needs at least two matrices.
    if (best == 100.0) stop(" multiple diagonalization was fault");
    // wk.Y and wk.V hold the last trial, not the best one, so the winning weights are run once
    // more from the saved start before finish() reads them.
    wk.Y = saved;
    int status = 0, sweeps = 0;
    joint_diagonalization(wk.Y.data(), bestw.data(), wk.V.data(), n, ne, status, sweeps);
    if (best_weights) std::copy(bestw.begin(), bestw.begin() + ne, best_weights);
    if (best_offdiag) std::copy(bestrel.begin(), bestrel.begin() + ne, best_offdiag);
    finish(lda, n, ne, Q, Qinv, D, wk);
}

}  // namespace kx::dense
