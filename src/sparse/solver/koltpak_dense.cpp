// Dense symmetric matrices to compressed rows, and the free-channel finder.
#include "sparse/solver/koltpak.hpp"
#include "util/io.hpp"
#include "util/units.hpp"

namespace kx::kolt {
namespace {

// The test is for exact zero, so tiny values are kept. A zero on the diagonal is kept on request,
// so that every row then has its diagonal entry.
bool taken(r8 v, bool diagonal, bool keep) { return v != 0.0 || (diagonal && keep); }

template <class IA>
void dense_to_ija(const Mat<r8>& a, std::span<IA> ia, std::span<i4> ja, std::span<r8> values, i4& error,
                  std::optional<bool> keep_diagonal) {
    if (a.rows() != a.cols()) {
        error = -1;
        return;
    }
    const i8 n = a.rows();
    // Counting first with the same rule means that nothing is written to the outputs unless all of
    // it fits.
    const i8 m = kolt_dense_nnz(a, keep_diagonal);
    if (static_cast<i8>(ia.size()) < n + 1 || static_cast<i8>(ja.size()) < m || static_cast<i8>(values.size()) < m) {
        error = -2;
        return;
    }
    const bool keep = keep_diagonal.value_or(false);
    IA k = 1;
    ia[0] = 1;
    for (i8 i = 1; i <= n; ++i) {
        // Only the lower triangle of the dense matrix is read: column i from the diagonal down
        // becomes row i of the upper triangle. A nonzero a(3, 1) becomes an entry of row 1 with
        // column 3.
        for (i8 j = i; j <= n; ++j)
            if (taken(a(j, i), j == i, keep)) {
                ja[static_cast<std::size_t>(k - 1)] = static_cast<i4>(j);
                values[static_cast<std::size_t>(k - 1)] = a(j, i);
                ++k;
            }
        // A row without entries gets the same pointer as the row before it ended with.
        ia[static_cast<std::size_t>(i)] = k;
    }
    error = 0;
}

}  // namespace

// Callers can size ja and values with this count, provided they pass the same keep_diagonal to the
// conversion.
i4 kolt_dense_nnz(const Mat<r8>& a, std::optional<bool> keep_diagonal) {
    const bool keep = keep_diagonal.value_or(false);
    i4 m = 0;
    for (i8 j = 1; j <= a.cols(); ++j)
        for (i8 i = j; i <= a.rows(); ++i)
            if (taken(a(i, j), i == j, keep)) ++m;
    return m;
}

void kolt_dense_to_ija(const Mat<r8>& a, std::span<i4> ia, std::span<i4> ja, std::span<r8> values, i4& error,
                       std::optional<bool> keep_diagonal) {
    dense_to_ija<i4>(a, ia, ja, values, error, keep_diagonal);
}
void kolt_dense_to_ija8(const Mat<r8>& a, std::span<i8> ia, std::span<i4> ja, std::span<r8> values, i4& error,
                        std::optional<bool> keep_diagonal) {
    dense_to_ija<i8>(a, ia, ja, values, error, keep_diagonal);
}

i4 kolt_find_free_unit(std::optional<i4> start1, std::optional<i4> start2) {
    // start2 takes precedence over start1 when both are given.
    return io::free_unit(start2 ? *start2 : start1 ? *start1 : units::first_free, 1000);  // NO_UNIT is -1
}

}  // namespace kx::kolt
