// Renumbering side files: fields, tables and pedigrees into per-field id tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "params/lstova.hpp"
#include "common/descriptor_limit.hpp"
#include "params/fixtures/params_test_util.hpp"

using namespace kx;
using namespace kx::params;
using fio::list_text;

namespace {

// Writes a field list, a table file and a pedigree into a scratch directory, lets
// read_original_ids turn them into one id table per field, and looks original IDs up by effect and
// level. A lookup goes from the effect through its data-file column in the parameter data to the
// field with that column, then to the level code in that field's table. The three texts and model4
// agree with one another, and the failure tests each break one part of that agreement, so a change
// to one text usually needs a matching change elsewhere.
const char* const kFields = R"(field vartype origfield group column random efftype file
1 t 5 1 1 * cr *
2 c 3 2 2 d cr *
3 c 4 3 3 a cr ped.txt
4 r 6 4 4 * co *
)";

const char* const kTables = R"(Effect group 1 with column 1 has 2 levels type effect 1
 level  count code
A1 5 1
B2 3 2

Effect group 2 with column 2 has 3
  levels type effect 2
 level  count code
x 1 1
y,1,2
"z z" 1 3
)";

// The first number is the animal and the next two are its parents. Parents 4 and 6 lie above the
// highest animal, 3, and so stand for unknown parent groups 1 and 3. Code 5 is left out on
// purpose. The empty last line must be tolerated.
const char* const kPedigree = R"(1 4 6 0 0 0 0 0 0 AN1
2 0 0 0 0 0 0 0 0 AN2
3 1 2 0 0 0 0 0 0 AN3

)";

// One trait; effects 1 and 2 cross-classified fixed and diagonal, 3 the animal effect
// (add_animal, ped.txt), 4 a covariable (column 4) that is not nested.
parameter_data model4() {
    parameter_data pd;
    pd.ntrait = 1;
    pd.neff = 4;
    // Rows are effects and columns are traits, both addressed from 1.
    pd.eff_pos.resize(4, 1);
    pd.nested_pos.resize(4, 1, 0);
    // Effect e uses data-file column e, which equals the column entry of line e in kFields; this
    // is what links effects to fields.
    for (int e = 1; e <= 4; ++e) pd.eff_pos(e, 1) = e;
    pd.eff_type = {0, 0, 0, 1};
    pd.rand_type = {1, 2, 3, 1};
    pd.ncorr = {0, 1, 1, 0};
    // Must equal the file name on the third line of kFields, or reading stops with a mismatch
    // message.
    pd.rand_file = {"", "", "ped.txt", ""};
    return pd;
}

// Changes the first occurrence in a copy. A pattern that is not found fails the test, since
// otherwise a case would run on unbroken input without notice.
std::string replace(std::string s, const std::string& from, const std::string& to) {
    auto p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
}

class Lstova : public kx::test::ScratchDir {
protected:
    // Writes the full set, so a case starts from complete files whatever the previous one removed
    // or altered.
    void files(const std::string& fields, const std::string& tables, const std::string& ped) {
        write_file("lstova.fields", fields);
        write_file("lstova.tables", tables);
        write_file("ped.txt", ped);
    }
    std::string read(std::vector<lstova_field>& f, const parameter_data& pd) {
        return kx::test::stdout_of([&] { read_original_ids(f, pd); });
    }
    // The trait is fixed at 1, the one trait of model4, and the ID width is left at its default.
    std::string id_of(const std::vector<lstova_field>& f, const parameter_data& pd, int e, int level, bool& found) {
        std::string id;
        get_original_id(f, pd, e, level, 1, id, found);
        return id;
    }
};

}  // namespace

TEST_F(Lstova, RoundTripOfOriginalIdsWithUnknownParentGroups) {
    files(kFields, kTables, kPedigree);
    const parameter_data pd = model4();
    std::vector<lstova_field> f;
    EXPECT_EQ(read(f, pd),
              " Reading original IDs information\n  Reading the field file: lstova.fields\n"
              "  Reading the table file: lstova.tables\n  Reading the pedigree file\n\n");
    ASSERT_EQ(f.size(), 4u);
    // The letters become codes: t, c and r give 3, 2 and 1; random types * and a give 1 and 3 in
    // the parameter data's numbering, and d gives 1 here; effect type co gives 2. A "*" in the
    // file column is stored as an empty name.
    EXPECT_EQ(f[0].variable_type, 3);
    EXPECT_EQ(f[1].variable_type, 2);
    EXPECT_EQ(f[3].variable_type, 1);
    EXPECT_EQ(f[2].origfield, 4);
    EXPECT_EQ(f[2].random_type, 3);
    EXPECT_EQ(f[1].random_type, 1);
    EXPECT_EQ(f[3].effect_type, 2);
    EXPECT_EQ(f[2].file, "ped.txt");
    EXPECT_EQ(f[0].file, "");

    struct Case {
        int effect, level;
        const char* id;
        bool found;
    };
    // Group names count from the last animal: code 4 is 4 - 3 = 1, written UPG@0001, and code 6 is
    // UPG@0003. A level without an entry yields "NA" and found = false instead of a stop. The
    // covariable answers "reg" even for level 7, which no table lists.
    for (auto c : {Case{1, 1, "A1", true}, Case{1, 2, "B2", true}, Case{1, 3, "NA", false}, Case{2, 2, "y", true},
                   Case{2, 3, "z z", true}, Case{3, 1, "AN1", true}, Case{3, 3, "AN3", true},
                   Case{3, 4, "UPG@0001", true}, Case{3, 6, "UPG@0003", true},
                   Case{3, 5, "NA", false},  // a code between that no record names
                   Case{4, 7, "reg", true}}) {
        // Starts at the opposite of the expected value, so a lookup that forgets to set it fails.
        bool found = !c.found;
        EXPECT_EQ(id_of(f, pd, c.effect, c.level, found), c.id) << c.effect << " " << c.level;
        EXPECT_EQ(found, c.found) << c.effect << " " << c.level;
    }
    std::string id;
    bool found = true;
    // Field numbers start at 1, so 0 is out of range and reported as not found.
    get_original_id_by_field(f, 0, 1, id, found);
    EXPECT_EQ(id, "NA");
    EXPECT_FALSE(found);
    // The last argument limits the ID length: the first five characters of "UPG@0001" remain.
    get_original_id(f, pd, 3, 4, 1, id, found, 5);
    EXPECT_EQ(id, "UPG@0");
}

TEST_F(Lstova, AnIdAsLongAsTheFieldIsKeptWhole) {
    // Two letters and 38 digits make exactly 40 characters, the longest ID accepted.
    const std::string id40 = "AN" + std::string(38, '2');
    files(kFields, kTables, replace(kPedigree, "AN2", id40));
    const parameter_data pd = model4();
    std::vector<lstova_field> f;
    read(f, pd);
    bool found = false;
    EXPECT_EQ(id_of(f, pd, 3, 2, found), id40);
    EXPECT_TRUE(found);
}

TEST_F(Lstova, FieldAndTablePieces) {
    // "Trait" and "covariable" are recognised by their beginnings, and the group number is taken
    // from its first nine characters, so 123456789012 becomes 123456789. The vector is sized
    // beforehand to match the single data line.
    write_file("f", "h\n1 Trait 5 123456789012 2 * covariable *\n");
    std::vector<lstova_field> f(1);
    read_field_file("f", f);
    EXPECT_EQ(f[0].variable_type, 3);
    EXPECT_EQ(f[0].group, 123456789);
    EXPECT_EQ(f[0].effect_type, 2);
    EXPECT_EQ(count_field_file("f"), 1);
    // Two blocks for the same field: the second replaces the first.
    write_file("t", "Effect group 123456789 a b 2 c 1 d e f 1\nx\nOLD 0 1\nEffect group 123456789 a b 2 c 1 d e f 1\n"
                    "x\nNEW 0 1\n");
    // Header items are found by position, not by wording: the third word is the group, the sixth
    // the column and the eighth the number of levels. The filler letters therefore do no harm, and
    // group 123456789 with column 2 matches the field read above.
    read_table_file("t", f);
    std::string id;
    bool found = false;
    get_original_id_by_field(f, 1, 1, id, found);
    EXPECT_EQ(id, "NEW");
    EXPECT_EQ(count_file_lines("t"), 6);
    // A missing file counts as zero lines and does not stop.
    EXPECT_EQ(count_file_lines("none"), 0);
}

TEST_F(Lstova, ACorruptParentCodeGivesOneEntry) {
    // With animal 1 as the highest, parent 2000000000 becomes group 1999999999, and the four-digit
    // padding simply grows. Two stored entries, the animal and the group, show that the table is
    // not filled up to the highest code.
    files(kFields, kTables, "1 2000000000 0 0 0 0 0 0 0 A\n");
    const parameter_data pd = model4();
    std::vector<lstova_field> f;
    read(f, pd);
    bool found = false;
    EXPECT_EQ(id_of(f, pd, 3, 2000000000, found), "UPG@1999999999");
    EXPECT_EQ(f[2].id_table.filled, 2);
}

TEST_F(Lstova, BrokenSideFilesStopWithTheirMessages) {
    // One broken input: the three file texts, a change to the parameter data, and the exact
    // message expected after the stop status.
    struct Case {
        const char* what;
        std::string fields, tables, ped;
        void (*change)(parameter_data&);
        std::string message;
    };
    // A lambda without captures, so it converts to the function pointer in Case.
    auto none = [](parameter_data&) {};
    const std::string F = kFields, T = kTables, P = kPedigree;
    // Entries differ from the valid set in one place. A zero-length pedigree and one made of empty
    // lines have separate messages. The long-ID cases lie on the far side of the 40-character
    // limit, one of them by a single character, the counterpart of the 40-character ID accepted
    // above.
    const Case cases[] = {
        {"empty line in fields", F + "\n", T, P, none, "Invalid field file"},
        {"short field line", replace(F, "4 r 6 4 4 * co *", "4 r 6 4 4 * co"), T, P, none, "Invalid field file"},
        {"no header", "", T, P, none, "Invalid field file"},
        {"variable type", replace(F, "1 t 5", "1 x 5"), T, P, none, "Unknown variable type"},
        {"original field", replace(F, "1 t 5", "1 t abc"), T, P, none, "Invalid original field"},
        {"group field", replace(F, "1 t 5 1 1", "1 t 5 g 1"), T, P, none, "Invalid group field"},
        {"column field", replace(F, "1 t 5 1 1", "1 t 5 1 c"), T, P, none, "Invalid column field"},
        {"random type", replace(F, "1 t 5 1 1 *", "1 t 5 1 1 q"), T, P, none, "Unknown random type"},
        {"effect type", replace(F, "1 t 5 1 1 * cr", "1 t 5 1 1 * CR"), T, P, none, "Unknown effect type"},
        {"no column", F, T, P, [](parameter_data& p) { p.eff_pos(1, 1) = 0; },
         list_text("Error getting column number for random effect", std::vector<int>{0})},
        {"AR(1)", F, T, P, [](parameter_data& p) { p.rand_type(3) = 16; },
         list_text("unimplemented random type", 16, "for effect:", 3)},
        {"pedigree names differ", F, T, P, [](parameter_data& p) { p.rand_file(3) = "other.ped"; },
         list_text(" Pedigree file not match between parameter file and lstova.fields ") + "\n" +
             list_text("    ped.txt other.ped")},
        {"column without field", F, T, P, [](parameter_data& p) { p.eff_pos(3, 1) = 9; },
         list_text("ERROR: data-file column ", 9, " of effect ", 3, " has no line in the field file (", 4, " lines)")},
        {"table header", F, replace(T, "Effect group 1", "Effects group 1"), P, none, "invalid table file"},
        {"group number", F, replace(T, "Effect group 1", "Effect group one"), P, none, "invalid group number"},
        {"level number", F, replace(T, "has 2 levels", "has two levels"), P, none, "invalid level number"},
        {"not conformable", F, replace(T, "with column 1", "with column 7"), P, none,
         "table not conformable to the field-list"},
        {"not sorted", F, replace(T, "B2 3 2", "B2 3 4"), P, none,
         "table not sorted (file lstova.tables, line 4)"},
        {"too short", F, T.substr(0, T.find("\"z z\"")), P, none, "table file too short (file lstova.tables, line 11)"},
        {"no levels", F, replace(T, "has 2 levels", "has 0 levels"), P, none, "internal error 1"},
        {"empty pedigree", F, T, "", none, "empty pedigree: ped.txt"},
        {"bad pedigree line", F, T, replace(P, "2 0 0 0 0", "2 0 x 0 0"), none,
         list_text("ERROR: pedigree file ", "ped.txt", ", line ", 2, ": nine integers and the original ID expected")},
        {"blank pedigree", F, T, "\n\n", none, "internal error 2"},
        // Sizes are checked against the file before anything is allocated for them.
        {"more levels than lines", F, replace(T, "has 2 levels", "has 1000000000 levels"), P, none,
         "table file declares 1000000000 levels, more than it holds (file lstova.tables, line 2)"},
        {"pedigree animal 0", F, T, replace(P, "2 0 0 0 0 0 0 0 0 AN2", "0 0 0 0 0 0 0 0 0 AN2"), none,
         list_text("ERROR: pedigree file ", "ped.txt", ", line ", 2, ": animal ", 0, " is not a renumbered ID (1 or more)")},
        // An ID longer than the ID field is never cut silently (cut IDs could coincide).
        {"long table ID", F, replace(T, "B2 3 2", std::string(1 << 20, 'B') + " 3 2"), P, none,
         "original ID of 1048576 characters, longer than the 40 an ID may have (file lstova.tables, line 4)"},
        {"long pedigree ID", F, T, replace(P, "AN2", "AN" + std::string(39, '2')), none,
         "original ID of 41 characters, longer than the 40 an ID may have (file ped.txt, line 2)"},
    };
    for (const auto& c : cases) {
        files(c.fields, c.tables, c.ped);
        // Built anew for each case, because change edits it in place.
        parameter_data pd = model4();
        c.change(pd);
        std::vector<lstova_field> f;
        EXPECT_EQ(kx::test::stop_of([&] { read_original_ids(f, pd); }), "1|" + c.message) << c.what;
    }
    // All three files are rewritten before one is deleted, so the message can come from the
    // missing file alone.
    files(F, T, P);
    std::remove("lstova.fields");
    std::vector<lstova_field> f;
    EXPECT_EQ(kx::test::stop_of([&] { read_original_ids(f, model4()); }),
              "1|No field file found: lstova.fields: the file does not exist");
    files(F, T, P);
    std::remove("lstova.tables");
    EXPECT_EQ(kx::test::stop_of([&] { read_original_ids(f, model4()); }),
              "1|no table file: lstova.tables: the file does not exist");
    files(F, T, P);
    std::remove("ped.txt");
    EXPECT_EQ(kx::test::stop_of([&] { read_original_ids(f, model4()); }), "1|pedigree file not found: ped.txt");
}

// A side file that cannot be opened stops with its own message, the file and the reason the
// open failed: never as a missing, empty or short file (a pedigree that is a folder is not an
// empty pedigree).
TEST_F(Lstova, ASideFileThatCannotBeOpenedStopsWithTheReason) {
    struct Case {
        const char* what;
        const char* folder;  // the side file made a folder (nullptr: none)
        bool no_descriptor_left;
        const char* message;
    };
    const Case cases[] = {
        {"field file a folder", "lstova.fields", false, "No field file found: lstova.fields: it is a directory"},
        {"table file a folder", "lstova.tables", false, "no table file: lstova.tables: it is a directory"},
        {"pedigree a folder", "ped.txt", false, "pedigree file open error: ped.txt: it is a directory"},
        {"no descriptor left", nullptr, true, "No field file found: lstova.fields: Too many open files"},
    };
    for (const Case& c : cases) {
        // Skipped where the descriptor limit cannot be tested; the folder cases still run.
        if (c.no_descriptor_left && !kx::test::descriptor_limits_testable()) continue;
        files(kFields, kTables, kPedigree);
        if (c.folder) {
            // The regular file has to go first, since a directory cannot be created under a name
            // already taken by a file.
            std::filesystem::remove(c.folder);
            std::filesystem::create_directory(c.folder);
        }
        std::vector<lstova_field> f;
        const std::string stop = kx::test::stop_of([&] {
            // Local to the lambda, so the limit covers the reading but not the file set-up; left
            // in force, it would make the next case fail while writing.
            std::optional<kx::test::DescriptorLimit> limit;
            if (c.no_descriptor_left) limit.emplace(0);
            read_original_ids(f, model4());
        });
        EXPECT_EQ(stop, std::string("1|") + c.message) << c.what;
        // Removes the folder so the next case can write a regular file under the same name.
        if (c.folder) std::filesystem::remove(c.folder);
    }
}

TEST_F(Lstova, LookUpInAFieldWithoutATable) {
    // Field 2 is moved to group 9 and the tables are cut before the second block, leaving column 2
    // without a table. Reading still succeeds.
    files(replace(kFields, "2 c 3 2 2 d cr *", "2 c 3 9 2 d cr *"), std::string(kTables).substr(0, std::string(kTables).find("\nEffect group 2") + 1),
          kPedigree);
    const parameter_data pd = model4();
    std::vector<lstova_field> f;
    read(f, pd);
    bool found = false;
    std::string id;
    // The gap shows up at the lookup, and as a stop: "NA" is the answer for an unknown level in a
    // field that has a table, not for a field with none.
    EXPECT_EQ(kx::test::stop_of([&] { get_original_id(f, pd, 2, 1, 1, id, found); }),
              "1|" + list_text("ERROR: no original IDs are known for data-file column ", 2,
                               ": the side files give it neither a table block nor a pedigree"));
}
