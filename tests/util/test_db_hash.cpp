/*
 * Exercises a hash table that keeps its records as columns of an integer matrix, with character
 * and real fields packed into the words. A table moves through states: 0 after init_db, 1 once
 * fields are declared, 2 when laid out and open for entries, 3 when sorted. Inserting the index
 * value selects the current record, and the other field calls then act on that record. Calls
 * expected to stop or print go through run, which hands back the stop text and the output for
 * comparison. The default switches are shared by the whole process, so tests that change them put
 * them back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "util/db_hash.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/fixtures/test_hash_support.hpp"
#include "util/text.hpp"

using kx::db_hash;
using kx::dbh;
using kx::dbh_jenkins;
using kx::i4;
using kx::r4;
namespace fs = std::filesystem;

namespace {

using kx::test::run;

// Expected messages are built with list_text, so that the spacing around numbers and texts need
// not be spelled out in each test.
std::string L(auto... items) { return kx::fio::list_text(items...); }

// Line ends are removed, and a file that cannot be opened gives an empty vector, which then shows
// up as a wrong line count.
std::vector<std::string> lines_of(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// The renumbering side-file table: ren integer (index), orig text of 20, sol real.
template <class Ops = dbh>
db_hash ren_table(i4 size) {
    // A record takes seven words: one for ren, five for the 20 characters of orig and one for sol.
    // The index has to be chosen before align_db, which closes the declarations and allocates the
    // slots.
    db_hash t;
    Ops::init_db(t);
    Ops::add_fields(t, "ren", "integer");
    Ops::add_fields(t, "orig", "character", 20);
    Ops::add_fields(t, "sol", "real");
    Ops::set_index(t, "ren");
    Ops::align_db(t, size);
    return t;
}

// The index goes in first because it finds or creates the record that the other two calls fill.
// With no current record, inserting orig or sol would stop.
template <class Ops = dbh>
void put(db_hash& t, i4 ren, const std::string& orig, r4 sol) {
    Ops::insert_el_int(t, "ren", ren);
    Ops::insert_el_char(t, "orig", orig);
    Ops::insert_el_real(t, "sol", sol);
}

// Gives each test its own directory, named by process id and test name, so that tests running in
// parallel do not overwrite each other's files.
class DbHashFiles : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kx_dbhash_" + std::to_string(::getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Assigning an empty block returns the default switches to their initial values, so a test
        // cannot change the hash or sizes used by the next one.
        kx::db_hash_switches() = {};
        fs::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// Resets the default switches when the scope ends, also when a failed ASSERT leaves the test
// early. It restores the initial values, not those in force when the guard was made.
struct SwitchGuard {
    ~SwitchGuard() { kx::db_hash_switches() = {}; }
};

}  // namespace

// ---- record, states and fields ----------------------------------------------------------

TEST(DbHashFields, LayoutPutsIndexFirst) {
    db_hash t;
    dbh::init_db(t);
    dbh::add_fields(t, "a", "int");
    dbh::add_fields(t, "b", "char", 5);
    dbh::add_fields(t, "c", "real");
    dbh::set_index(t, "c");
    dbh::align_db(t, 8);
    // The index c moves to word 1, and the others follow in declaration order: a in word 2, b in
    // words 3 and 4 because five characters need two words. Columns of info stand for fields in
    // declaration order; rows 3 and 4 hold the first and last word.
    EXPECT_EQ(t.words, 4);
    EXPECT_EQ(t.info(3, 3), 1); EXPECT_EQ(t.info(4, 3), 1);
    EXPECT_EQ(t.info(3, 1), 2); EXPECT_EQ(t.info(4, 1), 2);
    EXPECT_EQ(t.info(3, 2), 3); EXPECT_EQ(t.info(4, 2), 4);
    EXPECT_EQ(t.status, 2);
    EXPECT_EQ(t.data.rows(), 4);
    EXPECT_EQ(t.data.cols(), 8);
    // Trailing blanks in a field name are ignored but case counts. An unknown name gives 0, so
    // valid numbers start at 1.
    EXPECT_EQ(dbh::db_field_number(t, "b  "), 2);
    EXPECT_EQ(dbh::db_field_number(t, "B"), 0);
}

TEST(DbHashFields, LayoutFieldsWithoutData) {
    db_hash t;
    dbh::init_db(t);
    dbh::add_fields(t, "count", "int");
    dbh::add_fields(t, "key", "char", 20);
    dbh::set_index(t, "key");
    // Computes the word positions without allocating slots: key takes words 1 to 5 and count word
    // 6. The status becomes 2 although data is still empty.
    dbh::layout_fields(t);
    EXPECT_EQ(t.words, 6);
    EXPECT_EQ(t.info(3, 2), 1); EXPECT_EQ(t.info(4, 2), 5); EXPECT_EQ(t.info(3, 1), 6);
    EXPECT_EQ(t.status, 2);
    EXPECT_TRUE(t.data.empty());
}

TEST(DbHashFields, DeclarationErrors) {
    SwitchGuard g;
    // A new table for each group of errors, so that fields declared in one group do not count in
    // another.
    auto fresh = [] { db_hash t; dbh::init_db(t); return t; };
    {
        db_hash t = fresh();
        EXPECT_EQ(run([&] { dbh::add_fields(t, "x", "Int"); }).stop, L("db_hash: unknown field type: ", "Int"));
        t = fresh();
        EXPECT_EQ(run([&] { dbh::add_fields(t, "x", "REAL"); }).stop, L("db_hash: unknown field type: ", "REAL"));
    }
    {
        db_hash t = fresh();
        // The limit of eight characters applies after trailing blanks are removed, so eight
        // letters plus three blanks pass and nine letters stop.
        EXPECT_EQ(run([&] { dbh::add_fields(t, "abcdefgh   ", "int"); }).stop, "");
        EXPECT_EQ(run([&] { dbh::add_fields(t, "abcdefghi", "int"); }).stop,
                  L("dbhash: len of field name >8; name=", "abcdefghi"));
    }
    {
        db_hash t = fresh();
        for (int i = 1; i <= 40; ++i) dbh::add_fields(t, std::string("f").append(std::to_string(i)), "int");
        EXPECT_EQ(run([&] { dbh::add_fields(t, "f41", "int"); }).stop, L("dbhash:maximum number of fields:", 40));
    }
    {
        db_hash t = fresh();
        dbh::add_fields(t, "t80", "char", 80);
        EXPECT_EQ(run([&] { dbh::add_fields(t, "t81", "char", 81); }).stop,
                  L("db_hash: length of field greater that maximum allowed ", "t81", 81, 80));
        EXPECT_EQ(run([&] { dbh::add_fields(t, "tx", "char"); }).stop,
                  L("db_hash: length of field missing for field ", "tx"));
        // With the Jenkins switch on, the limit of 80 characters no longer applies, and the
        // declaration refused above is accepted.
        kx::db_hash_switches().use_jenkins_hash = true;
        EXPECT_EQ(run([&] { dbh::add_fields(t, "t81", "char", 81); }).stop, "");
        dbh::set_index(t, "t80");
        dbh::align_db(t, 4);
        EXPECT_EQ(t.info(4, 1), 20);
    }
    {
        db_hash t = fresh();
        dbh::add_fields(t, "a", "int");
        dbh::add_fields(t, "b", "int");
        EXPECT_EQ(run([&] { dbh::set_index(t, "zz"); }).stop, L("db_hash: field ", "zz", " does not exist"));
        dbh::set_index(t, "a");
        // Before align_db the message names the index already chosen, padded to eight characters.
        // After it, the state check comes first and gives a different text.
        EXPECT_EQ(run([&] { dbh::set_index(t, "b"); }).stop, L("db_hash: index has already been set to: ", "a       "));
        dbh::align_db(t, 3);
        EXPECT_EQ(run([&] { dbh::set_index(t, "b"); }).stop, L("set_index: index already set"));
        EXPECT_EQ(run([&] { dbh::add_fields(t, "c", "int"); }).stop,
                  L("add_fields: all fields already declared; name=", "c"));
    }
}

TEST(DbHashFields, AlignStates) {
    db_hash t;
    dbh::init_db(t);
    EXPECT_EQ(run([&] { dbh::align_db(t, 5); }).stop, L(" db_hash: fields not defined"));
    dbh::add_fields(t, "a", "int");
    EXPECT_EQ(run([&] { dbh::align_db(t, 5); }).stop, L("db_hash: index not defined"));
    dbh::set_index(t, "a");
    dbh::align_db(t, 5);
    dbh::insert_el_int(t, "a", 3);
    EXPECT_EQ(t.filled, 1);
    dbh::align_db(t, 5);  // empties, keeps size
    EXPECT_EQ(t.filled, 0);
    EXPECT_EQ(t.size, 5);
    EXPECT_FALSE(dbh::find_key_int(t, 3));
    dbh::align_db(t, 9);
    EXPECT_EQ(t.size, 9);
    EXPECT_EQ(t.data.cols(), 9);
    EXPECT_EQ(t.status, 2);
    // The status is overwritten directly to reach the branch for a state outside the normal
    // sequence.
    t.status = 7;
    EXPECT_EQ(run([&] { dbh::align_db(t, 9); }).stop, L("dbase: status>3 should not happen"));
}

TEST(DbHashFields, PowerOfTwoSizes) {
    SwitchGuard g;
    kx::db_hash_switches().use_power_of_two_size = true;
    // Sizes are rounded up to the next power of two, and exact powers stay as they are: 1024
    // remains 1024, while 9 becomes 16.
    for (auto [n, want] : std::vector<std::pair<i4, i4>>{{1000, 1024}, {1024, 1024}, {1, 1}, {5, 8}, {9, 16}, {2, 2}}) {
        db_hash t;
        dbh::init_db(t);
        dbh::add_fields(t, "a", "int");
        dbh::set_index(t, "a");
        dbh::align_db(t, n);
        EXPECT_EQ(t.size, want) << n;
    }
    EXPECT_EQ(kx::next_power_of_two(1000), 1024);
    // 1 << 30 is the largest power of two a 32-bit signed integer can hold, so it is the top of
    // the usable range. One more than 1 << 29 still rounds up to it.
    EXPECT_EQ(kx::next_power_of_two(1 << 30), 1 << 30);
    EXPECT_EQ(kx::next_power_of_two((1 << 29) + 1), 1 << 30);
}

TEST(DbHashFields, CheckStateMessage) {
    db_hash t;
    dbh::init_db(t);
    dbh::add_fields(t, "a", "int");
    // The table is at status 1. Requests for 0 and 1 pass, a request for 2 stops, and a negative
    // request changes the wording of the second line. The stop text is also written to the output.
    auto c = run([&] { dbh::db_check_state(t, -2, "insert_el"); });
    EXPECT_EQ(c.stop, L("incorrect state for subroutine/function ", "insert_el") + "\n" +
                          L("the status is ", 1, " and should be >", -2));
    EXPECT_EQ(c.out, c.stop + "\n");
    EXPECT_EQ(run([&] { dbh::db_check_state(t, 2, "x"); }).stop,
              L("incorrect state for subroutine/function ", "x") + "\n" + L("the status is ", 1, " and should be ", 2));
    EXPECT_EQ(run([&] { dbh::db_check_state(t, 0, "x"); }).stop, "");
    EXPECT_EQ(run([&] { dbh::db_check_state(t, 1, "x"); }).stop, "");
}

// ---- keys and element access ----------------------------------------------------------------

TEST(DbHashKeys, InsertTwiceKeepsOneRecord) {
    db_hash t = ren_table(10);
    dbh::insert_el_int(t, "ren", 42);
    const i4 s = t.current;
    // Inserting a key that is already present makes its record current again instead of taking
    // another slot, so filled stays at 1.
    dbh::insert_el_int(t, "ren", 42);
    EXPECT_EQ(t.filled, 1);
    EXPECT_EQ(t.current, s);
}

TEST(DbHashKeys, FieldsRoundTrip) {
    db_hash t = ren_table(50);
    put(t, 7, "AB12", 1.25f);
    put(t, 9, "  lead", -3.5f);
    ASSERT_TRUE(dbh::find_key_int(t, 7));
    std::string s;
    dbh::get_el_char(t, "orig", s);
    // Text comes back at the full field length: four characters plus sixteen blanks make 20.
    EXPECT_EQ(s, "AB12" + std::string(16, ' '));
    r4 x;
    dbh::get_el_real(t, "sol", x);
    EXPECT_EQ(x, 1.25f);
    // Changes the current record in place. Moving to key 9 and back before reading sol again shows
    // that the new value is stored under key 7.
    dbh::set_el_real(t, "sol", 2.5f);
    i4 r;
    dbh::get_el_int(t, "ren", r);
    EXPECT_EQ(r, 7);
    ASSERT_TRUE(dbh::find_key_int(t, 9));
    dbh::get_el_char(t, "orig", s);
    EXPECT_EQ(s.substr(0, 6), "  lead");
    ASSERT_TRUE(dbh::find_key_int(t, 7));
    dbh::get_el_real(t, "sol", x);
    EXPECT_EQ(x, 2.5f);
}

TEST(DbHashKeys, GrowthAtSeventyPercent) {
    db_hash t = ren_table(10);
    // Seven records in ten slots are exactly 70 percent and still fit. The eighth would go beyond
    // that, so the table doubles to 20 and the records are placed again.
    for (i4 k = 1; k <= 7; ++k) put(t, k * 11, "id" + std::to_string(k), k);
    EXPECT_EQ(t.size, 10);
    auto c = run([&] { dbh::insert_el_int(t, "ren", 88); });
    EXPECT_EQ(c.out, L("table expanded from ", 10, " to ", 20, " records") + "\n");
    EXPECT_EQ(t.size, 20);
    EXPECT_EQ(t.filled, 8);
    i4 r;
    dbh::get_el_int(t, "ren", r);
    EXPECT_EQ(r, 88);  // the eighth key's record is current in the new table
    dbh::insert_el_char(t, "orig", "id8");
    for (i4 k = 1; k <= 8; ++k) {
        ASSERT_TRUE(dbh::find_key_int(t, k * 11));
        std::string s;
        dbh::get_el_char(t, "orig", s);
        // The blank after the digit comes from the padding and shows that the text moved to the
        // larger table intact.
        EXPECT_EQ(s.substr(0, 4), "id" + std::to_string(k) + " ");
    }
    // No scratch files are left in the working directory.
    EXPECT_FALSE(fs::exists("db_hash_expansion_setup"));
    EXPECT_FALSE(fs::exists("db_hash_expansion_data"));
}

TEST(DbHashKeys, JenkinsSwitchGrowsAtEightyPercentOfPowerOfTwo) {
    SwitchGuard g;
    // Switching to Jenkins also turns on power-of-two sizes, which is why a request for 10 slots
    // below gives 16.
    auto c = run([] { kx::set_hash_function("Jen"); });
    EXPECT_EQ(c.out, "\n" + L(" Using Jenkins hash function") + "\n");
    db_hash t = ren_table(10);
    EXPECT_EQ(t.size, 16);
    // Twelve of 16 slots are 75 percent, below the limit of 80. A thirteenth makes 81.25 percent
    // and doubles the table.
    for (i4 k = 1; k <= 12; ++k) dbh::insert_el_int(t, "ren", k);
    EXPECT_EQ(t.size, 16);
    auto g13 = run([&] { dbh::insert_el_int(t, "ren", 13); });
    EXPECT_EQ(g13.out, L("table expanded from ", 16, " to ", 32, " records") + "\n");
    EXPECT_EQ(t.size, 32);
    i4 r;
    dbh::get_el_int(t, "ren", r);
    EXPECT_EQ(r, 13);
    for (i4 k = 1; k <= 13; ++k) EXPECT_TRUE(dbh::find_key_int(t, k));
    EXPECT_EQ(run([] { kx::set_hash_function("old"); }).out, "\n" + L(" Using prime hash function") + "\n");
    EXPECT_FALSE(kx::db_hash_switches().use_jenkins_hash);
    // The accepted names are matched whole, apart from trailing blanks: "Jen" and "new  " work,
    // "Jenkins" stops.
    EXPECT_EQ(run([] { kx::set_hash_function("Jenkins"); }).stop, L("wrong parameter"));
    EXPECT_EQ(run([] { kx::set_hash_function("new  "); }).stop, "");
}

// A switch block passed in is the only one read or changed: the default stays off while a
// table run on the passed block takes power-of-two sizes, growth at 0.8 and long texts.
TEST(DbHashKeys, PassedSwitchesLeaveTheDefaultUntouched) {
    SwitchGuard g;
    kx::DbHashSwitches own;
    EXPECT_EQ(run([&] { kx::set_hash_function("new", own); }).out, "\n" + L(" Using Jenkins hash function") + "\n");
    EXPECT_TRUE(own.use_jenkins_hash);
    EXPECT_TRUE(own.use_power_of_two_size);
    EXPECT_FALSE(kx::db_hash_switches().use_jenkins_hash);
    EXPECT_FALSE(kx::db_hash_switches().use_power_of_two_size);

    db_hash t;
    dbh::init_db(t);
    // The nullopt fills the length argument, which an integer field does not need, so that the
    // switch block can follow it.
    dbh::add_fields(t, "ren", "int", std::nullopt, own);
    dbh::add_fields(t, "orig", "char", 100, own);  // over 80 characters: allowed by the passed block only
    dbh::set_index(t, "ren");
    dbh::align_db(t, 10, own);
    EXPECT_EQ(t.size, 16);
    // The block selects the hash, and insert and find must agree on it to reach the same slots. So
    // own is passed to each of these calls on t.
    for (i4 k = 1; k <= 12; ++k) dbh::insert_el_int(t, "ren", k, own);
    EXPECT_EQ(t.size, 16);  // 12 of 16 is below 0.8
    dbh::insert_el_int(t, "ren", 13, own);
    EXPECT_EQ(t.size, 32);
    dbh::insert_el_char(t, "orig", std::string(90, 'x'), own);
    for (i4 k = 1; k <= 13; ++k) EXPECT_TRUE(dbh::find_key_int(t, k, own)) << k;
    EXPECT_TRUE(dbh::find_key_ints(t, std::vector<i4>{13}, own));
    EXPECT_FALSE(dbh::find_key_int(t, 14, own));
    // Without a size the table doubles, here from 32 to 64, and the same block is needed to place
    // the records again.
    run([&] { dbh::expand_db(t, std::nullopt, own); });
    EXPECT_EQ(t.size, 64);
    for (i4 k = 1; k <= 13; ++k) EXPECT_TRUE(dbh::find_key_int(t, k, own)) << k;

    // The same calls through the default block: prime sizes, growth at 0.7, texts up to 80.
    EXPECT_EQ(run([] {
                  db_hash d;
                  dbh::init_db(d);
                  dbh::add_fields(d, "orig", "char", 100);
              }).stop,
              L("db_hash: length of field greater that maximum allowed ", "orig", 100, 80));
    db_hash d = ren_table(10);
    EXPECT_EQ(d.size, 10);
    // Eight records pass the 70 percent limit of ten slots, so this table doubles to 20. Under the
    // passed block the limit would have been 80 percent of 16.
    for (i4 k = 1; k <= 8; ++k) dbh::insert_el_int(d, "ren", k);
    EXPECT_EQ(d.size, 20);
    EXPECT_FALSE(kx::db_hash_switches().use_jenkins_hash);
    EXPECT_FALSE(kx::db_hash_switches().use_power_of_two_size);

    // And the other way round: a default switched on leaves a passed block's choice.
    kx::DbHashSwitches off;
    run([] { kx::set_hash_function("new"); });
    db_hash p;
    dbh::init_db(p);
    dbh::add_fields(p, "ren", "int", std::nullopt, off);
    dbh::set_index(p, "ren");
    // The default now asks for powers of two, yet size stays 10 because the passed block decides.
    dbh::align_db(p, 10, off);
    EXPECT_EQ(p.size, 10);
    EXPECT_FALSE(off.use_jenkins_hash);
}

TEST(DbHashKeys, AbsentKeyAndNoCurrentRecord) {
    db_hash t = ren_table(10);
    put(t, 1, "x", 0);
    EXPECT_FALSE(dbh::find_key_int(t, 2));
    // A failed search clears current. Without that, a following get or set would act on the record
    // found before.
    EXPECT_EQ(t.current, 0);
    i4 v;
    EXPECT_EQ(run([&] { dbh::get_el_int(t, "ren", v); }).stop, L("get_el_integer: current = 0"));
    EXPECT_EQ(run([&] { dbh::set_el_int(t, "ren", 1); }).stop, L("set_el_integer: current = 0"));
    std::string s;
    EXPECT_EQ(run([&] { dbh::get_el_char(t, "orig", s); }).stop, L("get_el_char: current = 0"));
    r4 x;
    EXPECT_EQ(run([&] { dbh::get_el_real(t, "sol", x); }).stop, L("get_el_real: current = 0"));
    // The field name and type are checked before the current record, so these calls report the
    // field although current is still 0.
    EXPECT_EQ(run([&] { dbh::get_el_int(t, "nope ", v); }).stop, L("get_el_int: field ", "nope ", " nonexistent"));
    EXPECT_EQ(run([&] { dbh::set_el_int(t, "orig", 1); }).stop, L("set_el_int: field ", "orig", " not integer"));
    EXPECT_EQ(run([&] { dbh::get_el_char(t, "sol", s); }).stop, L("insert_el_char: field ", "sol", " not alphanumeric"));
}

TEST(DbHashKeys, TextKeysIgnoreTrailingBlanksOnly) {
    db_hash t;
    dbh::init_db(t);
    dbh::add_fields(t, "id", "char", 12);
    dbh::add_fields(t, "n", "int");
    dbh::set_index(t, "id");
    dbh::align_db(t, 20);
    dbh::insert_el_char(t, "id", "AB7");
    dbh::insert_el_int(t, "n", 5);
    // The stored key is padded with blanks to 12 characters, so trailing blanks make no
    // difference. Leading blanks are part of the key.
    EXPECT_TRUE(dbh::find_key_char(t, "AB7     "));
    i4 n;
    dbh::get_el_int(t, "n", n);
    EXPECT_EQ(n, 5);
    EXPECT_FALSE(dbh::find_key_char(t, " AB7"));
}

TEST(DbHashKeys, ZeroKeys) {
    db_hash t = ren_table(10);
    // An index of zero stands for an empty slot. Searching for it therefore finds nothing, and
    // inserting it stops before filled changes.
    EXPECT_FALSE(dbh::find_key_int(t, 0));
    EXPECT_FALSE(dbh::find_key_real(t, 0.0f));
    auto c = run([&] { dbh::insert_el_int(t, "ren", 0); });
    EXPECT_NE(c.stop.find("all zero"), std::string::npos) << c.stop;
    EXPECT_EQ(t.filled, 0);
}

TEST(DbHashKeys, PrimeSearchStartSlotAndStep) {
    // A two-word key whose weighted sum 5813*a + 1039*b is -5: on 3 slots it starts at
    // slot 3 (the remainder -2 counts as 2).
    i4 a = 0, b = 0;
    // Looks for integers a and b that give the wanted sum. 1039 is prime and does not divide 5813,
    // so a run of 1039 consecutive values of a must contain a solution. The LL suffix keeps the
    // products in 64 bits.
    for (a = -2000; a <= 2000; ++a)
        if ((-5 - 5813LL * a) % 1039 == 0) {
            b = static_cast<i4>((-5 - 5813LL * a) / 1039);
            break;
        }
    ASSERT_EQ(5813LL * a + 1039LL * b, -5);
    db_hash t;
    t.size = 3;
    kx::Mat<i4> data(2, 3, 0);
    i4 filled = 0;
    const i4 key[2] = {a, b};
    // -5 rem 3 is -2, taken as 2, plus 1 gives slot 3. The same key gets that slot in both calls,
    // and filled ends at 1, so the pair counts as one record.
    EXPECT_EQ(kx::hash_search_prime(key, 2, data, t, 2, 2, filled), 3);
    EXPECT_EQ(kx::hash_search_prime(key, 2, data, t, 2, 1, filled), 3);
    EXPECT_EQ(filled, 1);
    // A second key with the same start goes 17 slots further on: (3 + 16) rem 3 + 1 = 2.
    const i4 other[2] = {a + 3 * 1039, b - 3 * 5813};  // same weighted sum
    // The changes cancel out: 5813 * 3117 equals 1039 * 17439. Slot 3 is taken by a different key,
    // so the search has to take one step and lands on slot 2.
    EXPECT_EQ(kx::hash_search_prime(other, 2, data, t, 2, 1, filled), 2);
}

TEST(DbHashKeys, SizeMultipleOf17RunsIntoTheLimit) {
    // 34 slots: every sequence visits 2 slots.  Fill both slots of key K's sequence.
    auto start = [](i4 k) { long long h = static_cast<i4>(static_cast<std::uint32_t>(k) * 5813u); return std::llabs(h % 34) + 1; };
    // 5813 rem 34 is 33, so key 1 starts at slot 34. Steps of 17 in 34 slots lead to slot 17 and
    // then back to 34.
    const i4 K = 1;
    std::vector<i4> others;
    // Collects two keys that start on one of those two slots: 18 starts at slot 17 and 35 at slot
    // 34. Once both are in, key 1 meets the same two occupied slots until the search limit stops
    // it, although 32 slots are free.
    for (i4 k = 2; others.size() < 2; ++k)
        if ((start(k) - start(K)) % 17 == 0) others.push_back(k);
    db_hash t = ren_table(34);
    for (i4 k : others) dbh::insert_el_int(t, "ren", k);
    EXPECT_EQ(run([&] { dbh::insert_el_int(t, "ren", K); }).stop, L("hash table search too slow"));
}

TEST(DbHashKeys, LongTextKeysCycleTheMultipliers) {
    // A 50-character index field has 13 words; keys that differ only beyond word 10 are
    // distinct records and all are found again after growth.
    db_hash t;
    dbh::init_db(t);
    dbh::add_fields(t, "name", "char", 50);
    dbh::add_fields(t, "n", "int");
    dbh::set_index(t, "name");
    dbh::align_db(t, 8);
    // The 44 equal characters fill words 1 to 11, and the six digits complete the field's 50
    // characters. The keys therefore differ in words 12 and 13.
    const std::string stem(44, 'x');
    // The table starts with 8 slots and doubles several times on the way to 200 records. run
    // collects the messages about this.
    run([&] {
        for (i4 k = 1; k <= 200; ++k) {
            dbh::insert_el_char(t, "name", stem + std::to_string(100000 + k));
            dbh::insert_el_int(t, "n", k);
        }
    });
    EXPECT_EQ(t.filled, 200);
    for (i4 k = 1; k <= 200; ++k) {
        ASSERT_TRUE(dbh::find_key_char(t, stem + std::to_string(100000 + k)));
        i4 n;
        dbh::get_el_int(t, "n", n);
        EXPECT_EQ(n, k);
    }
}

TEST(DbHashKeys, MoveRecWalks) {
    db_hash t = ren_table(10);
    EXPECT_FALSE(dbh::move_rec(t, "first"));
    EXPECT_EQ(t.current, 0);
    for (i4 k : {5, 3, 9}) dbh::insert_el_int(t, "ren", k);
    std::vector<i4> slots;
    // Records are visited in slot order, not in insertion order. The step past the last record
    // returns false and leaves current on that record.
    for (bool m = dbh::move_rec(t, "first"); m; m = dbh::move_rec(t, "next")) slots.push_back(t.current);
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_TRUE(std::is_sorted(slots.begin(), slots.end()));
    EXPECT_EQ(t.current, slots.back());
    EXPECT_TRUE(dbh::move_rec(t, "last"));
    EXPECT_EQ(t.current, slots.back());
    EXPECT_TRUE(dbh::move_rec(t, "previous"));
    EXPECT_EQ(t.current, slots[1]);
    // Direction words are case-sensitive. An unknown one prints a message and returns false
    // without stopping, unlike a call on a table in the wrong state.
    auto c = run([&] { EXPECT_FALSE(dbh::move_rec(t, "Next")); });
    EXPECT_EQ(c.out, L("move_rec: unknown direction:", "Next") + "\n");
    EXPECT_EQ(c.stop, "");
    db_hash u;
    dbh::init_db(u);
    EXPECT_EQ(run([&] { dbh::move_rec(u, "first"); }).stop,
              L("incorrect state for move_rec") + "\n" + L("current state ", 0));
}

TEST(DbHashKeys, InsertMessages) {
    db_hash t = ren_table(10);
    EXPECT_EQ(run([&] { dbh::insert_el_int(t, "sol2", 1); }).stop, L("db_hash: field ", "sol2", " nonexistent"));
    EXPECT_EQ(run([&] { dbh::insert_el_real(t, "orig", 1); }).stop, L("insert_el_real: field ", "orig", " not real"));
    EXPECT_EQ(run([&] { dbh::insert_el_int(t, "sol", 1); }).stop, L("insert_el_int: field ", "sol", " not integer"));
    // No index has been inserted yet, so there is no record to receive the value. The field checks
    // above come first and report their own errors in the same situation.
    EXPECT_EQ(run([&] { dbh::insert_el_real(t, "sol", 1); }).stop,
              L("db_hash: insertion of non-index field before any index entry"));
    EXPECT_EQ(run([&] { dbh::insert_el_char(t, "nope  ", "x"); }).stop, L("db_hash: field ", "\"nope\"", " nonexistent"));
    EXPECT_EQ(run([&] { dbh::insert_el_char(t, "ren", "x"); }).stop,
              L("insert_el_char: field ", "\"ren\"", " not alphanumeric"));
    db_hash u;
    dbh::init_db(u);
    dbh::add_fields(u, "k", "int");
    dbh::add_fields(u, "txt", "char", 25);
    dbh::set_index(u, "k");
    dbh::align_db(u, 10);
    dbh::insert_el_int(u, "k", 1);
    // A field of 25 characters occupies seven words, which have room for 28, but the declared
    // length is what counts. 26 characters stop, while 25 followed by blanks pass.
    const std::string v26(26, 'v');
    EXPECT_EQ(run([&] { dbh::insert_el_char(u, "txt", v26); }).stop,
              L("insert_el_char: field ", "\"txt\"", "  value: ", "\"" + v26 + "\"", " greater than field size: ", 25));
    const std::string v25 = std::string(25, 'w') + "   ";
    EXPECT_EQ(run([&] { dbh::insert_el_char(u, "txt", v25); }).stop, "");
}

// ---- files, growth, printing and sorting -------------------------------------------------------

TEST_F(DbHashFiles, SetupFileLines) {
    db_hash t = ren_table(1000);
    dbh::write_setup(t, path("s.txt"));
    // The first line holds the field count, slots, words per record, the field count again and the
    // index field. Then come the names, padded to eight, and for each field its type code, length,
    // first word and last word. The codes here are 1 for text, 2 for integer and 3 for real.
    EXPECT_EQ(lines_of(path("s.txt")),
              (std::vector<std::string>{"         3      1000         7         3         1", "ren     ", "orig    ",
                                        "sol     ", "         2         1         1         1",
                                        "         1        20         2         6",
                                        "         3         1         7         7"}));
}

TEST_F(DbHashFiles, DataFileTextLayout) {
    db_hash t = ren_table(10);
    put(t, 3, "ABCD", 1.0f);
    dbh::write_data(t, path("d.txt"));
    auto l = lines_of(path("d.txt"));
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], "         1");
    // Four characters share one word with the first in the lowest byte, as a little-endian machine
    // stores them.
    const i4 abcd = 'A' | ('B' << 8) | ('C' << 16) | ('D' << 24);
    const i4 blanks = 0x20202020;
    // Words are written six to a line in 12 columns, 72 in all, so the seventh word goes to a
    // second line. Reals appear as the integer value of their bits.
    EXPECT_EQ(l[1], kx::fio::format("(6I12)", 3, abcd, blanks, blanks, blanks, blanks));
    EXPECT_EQ(l[2], kx::fio::format("(I12)", 0x3F800000));  // the real 1.0
    EXPECT_EQ(l[1].size(), 72u);
}

TEST_F(DbHashFiles, RoundTripIntoLargerTableTextAndBinary) {
    db_hash t = ren_table(1000);
    // The keys run from -2993 to 1200 in steps of 7 and so skip zero, which cannot be inserted.
    // 600 records stay below 70 percent of 1000, and multiples of 0.5 are exact, so the reals can
    // be compared with ==.
    for (i4 k = 1; k <= 600; ++k) put(t, k * 7 - 3000, "orig" + std::to_string(k), k * 0.5f);
    ASSERT_EQ(t.size, 1000);
    for (const char* form : {"text", "binary"}) {
        dbh::write_setup(t, path("s"));
        dbh::write_data(t, path("d"), form);
        db_hash u;
        dbh::init_db(u);
        // The setup has to be read before the data, because it supplies the words per record and
        // the field positions. It leaves the table at status 1, and read_data allocates the slots.
        dbh::read_setup(u, path("s"));
        EXPECT_EQ(u.status, 1);
        EXPECT_EQ(u.words, 7);
        dbh::read_data(u, path("d"), form, 2000);
        EXPECT_EQ(u.status, 2);
        EXPECT_EQ(u.size, 2000);
        EXPECT_EQ(u.filled, 600);
        for (i4 k = 1; k <= 600; ++k) {
            ASSERT_TRUE(dbh::find_key_int(u, k * 7 - 3000)) << form << k;
            std::string s;
            dbh::get_el_char(u, "orig", s);
            EXPECT_EQ(s, kx::text::assign_padded(20, "orig" + std::to_string(k)));
            r4 x;
            dbh::get_el_real(u, "sol", x);
            EXPECT_EQ(x, k * 0.5f);
        }
    }
}

TEST_F(DbHashFiles, ReadDataWithSmallSizeGrowsWithoutTouchingTheFile) {
    db_hash t = ren_table(100);
    for (i4 k = 1; k <= 60; ++k) put(t, k, "o", 1);
    dbh::write_setup(t, path("s"));
    dbh::write_data(t, path("d"));
    db_hash u;
    dbh::init_db(u);
    dbh::read_setup(u, path("s"));
    // The size passed in is a starting point: 60 records cannot fit in 10 slots, so the table
    // doubles while reading instead of stopping.
    auto c = run([&] { dbh::read_data(u, path("d"), std::nullopt, 10); });
    EXPECT_EQ(c.stop, "");
    EXPECT_EQ(u.filled, 60);
    // Doubling from 10 gives 20, 40 and 80, and 80 is the first that can hold 60 records. The fill
    // limit may carry it further.
    EXPECT_GE(u.size, 80);
    for (i4 k = 1; k <= 60; ++k) EXPECT_TRUE(dbh::find_key_int(u, k));
}

TEST_F(DbHashFiles, EmptyTableRoundTrip) {
    db_hash t = ren_table(10);
    dbh::write_setup(t, path("s"));
    dbh::write_data(t, path("d"));
    EXPECT_EQ(lines_of(path("d")), (std::vector<std::string>{"         0"}));
    db_hash u;
    // read_setup accepts a default-constructed table, with no init_db before it. An empty data
    // file consists of the count line, and reading it still opens the table for entries.
    dbh::read_setup(u, path("s"));
    dbh::read_data(u, path("d"), std::nullopt, 10);
    EXPECT_EQ(u.status, 2);
    EXPECT_EQ(u.filled, 0);
}

TEST_F(DbHashFiles, ShortDataFileStops) {
    db_hash t = ren_table(10);
    for (i4 k = 1; k <= 4; ++k) put(t, k, "o", 1);
    dbh::write_setup(t, path("s"));
    dbh::write_data(t, path("d"));
    auto l = lines_of(path("d"));
    // The count now promises five records while four follow, so the reader meets the end of the
    // file early and reports both numbers.
    l[0] = "         5";
    {
        std::ofstream out(path("d"));
        for (auto& x : l) out << x << "\n";
    }
    db_hash u;
    dbh::read_setup(u, path("s"));
    auto c = run([&] { dbh::read_data(u, path("d"), std::nullopt, 10); });
    EXPECT_EQ(c.stop, L("read_data unsuccessful") + "\n" + L("read ", 4, " instead of ", 5, " entries"));
    db_hash v;
    dbh::read_setup(v, path("s"));
    EXPECT_EQ(run([&] { dbh::read_data(v, path("d"), std::nullopt, std::nullopt); }).stop, L("nel must be presented."));
    // This table is already at status 2. read_data expects the state that read_setup leaves, so it
    // refuses instead of overwriting the entries.
    db_hash w = ren_table(3);
    EXPECT_EQ(run([&] { dbh::read_data(w, path("d"), std::nullopt, 3); }).stop, L("read_setup: setup not read"));
    db_hash x;
    dbh::init_db(x);
    EXPECT_EQ(run([&] { dbh::write_setup(x, path("q")); }).stop, L("write_setup: status < 2"));
    EXPECT_NE(run([&] { dbh::write_data(x, path("q")); }).stop.find("status < 2"), std::string::npos);
}

TEST_F(DbHashFiles, BadSetupFilesNameFileAndLine) {
    db_hash t = ren_table(10);
    dbh::write_setup(t, path("s"));
    const auto good = lines_of(path("s"));
    struct Case { int line; std::string text; std::string what; };
    const std::vector<Case> cases = {
        {1, "        41        10         7        41         1", "number of fields"},
        {1, "         3        10         7         2         1", "field counts differ"},
        {1, "         3        10         7         3         4", "index field"},
        {1, "         3       abc         7         3         1", "integer fields"},
        {1, "         3        10         8         3         1", "words per record"},
        {5, "         4         1         1         1", "type must be"},
        {6, "         1        90         2        24", "longer than 80"},
        {7, "         3         1         8         8", "positions"},
    };
    for (const auto& c : cases) {
        auto l = good;
        l[c.line - 1] = c.text;
        {
            std::ofstream out(path("bad"));
            for (auto& x : l) out << x << "\n";
        }
        db_hash u;
        auto r = run([&] { dbh::read_setup(u, path("bad")); });
        // rfind with position 0 tests for a prefix: the message must open with the file and the
        // line number, counted from 1.
        EXPECT_EQ(r.stop.rfind("read_setup: file " + path("bad") + ", line " + std::to_string(c.line) + ": ", 0), 0u)
            << r.stop;
        EXPECT_NE(r.stop.find(c.what), std::string::npos) << r.stop;
    }
    {
        std::ofstream out(path("short"));
        out << good[0] << "\n" << good[1] << "\n";
    }
    db_hash u;
    auto r = run([&] { dbh::read_setup(u, path("short")); });
    // For a file that ends early, the line named is the first one missing, here the third after
    // two good ones.
    EXPECT_EQ(r.stop, "read_setup: file " + path("short") + ", line 3: line missing");
}

TEST_F(DbHashFiles, PrintStatusAndEntries) {
    db_hash t;
    dbh::init_db(t);
    EXPECT_EQ(run([&] { dbh::print_db_status(t); }).out, L("db_hash:  uninitialized") + "\n");
    t = ren_table(10);
    put(t, 7, "AB", 1.5f);
    auto c = run([&] { dbh::print_db_status(t); });
    // The number of entries is the count of slots, 10, while the filled ones are listed
    // separately. pos1 and pos2 are the first and last word of each field.
    const std::string want = L("db_hash: status:accepting entries") + "\n" +
                             " field name  type   length   pos1  pos2\n"
                             " ren      int        1       1       1\n"
                             " orig     char      20       2       6\n"
                             " sol      real       1       7       7\n" +
                             L(" index variable: ", "ren     ") + "\n" + L("number of entries:", 10) + "\n" +
                             L("number of filled entries:", 1) + "\n";
    EXPECT_EQ(c.out, want);
    auto e = run([&] { dbh::print_entry(t); });
    EXPECT_EQ(e.out, "7 AB 1.500 \n");
    // A given format replaces the default layout. The comparison covers the four columns of the
    // first field, the integer 7.
    auto f = run([&] { dbh::print_entry(t, "(7I4)"); });
    EXPECT_EQ(f.out.substr(0, 4), "   7");
    db_hash u;
    dbh::init_db(u);
    EXPECT_EQ(run([&] { dbh::print_entry(u); }).out, L("print_entry: empty table") + "\n");
}

TEST_F(DbHashFiles, PrintDbToChannelWithAndWithoutHeader) {
    db_hash t = ren_table(10);
    put(t, 7, "AB", 1.5f);
    put(t, 8, "C", 2.0f);
    const int u = kx::io::new_unit();
    kx::io::open(u, path("p.txt"), {.status = kx::io::Status::Replace});
    dbh::print_db(t, std::nullopt, u, true);
    dbh::print_db(t, std::nullopt, u, false);
    kx::io::close(u);
    auto l = lines_of(path("p.txt"));
    // Five lines are the heading and two records from the first call, then two records from the
    // second call without a heading.
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[0], "ren orig sol ");
    EXPECT_EQ(l[1], l[3]);
    EXPECT_EQ(l[2], l[4]);
}

TEST_F(DbHashFiles, SortAndNumber) {
    db_hash t;
    dbh::init_db(t);
    dbh::add_fields(t, "id", "int");
    dbh::add_fields(t, "grp", "int");
    dbh::add_fields(t, "seq", "int");
    dbh::set_index(t, "id");
    dbh::align_db(t, 20);
    const std::vector<std::pair<i4, i4>> recs = {{5, 2}, {-4, 1}, {9, 1}, {1, 2}, {3, 1}};
    for (auto [id, g] : recs) {
        dbh::insert_el_int(t, "id", id);
        dbh::insert_el_int(t, "grp", g);
    }
    // Numbering in slot order without the option.
    EXPECT_FALSE(dbh::number_entries(t, "seq"));
    std::vector<i4> seq_by_slot;
    // id is the index and takes word 1, grp word 2 and seq word 3, so the numbers can be read
    // straight from the matrix.
    for (bool m = dbh::move_rec(t, "first"); m; m = dbh::move_rec(t, "next")) seq_by_slot.push_back(t.data(3, t.current));
    EXPECT_EQ(seq_by_slot, (std::vector<i4>{1, 2, 3, 4, 5}));

    // Sorting moves the records themselves, so they no longer sit where the hash would look for
    // them. Status 3 records this, and the get by field below stops, while move_rec still works.
    dbh::sort_db(t, "grp id");
    EXPECT_EQ(t.status, 3);
    std::vector<std::pair<i4, i4>> walked;
    for (bool m = dbh::move_rec(t, "first"); m; m = dbh::move_rec(t, "next"))
        walked.emplace_back(t.data(1, t.current), t.data(2, t.current));
    // Empty slots have grp 0 and sort first; filled records by grp, then id.
    EXPECT_EQ(walked, (std::vector<std::pair<i4, i4>>{{-4, 1}, {3, 1}, {9, 1}, {1, 2}, {5, 2}}));
    // Five of the 20 slots are filled. The empty ones take part in the sort, and move_rec skips
    // them.
    EXPECT_EQ(t.data(2, 1), 0);
    i4 v;
    EXPECT_EQ(run([&] { dbh::get_el_int(t, "id", v); }).stop,
              L("incorrect state for subroutine/function ", "insert_el") + "\n" + L("the status is ", 3, " and should be ", 2));
    EXPECT_EQ(run([&] { dbh::sort_db(t, "grp nope"); }).stop, L("sort_db: field nope not found"));

    // By id alone, ascending: the empty slots' zero key lies between -4 and the positives.
    dbh::sort_db(t, "id");
    EXPECT_EQ(t.data(1, 1), -4);
    EXPECT_EQ(t.data(1, 2), 0);
    dbh::sort_db(t, "id", "d");
    EXPECT_EQ(t.data(1, 1), 9);

    // The table is in descending order at this point. Numbers that rise with id show that the
    // sorted option arranges the records by index before it counts.
    auto c = run([&] { dbh::number_entries(t, "seq", "sorted"); });
    EXPECT_EQ(c.out, L("table with ", 5, " elements sorted") + "\n");
    std::vector<std::pair<i4, i4>> idseq;
    for (bool m = dbh::move_rec(t, "first"); m; m = dbh::move_rec(t, "next"))
        idseq.emplace_back(t.data(1, t.current), t.data(3, t.current));
    EXPECT_EQ(idseq, (std::vector<std::pair<i4, i4>>{{-4, 1}, {1, 2}, {3, 3}, {5, 4}, {9, 5}}));

    // A sorted table grows back into hashed order.
    run([&] { dbh::expand_db(t); });
    // Growing hashes each record into the 40 new slots, which makes searching by key possible
    // again.
    EXPECT_EQ(t.status, 2);
    EXPECT_EQ(t.size, 40);
    for (auto [id, g] : recs) {
        ASSERT_TRUE(dbh::find_key_int(t, id));
        i4 gg;
        dbh::get_el_int(t, "grp", gg);
        EXPECT_EQ(gg, g);
    }
    db_hash e;
    dbh::init_db(e);
    EXPECT_EQ(run([&] { dbh::sort_db(e); }).stop, L("sort_db: database not set yet"));
}

TEST_F(DbHashFiles, SortTextFieldUsesItsWordsAndRefusesTooManyKeys) {
    db_hash t;
    dbh::init_db(t);
    dbh::add_fields(t, "n", "int");
    dbh::add_fields(t, "name", "char", 80);
    dbh::add_fields(t, "x", "int");
    dbh::set_index(t, "n");
    dbh::align_db(t, 10);
    const std::vector<std::string> names = {"beta", "Alpha", "alpha", "alphab"};
    for (i4 k = 1; k <= 4; ++k) {
        dbh::insert_el_int(t, "n", k);
        dbh::insert_el_char(t, "name", names[k - 1]);
    }
    // The 80 characters are 20 words, each of which serves as a sort key. Adding n makes 21, which
    // the last check expects to be refused.
    dbh::sort_db(t, "name");
    std::vector<std::string> got;
    for (bool m = dbh::move_rec(t, "first"); m; m = dbh::move_rec(t, "next")) {
        // name starts at word 2, so one word is skipped, and eight bytes are enough for the
        // longest name.
        std::string s(reinterpret_cast<const char*>(t.data.col(t.current) + 1), 8);
        got.push_back(s.substr(0, s.find(' ')));
    }
    // Upper case sorts before lower case, and the blank after alpha before the b of alphab. The
    // words are compared as characters: as little-endian integers, beta would come before alpha,
    // because its top byte is a rather than h.
    EXPECT_EQ(got, (std::vector<std::string>{"Alpha", "alpha", "alphab", "beta"}));
    EXPECT_NE(run([&] { dbh::sort_db(t, "name n"); }).stop.find("at most"), std::string::npos);
}

// ---- the power-of-two module -------------------------------------------------------------------

TEST_F(DbHashFiles, JenkinsModule) {
    db_hash t;
    dbh_jenkins::init_db(t);
    // Texts over 80 characters are accepted here without setting a switch. 200 characters take 50
    // words, so the next field starts at word 51.
    dbh_jenkins::add_fields(t, "id", "char", 200);
    dbh_jenkins::add_fields(t, "short", "char", 25);
    dbh_jenkins::set_index(t, "id");
    dbh_jenkins::align_db(t, 1000);
    EXPECT_EQ(t.size, 1024);
    EXPECT_EQ(t.info(4, 1), 50);
    dbh_jenkins::insert_el_char(t, "id", "first");
    const std::string v30 = "abcdefghijklmnopqrstuvwxyz0123";
    // A text longer than the field does not stop here, as it does in the first module. Reading
    // gives the declared 25 characters, while the seven words keep 28 of the 30.
    dbh_jenkins::insert_el_char(t, "short", v30);
    std::string s;
    dbh_jenkins::get_el_char(t, "short", s);
    EXPECT_EQ(s, v30.substr(0, 25));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data.col(t.current) + 50), 28), v30.substr(0, 28));
    EXPECT_EQ(run([&] { dbh_jenkins::insert_el_char(t, "shortxyz    ", "a"); }).stop,
              L("db_hash: field ", "shortxyz    ", " nonexistent"));

    db_hash g;
    dbh_jenkins::init_db(g);
    dbh_jenkins::add_fields(g, "id", "char", 200);
    dbh_jenkins::set_index(g, "id");
    dbh_jenkins::align_db(g, 16);
    std::string out;
    run([&] {
        // The keys agree in their first 150 characters, so the hash and the comparison must reach
        // the end of the text to tell them apart. The thirteenth key passes 80 percent of 16 slots
        // and doubles the table.
        for (i4 k = 1; k <= 13; ++k) dbh_jenkins::insert_el_char(g, "id", std::string(150, '-') + std::to_string(k));
    });
    EXPECT_EQ(g.size, 32);
    for (i4 k = 1; k <= 13; ++k) EXPECT_TRUE(dbh_jenkins::find_key_char(g, std::string(150, '-') + std::to_string(k)));

    // A table saved by the first module with 1000 slots loads here with 1024.
    db_hash p = ren_table(1000);
    for (i4 k = 1; k <= 300; ++k) put(p, k * 13, "o", 0);
    dbh::write_setup(p, path("s"));
    dbh::write_data(p, path("d"));
    db_hash q;
    dbh_jenkins::read_setup(q, path("s"));
    // The file holds records without slot numbers, so reading hashes each one anew. That lets a
    // table built with another hash and size be loaded.
    dbh_jenkins::read_data(q, path("d"), std::nullopt, 1024);
    for (i4 k = 1; k <= 300; ++k) EXPECT_TRUE(dbh_jenkins::find_key_int(q, k * 13));
    EXPECT_FALSE(dbh_jenkins::find_key_int(q, 14));
}
