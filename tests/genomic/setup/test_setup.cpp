// The genomic set-up end to end on small inputs written by the test (pedigree, XrefID,
// genotypes, a G file), and every matrix it leaves or writes against a dense computation of
// the same formula here: A22 from the tabular A, inverses by Gaussian elimination
// (tests/common/dense_ref.hpp), the APY G-inverse by its block formula, the A22-inverse
// components through their product with the identity.  Then the entries and banners, the
// restart on the clean files, the decisions (names never cut, scale factors recorded in the
// inverse files, "path:" names, the diagonal method under APY) and the memory report.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/dense_ref.hpp"
#include "common/kx_test.hpp"
#include "genomic/genoqc/fixtures/geno_fixtures.hpp"
#include "genomic/grm/fixtures/grm_test_util.hpp"
#include "genomic/pedside/fixtures/ped_fixtures.hpp"
#include "genomic/setup/fixtures/setup_fixture.hpp"
#include "genomic/a22/a22.hpp"
#include "genomic/a22i/a22i.hpp"
#include "genomic/setup/detail/setup_stages.hpp"
#include "genomic/grm/relfile.hpp"
#include "genomic/setup/setup.hpp"
#include "storage/sparsem.hpp"
#include "util/atomic_file.hpp"

namespace kx::test {
namespace {

const std::vector<std::string> base_without_apy = {
    "SNP_file snp.txt", "ReadG Gin", "CreateA22", "CreateA22Inverse", "CreateGInverse", "CreateGimA22i",
    "CreateGmA22", "saveAscii", "SaveA22", "SaveA22Inverse", "SaveGInverse", "SaveGmA22",
    "SaveGmA22Inverse"};

// The same options with G made from the markers instead of read.
std::vector<std::string> g_from_markers(std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& l) { return l.starts_with("ReadG "); });
    return lines;
}

// Every file of the working folder by name, with its bytes.
std::map<std::string, std::string> files_here() {
    std::map<std::string, std::string> files;
    for (const std::string& n : names_in(".")) files[n] = slurp(n);
    return files;
}

TEST_F(Setup, WholeSetUpWithoutApyEqualsTheDenseFormulas) {
    make(80, 24, test_seed("Setup.WithoutApy"));
    auto lines = base_without_apy;
    lines.push_back("TauOmega 1.5 0.8");
    const kx::test::Run r = setup(lines);
    ASSERT_FALSE(r.stopped) << r.stop << r.out;
    const auto& m = cx->mat;
    const double tau = static_cast<double>(1.5f), omega = static_cast<double>(0.8f);
    const Mat<r8> A22i = scaled(dense_inverse(A22ref), omega), Gi = scaled(dense_inverse(Gref), tau);
    EXPECT_LT(max_diff(m.A22.x, A22ref), 1e-12);
    EXPECT_LT(max_diff(m.A22i.x, A22i), 1e-9);
    EXPECT_LT(max_diff(m.Gi.x, Gi), 1e-9);
    EXPECT_LT(max_diff(m.GmA22.x, minus(Gref, A22ref)), 1e-12);
    EXPECT_LT(max_diff(m.GimA22i.x, minus(Gi, A22i)), 1e-9);
    // The files hold the same matrices (12 decimals).
    EXPECT_LT(max_diff(read_triplets("A22", 24), A22ref), 1e-11);
    EXPECT_LT(max_diff(read_triplets("A22i", 24), A22i), 1e-9);
    EXPECT_LT(max_diff(read_triplets("Gi", 24), Gi), 1e-9);
    EXPECT_LT(max_diff(read_triplets("GimA22i", 24), minus(Gi, A22i)), 1e-9);
    EXPECT_LT(max_diff(read_triplets("GmA22", 24), minus(Gref, A22ref)), 1e-11);
    // The driver's G is released; the module keeps the pedigree side.
    EXPECT_EQ(m.G.x.size(), 0);
    EXPECT_EQ(cx->ped.ngen, 24);
    for (int i = 1; i <= 24; ++i) EXPECT_EQ(cx->ped.genid(i), gen[static_cast<std::size_t>(i - 1)]);
    EXPECT_NE(r.out.find(" Adjusting A22-inverse : Omega * A22-inverse      0.800\n"), std::string::npos);
    EXPECT_NE(r.out.find(" Adjusting G-inverse : Tau * G-inverse      1.500\n"), std::string::npos);
    EXPECT_NE(r.out.find("* Setup Genomic Done !!!, elapsed time: "), std::string::npos);
}

TEST_F(Setup, AnOutputLinkedToAnInputStopsTheSetUpAHardLinkLosesNothing) {
    // An output at a symbolic link to an input would write over it: the run stops at that
    // file's open and the input stays, also in a folder whose absolute name is past the
    // system's limit (the run holds its inputs there as anywhere).  A hard link loses nothing,
    // also of an input still open on a channel when the output is written (the parameter and
    // pedigree files all through the run, the marker file and its XrefID while G is made): the
    // new file replaces the name, and the run writes what a run without the link writes.  G
    // is read (Gin) or made from the markers, whose scale goes to sum2pq.
    inherit = true;  // markers dropped through the pedigree: G made from them agrees with A22
    make(40, 12, test_seed("Setup.OutputLinks"));
    const std::map<std::string, std::string> inputs = files_here();
    const std::vector<std::string> from_markers = g_from_markers(base_without_apy);
    struct Case {
        const char* what;
        const char* output;
        const char* input;  // nullptr: no link
        bool hard;          // a hard link (else a symbolic one)
        bool read_g;
        bool deep;          // in a folder past the limit
        std::string stop;   // the end of the stop's message (a symbolic link)
    };
    const std::string replaces = ", an input of this run; an output must not replace an input";
    // Runs the set-up of c in a new folder holding the inputs (folder in dir_, or the end of a
    // chain past the limit), the link made once the parameter file is open; the run, and the
    // files it leaves there (not links) into files.
    const auto run = [&](const Case& c, const std::string& folder, std::map<std::string, std::string>& files) {
        std::optional<DeepFolder> deep;
        if (c.deep) {
            deep.emplace(21);
        } else {
            std::filesystem::create_directory(folder);
            std::filesystem::current_path(folder);
        }
        for (const auto& [name, text] : inputs) write_file(name, text);
        io::forget_run_files();
        const kx::test::Run r =
            setup(c.read_g ? base_without_apy : from_markers, std::nullopt, [&](grm::genomic_context&) {
                if (!c.input) return;
                if (c.hard) {
                    std::filesystem::create_hard_link(c.input, c.output);
                } else {
                    std::filesystem::create_symlink(c.input, c.output);
                }
            });
        io::close_all();
        for (const std::string& n : names_in("."))
            if (!std::filesystem::is_symlink(n)) files[n] = slurp(n);
        if (c.input) {
            EXPECT_EQ(std::filesystem::is_symlink(c.output), !c.hard) << c.output;
        }
        if (c.input && c.hard) {
            EXPECT_EQ(std::filesystem::hard_link_count(c.input), 1u) << c.input;
            EXPECT_EQ(std::filesystem::hard_link_count(c.output), 1u) << c.output;
        }
        deep.reset();
        std::filesystem::current_path(dir_);
        return r;
    };
    std::map<std::string, std::string> plain[2];  // without a link, G made and read
    for (const bool read_g : {false, true}) {
        const kx::test::Run r =
            run({"", "", nullptr, false, read_g, false, ""}, read_g ? "read" : "made", plain[read_g]);
        ASSERT_FALSE(r.stopped) << r.stop;
    }
    ASSERT_TRUE(plain[false].count("sum2pq"));
    EXPECT_LT(max_diff(read_triplets("read/GmA22", 12), minus(Gref, A22ref)), 1e-11);
    const std::vector<Case> cases = {
        {"the G file read under the name of a matrix saved", "GmA22", "Gin", false, true, false,
         ": it is the file \"Gin\"" + replaces},
        {"the same in a folder past the limit", "GimA22i", "Gin", false, true, true,
         ": it is the file \"Gin\"" + replaces},
        {"a matrix saved at a link to the marker file, still open, in a folder past the limit", "GimA22i", "snp.txt",
         false, false, true, ": the file is already open on channel 11 (\"snp.txt\")"},
        {"a hard link at a matrix saved to the G file read", "GmA22", "Gin", true, true, false, ""},
        {"a hard link at the scale to the marker file, open while G is made", "sum2pq", "snp.txt", true, false, false,
         ""},
        {"a hard link at the scale to the XrefID file", "sum2pq", "snp.txt_XrefID", true, false, false, ""},
        {"a hard link at the scale to the pedigree file, open all through", "sum2pq", "ped.txt", true, false, false,
         ""},
        {"a hard link at the scale to the parameter file, open all through", "sum2pq", "p.par", true, false, false,
         ""},
        {"a hard link at the scale to the marker file in a folder past the limit", "sum2pq", "snp.txt", true, false,
         true, ""}};
    const auto names = [](const std::map<std::string, std::string>& m) {
        std::vector<std::string> v;
        for (const auto& [name, text] : m) v.push_back(name);
        return v;
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> files;
        const kx::test::Run r = run(c, "case" + std::to_string(k++), files);
        const std::map<std::string, std::string>& without = plain[c.read_g];
        if (c.hard) {
            EXPECT_FALSE(r.stopped) << r.stop;
            EXPECT_EQ(names(files), names(without));
            for (const auto& [name, text] : without) EXPECT_TRUE(files[name] == text) << name << " differs";
        } else {
            EXPECT_TRUE(r.stopped);
            EXPECT_TRUE(r.stop.ends_with(c.stop)) << r.stop;
            EXPECT_TRUE(files[c.input] == without.at(c.input)) << c.input << " changed";
        }
    }
}

TEST_F(Setup, AFileThatCannotBeOpenedForWantOfDescriptorsStopsTheSetUpNamingItAndTheReason) {
    // With each number of descriptors left to it, from none to the first that lets it run
    // through, the set-up stops at the file it cannot open, naming it, with the system's
    // reason and status 1: a marker file the genotype reader cannot open again is not taken
    // for one with fewer lines than XrefID.  Its inputs stay as they were, and no temporary is
    // left.  G made from the markers, and read from a file (a rerun on a G saved before).
    if (!descriptor_limits_testable()) GTEST_SKIP() << "the sanitizers need descriptors of their own";
    inherit = true;  // markers dropped through the pedigree: G made from them agrees with A22
    make(40, 12, test_seed("Setup.Descriptors"));
    const std::map<std::string, std::string> inputs = files_here();
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<std::string> expected;  // stops met at some number of descriptors
    };
    const Case cases[] = {
        {"G made from the markers", g_from_markers(base_without_apy),
         {"ERROR: cannot open SNP file snp.txt: Too many open files", "\"snp.txt_XrefID\""}},
        {"G read", base_without_apy, {"\"Gin\""}},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs the set-up in a folder of its own holding the inputs; the stop, and the names
        // of the files the folder then holds.
        const auto run = [&](std::optional<int> spare, std::vector<std::string>& names) {
            const std::string folder = "run" + std::to_string(k++);
            std::filesystem::create_directory(folder);
            std::filesystem::current_path(folder);
            for (const auto& [name, text] : inputs) write_file(name, text);
            io::forget_run_files();
            const kx::test::Run r = setup(c.lines, std::nullopt, {}, spare);
            io::close_all();
            for (const auto& [name, text] : inputs) EXPECT_TRUE(slurp(name) == text) << name << " changed";
            names = names_in(".");
            for (const std::string& n : names) EXPECT_FALSE(io::is_temporary_name(n)) << n;
            std::filesystem::current_path(dir_);
            return r;
        };
        std::vector<std::string> files;  // of a sound run: each stop names one of them
        const kx::test::Run sound = run(std::nullopt, files);
        ASSERT_FALSE(sound.stopped) << sound.stop;
        std::set<std::string> met;
        bool through = false;
        for (int spare = 0; spare <= 40 && !through; ++spare) {
            SCOPED_TRACE(std::to_string(spare) + " descriptors left");
            std::vector<std::string> names;
            const kx::test::Run r = run(spare, names);
            through = !r.stopped;
            if (through) break;
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.stop.ends_with(": Too many open files")) << r.stop;
            EXPECT_TRUE(std::any_of(files.begin(), files.end(),
                                    [&](const std::string& n) { return r.stop.find(n) != std::string::npos; }))
                << r.stop;
            for (const std::string& e : c.expected)
                if (r.stop.find(e) != std::string::npos) met.insert(e);
        }
        EXPECT_TRUE(through) << "no run went through";
        for (const std::string& e : c.expected) EXPECT_TRUE(met.count(e)) << "no stop names " << e;
    }
}

TEST_F(Setup, ApyTypeOneGInverseEqualsTheBlockFormula) {
    make(90, 30, test_seed("Setup.ApyOne"));
    auto lines = base_without_apy;
    lines.push_back("Apy 1 3 core.eq.1");
    lines.push_back("TauOmega 2.0 1.0");
    const kx::test::Run r = setup(lines);
    ASSERT_FALSE(r.stopped) << r.stop << r.out;
    const Mat<r8> Gi = scaled(apy_inverse_reference(Gref, core), 2.0);
    EXPECT_LT(max_diff(cx->mat.Gi.x, Gi), 1e-9);
    EXPECT_LT(max_diff(cx->mat.GimA22i.x, minus(Gi, dense_inverse(A22ref))), 1e-9);
    EXPECT_EQ(cx->apy.nCore, 10);
    EXPECT_EQ(cx->apy.nNoncore, 20);
    EXPECT_NE(r.out.find(" Algorithm P&Y (APY) condition = core.eq.1; position=3\n"), std::string::npos);
}

TEST_F(Setup, ApyTypeTwoBlocksEqualTheApyInverseOfTheBlendedG) {
    nsnp = 200;
    make(90, 30, test_seed("Setup.ApyTwo"));
    const kx::test::Run r =
        setup({"SNP_file snp.txt", "Apy 2 3 core.eq.1", "noA22directinv 1", "no_quality_control", "tunedG 0",
               "no_tunedG_first", "CreateGInverse", "CreateA22Inverse", "TauOmega 2.0 1.0", "saveDiagGimA22iRen"},
              "vendaliod");
    ASSERT_FALSE(r.stopped) << r.stop << r.out;
    const double alpha = 0.95, beta = 0.05;  // the defaults (not read from a key)
    Mat<r8> Gb = vanraden_g(geno);
    for (i8 k = 0; k < static_cast<i8>(Gb.size()); ++k) Gb.data()[k] = alpha * Gb.data()[k] + beta * A22ref.data()[k];
    const Mat<r8> Gi = scaled(apy_inverse_reference(Gb, core), 2.0);
    double e = 0;
    for (i4 i = 1; i <= 30; ++i)
        for (i4 j = 1; j <= 30; ++j) e = std::max(e, std::abs(apy::apy_get_element(i, j, cx->apy) - Gi(i, j)));
    EXPECT_LT(e, 1e-8);
    // The A22-inverse as components, and the diagonal file of the APY G-inverse minus it.
    const Mat<r8> A22i = dense_inverse(A22ref);
    const auto rows = table_of("DiagGimA22i_ren.txt");
    ASSERT_EQ(rows.size(), 30u);
    for (int i = 1; i <= 30; ++i) {
        EXPECT_EQ(std::stoi(rows[i - 1][0]), gen[i - 1]);
        EXPECT_NEAR(cx->a22.A22iD(i), A22i(i, i), 1e-9);
        EXPECT_NEAR(apy::apy_get_element(i, i, cx->apy), Gi(i, i), 1e-9);
        EXPECT_NEAR(std::stod(rows[i - 1][1]), Gi(i, i) - A22i(i, i), 1e-8);
    }
}

TEST_F(Setup, MetafoundersGiveTheTabularAWithGamma) {
    std::mt19937 rng(test_seed("Setup.Metafounders"));
    const int n = 70, m = 2, ngen = 20;
    p = random_pedigree(n, 10, rng, 0.15, 30);
    std::uniform_int_distribution<int> mf(1, m);
    for (int i = 1; i <= n; ++i)
        for (int* c : {&p.sire[i], &p.dam[i]})
            if (*c == 0) *c = n + mf(rng);
    const Dense gamma = {{0.6, 0.2}, {0.2, 0.5}};
    A = tabular_A(p, m, gamma);
    gen = pick_genotyped(n, ngen, rng);
    core.assign(ngen, false);
    A22ref = Mat<r8>(ngen, ngen);
    for (int i = 1; i <= ngen; ++i)
        for (int j = 1; j <= ngen; ++j) A22ref(i, j) = A[gen[i - 1]][gen[j - 1]];
    Gref = scaled(A22ref, 1.0);
    for (int i = 1; i <= ngen; ++i) Gref(i, i) += 0.1;
    write_inputs(rng);
    const kx::test::Run r = setup({"SNP_file snp.txt", "ReadG Gin", "CreateA22", "CreateA22Inverse", "CreateGInverse",
                         "CreateGimA22i", "saveAscii", "whichfreq 1", "tunedG 0"},
                        std::nullopt, [&](grm::genomic_context& c) {
                            c.ped.metafounders = true;
                            c.ped.mf.resize(1);
                            c.ped.subp.resize(1);
                            ped::MetafoundersInfo& info = c.ped.mf[0];
                            info.nmf = m;
                            info.nanim = n;
                            info.gamma = to_mat(gamma);
                            info.f = Vec<r8>::bounds(0, n + m, 0.0);
                            for (int i = 1; i <= n + m; ++i) info.f(i) = A[i][i] - 1.0;
                        });
    ASSERT_FALSE(r.stopped) << r.stop << r.out;
    EXPECT_LT(max_diff(cx->mat.A22.x, A22ref), 1e-10);
    EXPECT_LT(max_diff(cx->mat.GimA22i.x, minus(dense_inverse(Gref), dense_inverse(A22ref))), 1e-8);
    EXPECT_EQ(r.out.find("WARNING: Allele frequencies should be 0.5"), std::string::npos);
}

TEST_F(Setup, MetafoundersNotSetUpStopAndWrongSettingsWarn) {
    make(40, 10, 7);
    kx::test::Run r = setup({"SNP_file snp.txt", "ReadG Gin"}, std::nullopt, [](grm::genomic_context& c) { c.ped.metafounders = true; });
    EXPECT_EQ(r.stop, "For developers: the structure of metafounders must be initialized\nbefore calling setup_genomic().");
}

TEST_F(Setup, GroupsAndComponentsWithOmegaSavedAndReadBack) {
    make(80, 20, test_seed("Setup.Groups"), 3);
    const std::vector<std::string> lines = {"SNP_file snp.txt", "ReadG Gin", "noA22directinv 1", "saveAscii",
                                            "SaveA22InverseComponents", "TauOmega 1.0 4.0"};
    kx::test::Run r = setup(lines, "vendaliod");
    ASSERT_FALSE(r.stopped) << r.stop << r.out;
    // The represented inverse: components times the identity.
    const auto represented = [&] {
        Mat<r8> I(20, 20, 0.0), Y(20, 20, 0.0);
        for (int i = 1; i <= 20; ++i) I(i, i) = 1.0;
        a22::A22IC_TIMES_MATRIX(1.0, cx->a22, I, 0.0, Y);
        return Y;
    };
    const Mat<r8> A22i = dense_inverse(A22ref);  // groups are unknown parents in A22
    EXPECT_LT(max_diff(represented(), scaled(A22i, 4.0)), 1e-9);
    for (int i = 1; i <= 20; ++i) EXPECT_NEAR(cx->a22.A22iD(i), 4.0 * A22i(i, i), 1e-9);
    // Read back with omega 2: the file says it holds 4 x A22^-1, so the run scales by 1/2.
    cx.reset();
    r = setup({"SNP_file snp.txt", "ReadG Gin", "noA22directinv 1", "saveAscii", "ReadA22InverseComponents",
               "TauOmega 1.0 2.0"},
              "vendaliod");
    ASSERT_FALSE(r.stopped) << r.stop << r.out;
    EXPECT_LT(max_diff(represented(), scaled(A22i, 2.0)), 1e-9);
    for (int i = 1; i <= 20; ++i) EXPECT_NEAR(cx->a22.A22iD(i), 2.0 * A22i(i, i), 1e-9);
    EXPECT_NE(r.out.find(" Adjusting A22-inverse : Omega * A22-inverse      0.500\n"), std::string::npos);
}

TEST_F(Setup, DenseInverseFilesRecordTheirFactorAndTextFilesAreNotRescaled) {
    make(60, 16, test_seed("Setup.Recorded"));
    kx::test::Run r;
    // Write G as a binary dense file for the binary runs.
    {
        grm::genomic_context c(model);
        sparsem::densem G;
        G.n = 16;
        G.x = Gref;
        grm::matrix_save_args a;
        a.mode = "full";
        a.binary = true;
        a.tag = grm::initial_descriptor(grm::matrix_id::G).tag;
        (void)captured([&] { grm::printGmA22_densem(G, "Gbin", a, c); });
    }
    r = setup({"SNP_file snp.txt", "ReadG Gbin", "CreateA22", "CreateA22Inverse", "CreateGInverse", "SaveA22Inverse",
               "SaveGInverse", "TauOmega 3.0 0.5"});
    ASSERT_FALSE(r.stopped) << r.stop << r.out;
    cx.reset();
    r = setup({"SNP_file snp.txt", "ReadG Gbin", "ReadA22Inverse A22i", "ReadGInverse Gi", "CreateGimA22i",
               "TauOmega 1.0 2.0"});
    ASSERT_FALSE(r.stopped) << r.stop << r.out;
    const Mat<r8> A22i = dense_inverse(A22ref), Gi = dense_inverse(Gref);
    EXPECT_LT(max_diff(cx->mat.A22i.x, scaled(A22i, 2.0)), 1e-9);  // 0.5 saved, 2 asked: x4
    EXPECT_LT(max_diff(cx->mat.Gi.x, Gi), 1e-9);                   // 3 saved, 1 asked: x1/3
    EXPECT_LT(max_diff(cx->mat.GimA22i.x, minus(Gi, scaled(A22i, 2.0))), 1e-9);
    // Text triplets record nothing: the run says so and does not rescale.
    cx.reset();
    r = setup({"SNP_file snp.txt", "ReadG Gin", "CreateA22", "CreateA22Inverse", "saveAscii", "SaveA22Inverse",
               "TauOmega 1.0 0.5"});
    ASSERT_FALSE(r.stopped) << r.stop << r.out;
    cx.reset();
    r = setup({"SNP_file snp.txt", "ReadG Gin", "ReadA22Inverse A22i", "saveAscii", "TauOmega 1.0 2.0"});
    ASSERT_FALSE(r.stopped) << r.stop << r.out;
    EXPECT_LT(max_diff(cx->mat.A22i.x, scaled(A22i, 0.5)), 1e-9);
    EXPECT_NE(r.out.find(" NOTE: the A22-inverse (omega) file does not record the factor it was saved with; not "
                         "rescaled by     2.000.\n"),
              std::string::npos)
        << r.out;
}

TEST_F(Setup, RestartRunsOnceMoreOnTheCleanFilesWithNamesNeverCut) {
    std::mt19937 rng(test_seed("Setup.Restart"));
    p = random_pedigree(60, 10, rng, 0.15, 30);
    A = tabular_A(p);
    gen = pick_genotyped(60, 15, rng);
    core.assign(15, false);
    const std::string name(96, 's');  // 96 + "_clean" + "_XrefID" > 100 characters
    write_inputs(rng, name);
    // Marker 1 becomes monomorphic, so the quality control removes it.
    {
        std::ifstream in(name);
        std::string all, l;
        while (std::getline(in, l)) all += l.substr(0, 10) + "0" + l.substr(11) + "\n";
        in.close();
        write_file(name, all);
    }
    const kx::test::Run r = setup({"SNP_file " + name, "CreateG 0", "CreateGInverse 0", "CreateGimA22i 0", "CreateA22", "saveCleanSNPs", "restart_after_quality_control",
                                   "minfreq 0.0", "callrate 0.0", "callrateAnim 0.0", "verify_parentage 0"});
    ASSERT_FALSE(r.stopped) << r.stop << r.out;
    EXPECT_NE(r.out.find(" RESTART!\n"), std::string::npos);
    EXPECT_NE(r.out.find("    New SNP file:    " + name + "_clean\n"), std::string::npos);
    EXPECT_NE(r.out.find("    New XrefID file: " + name + "_clean_XrefID\n"), std::string::npos);
    EXPECT_EQ(cx->opt.input.snp_file, name + "_clean");
    EXPECT_EQ(cx->opt.input.xref_file, name + "_clean_XrefID");
    EXPECT_TRUE(cx->opt.qc.no_quality_control);
    EXPECT_FALSE(cx->opt.qc.restart_after_quality_control);
    EXPECT_EQ(cx->genotypes.nsnp, nsnp - 1);  // the second pass read the clean file
    EXPECT_EQ(cx->ped.ngen, 15);
    A22ref = Mat<r8>(15, 15);
    for (int i = 1; i <= 15; ++i)
        for (int j = 1; j <= 15; ++j) A22ref(i, j) = A[gen[i - 1]][gen[j - 1]];
    EXPECT_LT(max_diff(cx->mat.A22.x, A22ref), 1e-12);
    // One restart only: the banner of the driver appears twice.
    std::size_t count = 0;
    for (std::size_t at = 0; (at = r.out.find("Modified relationship matrix (H)", at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, 2u);
}

TEST_F(Setup, XrefIdChecks) {
    make(30, 6, 11);
    write_file("snp.txt_XrefID", "3 a\n7 b\n3 c\n");
    kx::test::Run r = setup({"SNP_file snp.txt", "ReadG Gin"});
    EXPECT_NE(r.out.find(" Genotype repeated - level: 3 - # of genotypes: 3 1\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.stop, " duplicated genotypes           1");
    EXPECT_EQ(r.status, 1);
    cx.reset();
    write_file("snp.txt_XrefID", "3 a\n31 b\n");
    r = setup({"SNP_file snp.txt", "ReadG Gin"});
    EXPECT_EQ(r.stop.substr(0, 71), "  ERROR: ID in XrefID is bigger than the number of animals in pedigree.");
    cx.reset();
    write_file("snp.txt_XrefID", "3 a\n0 b\n");
    r = setup({"SNP_file snp.txt", "ReadG Gin"});
    EXPECT_NE(r.stop.find("ERROR: ID in XrefID is smaller than 1:"), std::string::npos) << r.stop;
}

TEST_F(Setup, DiagonalMethodTwoIsRefusedUnderApy) {
    make(60, 18, 5);
    auto lines = base_without_apy;
    lines.push_back("Apy 1 3 core.eq.1");
    lines.push_back("methodDiagH 2");
    const kx::test::Run r = setup(lines);
    EXPECT_NE(r.stop.find("ERROR: methodDiagH 2 needs the dense G of the genotyped animals,"), std::string::npos)
        << r.stop << r.out;
}

TEST(SetupNames, PathPrefixIsStrippedOnlyInOneCase) {
    bool path = false;
    EXPECT_EQ(grm::detail::apy_location("path:/data/apy", path), "/data/apy");
    EXPECT_TRUE(path);
    EXPECT_EQ(grm::detail::apy_location("PATH:/data/apy ", path), "/data/apy");
    EXPECT_TRUE(path);
    EXPECT_EQ(grm::detail::apy_location("Path:/data/apy", path), "Path:/data/apy");
    EXPECT_FALSE(path);
}

TEST(SetupEntries, BannerOnlyModeAndThreadCounts) {
    params::parameter_data model;
    grm::genomic_context c(model);
    c.setup.setup_mode = 2;
    c.threads.dalc = 4;
    const std::string out = captured([&] { grm::SETUP_GENOMIC(3, -1, c); });
    EXPECT_EQ(out,
              "\n"
              " *--------------------------------------------------------------*\n"
              " *                 Genomic Library: Dist Version 1.900          *\n"
              " *                         Legacy Module Version 1.319          *\n"
              " *                                                              *\n"
              " *             Optimized OpenMP Version -  4 threads            *\n"
              " *                                                              *\n"
              " *  Modified relationship matrix (H) created for effect:   3    *\n"
              " *--------------------------------------------------------------*\n"
              "\n");
    i4 count = 0;
    const int before = omp_get_max_threads();
    grm::SET_NUMBER_OF_THREADS(2, count);
    EXPECT_GE(count, 1);
    EXPECT_EQ(omp_get_max_threads(), 2);
    grm::SET_NUMBER_OF_THREADS(0, count);
    EXPECT_EQ(omp_get_max_threads(), 2);
    omp_set_num_threads(before);
}

TEST(SetupMemory, ReportLinesAndSizes) {
    params::parameter_data model;
    grm::genomic_context c(model);
    sparsem::init_densem(c.mat.A22, 1024);
    c.a22.Ai22.a = Vec<r8>(1000000, 0.0);
    c.a22.Ai22.ja = Vec<i4>(1000000, 0);
    c.a22.Ai22.ia = Vec<i4>(100001, 0);
    const std::string out = captured([&] { grm::genomic_memory_report(c); });
    const auto lines = lines_of(out);
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[1], "   dense A22:          0.008 GB      1048576 elements");
    EXPECT_EQ(lines[0], "   dense A:       not allocated");
    EXPECT_EQ(lines[10], "   sparse Ai22:        0.012 GB      1000000 elements");
    EXPECT_EQ(lines[11], "   Apy:           not allocated");
    EXPECT_EQ(lines[16], "");
    EXPECT_EQ(lines[17], " * Total usage         0.019 GB");
    // Extents as 64-bit counts: order 50,000 is 2.5e9 elements.
    const std::array<r8, 22> b = grm::genomic_memory_bytes(c);
    EXPECT_EQ(b[1], 8.0 * 1024 * 1024);
    EXPECT_EQ(b[10], 8.0 * 1000000 + 4.0 * 1100001);
    // Genotypes kept as packed codes (a .bed read before the matrix is built) and the
    // centring vectors waiting for it are counted too.
    c.genotypes.packed = Mat<gpack::w32>(100, 7);
    c.genotypes.centre_twop = Vec<r8>(300, 0.0);
    c.genotypes.centre_scale = Vec<r8>(300, 0.0);
    const std::array<r8, 22> p = grm::genomic_memory_bytes(c);
    EXPECT_EQ(p[17] - b[17], 4.0 * 700);
    EXPECT_EQ(p[18] - b[18], 8.0 * 600);
}

TEST_F(Setup, MemoryReportMatchesTheAllocationsMade) {
    make(50, 12, 3);
    auto lines = base_without_apy;
    lines.push_back("msg 1");
    const kx::test::Run r = setup(lines);
    ASSERT_FALSE(r.stopped) << r.stop;
    const std::array<r8, 22> b = grm::genomic_memory_bytes(*cx);
    const double dense = 8.0 * 12 * 12;
    EXPECT_EQ(b[1], dense);  // A22
    EXPECT_EQ(b[2], dense);  // GmA22
    EXPECT_EQ(b[5], dense);  // Gi
    EXPECT_EQ(b[6], dense);  // A22i
    EXPECT_EQ(b[7], dense);  // GimA22i
    EXPECT_EQ(b[0] + b[3] + b[4] + b[8] + b[9] + b[10], 0.0);
    // Integers: the pedigree table (50 x 4), genotyped (12) and other (38) animals, statuses (12).
    EXPECT_EQ(b[17], 4.0 * (50 * 4 + 12 + 38 + 12));
    EXPECT_NE(r.out.find("  Current Memory Usage \n"), std::string::npos);
    EXPECT_NE(r.out.find("   dense GimA22i:      0.000 GB          144 elements\n"), std::string::npos);
    // At their most, before the release at the end, the named arrays also held the G read.
    EXPECT_EQ(cx->setup.named_peak_bytes, b[21] + dense);
}

}  // namespace
}  // namespace kx::test
