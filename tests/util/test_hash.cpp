/*
 * Pins word hashes and hash table slot searches to fixed numbers, so that a change in mixing,
 * rotation or probe order shows at once. A search takes a key, a table with one key per column and
 * a mode: 0 looks up, 1 inserts and raises the filled count, 2 reports the free slot and stores
 * nothing. Slots count from 1, which leaves 0 for an absent key and -1 for a search that gave up.
 * The tests of probe order block each reported slot by hand and search again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "util/hash.hpp"

using kx::i4;
using kx::i8;
using kx::Mat;
using kx::r8;

namespace {

// The slots a key visits: insert the key into a table whose visited slots are blocked by
// other keys, one after the other, recording where each insert lands.
std::vector<i8> realkey_slots(const std::vector<r8>& key, int count, i8 size = 1024) {
    const i8 n = static_cast<i8>(key.size());
    Mat<r8> t(n + 1, size, 0.0);
    std::vector<i8> seen;
    i8 filled = 0;
    for (int p = 0; p < count; ++p) {
        // Mode 2 stores nothing, so the loop itself must block the slot, or the next pass would
        // report the same one again.
        i8 s = kx::hash_realkey_probe64(key.data(), n, t, size, 3, 2, filled);
        seen.push_back(s);
        for (i8 k = 1; k <= n; ++k) t(k, s) = 1e9 + p;  // occupy it with another key
    }
    // Mode 2 does not count either: the columns blocked by hand leave the counter at 0.
    EXPECT_EQ(filled, 0);
    return seen;
}

}  // namespace

TEST(HashSteps, Lookup3Vectors) {
    const i4 w123[] = {1, 2, 3};
    EXPECT_EQ(kx::lookup3_hashword(3, w123, 0), 1378921594);
    // For these words the signed form is the unsigned one without its lowest bit: 2757843189 / 2
    // gives 1378921594, which fits an i4.
    EXPECT_EQ(kx::hashword(w123, 3, 0), 2757843189u);
    const i4 one[] = {1};
    const i4 two[] = {1, 2};
    EXPECT_EQ(kx::lookup3_hashword2(1, one, 1), 1323256533450549457LL);
    EXPECT_EQ(kx::lookup3_hashword2(2, two, 2), 2533776729803345668LL);
    EXPECT_EQ(kx::lookup3_hashword2(0, nullptr, 0), 1791397496770012633LL);
}

TEST(HashSteps, Rotations) {
    // The top bit wraps round to bit 0: 2 from the shift, plus 1.
    EXPECT_EQ(kx::rotl32(0x80000001u, 1), 0x00000003u);
    EXPECT_EQ(kx::rotl32(0x12345678u, 0), 0x12345678u);  // the right part shifts by 32: 0
    EXPECT_EQ(kx::rotl32(0x12345678u, 32), 0x12345678u);
    // Wide: the right shift sees all 64 bits.
    EXPECT_EQ(kx::rotl32_wide(0x100000000ull, 4), 0x1000000000ull | 0x10ull);
}

TEST(HashSteps, MurmurKnownValues) {
    // Published MurmurHash3_x86_32 reference values: empty input with seed 0 -> 0,
    // with seed 1 -> 0x514E28B7; the four bytes "test" with seed 0 -> 0xBA6BD213.
    EXPECT_EQ(kx::murmur3_32(nullptr, 0, 0), 0u);
    EXPECT_EQ(kx::murmur3_32(nullptr, 0, 1), 0x514E28B7u);
    // The first character sits in the lowest byte, the order the four bytes have in little-endian
    // memory. The length passed below is 1 because it counts words, not bytes.
    const i4 test = 't' | ('e' << 8) | ('s' << 16) | ('t' << 24);
    EXPECT_EQ(kx::murmur3_32(&test, 1, 0), 0xBA6BD213u);
    EXPECT_EQ(kx::murmur3_fmix32(0), 0u);
}

TEST(HashProbe, RowColFirstSlots) {
    Mat<r8> t(3, 1024, 0.0);
    i8 filled = 0;
    const r8 key[2] = {1, 1};
    std::vector<i8> seen;
    for (int p = 0; p < 3; ++p) {
        i8 s = kx::hash_rowcol_probe(key, t, 1024, 3, 2, filled);
        seen.push_back(s);
        t(1, s) = 7;
        // The blocking pairs (7, 7), (7, 8) and (7, 9) all differ from the key (1, 1), so the next
        // search has to move on.
        t(2, s) = 7 + p;
    }
    EXPECT_EQ(seen, (std::vector<i8>{978, 64, 740}));
}

TEST(HashProbe, RealKeyFirstSlots) {
    struct Case { std::vector<r8> key; std::vector<i8> slots; };
    const Case cases[] = {
        {{1, 1}, {978, 64, 740}},
        {{1, 2, 3, 4}, {598, 540, 971}},
        {{5}, {739, 905, 674}},
        {{1, 2, 3, 4, 5, 6}, {46, 204, 463}},
        {{9, 9, 9, 4, 5, 6}, {46, 204, 463}},
    };
    // The last two keys differ in their first three numbers and still visit the same slots, so
    // only a comparison of the whole key can separate them.
    for (const auto& c : cases) EXPECT_EQ(realkey_slots(c.key, 3), c.slots);
    // The 32-bit twin visits the same slots.
    Mat<r8> t(4, 1024, 0.0);
    i4 filled = 0;
    const r8 k4[4] = {1, 2, 3, 4};
    EXPECT_EQ(kx::hash_realkey_probe(k4, 4, t, 1024, 3, 2, filled), 598);
}

TEST(HashProbe, RealKeyTellsApartKeysWithTheSameSequence) {
    Mat<r8> t(6, 1024, 0.0);
    i8 filled = 0;
    const r8 a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {9, 9, 9, 4, 5, 6};
    EXPECT_EQ(kx::hash_realkey_probe64(a, 6, t, 1024, 3, 1, filled), 46);
    // Key b meets a in slot 46 and moves to 204, the second slot of their common sequence 46, 204,
    // 463.
    EXPECT_EQ(kx::hash_realkey_probe64(b, 6, t, 1024, 3, 1, filled), 204);
    EXPECT_EQ(kx::hash_realkey_probe64(a, 6, t, 1024, 3, 0, filled), 46);
    EXPECT_EQ(kx::hash_realkey_probe64(b, 6, t, 1024, 3, 0, filled), 204);
    EXPECT_EQ(filled, 2);
}

TEST(HashProbe, MurmurFirstSlots) {
    struct Case { std::vector<i4> key; std::vector<i4> slots; };
    const Case cases[] = {{{1}, {373, 484, 308}}, {{1, 2}, {803, 54, 332}}};
    for (const auto& c : cases) {
        const i4 n = static_cast<i4>(c.key.size());
        Mat<i4> t(n + 1, 1024, 0);
        i4 filled = 0;
        std::vector<i4> seen;
        for (int p = 0; p < 3; ++p) {
            i4 s = kx::hash_intkey_murmur(c.key.data(), n, t, 1024, n + 1, 2, filled);
            seen.push_back(s);
            // Changing the first word is enough to make the column a different key, as 1000 and up
            // matches neither test key.
            t(1, s) = 1000 + p;
        }
        EXPECT_EQ(seen, c.slots);
        EXPECT_EQ(filled, 0);
    }
}

TEST(HashProbe, ModesAndFilledCount) {
    Mat<i4> t(2, 64, 0);
    i4 filled = 0;
    const i4 key[1] = {42};
    i4 free_slot = kx::hash_intkey_murmur(key, 1, t, 64, 2, 2, filled);
    EXPECT_GT(free_slot, 0);
    EXPECT_EQ(filled, 0);
    EXPECT_EQ(t(1, free_slot), 0);
    // A lookup of an absent key gives 0, although mode 2 has just named a free slot for it.
    EXPECT_EQ(kx::hash_intkey_murmur(key, 1, t, 64, 2, 0, filled), 0);
    EXPECT_EQ(kx::hash_intkey_murmur(key, 1, t, 64, 2, 1, filled), free_slot);
    EXPECT_EQ(filled, 1);
    EXPECT_EQ(kx::hash_intkey_murmur(key, 1, t, 64, 2, 1, filled), free_slot);  // present: no change
    EXPECT_EQ(kx::hash_intkey_murmur(key, 1, t, 64, 2, 0, filled), free_slot);
    EXPECT_EQ(filled, 1);
}

// A column of zeros marks a free slot, so a stored zero key cannot be told from one. The lookup
// gives 0, and both inserts take the same slot while the counter goes from 0 to 2.
TEST(HashProbe, AllZeroKeyReadsAsEmpty) {
    Mat<r8> t(3, 16, 0.0);
    i8 filled = 0;
    const r8 zero[2] = {0, 0};
    EXPECT_EQ(kx::hash_rowcol_probe(zero, t, 16, 3, 0, filled), 0);
    i8 s1 = kx::hash_rowcol_probe(zero, t, 16, 3, 1, filled);
    i8 s2 = kx::hash_rowcol_probe(zero, t, 16, 3, 1, filled);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(filled, 2);
}

TEST(HashProbe, SizeOneAlwaysSlotOne) {
    Mat<i4> t(1, 1, 0);
    i4 filled = 0;
    const i4 k[1] = {12345};
    EXPECT_EQ(kx::hash_intkey_murmur(k, 1, t, 1, 1, 1, filled), 1);
    Mat<r8> r(2, 1, 0.0);
    i8 f8 = 0;
    const r8 rk[2] = {3, 4};
    EXPECT_EQ(kx::hash_rowcol_probe(rk, r, 1, 3, 1, f8), 1);
}

TEST(HashProbe, ProbeLimitGivesMinusOne) {
    // A one-slot table occupied by another key: each probe meets it again.
    Mat<r8> t(3, 1, 0.0);
    t(1, 1) = 5;
    t(2, 1) = 5;
    i8 filled = 1;
    const r8 key[2] = {1, 1};
    testing::internal::CaptureStdout();
    EXPECT_EQ(kx::hash_rowcol_probe(key, t, 1, 3, 1, filled), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Pb 5000 collisions\n");
    EXPECT_EQ(filled, 1);

    Mat<r8> r(2, 1, 0.0);
    r(1, 1) = 9;
    i4 f4 = 1;
    testing::internal::CaptureStdout();
    // The length 1 makes only key[0] count, and 1 differs from the stored 9. This search gives up
    // without printing, unlike the two around it.
    EXPECT_EQ(kx::hash_realkey_probe(key, 1, r, 1, 3, 1, f4), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    Mat<i4> m(1, 1, 0);
    m(1, 1) = 9;
    const i4 ik[1] = {1};
    testing::internal::CaptureStdout();
    EXPECT_EQ(kx::hash_intkey_murmur(ik, 1, m, 1, 1, 1, f4), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Pb 5000 collisions\n");
    EXPECT_EQ(f4, 1);
}
