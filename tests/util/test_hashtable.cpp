/*
 * Exercises a hash table that numbers integer keys in order of insertion and doubles its size as
 * it fills, along with text keys, the search for a free channel and the printed listing. A column
 * is one slot: the key words come first, then the data words, of which the first holds the entry
 * number. Growth gives entries new slots but keeps their numbers and data, so a slot must be
 * looked up again after an insert that may have grown the table. Most tests go through the local
 * insert and find, which return the number and hand out the slot on request.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "util/fio.hpp"
#include "util/hash.hpp"
#include "util/hashtable.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/fixtures/test_hash_support.hpp"

using kx::Hashtable;
using kx::i4;
using kx::i8;

namespace {

using kx::test::run;

i4 insert(Hashtable& h, std::vector<i4> key, i8* slot_out = nullptr) {
    i4 e;
    i8 s;
    kx::hashtable_insert(key.data(), h, e, s);
    if (slot_out) *slot_out = s;
    return e;
}

i4 find(const Hashtable& h, std::vector<i4> key, i8* slot_out = nullptr) {
    i4 e;
    i8 s;
    kx::hashtable_find(key.data(), h, e, s);
    if (slot_out) *slot_out = s;
    return e;
}

}  // namespace

TEST(Hashtable, Defaults) {
    Hashtable h;
    kx::hashtable_init(h, 2);
    EXPECT_EQ(h.nentry, 65536);
    EXPECT_EQ(h.datalen, 4);
    // maxfill is four fifths of the slots, rounded down: 65536 * 0.8 = 52428.8 gives 52428.
    EXPECT_EQ(h.maxfill, 52428);
    EXPECT_EQ(h.mode, "fil");
    EXPECT_TRUE(h.verbose);
    // Two key words and four data words make six rows.
    EXPECT_EQ(h.table.rows(), 6);
    EXPECT_EQ(h.table.cols(), 65536);
    kx::hashtable_init(h, 1, 16, 2, "memory", false);
    // Only the first three letters of the mode are kept.
    EXPECT_EQ(h.mode, "mem");
    kx::hashtable_init(h, 1);  // omitted settings come from the defaults again
    EXPECT_EQ(h.mode, "fil");
    EXPECT_EQ(h.datalen, 4);
    kx::hashtable_free(h);
    EXPECT_EQ(h.nentry, -1);
    EXPECT_EQ(h.keylen, 0);
    EXPECT_EQ(h.datalen, 4);
    EXPECT_TRUE(h.table.empty());
}

TEST(Hashtable, FirstSlotFollowsTheWordHash) {
    Hashtable h;
    kx::hashtable_init(h, 2, 1000);
    const std::vector<i4> key{17, -4};
    const i8 hv = kx::lookup3_hashword2(2, key.data(), 2);
    i8 slot;
    EXPECT_EQ(find(h, key, &slot), 0);
    // The remainder lies in 0..999, and adding 1 turns it into a slot from 1 to 1000. An
    // unsuccessful find reports the free slot that the insert below then takes.
    EXPECT_EQ(slot, hv % 1000 + 1);
    // Row 3 follows the two key words and holds the entry number, where 0 means a free slot.
    EXPECT_EQ(h.table(3, slot), 0);
    i8 s2;
    EXPECT_EQ(insert(h, key, &s2), 1);
    EXPECT_EQ(s2, slot);
    EXPECT_EQ(insert(h, key, &s2), 1);  // present: same number, nothing changes
    EXPECT_EQ(h.nfilled, 1);
    EXPECT_EQ(find(h, key), 1);
}

TEST(Hashtable, NewEntryDataWords) {
    for (i4 datalen : {1, 4, 6}) {
        Hashtable h;
        kx::hashtable_init(h, 1, 64, datalen);
        i8 s;
        insert(h, {5}, &s);
        insert(h, {6}, &s);
        std::vector<i4> d;
        for (i4 k = 1; k <= datalen; ++k) d.push_back(h.table(1 + k, s));
        // The second key gets number 2, the next three words start at -1 and further ones at 0.
        // The resize cuts this to the words present: datalen 1 leaves {2}.
        std::vector<i4> want{2, -1, -1, -1, 0, 0};
        want.resize(static_cast<std::size_t>(datalen));
        EXPECT_EQ(d, want);
    }
}

TEST(Hashtable, OneSlotTableGrowsAtEveryStep) {
    Hashtable h;
    kx::hashtable_init(h, 1, 1, 4, "mem");
    // 1 * 0.8 rounds down to 0, so the very first insert already reaches the limit.
    EXPECT_EQ(h.maxfill, 0);
    auto c = run([&] {
        insert(h, {11});
        EXPECT_EQ(h.nentry, 2);
        EXPECT_EQ(h.maxfill, 1);
        insert(h, {22});
        EXPECT_EQ(h.nentry, 4);
        EXPECT_EQ(h.maxfill, 3);
        insert(h, {33});
        EXPECT_EQ(h.nentry, 8);
        EXPECT_EQ(h.maxfill, 6);
    });
    EXPECT_EQ(c.out,
              "   hash expanded on memory: entries from 1 to 2\n"
              "   hash expanded on memory: entries from 2 to 4\n"
              "   hash expanded on memory: entries from 4 to 8\n");
    EXPECT_EQ(find(h, {11}), 1);
    EXPECT_EQ(find(h, {22}), 2);
    EXPECT_EQ(find(h, {33}), 3);
}

TEST(Hashtable, GrowthAtMaxfillKeepsNumbersAndData) {
    for (const char* mode : {"fil", "mem"}) {
        Hashtable h;
        kx::hashtable_init(h, 2, std::nullopt, std::nullopt, mode);
        std::string out;
        auto c = run([&] {
            // Stops at 52427 entries, one short of maxfill, so nothing may be printed yet. The
            // next insert brings nfilled to 52428 and doubles the table.
            for (i4 k = 1; k < 52428; ++k) {
                i8 s;
                ASSERT_EQ(insert(h, {k, -k}, &s), k);
                h.table(4, s) = 3 * k;  // data word 2 belongs to the caller
            }
        });
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(h.nentry, 65536);
        i8 pre = 0;
        c = run([&] { EXPECT_EQ(insert(h, {52428, -52428}, &pre), 52428); });
        EXPECT_EQ(c.out, std::string("   hash expanded on ") + (mode[0] == 'm' ? "memory" : "file") +
                             ": entries from 65536 to 131072\n");
        EXPECT_EQ(h.nentry, 131072);
        EXPECT_EQ(h.maxfill, 104857);
        EXPECT_EQ(h.nfilled, 52428);
        for (i4 k = 1; k < 52428; ++k) {
            i8 s;
            ASSERT_EQ(find(h, {k, -k}, &s), k);
            ASSERT_EQ(h.table(4, s), 3 * k);
            ASSERT_EQ(h.table(5, s), -1);
        }
        i8 now;
        // The slot depends on nentry and is asked for again after the growth, whereas the number
        // 52428 stays.
        EXPECT_EQ(find(h, {52428, -52428}, &now), 52428);
        EXPECT_EQ(h.table(3, now), 52428);
        // Growth through a file must not leave its channel open.
        EXPECT_FALSE(kx::io::is_open(999));
    }
}

TEST(Hashtable, ProbeLimit) {
    // A one-slot table whose slot holds another key: every probe meets it.
    Hashtable h;
    kx::hashtable_init(h, 1, 1);
    // The slot is filled by hand because an insert would reach maxfill 0 and grow the table, which
    // would make room for the second key.
    h.table(1, 1) = 99;
    h.table(2, 1) = 1;
    h.nfilled = 1;
    // Starting from 7 proves that the failed calls set the slot to 0.
    i8 s = 7;
    EXPECT_EQ(find(h, {5}, &s), -1);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(insert(h, {5}, &s), -1);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(h.nfilled, 1);
    EXPECT_EQ(find(h, {99}), 1);
}

TEST(Hashtable, GrowthFailuresStop) {
    Hashtable h;
    kx::hashtable_init(h, 1, 8);
    insert(h, {1});
    // Doubling 2^30 gives 2^31, one more than a signed 32-bit number can hold.
    h.nentry = i8{1} << 30;  // the doubled size would leave the 32-bit slot range
    EXPECT_NE(run([&] { kx::hashtable_grow(h, "memory"); }).stop.find("32-bit slot range"), std::string::npos);

    Hashtable f;
    kx::hashtable_init(f, 1, 8);
    insert(f, {1});
    const auto dir = std::filesystem::temp_directory_path() / ("kx_ht_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Growth in file mode needs channel 999 or 1000, so both are taken to force the stop.
    kx::io::open(999, (dir / "a").string(), {.status = kx::io::Status::Replace});
    kx::io::open(1000, (dir / "b").string(), {.status = kx::io::Status::Replace});
    EXPECT_EQ(run([&] { kx::hashtable_grow(f, "file"); }).stop,
              "Hashtable: channels 999 and 1000 are both in use; the table cannot grow");
    kx::io::close(999);
    kx::io::close(1000);
    std::filesystem::remove_all(dir);
    // The stop comes before the table is touched: its size and its entry are as they were.
    EXPECT_EQ(f.nentry, 8);
    EXPECT_EQ(find(f, {1}), 1);
}

TEST(Hashtable, TextKeys) {
    i4 k[2];
    kx::text_to_key(8, "ABCDEFGH", k);
    EXPECT_EQ(k[0], 'A' | ('B' << 8) | ('C' << 16) | ('D' << 24));
    std::string back(8, '.');
    kx::key_to_text(8, k, back);
    EXPECT_EQ(back, "ABCDEFGH");
    i4 k5[2];
    kx::text_to_key(5, "12345   ", k5);
    // Five characters fill two 4-byte words, so eight characters come back and the two '#' beyond
    // them stay.
    std::string b5(10, '#');
    kx::key_to_text(5, k5, b5);
    EXPECT_EQ(b5, "12345   ##");
    kx::text_to_key(5, "12345", k5);  // the word is completed with blanks
    EXPECT_EQ(k5[1], '5' | (' ' << 8) | (' ' << 16) | (' ' << 24));
    i8 w[2];
    kx::text_to_key(9, "abcdefghi", w);
    // The text grows to hold both 8-byte words: 9 characters and 7 blanks make 16.
    std::string b9;
    kx::key_to_text(9, w, b9);
    EXPECT_EQ(b9, "abcdefghi       ");
}

TEST(Hashtable, FreeUnit) {
    EXPECT_EQ(kx::hashtable_free_unit(), 10);
    // Channel 1000 is the last one the search may return, so a start at 1001 finds none.
    EXPECT_EQ(kx::hashtable_free_unit(1001), -1);
    EXPECT_EQ(kx::hashtable_free_unit(5, 1000), 1000);
}

TEST(Hashtable, Print) {
    Hashtable h;
    kx::hashtable_init(h, 1, 2, 2, "mem", false);
    insert(h, {123456789});
    auto c = run([&] { kx::hashtable_print(h); });
    // Inserting one entry into 2 slots (maxfill 1) grew the table to 4 slots.
    std::string want = kx::fio::list_text("Hashtable") + "\n" + " nentry  =         4\n" + " keylen  =         1\n" +
                       " nfilled =         1\n" + " maxfill =         3\n" + " datalen =         2\n";
    i8 s;
    // The listing runs in slot order, so the row that shows the entry has to be found through its
    // hash.
    find(h, {123456789}, &s);
    for (i8 k = 1; k <= 4; ++k) {
        std::string line = std::string(4, ' ') + std::to_string(k) + ":";
        // The filled row shows the key, the entry number 1 and the second data word -1; free slots
        // show zeros.
        if (k == s) line += "  123456789  " + std::string(10, ' ') + "1" + std::string(9, ' ') + "-1";
        else line += std::string(10, ' ') + "0  " + std::string(10, ' ') + "0" + std::string(10, ' ') + "0";
        want += line + "\n";
    }
    EXPECT_EQ(c.out, want);
}
