/*
 * Hashes word keys with the lookup3 and MurmurHash3 steps and uses the hashes to find or insert
 * keys in tables the caller owns. The mixing steps are templates on the word type, so the 32-bit
 * hashes and the 64-bit probes run one sequence of operations. Row/column and real keys share one
 * probe that keeps mixing the same a, b, c to reach further slots, while the integer probe hashes
 * the whole key again with the previous hash as seed. Nothing is kept between calls: entries and
 * fill count live with the caller.
 */
#include "util/hash.hpp"

#include <cmath>

#include "util/fio.hpp"

namespace kx {
namespace {

// rot(x,k) = (x << k) | (x >> (32-k)) on the word type U; a shift beyond the width is 0.
template <class U>
constexpr U rot(U x, int k) {
    constexpr int bits = static_cast<int>(sizeof(U) * 8);
    // The range checks are needed because C++ leaves a shift by the full width or more undefined.
    // For a 32-bit word and k = 0, r is 32 and the right part becomes 0, leaving x unchanged. For
    // a 64-bit word and k = 4 the right part is x >> 28, so the two parts overlap.
    U left = (k >= 0 && k < bits) ? static_cast<U>(x << k) : U{0};
    int r = 32 - k;
    U right = (r >= 0 && r < bits) ? static_cast<U>(x >> r) : U{0};
    return left | right;
}

// lookup3's mix and final, once for 32-bit and once for the wide 64-bit form.
template <class U>
constexpr void mix(U& a, U& b, U& c) {
    a -= c; a ^= rot(c, 4);  c += b;
    b -= a; b ^= rot(a, 6);  a += c;
    c -= b; c ^= rot(b, 8);  b += a;
    a -= c; a ^= rot(c, 16); c += b;
    b -= a; b ^= rot(a, 19); a += c;
    c -= b; c ^= rot(b, 4);  b += a;
}

template <class U>
constexpr void final_mix(U& a, U& b, U& c) {
    c ^= b; c -= rot(b, 14);
    a ^= c; a -= rot(c, 11);
    b ^= a; b -= rot(a, 25);
    c ^= b; c -= rot(b, 16);
    a ^= c; a -= rot(c, 4);
    b ^= a; b -= rot(a, 14);
    c ^= b; c -= rot(b, 24);
}

void collisions_line() { fio::print("Pb 5000 collisions"); }

// lookup3 hashword body over words already transformed by `word` (identity or byte swap).
// Returns (b, c) after the final step; `always_final` runs the final also for length 0.
template <class Word>
void lookup3_body(const std::int32_t* key, i4 length, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                  bool always_final, Word word, std::uint32_t& bout, std::uint32_t& cout) {
    i4 n = length;
    const std::int32_t* k = key;
    // Stops at three or fewer words rather than at none, so that the last block goes to the final
    // step instead of mix. Seven words take two mixes and leave one; six take one mix and leave
    // three.
    while (n > 3) {
        a += word(k[0]);
        b += word(k[1]);
        c += word(k[2]);
        mix(a, b, c);
        n -= 3;
        k += 3;
    }
    if (n >= 3) c += word(k[2]);
    if (n >= 2) b += word(k[1]);
    if (n >= 1) a += word(k[0]);
    // With length 0 and always_final false, b and c leave as they came in, so hashword then
    // returns its starting value.
    if (n >= 1 || always_final) final_mix(a, b, c);
    bout = b;
    cout = c;
}

std::uint32_t plain(std::int32_t w) { return static_cast<std::uint32_t>(w); }
std::uint32_t swapped(std::int32_t w) { return __builtin_bswap32(static_cast<std::uint32_t>(w)); }

inline std::uint64_t to_u64(i8 v) { return static_cast<std::uint64_t>(v); }

// Truncation of a double toward zero to a 64-bit integer (whole-number keys).
inline i8 trunc8(r8 x) { return static_cast<i8>(x); }

// Real-key and row/column probes.  I is the width of the index arguments.
// RowCol selects the row/column probe's empty test, comparison and failure message.
template <class I, bool RowCol>
I realkey_probe(const r8* key, I keylen, r8* table, i8 ld, I size, I mode, I& filled) {
    const i8 n = keylen;
    std::uint64_t a = to_u64(trunc8(key[0]));
    // A missing second or third word is replaced by a constant. The cast through i4 makes this one
    // negative, so it widens to 0xFFFFFFFF9E3779B9; without it, one-word keys would land in other
    // slots.
    std::uint64_t b = n >= 2 ? to_u64(trunc8(key[1])) : to_u64(static_cast<i8>(static_cast<i4>(0x9E3779B9u)));
    std::uint64_t c = n >= 3 ? to_u64(trunc8(key[2])) : std::uint64_t{0x12345678};
    mix(a, b, c);
    const i8 q = n / 3;
    // The first three words are already mixed, so the loop starts with the second group. Five
    // words give q = 1 and rem = 2: no pass here, then words 4 and 5 are loaded into a and b, and
    // c is carried into the final step.
    for (i8 g = 2; g <= q; ++g) {
        const r8* w = key + (g - 1) * 3;
        a = to_u64(trunc8(w[0]));
        b = to_u64(trunc8(w[1]));
        c = to_u64(trunc8(w[2]));
        mix(a, b, c);
    }
    const i8 rem = n - 3 * q;
    if (q >= 1 && rem > 0) {
        a = to_u64(trunc8(key[3 * q]));
        if (rem == 2) b = to_u64(trunc8(key[3 * q + 1]));
        final_mix(a, b, c);
    }
    // Works only for a power-of-two size, where size - 1 has all its low bits set. For size 8 and
    // c = 13, 13 & 7 = 5 and the slot is 6.
    const std::uint64_t mask = static_cast<std::uint64_t>(size) - 1;
    for (int probe = 1; probe <= kProbeLimit; ++probe) {
        if (probe > 1) mix(a, b, c);
        const i8 slot = static_cast<i8>(c & mask) + 1;
        r8* e = table + (slot - 1) * ld;
        bool empty = true;
        bool match = true;
        // Row/column keys must be whole numbers: the key itself is compared with the truncated
        // entry, so 3.7 would not match even a stored 3.7. The real-key form truncates both sides,
        // so 3.7 matches 3.2.
        if constexpr (RowCol) {
            const i8 er = trunc8(e[0]), ec = trunc8(e[1]);
            empty = er == 0 && ec == 0;
            match = key[0] == static_cast<r8>(er) && key[1] == static_cast<r8>(ec);
        } else {
            for (i8 k = 0; k < n; ++k) {
                if (e[k] != 0.0) empty = false;
                if (trunc8(key[k]) != trunc8(e[k])) match = false;
            }
        }
        if (empty) {
            if (mode == 0) return 0;
            if (mode == 1) {
                // Only the key words are written; further words of the column keep their content
                // until the caller sets them.
                for (i8 k = 0; k < n; ++k) e[k] = key[k];
                ++filled;
            }
            return static_cast<I>(slot);
        }
        if (match) return static_cast<I>(slot);
    }
    if constexpr (RowCol) collisions_line();
    return -1;
}

}  // namespace

std::uint32_t rotl32(std::uint32_t x, int k) { return rot(x, k); }
std::uint64_t rotl32_wide(std::uint64_t x, int k) { return rot(x, k); }

void lookup3_mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) { mix(a, b, c); }
void lookup3_final(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) { final_mix(a, b, c); }
void lookup3_mix_wide(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c) { mix(a, b, c); }
void lookup3_final_wide(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c) { final_mix(a, b, c); }

std::uint32_t murmur3_fmix32(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

std::uint32_t murmur3_32(const std::int32_t* key, i4 len, std::uint32_t seed) {
    constexpr std::uint32_t c1 = 0xCC9E2D51u, c2 = 0x1B873593u;
    std::uint32_t h = seed;
    for (i4 i = 0; i < len; ++i) {
        std::uint32_t k = static_cast<std::uint32_t>(key[i]);
        k *= c1;
        k = rot(k, 15);
        k *= c2;
        h ^= k;
        h = rot(h, 13);
        h = h * 5u + 0xE6546B64u;
    }
    // The length enters as a byte count, four per word.
    h ^= static_cast<std::uint32_t>(len) * 4u;
    return murmur3_fmix32(h);
}

std::uint32_t hashword(const std::int32_t* key, i4 length, std::uint32_t seed) {
    const std::uint32_t init = 0xDEADBEEFu + (static_cast<std::uint32_t>(length) << 2) + seed;
    std::uint32_t b, c;
    lookup3_body(key, length, init, init, init, false, plain, b, c);
    return c;
}

i4 lookup3_hashword(i4 length, const std::int32_t* key, std::uint32_t seed) {
    return static_cast<i4>(hashword(key, length, seed) >> 1);
}

i8 lookup3_hashword2(i4 length, const std::int32_t* key, i8 seed) {
    const std::uint64_t s = to_u64(seed);
    // The seed's low half goes into c alone, its high half into a, b and c. A seed of 2 gives pb =
    // 2 and pc = 0.
    const std::uint32_t pb = static_cast<std::uint32_t>(s);
    const std::uint32_t pc = static_cast<std::uint32_t>(s >> 32);
    const std::uint32_t init = 0xDEADBEEFu + 4u * static_cast<std::uint32_t>(length) + pc;
    std::uint32_t b, c;
    lookup3_body(key, length, init, init, init + pb, true, swapped, b, c);
    // The shift clears the sign bit, so a caller can take the result modulo a slot count without
    // getting a negative number.
    return static_cast<i8>(((static_cast<std::uint64_t>(c) << 32) | b) >> 1);
}

i8 hash_rowcol_probe(const r8* key, r8* table, i8 ld, i8 size, i8 mode, i8& filled) {
    return realkey_probe<i8, true>(key, i8{2}, table, ld, size, mode, filled);
}
i8 hash_rowcol_probe(const r8* key, Mat<r8>& table, i8 size, i8 /*width*/, i8 mode, i8& filled) {
    return hash_rowcol_probe(key, table.data(), table.ld(), size, mode, filled);
}

i4 hash_realkey_probe(const r8* key, i4 keylen, r8* table, i8 ld, i4 size, i4 mode, i4& filled) {
    return realkey_probe<i4, false>(key, keylen, table, ld, size, mode, filled);
}
i4 hash_realkey_probe(const r8* key, i4 keylen, Mat<r8>& table, i4 size, i4 /*width*/, i4 mode, i4& filled) {
    return hash_realkey_probe(key, keylen, table.data(), table.ld(), size, mode, filled);
}
i8 hash_realkey_probe64(const r8* key, i8 keylen, r8* table, i8 ld, i8 size, i8 mode, i8& filled) {
    return realkey_probe<i8, false>(key, keylen, table, ld, size, mode, filled);
}
i8 hash_realkey_probe64(const r8* key, i8 keylen, Mat<r8>& table, i8 size, i8 /*width*/, i8 mode, i8& filled) {
    return hash_realkey_probe64(key, keylen, table.data(), table.ld(), size, mode, filled);
}

i4 hash_intkey_murmur(const i4* key, i4 keylen, i4* table, i8 ld, i4 size, i4 mode, i4& filled) {
    std::uint32_t h = murmur3_32(key, keylen, static_cast<std::uint32_t>(keylen));
    const std::uint32_t mask = static_cast<std::uint32_t>(size) - 1u;
    for (int probe = 1; probe <= kProbeLimit; ++probe) {
        // The raw h is the next seed, not the absolute value used for the slot.
        if (probe > 1) h = murmur3_32(key, keylen, h);
        // |h| as a signed word; -2^31 stays -2^31, whose masked value is 0.
        const i4 sh = static_cast<i4>(h);
        // INT32_MIN is kept apart because negating it overflows. For h = 0xFFFFFFFF, sh is -1 and
        // absh is 1, so with size 8 the slot is 2; masking h directly would give slot 8.
        const std::uint32_t absh = sh == INT32_MIN ? h : static_cast<std::uint32_t>(sh < 0 ? -sh : sh);
        const i4 slot = static_cast<i4>(absh & mask) + 1;
        i4* e = table + static_cast<i8>(slot - 1) * ld;
        bool empty = true, match = true;
        for (i4 k = 0; k < keylen; ++k) {
            if (e[k] != 0) empty = false;
            if (e[k] != key[k]) match = false;
        }
        if (empty) {
            if (mode == 0) return 0;
            if (mode == 1) {
                for (i4 k = 0; k < keylen; ++k) e[k] = key[k];
                ++filled;
            }
            return slot;
        }
        if (match) return slot;
    }
    collisions_line();
    return -1;
}
i4 hash_intkey_murmur(const i4* key, i4 keylen, Mat<i4>& table, i4 size, i4 /*words*/, i4 mode, i4& filled) {
    return hash_intkey_murmur(key, keylen, table.data(), table.ld(), size, mode, filled);
}

}  // namespace kx
