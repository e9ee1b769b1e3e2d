// Raw genomic relationship products from packed genotypes by pair-sum table lookups.
//
// For every byte position (four markers) a table holds, for each 12-bit pair word of two
// animals, the sum over its markers of w (x - 2p)(y - 2p); one lookup per byte and pair.
// The full matrix is computed in square tiles of animals so that one table column (28 KB)
// and the tile's accumulators stay in cache while the pairs of the tile run through it; the
// tiles are shared out dynamically, so the triangle's uneven columns balance over threads.
// Every element sums its byte terms in the same order as the column kernel.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "genomic/gpack/gpack_kernels.hpp"
#include "util/threads.hpp"

namespace kx::gpack {

namespace {

// Product table T[0..7] of one marker, indexed by the pair code.
std::array<r8, 8> marker_products(r8 p, r8 w) {
    const r8 p2 = p * 2.0;
    auto t = [&](int x, int y) { return ((x - p2) * w) * (y - p2); };
    return {0.0, t(0, 0), t(1, 1), t(0, 1), t(2, 2), t(0, 2), t(1, 2), 0.0};
}

template <Word W> inline unsigned byte_of(W x, int b) { return static_cast<unsigned>(x >> (8 * b)) & 0xFFu; }

template <Word W>
i8 needed_words(i8 m) { return m > 0 ? (m - 1) / codes_per_word<W> + 1 : 0; }

// One byte position's lookups for one column of a tile: a[r] += t[jc & mr[r] & (kc | cr[r])],
// r = 0..len-1.  Each element receives one addition, so the vector forms give the same sums
// as the scalar loop; they gather the table entries for 8 (or 4) rows at once.
using RowLookups = void (*)(const r8* t, i4 jc, i4 kc, const i4* mr, const i4* cr, r8* a, i8 len);

void row_lookups_plain(const r8* t, i4 jc, i4 kc, const i4* mr, const i4* cr, r8* a, i8 len) {
    for (i8 r = 0; r < len; ++r) a[r] += t[jc & mr[r] & (kc | cr[r])];
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx512f"))) void row_lookups_avx512(const r8* t, i4 jc, i4 kc, const i4* mr, const i4* cr,
                                                           r8* a, i8 len) {
    const __m256i vj = _mm256_set1_epi32(jc), vk = _mm256_set1_epi32(kc);
    i8 r = 0;
    for (; r + 8 <= len; r += 8) {
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mr + r));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr + r));
        const __m256i idx = _mm256_and_si256(_mm256_and_si256(vj, m), _mm256_or_si256(vk, c));
        _mm512_storeu_pd(a + r, _mm512_add_pd(_mm512_loadu_pd(a + r), _mm512_mask_i32gather_pd(_mm512_setzero_pd(), static_cast<__mmask8>(0xFF), idx, t, 8)));
    }
    for (; r < len; ++r) a[r] += t[jc & mr[r] & (kc | cr[r])];
}

__attribute__((target("avx2"))) void row_lookups_avx2(const r8* t, i4 jc, i4 kc, const i4* mr, const i4* cr, r8* a,
                                                      i8 len) {
    const __m128i vj = _mm_set1_epi32(jc), vk = _mm_set1_epi32(kc);
    i8 r = 0;
    for (; r + 4 <= len; r += 4) {
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mr + r));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + r));
        const __m128i idx = _mm_and_si128(_mm_and_si128(vj, m), _mm_or_si128(vk, c));
        _mm256_storeu_pd(a + r, _mm256_add_pd(_mm256_loadu_pd(a + r), _mm256_mask_i32gather_pd(_mm256_setzero_pd(), t, idx, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8)));
    }
    for (; r < len; ++r) a[r] += t[jc & mr[r] & (kc | cr[r])];
}
#endif

/// The widest form the processor runs.
RowLookups pick_row_lookups() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return row_lookups_avx512;
    if (__builtin_cpu_supports("avx2")) return row_lookups_avx2;
#endif
    return row_lookups_plain;
}

}  // namespace

void pair_product_table(i4 first, i4 last, const Vec<r8>& p, const Vec<r8>& w, std::span<r8> table) {
    const i4 b = last - first + 1;
    const i4 mb = max_pair_code_word(b);
    std::fill(table.begin(), table.end(), 0.0);
    if (last < first || mb < 0) return;
    const i8 top = std::min<i8>(mb, static_cast<i8>(table.size()) - 1);
    for (i4 i = 0; i < b; ++i) {
        const auto t = marker_products(p(first + i), w(first + i));
        for (i8 v = 0; v <= top; ++v) table[static_cast<std::size_t>(v)] += t[(v >> (3 * i)) & 7];
    }
}

template <Word W>
i4 build_pair_sum_tables(i4 nwords, const Vec<r8>& p, const Vec<r8>& w, PairSumTables& tables) {
    constexpr i4 bytes = sizeof(W);
    const i8 m = p.size();
    try {
        tables.t.resize(pair_table_rows, static_cast<i8>(bytes) * nwords, 0.0);
    } catch (const std::bad_alloc&) {
        tables.t.clear();
        return status::no_storage;
    }
    tables.bytes_per_word = bytes;
    tables.nwords = nwords;
    for (i4 k = 1; k <= nwords; ++k)
        for (i4 b = 0; b < bytes; ++b) {
            const i8 first = static_cast<i8>(codes_per_word<W>) * (k - 1) + 4 * b + 1;
            if (first > m) break;
            const i4 last = static_cast<i4>(std::min<i8>(first + 3, m));
            pair_product_table(static_cast<i4>(first), last, p, w,
                               std::span<r8>(const_cast<r8*>(tables.column(k, b)), pair_table_rows));
        }
    return status::done;
}

template <Word W>
void raw_gmatrix_column(i4 c, const Mat<W>& g, const Vec<r8>& s, const PairSumTables& tables, VecView<r8> column_view) {
    const VecView<r8> column = column_view.rebase(1);
    const i8 n = s.size();
    for (i8 j = c; j <= n; ++j) column(j) = 0.0;
    const W* xc = g.col(c);
    for (i4 k = 1; k <= tables.nwords; ++k)
        for (int b = 0; b < static_cast<int>(sizeof(W)); ++b) {
            const unsigned bc = byte_of<W>(xc[k - 1], b);
            const i4 jc = mask3_of_byte[bc], kc = code3_of_byte[bc];
            const r8* t = tables.column(k, b);
            for (i8 j = c; j <= n; ++j) {
                const unsigned bj = byte_of<W>(g.col(j)[k - 1], b);
                column(j) += t[jc & mask3_of_byte[bj] & (kc | code3_of_byte[bj])];
            }
        }
    for (i8 j = c; j <= n; ++j) column(j) = (s(j) * s(c)) * column(j);
}

template <Word W>
void raw_gmatrix_column_direct(i4 c, const Mat<W>& g, const Vec<r8>& p, const Vec<r8>& w, const Vec<r8>& s,
                               VecView<r8> column_view) {
    const VecView<r8> column = column_view.rebase(1);
    const i8 n = s.size(), m = p.size();
    for (i8 j = c; j <= n; ++j) column(j) = 0.0;
    std::array<r8, 4096> local;
    const i8 nw = needed_words<W>(m);
    const W* xc = g.col(c);
    for (i8 k = 1; k <= nw; ++k)
        for (int b = 0; b < static_cast<int>(sizeof(W)); ++b) {
            const i8 first = static_cast<i8>(codes_per_word<W>) * (k - 1) + 4 * b + 1;
            if (first > m) break;
            pair_product_table(static_cast<i4>(first), static_cast<i4>(std::min<i8>(first + 3, m)), p, w, local);
            W mc, cc;
            three_bit_fields<W>(xc[k - 1], b + 1, mc, cc);
            for (i8 j = c; j <= n; ++j) {
                W mj, cj;
                three_bit_fields<W>(g.col(j)[k - 1], b + 1, mj, cj);
                column(j) += local[static_cast<std::size_t>(mc & mj & (cc | cj))];
            }
        }
    for (i8 j = c; j <= n; ++j) column(j) = (s(j) * s(c)) * column(j);
}

template <Word W>
i4 compute_raw_gmatrix(const Mat<W>& g, std::string_view orientation, const Vec<r8>& p, const Vec<r8>& w,
                       const Vec<r8>& s, Mat<r8>& G, i4 threads) {
    if (letter_of(orientation) != 'T') return status::bad_letter;
    const i8 n = s.size(), m = p.size();
    if (w.size() < m || g.cols() < n || g.rows() < needed_words<W>(m) || G.rows() < n || G.cols() < n)
        return status::bad_size;
    if (n == 0) return status::done;
    const i4 nw = static_cast<i4>(g.rows());
    PairSumTables tables;
    if (const i4 st = build_pair_sum_tables<W>(nw, p, w, tables)) return st;

    // Tiles of 128 x 128 animals are taken in groups of up to 8 (one group per task, shared
    // out dynamically).  A group runs through the byte positions in chunks of 16 (450 KB of
    // tables that stay in the core's cache while every tile of the group uses them), and
    // each tile's accumulators (128 KB) stay in cache during one chunk; so the tables are
    // read from memory once per group instead of once per tile.  Each element still adds
    // its byte terms one by one in increasing byte position.
    constexpr i8 tile = 128, group = 8, chunk = 16;
    const i8 nt = (n + tile - 1) / tile;
    std::vector<std::array<i8, 2>> tiles;  // (column tile, row tile), row tile >= column tile
    for (i8 ct = 0; ct < nt; ++ct)
        for (i8 rt = ct; rt < nt; ++rt) tiles.push_back({ct, rt});
    const i8 ngroups = (static_cast<i8>(tiles.size()) + group - 1) / group;
    const i8 npos = static_cast<i8>(nw) * static_cast<i8>(sizeof(W));  // byte positions
    const int team = threads_for(ngroups, {.serial_below = 0, .cap = threads});
    static const RowLookups lookups = pick_row_lookups();
    bool failed = false;
#pragma omp parallel num_threads(team)
    {
        std::vector<r8> acc;
        std::vector<i4> mr, cr;
        try {
            acc.resize(group * tile * tile);
            mr.resize(tile);
            cr.resize(tile);
        } catch (const std::bad_alloc&) {
            acc.clear();
        }
#pragma omp for schedule(dynamic, 1)
        for (i8 gi = 0; gi < ngroups; ++gi) {
            if (acc.empty()) {
#pragma omp atomic write
                failed = true;
                continue;
            }
            const i8 first = gi * group, last = std::min<i8>(first + group, static_cast<i8>(tiles.size()));
            std::fill(acc.begin(), acc.end(), 0.0);
            for (i8 q0 = 0; q0 < npos; q0 += chunk) {
                const i8 q1 = std::min(npos, q0 + chunk);
                for (i8 ti = first; ti < last; ++ti) {
                    const i8 c0 = tiles[ti][0] * tile + 1, c1 = std::min(n, c0 + tile - 1);
                    const i8 r0 = tiles[ti][1] * tile + 1, r1 = std::min(n, r0 + tile - 1);
                    r8* at = acc.data() + (ti - first) * tile * tile;
                    for (i8 q = q0; q < q1; ++q) {
                        const i4 k = static_cast<i4>(q / static_cast<i8>(sizeof(W))) + 1;
                        const int b = static_cast<int>(q % static_cast<i8>(sizeof(W)));
                        const r8* t = tables.column(k, b);
                        for (i8 j = r0; j <= r1; ++j) {
                            const unsigned bj = byte_of<W>(g.col(j)[k - 1], b);
                            mr[j - r0] = mask3_of_byte[bj];
                            cr[j - r0] = code3_of_byte[bj];
                        }
                        for (i8 c = c0; c <= c1; ++c) {
                            const unsigned bc = byte_of<W>(g.col(c)[k - 1], b);
                            const i8 j0 = std::max(r0, c) - r0;
                            lookups(t, mask3_of_byte[bc], code3_of_byte[bc], mr.data() + j0, cr.data() + j0,
                                    at + (c - c0) * tile + j0, r1 - r0 + 1 - j0);
                        }
                    }
                }
            }
            for (i8 ti = first; ti < last; ++ti) {
                const i8 c0 = tiles[ti][0] * tile + 1, c1 = std::min(n, c0 + tile - 1);
                const i8 r0 = tiles[ti][1] * tile + 1, r1 = std::min(n, r0 + tile - 1);
                const r8* at = acc.data() + (ti - first) * tile * tile;
                for (i8 c = c0; c <= c1; ++c)
                    for (i8 j = std::max(r0, c); j <= r1; ++j)
                        G(j, c) = (s(j) * s(c)) * at[(c - c0) * tile + (j - r0)];
            }
        }
    }
    if (failed) return status::no_storage;
    for (i8 c = 1; c <= n; ++c)
        for (i8 j = c + 1; j <= n; ++j) G(c, j) = G(j, c);
    return status::done;
}

#define KX_GPACK_GMAT(W)                                                                                        \
    template i4 build_pair_sum_tables<W>(i4, const Vec<r8>&, const Vec<r8>&, PairSumTables&);                   \
    template void raw_gmatrix_column<W>(i4, const Mat<W>&, const Vec<r8>&, const PairSumTables&, VecView<r8>);  \
    template void raw_gmatrix_column_direct<W>(i4, const Mat<W>&, const Vec<r8>&, const Vec<r8>&, const Vec<r8>&, \
                                               VecView<r8>);                                                    \
    template i4 compute_raw_gmatrix<W>(const Mat<W>&, std::string_view, const Vec<r8>&, const Vec<r8>&,         \
                                       const Vec<r8>&, Mat<r8>&, i4);
KX_GPACK_GMAT(w32)
KX_GPACK_GMAT(w64)
#undef KX_GPACK_GMAT

}  // namespace kx::gpack
