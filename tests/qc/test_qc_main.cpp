// The program ZETQON as a whole: command lines with their messages and exit statuses, the
// log, the identity file, the status file and the clean files, a dry run, and the built
// executable itself.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "common/kx_test.hpp"
#include "genomic/gfile/gzip_layer.hpp"
#include "pedigree/ped_text.hpp"
#include "qc/fixtures/zetqon_run.hpp"
#include "qc/qc_args.hpp"
#include "qc/qc_steps.hpp"
#include "util/io.hpp"


namespace {

using namespace kx::qc;
using kx::i4;

using Result = kx::test::ZetqonRun;
using kx::test::run_zetqon;
using kx::test::spawn_zetqon;

std::string file_text(const std::string& name) { return kx::test::slurp(name); }

std::string gunzip_text(const std::string& name) {
    const kx::gfile::GzStream s = kx::gfile::zlib_gzopen(name, "r");
    std::string t;
    char buf[4096];
    for (i4 n; (n = kx::gfile::zlib_gzread(s, buf, sizeof buf)) > 0;) t.append(buf, static_cast<std::size_t>(n));
    (void)kx::gfile::zlib_gzclose(s);
    return t;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class QcMain : public kx::test::ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        // Animal 4 repeats animal 1 on its called markers; right-aligned IDs.
        write_file("geno.txt",
                   "  ANIMAL01 0120120120\n"
                   "  ANIMAL02 2221110005\n"
                   "  ANIMAL03 1111111111\n"
                   "    ANIM04 0120125120\n"
                   "  ANIMAL05 0000000000\n");
        write_file("map.txt", "1 1 100\n2 1 200\n3 1 50\n4 2 10\n5 2 5\n6 2 30\n7 3 1\n8 3 2\n9 3 3\n10 3 4\n");
        write_file("xref.txt", "101 ANIMAL01\n102 ANIMAL02\n103 ANIMAL03\n104 ANIM04\n105 ANIMAL05\n");
    }
};

TEST_F(QcMain, CommandLineTable) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string tail;  // the end of the screen output
    };
    const std::vector<Case> cases = {
        {{"--version"}, 0, " Supporting multithreading with OpenMP.\n"},
        {{"--help"}, 0, "    For example, use --no-check-format to avoid checks for the file format.\n"},
        {{}, 1, "ERROR: No pedigree nor marker files are specified.\n"},
        {{"--snpfile", "none.txt"}, 1, "ERROR: --snpfile none.txt : Marker file not found.\n"},
        {{"--snpfile", "geno.txt", "--num-threads", "0"}, 1, "ERROR: --num-threads 0 : the number of threads invalid.\n"},
        {{"--snpfile", "geno.txt", "--crm", "2"}, 1, "ERROR: --crm 2 : invalid value or out of range; 0<crm<=1\n"},
        {{"--snpfile", "geno.txt", "--no-save-log", "--bogus"}, 0, "Done.\n"},
        {{"--snpfile", "geno.txt", "--mapfile", "xref.txt", "--no-save-log"}, 1, "\nProgram halted.\n\n"},
    };
    for (const auto& c : cases) {
        const Result r = run_zetqon(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(ends_with(r.out, c.tail)) << r.out;
    }
}

TEST_F(QcMain, FatalStopEndsTheLog) {
    write_file("bad.txt", "  ANIMAL01 0120120120\n  ANIMAL02 01201x0120\n");
    const Result r = run_zetqon({"--snpfile", "bad.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("   [Error]   White spaces or non-numeric characters; line = 2\n"), std::string::npos);
    EXPECT_NE(r.out.find(">>> Diagnosis\n  Wrong file format. The KORVANE programs accept the following text format\n"),
              std::string::npos);
    const std::string log = file_text("zetqon.log");
    EXPECT_EQ(log.substr(0, 19), "ZETQON version 1.0\n");
    EXPECT_NE(log.find("\nProgram halted.\n\nEnd logs on "), std::string::npos) << log;
    EXPECT_EQ(log.back(), '\n');
    EXPECT_FALSE(kx::io::exists("zetqon.status"));
}

TEST_F(QcMain, FullRunWithIdentityCheck) {
    const Result r = run_zetqon({"--snpfile", "geno.txt", "--mapfile", "map.txt", "--xrefid", "xref.txt",
                                 "--check-identity", "--save-clean", "--num-threads", "2", "--no-qc"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(ends_with(r.out, "Finalizing the program.\nDone.\n"));
    // Animal 1 and 4: 9 markers called in both, all equal.
    EXPECT_EQ(file_text("Identical_genotypes"),
              "GenID1 GenID2 OrigID1 OrigID2 #match #compared ratio \n1 4 ANIMAL01 ANIM04 9 9 1.00000\n");
    const std::string log = file_text("zetqon.log");
    EXPECT_NE(log.find("Command line option:\n--snpfile geno.txt --mapfile map.txt"), std::string::npos);
    EXPECT_NE(log.find("\nEnd logs on "), std::string::npos);
    EXPECT_NE(file_text("zetqon.status").find("NUMBER_OF_MARKERS   10\nNUMBER_OF_GENOTYPES 5\n"), std::string::npos);
    // No check asked for, nothing flagged: the clean files hold every line.
    EXPECT_EQ(file_text("geno.txt_clean"),
              "ANIMAL01     0120120120\nANIMAL02     2221110005\nANIMAL03     1111111111\n"
              "ANIM04       0120125120\nANIMAL05     0000000000\n");
    EXPECT_EQ(file_text("xref.txt_clean"), file_text("xref.txt"));
    EXPECT_EQ(file_text("map.txt_clean"), " 2 1 100\n 3 1 200\n 1 1 50\n 5 2 10\n 4 2 5\n 6 2 30\n 7 3 1\n"
                                          " 8 3 2\n 9 3 3\n 10 3 4\n");
    EXPECT_EQ(file_text("geno.txt_SNPs_removed"), "");
    // A second run that finds no pair removes the older result file.
    ASSERT_EQ(run_zetqon({"--snpfile", "geno.txt", "--check-identity", "--threshold-identity", "0.999999",
                          "--random-markers-identity", "3", "--no-save-log"})
                  .status,
              0);
    EXPECT_TRUE(kx::io::exists("Identical_genotypes"));
    ASSERT_EQ(run_zetqon({"--snpfile", "xref.txt", "--check-identity", "--no-save-log", "--no-check-format"}).status, 1);
    write_file("other.txt", "  ANIMAL01 1111111111\n  ANIMAL09 2222222222\n");
    ASSERT_EQ(run_zetqon({"--snpfile", "other.txt", "--check-identity", "--no-save-log"}).status, 0);
    EXPECT_FALSE(kx::io::exists("Identical_genotypes"));
}

TEST_F(QcMain, IdentityBetweenTwoFiles) {
    write_file("second.txt", "      X1 0120120120\n      X2 1111111111\n      X3 2222222222\n");
    const Result r = run_zetqon({"--snpfile", "geno.txt", "--check-identity", "second.txt", "--no-save-log",
                                 "--marker-storage", "int"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(file_text("Identical_genotypes"),
              "GenID1 GenID2 OrigID1 OrigID2 #match #compared ratio \n1 1 ANIMAL01 X1 10 10 1.00000\n"
              "3 2 ANIMAL03 X2 10 10 1.00000\n4 1 ANIM04 X1 9 9 1.00000\n");
}

void write_gzip(const std::string& name, const std::string& text) {
    const kx::gfile::GzStream z = kx::gfile::zlib_gzopen(name, "w");
    ASSERT_EQ(kx::gfile::zlib_gzwrite(z, text.data(), static_cast<i4>(text.size())), static_cast<i4>(text.size()));
    ASSERT_EQ(kx::gfile::zlib_gzclose(z), 0);
}

/// A checking run whose flags are set as the later checks would, then a run on its status
/// file.  The first takes the IDs from the ID table, the second from the marker file read
/// again; both remove the same markers and animals and write the same side files.
void status_round_trip(QcMain& t, const std::string& marker, int header = 0) {
    qc_context s;
    s.marker_file = marker;
    s.marker_file_given = true;
    s.map_file = "map.txt";
    s.map_file_given = true;
    s.xrefid_file = "xref.txt";
    s.xrefid_file_given = true;
    s.pedigree_integer_ids = true;
    s.save_clean = true;
    s.log_channel = -1;
    s.screen_level = 0;
    s.clean_suffix = "_first";
    s.marker_header_lines = header;
    (void)kx::test::captured([&] {
        qc_check_cmdarg(s);
        qc_quick_checks(s);
        qc_genomic_checks(s);
        qc_genomic_read(s);
        s.marker_flags = kx::Vec<i4>::from({0, 2, 0, 0, 6, 0, 0, 0, 0, 11});
        s.animal_flags = kx::Vec<i4>::from({0, 1, 0, 6, 0});
        s.marker_flag_checked[2] = s.marker_flag_checked[6] = -1;
        s.animal_flag_checked[1] = -1;
        s.n_skip_chromosomes = 1;
        s.marker_skipped = kx::Vec<i4>(10, 0);
        s.marker_skipped(10) = -1;
        qc_write_quality_status(s);
        qc_write_clean_files(s);
    });
    const bool gz = marker.ends_with(".gz");
    const std::string base = gz ? marker.substr(0, marker.size() - 3) : marker;
    const auto clean_text = [&](const std::string& suffix) {
        const std::string name = base + suffix + (gz ? ".gz" : "");
        return gz ? gunzip_text(name) : file_text(name);
    };
    // Markers 2 and 5 and animal 2 are gone; the skipped marker 10 and animal 4 stay.  From
    // memory the ID is left-adjusted in the key's 12 characters, then one blank.
    EXPECT_EQ(clean_text("_first"), "ANIMAL01     02020120\nANIMAL03     11111111\nANIM04       02025120\n"
                                    "ANIMAL05     00000000\n");
    EXPECT_EQ(file_text(marker + "_Animals_removed"),
              "Animal removed         2       102 ANIMAL02     Call_Rate           \n");
    const std::string first_map = file_text("map.txt_first");

    std::vector<std::string> args{"--statfile", "zetqon.status", "--snpfile", marker, "--mapfile", "map.txt",
                                  "--xrefid",   "xref.txt",      "--save-clean", "_second", "--no-save-log"};
    if (header > 0) args.insert(args.end(), {"--snpfile-header", std::to_string(header)});
    const Result r = run_zetqon(args);
    ASSERT_EQ(r.status, 0) << r.out;
    // Read again, the ID text is the line's first 11 characters: right-justified in the
    // 12-character field of a plain line (one blank in front), then one blank; unchanged in a
    // gzip line, with no blank added.  The removed-animal list holds the same 11 characters.
    EXPECT_EQ(clean_text("_second"), gz ? "  ANIMAL01 02020120\n  ANIMAL03 11111111\n    ANIM04 02025120\n"
                                          "  ANIMAL05 00000000\n"
                                        : "   ANIMAL01  02020120\n   ANIMAL03  11111111\n     ANIM04  02025120\n"
                                          "   ANIMAL05  00000000\n");
    EXPECT_EQ(file_text(marker + "_Animals_removed"),
              "Animal removed         2       102   ANIMAL02  Call_Rate           \n");
    EXPECT_EQ(first_map, file_text("map.txt_second"));
    EXPECT_EQ(file_text("map.txt_second"), " 2 1 100\n 1 1 50\n 3 2 10\n 4 2 30\n 5 3 1\n 6 3 2\n 7 3 3\n 8 3 4\n");
    EXPECT_EQ(file_text("xref.txt_second"), "101 ANIMAL01\n103 ANIMAL03\n104 ANIM04\n105 ANIMAL05\n");
    EXPECT_EQ(file_text(marker + "_SNPs_removed"), "           2 MAF\n           5 HWE\n");
    const std::string status = file_text("zetqon.status");
    EXPECT_NE(status.find("#    flag 2 = MAF                  :          1 markers (checked)    \n"), std::string::npos)
        << status;
    // A skipped entry's label fills the 20 columns of a flag name, like the others.
    EXPECT_NE(status.find("      9  0 OK                  \n     10  0 Skipped             \n"), std::string::npos);
    EXPECT_NE(status.find("      3  0 ANIMAL03 OK                  \n      4  0 ANIM04 Skipped             \n"),
              std::string::npos);
    EXPECT_NE(status.find("#    flag 0 = Skipped              :          1 markers (skipped)\n"), std::string::npos);
}

TEST_F(QcMain, StatusFileThenCleanFiles) { status_round_trip(*this, "geno.txt"); }

TEST_F(QcMain, StatusFileThenCleanFilesWithHeaderLines) {
    write_file("head.txt", "first header line\nsecond header line\n" + file_text("geno.txt"));
    status_round_trip(*this, "head.txt", 2);
}

TEST_F(QcMain, StatusFileThenCleanFilesGzip) {
    write_gzip("geno.txt.gz", file_text("geno.txt"));
    status_round_trip(*this, "geno.txt.gz");
}

/// Clean files from a status file written by hand: the ID text is the first genotype_offset
/// characters of the line, right-justified in a field of 4 x (key words) characters and one
/// blank on a plain clean line, as read (no blank added) on a gzip clean line and in the
/// removed-animal list.
TEST_F(QcMain, StatusFileIdTextAsRead) {
    struct Case {
        std::string marker, text;
        std::string clean, removed;
    };
    // Marker 5 has flag 1, animal 2 flag 2.  Row 2 holds no ID: its animal is AN0000088 in
    // two of the files and AN000088 in the other two, and an ID is compared with the file's.
    const std::string status =
        "NUMBER_OF_MARKERS   5\nNUMBER_OF_GENOTYPES 2\nMARKER_STATUS\n"
        "      1  0\n      2  0\n      3  0\n      4  0\n      5  1\nANIMAL_STATUS\n"
        "      1  0 AN000041\n      2  2\n";
    const std::vector<Case> cases = {
        // The genotypes start in column 12: a key of 12 characters; the 11 leading characters
        // are right-justified in it.
        {"a.txt", "  AN000041 00112\n AN0000088 11002\n", "   AN000041  0011\n",
         "Animal removed         2         0  AN0000088  Parent-progeny_confl\n"},
        {"b.txt.gz", "  AN000041 00112\n AN0000088 11002\n", "  AN000041 0011\n",
         "Animal removed         2         0  AN0000088  Parent-progeny_confl\n"},
        // The genotypes start in column 13: the 12 leading characters fill the key's width.
        {"c.txt", " AN000041   00112\n AN000088   11002\n", " AN000041    0011\n",
         "Animal removed         2         0  AN000088    Parent-progeny_confl\n"},
        {"d.txt.gz", " AN000041   00112\n AN000088   11002\n", " AN000041   0011\n",
         "Animal removed         2         0  AN000088    Parent-progeny_confl\n"},
    };
    write_file("st.txt", status);
    for (const auto& c : cases) {
        const bool gz = c.marker.ends_with(".gz");
        if (gz)
            write_gzip(c.marker, c.text);
        else
            write_file(c.marker, c.text);
        const Result r = run_zetqon({"--statfile", "st.txt", "--snpfile", c.marker, "--save-clean", "--no-save-log"});
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string base = gz ? c.marker.substr(0, c.marker.size() - 3) : c.marker;
        EXPECT_EQ(gz ? gunzip_text(base + "_clean.gz") : file_text(base + "_clean"), c.clean) << c.marker;
        EXPECT_EQ(file_text(c.marker + "_Animals_removed"), c.removed) << c.marker;
    }
}

TEST_F(QcMain, EveryMarkerRemoved) {
    qc_context s;
    s.marker_file = "geno.txt";
    s.marker_file_given = true;
    s.save_clean = true;
    s.log_channel = -1;
    s.screen_level = 0;
    (void)kx::test::captured([&] {
        qc_check_cmdarg(s);
        qc_quick_checks(s);
        qc_genomic_checks(s);
        qc_genomic_read(s);
        s.marker_flags = kx::Vec<i4>(10, 1);
        s.marker_flag_checked[1] = -1;
        qc_write_clean_files(s);
    });
    EXPECT_EQ(file_text("geno.txt_clean"), "ANIMAL01\nANIMAL02\nANIMAL03\nANIM04\nANIMAL05\n");
    EXPECT_EQ(file_text("geno.txt_SNPs_removed").size(), 10 * std::string("           1 Call_Rate\n").size());
}

TEST_F(QcMain, StatusFileFaults) {
    ASSERT_EQ(run_zetqon({"--snpfile", "geno.txt", "--no-save-log"}).status, 0);
    const std::string good = file_text("zetqon.status");
    struct Case {
        std::string text;
        std::string tail;
    };
    std::string fewer = good;
    fewer.replace(fewer.find("NUMBER_OF_MARKERS   10"), 22, "NUMBER_OF_MARKERS   9 ");
    std::string cut = good.substr(0, good.find("ANIMAL_STATUS"));
    std::string bad_code = good;
    bad_code.replace(bad_code.find("      3  0 OK"), 13, "      3 12 OK");
    const std::vector<Case> cases = {
        {fewer, "The QC file is not applicable to the current marker file.\nRecreate a QC file.\n\nProgram halted.\n\n"},
        {cut, "The QC file is broken. Invalid format. Status=7\n\nProgram halted.\n\n"},
        {bad_code, "The QC file is broken. Invalid format. Status=10\n\nProgram halted.\n\n"},
    };
    for (const auto& c : cases) {
        write_file("st.txt", c.text);
        const Result r = run_zetqon({"--statfile", "st.txt", "--snpfile", "geno.txt", "--save-clean", "--no-save-log"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(ends_with(r.out, c.tail)) << r.out;
        EXPECT_FALSE(kx::io::exists("geno.txt_clean"));
    }
}

TEST_F(QcMain, DryRun) {
    const Result r = run_zetqon({"--snpfile", "geno.txt", "--mapfile", "map.txt", "--save-clean", "--dry-run",
                                 "--check-identity", "--snpfile-header", "1"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  (Dry run) Determine the marker format based on the first line.\n"
                         "            Skip the first 1 header lines.\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("  (Dry run) Write a QC status file: \"zetqon.status\"\n"), std::string::npos);
    EXPECT_NE(r.out.find("  (Dry run) Write a clean map file: \"map.txt_clean\"\n"), std::string::npos);
    EXPECT_TRUE(ends_with(r.out, "Finalizing the program.\n  (Dry run) Done.\n"));
    for (const char* f : {"zetqon.log", "zetqon.status", "geno.txt_clean", "Identical_genotypes"})
        EXPECT_FALSE(kx::io::exists(f)) << f;
}

/// The files of the fixture, to see that a refused run left every input as it was.
std::string inputs_text() { return file_text("geno.txt") + file_text("map.txt") + file_text("xref.txt"); }

TEST_F(QcMain, AnOutputThatNamesAnInputIsRefused) {
    write_file("geno.txt_clean", file_text("xref.txt"));  // an XrefID file under a clean-file name
    write_file("freqdata.count", "1 0.5\n");
    std::filesystem::create_symlink("geno.txt", "geno.lnk");
    std::filesystem::create_hard_link("geno.txt", "geno.hard");
    struct Case {
        std::vector<std::string> args;
        std::string message;  // a whole line of the screen
    };
    const std::vector<Case> cases = {
        {{"--snpfile", "geno.txt", "--save-log", "geno.txt"},
         "ERROR: --save-log geno.txt : Same file as the input of --snpfile geno.txt; an output must not replace an input."},
        {{"--snpfile", "geno.txt", "--mapfile", "map.txt", "--save-log", "map.txt"},
         "ERROR: --save-log map.txt : Same file as the input of --mapfile map.txt; an output must not replace an input."},
        {{"--snpfile", "geno.txt", "--xrefid", "xref.txt", "--save-log", "./xref.txt"},
         "ERROR: --save-log ./xref.txt : Same file as the input of --xrefid xref.txt; an output must not replace an "
         "input."},
        {{"--snpfile", "geno.txt", "--xrefid", "xref.txt", "--save-status", "xref.txt", "--no-save-log"},
         "ERROR: --save-status xref.txt : Same file as the input of --xrefid xref.txt; an output must not replace an "
         "input."},
        {{"--snpfile", "geno.txt", "--xrefid", "geno.txt_clean", "--save-clean", "--no-save-log"},
         "ERROR: --save-clean geno.txt_clean : Same file as the input of --xrefid geno.txt_clean; an output must not "
         "replace an input."},
        {{"--snpfile", "geno.txt", "--save-status", "geno.lnk", "--no-save-log"},
         "ERROR: --save-status geno.lnk : Same file as the input of --snpfile geno.txt; an output must not replace an "
         "input."},
        // The log is written in place: through a hard link it would change the input.
        {{"--snpfile", "geno.txt", "--save-log", "geno.hard"},
         "ERROR: --save-log geno.hard : Same file as the input of --snpfile geno.txt; an output must not replace an "
         "input."},
        // A run given frequencies counts none (see test_qc_outputs.cpp): an output it does write is refused.
        {{"--snpfile", "geno.txt", "--maffile", "freqdata.count", "--save-status", "freqdata.count", "--no-save-log"},
         "ERROR: --save-status freqdata.count : Same file as the input of --maffile freqdata.count; an output must "
         "not replace an input."},
    };
    const std::string before = inputs_text(), clean_xref = file_text("geno.txt_clean");
    for (const auto& c : cases) {
        const Result r = run_zetqon(c.args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("\n" + c.message + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(inputs_text(), before);
        EXPECT_EQ(file_text("geno.txt_clean"), clean_xref);
        EXPECT_EQ(file_text("freqdata.count"), "1 0.5\n");
        EXPECT_TRUE(std::filesystem::is_symlink("geno.lnk"));
        // Refused before anything is opened for writing.
        for (const char* f : {"zetqon.log", "zetqon.status", "geno.txt_SNPs_removed"})
            EXPECT_FALSE(kx::io::exists(f)) << f;
    }
}

TEST_F(QcMain, AHardLinkAtAnOutputWrittenWholeLosesNothing) {
    // A file written whole replaces the name, not the file behind it: a hard link to an input
    // at its name becomes the output, and the input stays, also while the run still has that
    // input open (the map and the XrefID file when their clean twins are written).  The
    // outputs are those of a run without the links, and the dry run says the run goes.
    write_file("ped.txt", "ANIMAL01 0 0\nANIMAL02 0 0\nANIMAL03 ANIMAL01 ANIMAL02\nANIM04 0 0\nANIMAL05 ANIMAL02 0\n");
    const std::vector<std::string> args = {"--snpfile", "geno.txt", "--mapfile", "map.txt", "--xrefid", "xref.txt",
                                           "--save-clean", "--no-save-log"};
    const std::vector<std::pair<std::string, std::string>> links = {
        {"geno.txt", "hwe.count"}, {"map.txt", "map.txt_clean"}, {"xref.txt", "xref.txt_clean"}};
    const std::string before = inputs_text();
    ASSERT_EQ(run_zetqon(args).status, 0);
    std::map<std::string, std::string> unlinked;
    for (const auto& [input, output] : links) unlinked[output] = file_text(output);
    for (const auto& [input, output] : links) {
        SCOPED_TRACE(output);
        std::filesystem::remove(output);
        std::filesystem::create_hard_link(input, output);
        std::vector<std::string> dry = args;
        dry.push_back("--dry-run");
        const Result d = run_zetqon(dry);
        EXPECT_EQ(d.status, 0) << d.out;
        const Result r = run_zetqon(args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(inputs_text(), before);
        EXPECT_EQ(std::filesystem::hard_link_count(input), 1u);
        for (const auto& [name, text] : unlinked) EXPECT_EQ(file_text(name), text) << name;
    }
}

TEST_F(QcMain, AHardLinkAtAnOutputWrittenInPlaceIsRefusedBeforeAnything) {
    // The solver's ordering file of the heritability test is opened to read and write, in
    // place: a hard link to an input at its name would change the input.  The run and its dry
    // run refuse it alike before anything is written, naming the input.
    write_file("ped.txt", "ANIMAL01 0 0\nANIMAL02 0 0\nANIMAL03 ANIMAL01 ANIMAL02\nANIM04 0 0\nANIMAL05 ANIMAL02 0\n");
    std::filesystem::create_hard_link("map.txt", "dorvikm.ord");
    const std::string before = inputs_text();
    for (const bool dry : {true, false}) {
        SCOPED_TRACE(dry ? "dry run" : "run");
        std::vector<std::string> args = {"--snpfile", "geno.txt", "--mapfile", "map.txt", "--pedfile", "ped.txt",
                                         "--qc", "h2gc"};
        if (dry) args.push_back("--dry-run");
        const Result r = run_zetqon(args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("\nERROR: the ordering file dorvikm.ord : Same file as the input of --mapfile map.txt; an "
                             "output must not replace an input.\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(inputs_text(), before);
        for (const char* f : {"zetqon.log", "zetqon.status", "freqdata.count", "hwe.count"})
            EXPECT_FALSE(kx::io::exists(f)) << f;
    }
}

TEST_F(QcMain, AnInputStaysAnInputPastTheSystemsLimitOfAName) {
    // The records of the run's inputs never look a name up again: in a folder whose absolute
    // name is past the system's limit (the names given bare), and for an input given by a
    // relative name whose absolute name is past it, an output that is an input is refused as
    // anywhere else, before anything is written, by the run and its dry run alike.
    const std::string refusal = "Same file as the input of ";
    const auto refused = [&](const std::vector<std::string>& args, const std::string& line) {
        for (const bool dry : {true, false}) {
            SCOPED_TRACE(dry ? "dry run" : "run");
            std::vector<std::string> a = args;
            if (dry) a.push_back("--dry-run");
            const std::map<std::string, std::string> before = [] {
                std::map<std::string, std::string> v;
                for (const std::string& n : kx::test::names_in("."))
                    v[n] = std::filesystem::is_regular_file(n) ? file_text(n) : "";
                return v;
            }();
            const Result r = run_zetqon(a);
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << r.out;
            std::map<std::string, std::string> after;
            for (const std::string& n : kx::test::names_in("."))
                after[n] = std::filesystem::is_regular_file(n) ? file_text(n) : "";
            EXPECT_EQ(after, before);
        }
    };
    const std::map<std::string, std::string> files = {
        {"geno.txt", file_text("geno.txt")}, {"map.txt", file_text("map.txt")}, {"xref.txt", file_text("xref.txt")}};
    const std::vector<std::string> sound = {"--snpfile", "geno.txt", "--mapfile", "map.txt", "--xrefid", "xref.txt",
                                            "--save-clean", "--no-save-log"};
    ASSERT_EQ(run_zetqon(sound).status, 0);
    const std::string status_here = file_text("geno.txt_clean");
    {
        kx::test::DeepFolder deep(21);
        for (const auto& [name, text] : files) write_file(name, text);
        refused({"--snpfile", "geno.txt", "--save-status", "geno.txt", "--no-save-log"},
                "ERROR: --save-status geno.txt : " + refusal + "--snpfile geno.txt; an output must not replace an input.");
        std::filesystem::create_symlink("map.txt", "st");
        refused({"--snpfile", "geno.txt", "--mapfile", "map.txt", "--save-status", "st", "--no-save-log"},
                "ERROR: --save-status st : " + refusal + "--mapfile map.txt; an output must not replace an input.");
        std::filesystem::remove("st");
        std::filesystem::create_hard_link("xref.txt", "zetqon.log");
        refused({"--snpfile", "geno.txt", "--xrefid", "xref.txt"},
                "ERROR: --save-log zetqon.log : " + refusal + "--xrefid xref.txt; an output must not replace an input.");
        std::filesystem::remove("zetqon.log");
        // A sound run there writes what it writes anywhere.
        ASSERT_EQ(run_zetqon(sound).status, 0);
        EXPECT_EQ(file_text("geno.txt_clean"), status_here);
    }
    // 4,082 bytes: a relative name the system takes, an absolute name past its limit.
    std::string deep_map;
    for (int k = 0; k < 20; ++k) deep_map += kx::test::DeepFolder::kLevel + "/";
    deep_map += std::string(55, 'e') + "/";
    std::filesystem::create_directories(deep_map);
    deep_map += "map.txt";
    write_file(deep_map, files.at("map.txt"));
    std::filesystem::create_hard_link(deep_map, "zetqon.log");
    refused({"--snpfile", "geno.txt", "--mapfile", deep_map},
            "ERROR: --save-log zetqon.log : " + refusal + "--mapfile " + deep_map + "; an output must not replace an input.");
    EXPECT_EQ(file_text(deep_map), files.at("map.txt"));
    std::filesystem::remove("zetqon.log");
    // The chain removed by its relative names, from its end (its absolute names are too long).
    for (std::filesystem::path p = deep_map; !p.empty(); p = p.parent_path()) std::filesystem::remove(p);
}

TEST_F(QcMain, AnInputThatIsNotARegularFileIsRefused) {
    ASSERT_EQ(mkfifo("pipe.txt", 0644), 0);
    const Result r = run_zetqon({"--snpfile", "pipe.txt", "--no-save-log"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(
        r.out, "ERROR: --snpfile pipe.txt : Not a regular file; a pipe or a device cannot be read more than once.\n"))
        << r.out;
    const Result x = run_zetqon({"--snpfile", "geno.txt", "--xrefid", "/dev/null", "--no-save-log"});
    EXPECT_EQ(x.status, 1);
    EXPECT_NE(x.out.find("ERROR: --xrefid /dev/null : Not a regular file"), std::string::npos) << x.out;
}

// An input named with trailing blanks is the file without them for every step of the run:
// the checks, the counts and the reads take that one file, and a file named with the blanks
// (a pedigree of fewer animals, a marker file of another animal, a gzip file that is not
// one) is never looked at.  The run writes and says what the run on the names without
// blanks writes and says, and leaves the files with blanks as they were.
TEST_F(QcMain, AnInputNamedWithTrailingBlanksIsTheFileWithoutThem) {
    write_file("ped.txt", "ANIMAL01 0 0\nANIMAL02 0 0\nANIMAL03 ANIMAL01 ANIMAL02\nANIM04 0 0\nANIMAL05 ANIMAL02 0\n");
    write_gzip("geno.txt.gz", file_text("geno.txt"));
    ASSERT_EQ(run_zetqon({"--snpfile", "geno.txt", "--save-status", "st.txt", "--no-save-log"}).status, 0);
    const std::map<std::string, std::string> decoys = {
        {"ped.txt ", "ANIMAL01 0 0\nANIMAL02 0 0\n"},  // a count of these lines would not hold the pedigree
        {"geno.txt ", "  OTHER001 0000000000\n"},
        {"geno.txt.gz  ", "not compressed\n"},
        {"map.txt ", "1 1 1\n"},
        {"xref.txt ", "1 OTHER001\n"},
        {"st.txt ", "NUMBER_OF_MARKERS 1\n"},
    };
    for (const auto& [name, text] : decoys) write_file(name, text);
    const std::vector<std::vector<std::string>> cases = {
        {"--snpfile", "geno.txt ", "--pedfile", "ped.txt ", "--mapfile", "map.txt ", "--qc", "par"},
        {"--snpfile", "geno.txt.gz  ", "--xrefid", "xref.txt ", "--save-clean"},
        {"--statfile", "st.txt ", "--snpfile", "geno.txt ", "--mapfile", "map.txt ", "--save-clean"},
    };
    // The screen without its timings, and every file the run made.
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"--no-save-log", "--no-save-status"});
        const std::map<std::string, std::string> before = kx::test::folder();
        const Result r = run_zetqon(args);
        EXPECT_EQ(r.status, 0) << r.out;
        std::string screen;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (line.find("elapsed") == std::string::npos) screen += line + "\n";
        std::map<std::string, std::string> made;
        for (const auto& [name, text] : kx::test::folder())
            if (!before.contains(name) || before.at(name) != text) made[name] = text;
        for (const auto& [name, text] : made) std::filesystem::remove(name);
        return std::pair{screen, made};
    };
    for (const std::vector<std::string>& blanks : cases) {
        SCOPED_TRACE(blanks[1]);
        std::vector<std::string> trimmed;
        for (const std::string& w : blanks) trimmed.emplace_back(w.substr(0, w.find_last_not_of(' ') + 1));
        const auto [screen, made] = run(blanks);
        const auto [expected_screen, expected_made] = run(trimmed);
        EXPECT_EQ(screen, expected_screen);
        EXPECT_EQ(made, expected_made);
        EXPECT_FALSE(made.empty());
        for (const auto& [name, text] : decoys) EXPECT_EQ(file_text(name), text) << name;
    }
    // The pedigree loaded is the five lines of ped.txt.
    const Result r = run_zetqon({"--snpfile", "geno.txt ", "--pedfile", "ped.txt ", "--no-save-log"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("   pedigree file = ped.txt\n   number of lines = 5\n"), std::string::npos) << r.out;
    EXPECT_NE(file_text("zetqon.status").find("# marker file   = geno.txt\n# pedigree file = ped.txt\n"),
              std::string::npos);
}

TEST_F(QcMain, StatusFileThroughALinkAndOnADevice) {
    // A link is followed: its target gets the status, the link stays.
    write_file("real.status", "old\n");
    std::filesystem::create_symlink("real.status", "link.status");
    ASSERT_EQ(run_zetqon({"--snpfile", "geno.txt", "--save-status", "link.status", "--no-save-log"}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink("link.status"));
    EXPECT_NE(file_text("real.status").find("NUMBER_OF_MARKERS   10\n"), std::string::npos);
    // A character device is written in place (a node of the null device made here when
    // the test may; otherwise the system's).
    std::string node = "null.dev";
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) node = "/dev/null";
    const Result r = run_zetqon({"--snpfile", "geno.txt", "--save-status", node, "--no-save-log"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Status is not saved."), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::is_character_file(node));
}

TEST_F(QcMain, AnOutputNotWrittenEndsTheRunWithStatusOne) {
    const Result r = run_zetqon({"--snpfile", "geno.txt", "--save-status", "nodir/x.status", "--save-clean"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("  ERROR: The file \"nodir/x.status\" is not opened: its folder \"nodir\" does not exist\n"
                         "         Status is not saved.\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(ends_with(r.out, "Finalizing the program.\nERROR: This output could not be written: \"nodir/x.status\"\n"))
        << r.out;
    EXPECT_TRUE(kx::io::exists("geno.txt_clean"));  // the run went on
    const std::string log = file_text("zetqon.log");
    EXPECT_NE(log.find("\nERROR: This output could not be written: \"nodir/x.status\"\n\nEnd logs on "), std::string::npos)
        << log;
}

// The status file's name is a link, and an input the run has read is renamed onto the link's
// target before the status file is written: the open refuses it by the rule of the run's
// files, leaves the input as it is, and the run says why; the status is an output not written.
TEST_F(QcMain, AnInputRenamedOntoAnOutputsLinkTargetIsReportedWithTheRulesReason) {
    std::filesystem::create_symlink("target.status", "link.status");
    const std::string map = file_text("map.txt");
    qc_context s;
    s.marker_file_given = true;
    s.marker_file = "geno.txt";
    s.save_status = true;
    s.status_file = "link.status";
    s.log_channel = -1;
    kx::io::forget_run_files();
    kx::io::note_input("map.txt");  // read by the run
    std::filesystem::rename("map.txt", "target.status");
    const std::string out = kx::test::captured([&] { qc_write_quality_status(s); });
    EXPECT_NE(out.find("  ERROR: The file \"link.status\" is not opened: it is the file \"map.txt\", an input of this "
                       "run; an output must not replace an input\n         Status is not saved.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(file_text("target.status"), map);
    EXPECT_EQ(s.unwritten_outputs, std::vector<std::string>{"link.status"});
    kx::io::forget_run_files();
}

TEST_F(QcMain, StatusRowsRepeatedOrLeftOut) {
    ASSERT_EQ(run_zetqon({"--snpfile", "geno.txt", "--no-save-log"}).status, 0);
    const std::string good = file_text("zetqon.status");
    const auto line_of = [](const std::string& text, std::size_t at) {
        return std::to_string(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n') + 1);
    };
    const std::size_t row10 = good.find("\n     10 ") + 1;
    const std::size_t end10 = good.find('\n', row10) + 1;
    std::string repeated = good;  // row 10 says position 9 again
    repeated.replace(row10, 7, "      9");
    std::string left_out = good;  // row 10 is gone
    left_out.erase(row10, end10 - row10);
    std::string animal = good;  // animal row 3 says position 2
    const std::size_t a3 = good.find("\n      3 ", good.find("ANIMAL_STATUS")) + 1;
    animal.replace(a3, 7, "      2");
    struct Case {
        std::string text, error;
        int status;
    };
    const std::vector<Case> cases = {
        {repeated, "   [Error]   Position 9 repeated (another one is left out); line = " + line_of(good, row10), 12},
        {left_out, "   [Error]   Not a row of position and flag (a row left out?); line = " + line_of(good, row10), 5},
        {animal, "   [Error]   Position 2 repeated (another one is left out); line = " + line_of(good, a3), 13},
    };
    for (const auto& c : cases) {
        write_file("st.txt", c.text);
        const Result r = run_zetqon({"--statfile", "st.txt", "--snpfile", "geno.txt", "--save-clean", "--no-save-log"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.error + "\n"), std::string::npos) << r.out;
        EXPECT_TRUE(ends_with(r.out, "The QC file is broken. Invalid format. Status=" + std::to_string(c.status) +
                                         "\n\nProgram halted.\n\n"))
            << r.out;
        EXPECT_FALSE(kx::io::exists("geno.txt_clean"));
    }
}

TEST_F(QcMain, TheLogIsWrittenAsTheRunGoes) {
    qc_context s;
    s.log_file = "run.log";
    s.screen_level = 0;
    s.early_warnings.push_back("   [Warning] Unknown option ignored: --bogus");
    (void)kx::test::captured([&] { qc_log_start(s, "1.0"); });
    qc_message("a line of the run", 0, s.log_channel);
    // Before the log is closed, every line written is in the file.
    const std::string log = file_text("run.log");
    EXPECT_EQ(log.substr(0, 19), "ZETQON version 1.0\n");
    EXPECT_TRUE(ends_with(log, "\n   [Warning] Unknown option ignored: --bogus\na line of the run\n")) << log;
    kx::io::close(s.log_channel);
    // A warning of the command line reaches the log of a whole run.
    ASSERT_EQ(run_zetqon({"--snpfile", "geno.txt", "--bogus"}).status, 0);
    EXPECT_NE(file_text("zetqon.log").find("\n   [Warning] Unknown option ignored: --bogus\n"), std::string::npos);
}

TEST_F(QcMain, EmptyMarkerFileAndMapWithHeaderAndCrLf) {
    write_file("empty.txt", "");
    const Result e = run_zetqon({"--snpfile", "empty.txt", "--no-save-log"});
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.out.find("   [Error]   Empty or no genomic information\n"), std::string::npos) << e.out;
    EXPECT_NE(e.out.find(">>> Diagnosis\n  File is empty or it does not have genotypes.\n"), std::string::npos) << e.out;
    // A map with a header, read alike with LF and CR LF line ends.
    std::string lf = "SNPID CHR POS\n", crlf = "SNPID CHR POS\r\n";
    for (int j = 1; j <= 10; ++j) {
        std::string row = "m";  // appended in steps: g++ 12 warns (-Wrestrict) on "m" + std::to_string(j) here
        row += std::to_string(j) + " " + std::to_string((j - 1) / 4 + 1) + " " + std::to_string(100 * j);
        lf += row + "\n";
        crlf += row + "\r\n";
    }
    write_file("lf.map", lf);
    write_file("crlf.map", crlf);
    const Result a = run_zetqon({"--snpfile", "geno.txt", "--mapfile", "lf.map", "--no-save-log", "--exclude-chr", "3"});
    const std::string status_lf = file_text("zetqon.status");
    const Result b = run_zetqon({"--snpfile", "geno.txt", "--mapfile", "crlf.map", "--no-save-log", "--exclude-chr", "3"});
    ASSERT_EQ(a.status, 0) << a.out;
    ASSERT_EQ(b.status, 0) << b.out;
    const auto rows = [](const std::string& t) { return t.substr(t.find("MARKER_STATUS")); };
    EXPECT_EQ(rows(file_text("zetqon.status")), rows(status_lf));
}

TEST_F(QcMain, TheExecutable) {
    if (!std::filesystem::exists(std::string(KX_BINARY_DIR) + "/zetqon")) GTEST_SKIP() << "zetqon not built";
    Result r = spawn_zetqon({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 25), " Supporting zlib version ");
    r = spawn_zetqon({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 25), " usage: zetqon [options]\n");
    r = spawn_zetqon({"--snpfile", "nothere.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.out, "ERROR: --snpfile nothere.txt : Marker file not found.\n")) << r.out;
    r = spawn_zetqon({"--snpfile", "geno.txt", "--save-clean", "--no-save-log"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(kx::io::exists("geno.txt_clean"));
}

}  // namespace
