// Private: the code check and the recodings of codes 3 and 4 on one line of integer
// genotypes, for every width of code the module keeps (32-bit codes, one byte per genotype).
#pragma once

#include "util/array.hpp"
#include "util/stop.hpp"

namespace kx::grm::detail {

/// Every 3 and 4 becomes to.
template <class T>
void recode_3_4(VecView<T> row, T to) {
    for (i8 k = row.lb(); k <= row.ub(); ++k)
        if (row(k) == T(3) || row(k) == T(4)) row(k) = to;
}

/// The number of values that are 0, 1, 2 or missing; n_missing (when given) := the number of
/// missing ones.  A negative value is invalid.
template <class T>
i4 count_genotype_codes(VecView<const T> row, i4 missing, i4* n_missing = nullptr) {
    i4 valid = 0, miss = 0;
    for (i8 k = row.lb(); k <= row.ub(); ++k) {
        const T v = row(k);
        const bool m = static_cast<i4>(v) == missing;
        miss += m;
        valid += m || (v >= T(0) && v <= T(2));
    }
    if (n_missing) *n_missing = miss;
    return valid;
}

/// Stops unless every value is 0, 1, 2 or missing.
template <class T>
void check_genotype_codes_of(VecView<const T> row, i4 missing, i4* n_missing = nullptr) {
    if (count_genotype_codes<T>(row, missing, n_missing) != static_cast<i4>(row.size()))
        stop(" Genotypes should only contain 0, 1, 2 and 5");
}

}  // namespace kx::grm::detail
