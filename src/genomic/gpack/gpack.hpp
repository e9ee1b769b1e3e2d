// Packed genotypes: two-bit codes, 4, 16 or 32 to an 8-, 32- or 64-bit word.
//
// Vocabulary
//   genotype value  signed byte per marker: 0, 1, 2 copies of the counted allele, 5 missing.
//                   Every other value (3, 4, negatives, > 5) is missing as well.
//   code            two bits per marker:
//                       code  high,low  value
//                        0     0 0      missing (5)
//                        1     0 1      2
//                        2     1 0      0
//                        3     1 1      1 (heterozygote)
//                   The low bit is set when the genotype carries the counted allele, the
//                   high bit when it carries the other one; code 0 is the only code with no
//                   bit set, and two called codes share no bit exactly when they are
//                   opposite homozygotes.
//   word            an unsigned 8-, 32- or 64-bit integer of k = 4, 16 or 32 fields.  Marker
//                   j (1-based) lies in word (j-1)/k + 1, field f = (j-1) mod k, bits 2f (low)
//                   and 2f+1 (high).  The first marker sits in the least significant bits.
//   packed row      words_per_animal(n, bytes) words of one animal; fields after marker n
//                   hold code 0.  Passed as a VecView (pointer, length, element stride); positions
//                   count from 1 whatever lower bound the view carries.
//   packed matrix   kx::Mat<W> with the word index first and one column per animal: column
//                   a is the packed row of animal a.  The kernels call this orientation "T"
//                   and compute on nothing else.
//   mask word       field 3 for a selected marker, 0 otherwise; ANDing a genotype word with
//                   it keeps the selected codes and makes every other marker missing.
//   flags           32-bit booleans read by their lowest bit.
//
// Argument order follows the formulas: counts, inputs, in/out, outputs.  Every routine of
// this header is one template over the word type W; the names with _8/_32/_64 suffixes are
// thin forwarders.  Nothing keeps state, so calls on distinct outputs may run concurrently.
// No routine here checks sizes in release builds (the views check every index in debug
// builds): the caller keeps n >= 0, within the genotype view and within k times the row's
// words, and passes each view with the length of the storage behind it.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <span>
#include <type_traits>

#include "util/array.hpp"

namespace kx::gpack {

using g1 = std::int8_t;    ///< genotype value or code held in a byte
using w8 = std::uint8_t;   ///< 4 codes
using w32 = std::uint32_t; ///< 16 codes
using w64 = std::uint64_t; ///< 32 codes

template <class W>
concept Word = std::same_as<W, w8> || std::same_as<W, w32> || std::same_as<W, w64>;

/// Codes per word.
template <Word W> inline constexpr int codes_per_word = 4 * static_cast<int>(sizeof(W));
/// Low bit of every field (0x55..) and high bit of every field (0xAA..).  The all-ones
/// word is formed in W before the division, so an 8-bit word does not promote to int -1.
template <Word W> inline constexpr W low_bits = static_cast<W>(static_cast<W>(~W{0}) / 3);
template <Word W> inline constexpr W high_bits = static_cast<W>(low_bits<W> << 1);

// ---------------------------------------------------------------- code tables
/// Code of genotype value 0..5.
inline constexpr g1 value_to_code_table[6] = {2, 3, 1, 0, 0, 0};
template <Word W> inline constexpr W value_to_code[6] = {2, 3, 1, 0, 0, 0};
/// Genotype value of code 0..3.
inline constexpr g1 code_to_value[4] = {5, 2, 0, 1};

/// Code of a genotype value through a 6-entry table: values outside 0..5 are missing
/// (code 0) and the entry is masked to two bits.
template <class T>
constexpr unsigned code_of(int v, const T* table) {
    return (v >= 0 && v <= 5) ? static_cast<unsigned>(table[v]) & 3u : 0u;
}
constexpr unsigned code_of(int v) { return code_of(v, value_to_code_table); }

/// Code of marker m (1-based) of a packed row.
template <Word W>
inline unsigned code_at(VecView<const W> row, i8 m) {
    const i8 k = codes_per_word<W>;
    return static_cast<unsigned>(row(row.lb() + (m - 1) / k) >> (2 * ((m - 1) % k))) & 3u;
}

namespace detail {
/// mask(w), w = 1..nwords: field 3 for every marker j <= n with keep(j), else 0.
template <Word W, class Keep>
void fill_field_mask(i4 n, i4 nwords, VecView<W> mask_view, Keep keep) {
    constexpr i4 k = codes_per_word<W>;
    const VecView<W> mask = mask_view.rebase(1);
    i8 j = 1;
    for (i4 w = 1; w <= nwords; ++w) {
        W word = 0;
        for (int f = 0; f < k; ++f, ++j)
            if (j <= n && keep(j)) word = static_cast<W>(word | (W{3} << (2 * f)));
        mask(w) = word;
    }
}
}  // namespace detail

// ---------------------------------------------------------------- layout
/// (n-1)/k + 1 words for k = 4, 16, 32 at 1, 4, 8 bytes per word; k = 1 for any other
/// width.  The division truncates toward zero, so n = 0 gives 1 word.
i4 words_per_animal(i4 n, i4 bytes_per_word);

// ---------------------------------------------------------------- conversions (templates)
/// Packs n genotype values through a 6-entry table indexed by the value.  Values outside
/// 0..5 and the bits of table entries above the code's two are ignored (missing / masked).
/// The last word is always written, also for n = 0.
template <Word W>
void pack_genotypes(i4 n, VecView<const g1> g, i4 nwords, VecView<W> row, const W* table);

/// Recodes the whole genotype array in place, symbol s0 -> s2, s1 -> s3, s2 -> s1 and any
/// other byte -> s0 (symbols s = {s0, s1, s2, s3}; the built-in ones are 0, 1, 2, 3), then
/// packs the first n recoded bytes, each masked to two bits.  Nothing is packed for n <= 0.
template <Word W>
void recode_genotypes(i4 n, std::span<g1> g, i4 nwords, VecView<W> row, const g1* symbols);

/// Mask word row: field 3 for marker j <= n with flag(j) set, else 0; all nwords written.
template <Word W>
void marker_select_mask(i4 n, VecView<const i4> flags, i4 nwords, VecView<W> mask);

/// values(j) = table[code of marker j], j = 1..n (4-entry table indexed by the code).
template <Word W>
void unpack_genotypes(i4 n, VecView<g1> values, i4 nwords, VecView<const W> row,
                      const g1* table = code_to_value);

/// The codes 0..3 of markers 1..n (an empty vector for n <= 0).
template <Word W>
Vec<i4> unpack_codes(i4 n, i4 nwords, VecView<const W> row);

/// Value of marker m (1-based) through a 4-entry table indexed by the code.
template <Word W>
inline i4 get_genotype(VecView<const W> row, i4 m, const g1* table = code_to_value) {
    return table[code_at<W>(row, m)];
}

// ---------------------------------------------------------------- named forwarders
inline void pack_genotypes_8(i4 n, VecView<const g1> g, i4 nw, VecView<w8> row) { pack_genotypes<w8>(n, g, nw, row, value_to_code<w8>); }
inline void pack_genotypes_32(i4 n, VecView<const g1> g, i4 nw, VecView<w32> row) { pack_genotypes<w32>(n, g, nw, row, value_to_code<w32>); }
inline void pack_genotypes_64(i4 n, VecView<const g1> g, i4 nw, VecView<w64> row) { pack_genotypes<w64>(n, g, nw, row, value_to_code<w64>); }
inline void pack_genotypes_table_8(i4 n, VecView<const g1> g, i4 nw, VecView<w8> row, const w8* t) { pack_genotypes<w8>(n, g, nw, row, t); }
inline void pack_genotypes_table_32(i4 n, VecView<const g1> g, i4 nw, VecView<w32> row, const w32* t) { pack_genotypes<w32>(n, g, nw, row, t); }
inline void pack_genotypes_table_64(i4 n, VecView<const g1> g, i4 nw, VecView<w64> row, const w64* t) { pack_genotypes<w64>(n, g, nw, row, t); }

inline constexpr g1 builtin_symbols[4] = {0, 1, 2, 3};
inline void recode_genotype_bytes(i4 n, std::span<g1> g, i4 nw, VecView<w32> row) { recode_genotypes<w32>(n, g, nw, row, builtin_symbols); }
inline void recode_genotype_bytes_64(i4 n, std::span<g1> g, i4 nw, VecView<w64> row) { recode_genotypes<w64>(n, g, nw, row, builtin_symbols); }
inline void recode_genotype_bytes_8(i4 n, std::span<g1> g, i4 nw, VecView<w8> row) { recode_genotypes<w8>(n, g, nw, row, builtin_symbols); }
inline void recode_genotype_symbols_32(i4 n, std::span<g1> g, i4 nw, VecView<w32> row, const g1* s) { recode_genotypes<w32>(n, g, nw, row, s); }
inline void recode_genotype_symbols_64(i4 n, std::span<g1> g, i4 nw, VecView<w64> row, const g1* s) { recode_genotypes<w64>(n, g, nw, row, s); }
inline void recode_genotype_symbols_8(i4 n, std::span<g1> g, i4 nw, VecView<w8> row, const g1* s) { recode_genotypes<w8>(n, g, nw, row, s); }

inline void marker_select_mask_32(i4 n, VecView<const i4> flags, i4 nw, VecView<w32> mask) { marker_select_mask<w32>(n, flags, nw, mask); }
inline void marker_select_mask_64(i4 n, VecView<const i4> flags, i4 nw, VecView<w64> mask) { marker_select_mask<w64>(n, flags, nw, mask); }

inline void unpack_genotypes_8(i4 n, VecView<g1> v, i4 nw, VecView<const w8> row) { unpack_genotypes<w8>(n, v, nw, row); }
inline void unpack_genotypes_32(i4 n, VecView<g1> v, i4 nw, VecView<const w32> row) { unpack_genotypes<w32>(n, v, nw, row); }
inline void unpack_genotypes_64(i4 n, VecView<g1> v, i4 nw, VecView<const w64> row) { unpack_genotypes<w64>(n, v, nw, row); }
inline void unpack_genotypes_table_8(i4 n, VecView<g1> v, i4 nw, VecView<const w8> row, const g1* t) { unpack_genotypes<w8>(n, v, nw, row, t); }
inline void unpack_genotypes_table_32(i4 n, VecView<g1> v, i4 nw, VecView<const w32> row, const g1* t) { unpack_genotypes<w32>(n, v, nw, row, t); }
inline void unpack_genotypes_table_64(i4 n, VecView<g1> v, i4 nw, VecView<const w64> row, const g1* t) { unpack_genotypes<w64>(n, v, nw, row, t); }

inline Vec<i4> unpack_codes_8(i4 n, i4 nw, VecView<const w8> row) { return unpack_codes<w8>(n, nw, row); }
inline Vec<i4> unpack_codes_32(i4 n, i4 nw, VecView<const w32> row) { return unpack_codes<w32>(n, nw, row); }
inline Vec<i4> unpack_codes_64(i4 n, i4 nw, VecView<const w64> row) { return unpack_codes<w64>(n, nw, row); }

inline i4 get_genotype_8(VecView<const w8> row, i4 m) { return get_genotype<w8>(row, m); }
inline i4 get_genotype_32(VecView<const w32> row, i4 m) { return get_genotype<w32>(row, m); }
inline i4 get_genotype_64(VecView<const w64> row, i4 m) { return get_genotype<w64>(row, m); }
inline i4 get_genotype_table_8(VecView<const w8> row, i4 m, const g1* t) { return get_genotype<w8>(row, m, t); }
inline i4 get_genotype_table_32(VecView<const w32> row, i4 m, const g1* t) { return get_genotype<w32>(row, m, t); }
inline i4 get_genotype_table_64(VecView<const w64> row, i4 m, const g1* t) { return get_genotype<w64>(row, m, t); }


// ================================================================ word tests and counters
// Functions of one, two or three words of the same k markers.  Counters of 8- and 32-bit
// words return 32-bit counts, of 64-bit words 64-bit counts (the trio counts are 32-bit for
// every width).  std::popcount is the population count; popcount_word is the portable
// shift-and-add count kept for callers that want it.

template <Word W> using wcount = std::conditional_t<sizeof(W) == 8, i8, i4>;

/// 3 in every field whose code is not 0.
template <Word W> constexpr W called_mask(W x) {
    return static_cast<W>(x | ((x >> 1) & low_bits<W>) | static_cast<W>((x & low_bits<W>) << 1));
}
/// 3 exactly in the fields with code 0.
template <Word W> constexpr W missing_mask(W x) { return static_cast<W>(~called_mask(x)); }
template <Word W> constexpr W both_called_mask(W x, W y) { return static_cast<W>(called_mask(x) & called_mask(y)); }
/// Low bit of every field that holds 3 in a; all other bits 0.
template <Word W> constexpr W full_fields(W a) { return static_cast<W>(((a & high_bits<W>) >> 1) & a); }
/// Number of fields of a that hold 3.
template <Word W> constexpr int count_full_fields(W a) { return std::popcount(full_fields(a)); }

template <Word W> constexpr wcount<W> count_both_called(W x, W y) { return count_full_fields<W>(both_called_mask(x, y)); }
template <Word W> constexpr wcount<W> count_concordant(W x, W y) {
    return count_full_fields<W>(static_cast<W>(both_called_mask(x, y) & ~(x ^ y)));
}
/// Flag word (low bit of each field) of the markers called in both words whose codes share
/// no bit: opposite homozygotes.
template <Word W> constexpr W opposing_word(W x, W y) {
    return full_fields<W>(static_cast<W>(both_called_mask(x, y) & ~(x & y)));
}
template <Word W> constexpr wcount<W> count_opposing(W x, W y) { return std::popcount(opposing_word(x, y)); }
template <Word W> constexpr W opposing_word_masked(W x, W y, W m) {
    return opposing_word<W>(static_cast<W>(x & m), static_cast<W>(y & m));
}
template <Word W> constexpr wcount<W> count_opposing_masked(W x, W y, W m) { return std::popcount(opposing_word_masked(x, y, m)); }
template <Word W> constexpr wcount<W> count_heterozygous(W x) { return std::popcount(static_cast<W>((x >> 1) & low_bits<W> & x)); }

/// Population count by pairwise sums of bits, 2-, 4-, 8- (and 16-) bit groups.
template <Word W> constexpr wcount<W> popcount_word(W x) {
    constexpr W c1 = low_bits<W>;
    constexpr W c2 = static_cast<W>(~W{0} / 5);     // 0x33..
    constexpr W c4 = static_cast<W>(~W{0} / 17);    // 0x0F..
    x = static_cast<W>(x - ((x >> 1) & c1));
    x = static_cast<W>((x & c2) + ((x >> 2) & c2));
    x = static_cast<W>((x + (x >> 4)) & c4);
    if constexpr (sizeof(W) >= 2) x = static_cast<W>((x & static_cast<W>(~W{0} / 257)) + ((x >> 8) & static_cast<W>(~W{0} / 257)));
    if constexpr (sizeof(W) >= 4) x = static_cast<W>((x & static_cast<W>(~W{0} / 65537)) + ((x >> 16) & static_cast<W>(~W{0} / 65537)));
    if constexpr (sizeof(W) >= 8) x = static_cast<W>((x & 0xFFFFFFFFull) + (x >> 32));
    return static_cast<wcount<W>>(x);
}

/// Fields in reverse order, the two bits of each field kept in their order.
template <Word W> constexpr W reverse_fields(W x) {
    W r = 0;
    for (int f = 0; f < codes_per_word<W>; ++f) r = static_cast<W>(r | (((x >> (2 * f)) & W{3}) << (2 * (codes_per_word<W> - 1 - f))));
    return r;
}

// ---- trio tests.  Per field, with value 2 = code 1, value 0 = code 2, heterozygote = 3:
// a progeny 0 conflicts with a parent 2, a progeny 2 with a parent 0, a heterozygous progeny
// with two equal homozygous parents.  A missing progeny never conflicts.  The "called" form
// asks both parents to be called as well.
namespace detail {
template <Word W> struct Fields {
    W lo, hi;  // low and high bit of every field, moved to bit 2f
    constexpr explicit Fields(W x) : lo(static_cast<W>(x & low_bits<W>)), hi(static_cast<W>((x >> 1) & low_bits<W>)) {}
    constexpr W two() const { return static_cast<W>(lo & ~hi); }
    constexpr W zero() const { return static_cast<W>(hi & ~lo); }
    constexpr W het() const { return static_cast<W>(lo & hi); }
    constexpr W called() const { return static_cast<W>(lo | hi); }
};
template <Word W> constexpr W trio_word(W p1, W p2, W o, bool need_called_parents) {
    const Fields<W> s(p1), d(p2), c(o);
    W r = static_cast<W>((c.zero() & (s.two() | d.two())) | (c.two() & (s.zero() | d.zero())) |
                         (c.het() & ((s.zero() & d.zero()) | (s.two() & d.two()))));
    if (need_called_parents) r = static_cast<W>(r & s.called() & d.called());
    return r;
}
constexpr int trio_index(int c1, int c2, int c3) { return 16 * c1 + 4 * c2 + c3; }
template <Word W> struct TrioTable {
    W v[64]{};
    constexpr explicit TrioTable(bool called) {
        for (int i = 0; i < 64; ++i)
            v[i] = static_cast<W>(trio_word<W>(static_cast<W>(i >> 4), static_cast<W>((i >> 2) & 3), static_cast<W>(i & 3), called) & 1u);
    }
};
}  // namespace detail

/// 1 at index 16 c1 + 4 c2 + c3 for the parent codes c1, c2 and the progeny code c3 of a
/// conflicting trio; the "called" table only where all three are called.
template <Word W> inline constexpr detail::TrioTable<W> trio_conflicts{false};
template <Word W> inline constexpr detail::TrioTable<W> trio_conflicts_called{true};

template <Word W> constexpr W trio_conflict_word(W p1, W p2, W o) { return detail::trio_word<W>(p1, p2, o, false); }
template <Word W> constexpr W trio_conflict_word_masked(W p1, W p2, W o, W m) { return trio_conflict_word<W>(p1, p2, static_cast<W>(o & m)); }
template <Word W> constexpr i4 count_trio_conflicts(W p1, W p2, W o) { return std::popcount(trio_conflict_word(p1, p2, o)); }
template <Word W> constexpr i4 count_trio_conflicts_masked(W p1, W p2, W o, W m) { return std::popcount(trio_conflict_word_masked(p1, p2, o, m)); }
template <Word W> constexpr i4 count_trio_conflicts_called(W p1, W p2, W o) { return std::popcount(detail::trio_word<W>(p1, p2, o, true)); }
template <Word W> constexpr i4 count_trio_conflicts_called_masked(W p1, W p2, W o, W m) {
    return std::popcount(detail::trio_word<W>(p1, p2, static_cast<W>(o & m), true));
}

namespace detail {
/// first = sum of count(x, y), second = markers called in both, over words 1..nwords.
template <Word W, class Count>
inline void pair_row_counts(VecView<const W> row1, VecView<const W> row2, i4 nwords, Count count, i4& first, i4& compared) {
    const VecView<const W> r1 = row1.rebase(1), r2 = row2.rebase(1);
    i8 c = 0, b = 0;
    for (i4 w = 1; w <= nwords; ++w) {
        c += count(r1(w), r2(w));
        b += count_both_called<W>(r1(w), r2(w));
    }
    first = static_cast<i4>(c);
    compared = static_cast<i4>(b);
}
}  // namespace detail

/// concordant = markers called in both rows with equal codes, compared = markers called in
/// both, over words 1..nwords.
template <Word W>
inline void identity_counts(VecView<const W> r1, VecView<const W> r2, i4 nwords, i4& concordant, i4& compared) {
    detail::pair_row_counts<W>(r1, r2, nwords, count_concordant<W>, concordant, compared);
}
/// opposing = opposite homozygotes, compared = markers called in both, over words 1..nwords.
template <Word W>
inline void opposing_counts(VecView<const W> r1, VecView<const W> r2, i4 nwords, i4& opposing, i4& compared) {
    detail::pair_row_counts<W>(r1, r2, nwords, count_opposing<W>, opposing, compared);
}

// ---- named forwarders
#define KX_GPACK_WORD_NAMES(S, W)                                                                             \
    constexpr W called_mask_##S(W x) { return called_mask<W>(x); }                                            \
    constexpr W missing_mask_##S(W x) { return missing_mask<W>(x); }                                          \
    constexpr W both_called_mask_##S(W x, W y) { return both_called_mask<W>(x, y); }                          \
    constexpr wcount<W> count_both_called_##S(W x, W y) { return count_both_called<W>(x, y); }                \
    constexpr wcount<W> count_concordant_##S(W x, W y) { return count_concordant<W>(x, y); }                  \
    constexpr wcount<W> count_opposing_##S(W x, W y) { return count_opposing<W>(x, y); }                      \
    constexpr wcount<W> count_opposing_masked_##S(W x, W y, W m) { return count_opposing_masked<W>(x, y, m); } \
    constexpr W opposing_word_masked_##S(W x, W y, W m) { return opposing_word_masked<W>(x, y, m); }          \
    constexpr wcount<W> count_heterozygous_##S(W x) { return count_heterozygous<W>(x); }                      \
    constexpr wcount<W> popcount_word_##S(W x) { return popcount_word<W>(x); }                                \
    constexpr W reverse_fields_##S(W x) { return reverse_fields<W>(x); }                                      \
    constexpr i4 count_trio_conflicts_##S(W a, W b, W o) { return count_trio_conflicts<W>(a, b, o); }         \
    constexpr i4 count_trio_conflicts_masked_##S(W a, W b, W o, W m) { return count_trio_conflicts_masked<W>(a, b, o, m); } \
    constexpr i4 count_trio_conflicts_called_##S(W a, W b, W o) { return count_trio_conflicts_called<W>(a, b, o); } \
    constexpr i4 count_trio_conflicts_called_masked_##S(W a, W b, W o, W m) { return count_trio_conflicts_called_masked<W>(a, b, o, m); } \
    constexpr W trio_conflict_word_masked_##S(W a, W b, W o, W m) { return trio_conflict_word_masked<W>(a, b, o, m); } \
    inline void identity_counts_##S(VecView<const W> r1, VecView<const W> r2, i4 nw, i4& c, i4& b) { identity_counts<W>(r1, r2, nw, c, b); } \
    inline void opposing_counts_##S(VecView<const W> r1, VecView<const W> r2, i4 nw, i4& c, i4& b) { opposing_counts<W>(r1, r2, nw, c, b); }
KX_GPACK_WORD_NAMES(32, w32)
KX_GPACK_WORD_NAMES(64, w64)
#undef KX_GPACK_WORD_NAMES

// ================================================================ three-bit fields
// A called genotype g becomes the one-hot 3-bit code 1 << g with the mask 7; a missing one
// code 0 and mask 0.  The four 2-bit fields of a byte become four 3-bit fields (bits 3f..3f+2),
// a 12-bit value.  For two animals, mask_a & mask_b & (code_a | code_b) is the pair word:
// per field the pair code 1 (0,0), 2 (1,1), 3 (0,1), 4 (2,2), 5 (0,2), 6 (1,2), 0 missing.

namespace detail {
constexpr i4 code3_of_code(unsigned c) { return c == 0 ? 0 : c == 1 ? 4 : c == 2 ? 1 : 2; }
struct ByteTables {
    i4 v[512]{};
    constexpr ByteTables() {
        for (int b = 0; b < 256; ++b)
            for (int f = 0; f < 4; ++f) {
                const unsigned c = (static_cast<unsigned>(b) >> (2 * f)) & 3u;
                v[b] |= code3_of_code(c) << (3 * f);
                v[256 + b] |= (c ? 7 : 0) << (3 * f);
            }
    }
};
inline constexpr ByteTables byte_tables{};
}  // namespace detail

/// code3_of_byte (entries 0..255) followed by mask3_of_byte (entries 256..511).
inline constexpr const i4* code3_mask3_of_byte = detail::byte_tables.v;
inline constexpr const i4* code3_of_byte = detail::byte_tables.v;
inline constexpr const i4* mask3_of_byte = detail::byte_tables.v + 256;

/// 3-bit masks and codes of the four genotypes of byte k (1 = lowest) of a word; a byte
/// number outside the word gives 0 and 0.
template <Word W> constexpr void three_bit_fields(W x, i4 k, W& mask, W& code) {
    const W spread = called_mask<W>(x);
    const int sh = 8 * k - 8;
    W sb = 0, xb = 0;
    if (k >= 1 && sh < 8 * static_cast<int>(sizeof(W))) {
        sb = static_cast<W>((spread >> sh) & 0xFFu);
        xb = static_cast<W>((x >> sh) & 0xFFu);
    }
    W m = 0, c = 0;
    for (int f = 0; f < 4; ++f) {
        const W e = static_cast<W>((sb >> (2 * f)) & 3u);
        const W cc = static_cast<W>((xb >> (2 * f)) & 3u);
        m = static_cast<W>(m | ((e | (e << 1)) & 7u) << (3 * f));
        c = static_cast<W>(c | ((cc ^ (cc << 1) ^ 7u) & 7u) << (3 * f));
    }
    mask = m;
    code = static_cast<W>(c & m);
}
constexpr void three_bit_fields_32(w32 x, i4 k, w32& mask, w32& code) { three_bit_fields<w32>(x, k, mask, code); }
constexpr void three_bit_fields_64(w64 x, i4 k, w64& mask, w64& code) { three_bit_fields<w64>(x, k, mask, code); }

/// M(b): the OR of 6 << 3i, i = 0..b-1, in 32 bits (terms with 3i >= 32 left out); b >= 11
/// gives a negative value.
constexpr i4 max_pair_code_word(i4 b) {
    std::uint32_t m = 0;
    for (i4 i = 0; i < b && 3 * i < 32; ++i) m |= 6u << (3 * i);
    return static_cast<i4>(m);
}

/// Pair-sum table of the markers first..last (1-based; p and w indexed by marker): element v
/// (from 0) = sum over the group of T_j[(v >> 3i) & 7], v = 0..M(b); the table is zeroed
/// over its whole extent first, and left zero for b >= 11.
void pair_product_table(i4 first, i4 last, const Vec<r8>& p, const Vec<r8>& w, std::span<r8> table);

}  // namespace kx::gpack
