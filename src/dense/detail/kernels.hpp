// Private helpers of the dense kernels (kernels*.cpp only).
#pragma once

#include <string>
#include <type_traits>

#include <omp.h>

#include "dense/kernels.hpp"
#include "util/threads.hpp"

namespace kx::dense::detail {

/// A Mat as a 1-based column-major view: m(i,j) at data()[(i-1) + (j-1)*rows],
/// independent of the lower bounds the Mat carries.
template <class T> MatView<T> view(Mat<T>& a) { return MatView<T>(a.data(), a.rows(), a.cols(), a.rows()); }
template <class T> MatView<const T> view(const Mat<T>& a) {
    return MatView<const T>(a.data(), a.rows(), a.cols(), a.rows());
}

/// "base_r4" or "base_r8" (by the size of the member's real): the name a routine
/// reports in its messages.
inline std::string routine_name(const char* base, int bytes) { return std::string(base) + (bytes == 4 ? "_r4" : "_r8"); }
template <class T>
std::string routine_name(const char* base) {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, double>);
    return routine_name(base, static_cast<int>(sizeof(T)));
}

/// Order of a square matrix; stops naming the routine when a is not square.
i8 square_order(i8 rows, i8 cols, const std::string& routine);
template <class T> i8 square_order(const Mat<T>& a, const char* base) {
    if (a.rows() == a.cols()) return a.rows();
    return square_order(a.rows(), a.cols(), routine_name<T>(base));
}

/// The fatal line of a negative pivot at 1-based row `row`.
[[noreturn]] void stop_not_semipositive(i8 row);
/// A pivot that is not a number: never kept, always fatal.
[[noreturn]] void stop_nan_pivot(const std::string& routine, i8 row);

/// Semidefinite Cholesky of the leading n x n block of m, in place (the steps shared by
/// chol, ginv, the solves, pdet and rank_chol).  Returns the number of kept pivots.
/// `bytes` names the member in messages when it differs from the working precision.
template <class T> i4 semidefinite_cholesky(MatView<T> m, i8 n, const char* base, int bytes = static_cast<int>(sizeof(T)));

// The kernels' matrices are small (co)variance blocks: below this order a threaded
// LAPACK call costs far more in thread start-up and contention than it saves, so the
// drivers run it on the calling thread.  The OpenMP build of the BLAS follows the
// calling thread's nthreads-var, which this guard lowers for the duration of the call.
constexpr i8 threaded_min_order = 256;

class SerialBelow {
public:
    explicit SerialBelow(i8 n) : cap_(threads_for(n, {threaded_min_order})) {}

private:
    ThreadCap cap_;
};

}  // namespace kx::dense::detail
