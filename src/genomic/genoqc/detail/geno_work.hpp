// Private helpers of the genotype steps: the parallel per-marker and per-animal passes over
// the genotype matrix in use (each marker's or animal's values visited by one thread in
// ascending order, so sums do not depend on the team), the packed copy of integer
// genotypes, and small text helpers of the reports.  The view of the matrix in use is
// public (genomic/genoqc/geno_view.hpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "genomic/genoqc/geno_view.hpp"
#include "genomic/gpack/gpack.hpp"
#include "util/threads.hpp"

namespace kx::grm::detail {

/// Missing code into every genotype of marker j (code 0 in the packed store).
inline void wipe_marker(const zview& z, i8 j, r8 missing) {
    if (z.packed_only()) {
        constexpr i8 k = gpack::codes_per_word<gpack::w32>;
        const i8 w = (j - 1) / k + 1;
        const gpack::w32 keep = ~(gpack::w32{3} << (2 * ((j - 1) % k)));
        for (i8 i = 1; i <= z.ngen; ++i) (*z.codes)(w, i) &= keep;
        return;
    }
    for (i8 i = 1; i <= z.ngen; ++i) z(i, j) = missing;
}

/// Markers per block of the marker-major passes, animals per block of the others.
inline constexpr i8 marker_block = 256, animal_block = 512;

/// f(j, i, value) for every marker j and animal i: for each j the animals come in
/// ascending order from one thread; distinct markers may run on distinct threads.
/// skip(j) true leaves marker j out.
template <class Skip, class F>
void each_marker(const zview& z, Skip skip, F f) {
    const i8 n = z.ngen, m = z.nsnp;
    if (!z.t) {
#pragma omp parallel for schedule(static) num_threads(kx::threads_for(n * m))
        for (i8 j = 1; j <= m; ++j) {
            if (skip(j)) continue;
            const r8* col = z.p + (j - 1) * n;
            for (i8 i = 1; i <= n; ++i) f(j, i, col[i - 1]);
        }
        return;
    }
    const i8 nb = (m + marker_block - 1) / marker_block;
#pragma omp parallel for schedule(static) num_threads(kx::threads_for(n * m))
    for (i8 b = 0; b < nb; ++b) {
        const i8 j0 = b * marker_block + 1, j1 = std::min(m, j0 + marker_block - 1);
        bool any = false;
        for (i8 j = j0; j <= j1 && !any; ++j) any = !skip(j);
        if (!any) continue;
        for (i8 i = 1; i <= n; ++i) {
            const r8* row = z.p + (i - 1) * m;
            for (i8 j = j0; j <= j1; ++j)
                if (!skip(j)) f(j, i, row[j - 1]);
        }
    }
}

/// f(i, j, value) for every animal i and marker j: for each i the markers come in
/// ascending order from one thread.  skip(j) true leaves marker j out.
template <class Skip, class F>
void each_animal(const zview& z, Skip skip, F f) {
    const i8 n = z.ngen, m = z.nsnp;
    if (z.t) {
#pragma omp parallel for schedule(static) num_threads(kx::threads_for(n * m))
        for (i8 i = 1; i <= n; ++i) {
            const r8* row = z.p + (i - 1) * m;
            for (i8 j = 1; j <= m; ++j)
                if (!skip(j)) f(i, j, row[j - 1]);
        }
        return;
    }
    const i8 nb = (n + animal_block - 1) / animal_block;
#pragma omp parallel for schedule(static) num_threads(kx::threads_for(n * m))
    for (i8 b = 0; b < nb; ++b) {
        const i8 i0 = b * animal_block + 1, i1 = std::min(n, i0 + animal_block - 1);
        for (i8 j = 1; j <= m; ++j) {
            if (skip(j)) continue;
            const r8* col = z.p + (j - 1) * n;
            for (i8 i = i0; i <= i1; ++i) f(i, j, col[i - 1]);
        }
    }
}

inline constexpr auto no_skip = [](i8) { return false; };

/// Genotype as a one-byte code: the value truncated toward zero; values that do not fit a
/// byte's code range become the missing code 5.
inline std::int8_t code_byte(r8 v) {
    return (v > -1.0 && v < 6.0) ? static_cast<std::int8_t>(static_cast<int>(v)) : std::int8_t{5};
}

/// The packed copy of the genotypes: one column of (nsnp-1)/16+1 words per animal, each
/// genotype truncated toward zero (0, 1, 2 called, anything else missing).
Mat<gpack::w32> pack_genotype_matrix(const zview& z);

/// text between double quotes.
inline std::string quoted(std::string_view s) {
    std::string r = "\"";
    r.append(s).append("\"");
    return r;
}
/// Text without trailing blanks.
inline std::string_view rtrim(std::string_view s) {
    const auto e = s.find_last_not_of(' ');
    return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

}  // namespace kx::grm::detail
