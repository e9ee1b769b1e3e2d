// Packed genotype layout: words per animal, packers, recoders, mask builders, unpackers.
#include "genomic/gpack/gpack.hpp"

namespace kx::gpack {

i4 words_per_animal(i4 n, i4 bytes_per_word) {
    const i4 k = bytes_per_word == 1 ? 4 : bytes_per_word == 4 ? 16 : bytes_per_word == 8 ? 32 : 1;
    return (n - 1) / k + 1;
}

namespace {

// Packs the codes c(j), j = 1..n, k to a word: full words in straight-line loops, then the
// last partial word (always written, fields after marker n zero).
template <Word W, class Code>
void pack_codes(i4 n, VecView<W> row_view, Code c) {
    const VecView<W> row = row_view.rebase(1);
    constexpr i4 k = codes_per_word<W>;
    const i4 full = n > 0 ? (n - 1) / k : 0;
    i8 j = 1;
    for (i4 w = 1; w <= full; ++w) {
        W word = 0;
        for (int f = 0; f < k; ++f, ++j) word |= static_cast<W>(static_cast<W>(c(j)) << (2 * f));
        row(w) = word;
    }
    W word = 0;
    for (int f = 0; j <= n; ++f, ++j) word |= static_cast<W>(static_cast<W>(c(j)) << (2 * f));
    row(full + 1) = word;
}

}  // namespace

template <Word W>
void pack_genotypes(i4 n, VecView<const g1> genotypes, i4 /*nwords*/, VecView<W> row, const W* table) {
    const VecView<const g1> g = genotypes.rebase(1);
    pack_codes<W>(n, row, [&](i8 j) { return code_of(g(j), table); });
}

template <Word W>
void recode_genotypes(i4 n, std::span<g1> g, i4 /*nwords*/, VecView<W> row, const g1* s) {
    // Each element is recoded once: the first rule that matches its original value wins,
    // in the order s0, s1, s2 (the flags of the four passes make the rules exclusive).
    for (g1& v : g) {
        if (v == s[0]) v = s[2];
        else if (v == s[1]) v = s[3];
        else if (v == s[2]) v = s[1];
        else v = s[0];
    }
    if (n <= 0) return;
    pack_codes<W>(n, row, [&](i8 j) { return static_cast<unsigned>(g[static_cast<std::size_t>(j - 1)]) & 3u; });
}

template <Word W>
void marker_select_mask(i4 n, VecView<const i4> flag_view, i4 nwords, VecView<W> mask) {
    const VecView<const i4> flags = flag_view.rebase(1);
    detail::fill_field_mask<W>(n, nwords, mask, [&](i8 j) { return (flags(j) & 1) != 0; });
}

template <Word W>
void unpack_genotypes(i4 n, VecView<g1> value_view, i4 /*nwords*/, VecView<const W> row_view, const g1* table) {
    constexpr i4 k = codes_per_word<W>;
    const VecView<g1> values = value_view.rebase(1);
    const VecView<const W> row = row_view.rebase(1);
    for (i8 j = 1, w = 1; j <= n; ++w) {
        W word = row(w);
        for (int f = 0; f < k && j <= n; ++f, ++j, word >>= 2) values(j) = table[word & 3u];
    }
}

template <Word W>
Vec<i4> unpack_codes(i4 n, i4 /*nwords*/, VecView<const W> row_view) {
    constexpr i4 k = codes_per_word<W>;
    const VecView<const W> row = row_view.rebase(1);
    Vec<i4> c(std::max<i4>(n, 0));
    for (i8 j = 1, w = 1; j <= n; ++w) {
        W word = row(w);
        for (int f = 0; f < k && j <= n; ++f, ++j, word >>= 2) c(j) = static_cast<i4>(word & 3u);
    }
    return c;
}

#define KX_GPACK_LAYOUT(W)                                                                   \
    template void pack_genotypes<W>(i4, VecView<const g1>, i4, VecView<W>, const W*);        \
    template void recode_genotypes<W>(i4, std::span<g1>, i4, VecView<W>, const g1*);         \
    template void marker_select_mask<W>(i4, VecView<const i4>, i4, VecView<W>);              \
    template void unpack_genotypes<W>(i4, VecView<g1>, i4, VecView<const W>, const g1*);     \
    template Vec<i4> unpack_codes<W>(i4, i4, VecView<const W>);
KX_GPACK_LAYOUT(w8)
KX_GPACK_LAYOUT(w32)
KX_GPACK_LAYOUT(w64)
#undef KX_GPACK_LAYOUT

}  // namespace kx::gpack
