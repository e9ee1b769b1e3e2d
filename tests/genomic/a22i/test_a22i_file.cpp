// The component file through the module: both forms read back, the omega notes, the
// reduced-pedigree note, size mismatches, refused headers and tags.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "common/fuzz_seed.hpp"
#include "genomic/a22i/fixtures/a22i_fixture.hpp"

namespace kx::test {
namespace {

// Saves one set of A22-inverse components and reads it back through the module, checking values,
// notes and refusals. SetUp builds the components and their diagonal once; save() writes them from
// cx, and read() loads them into a separate context, so nothing from the writer can pass for data
// that was read. The reader compares the file with the pedigree of its context, which must
// therefore be set before the read.
class A22iFile : public A22iRandomPedigree {
protected:
    void SetUp() override {
        A22iRandomPedigree::SetUp();
        // Set before make, which fills diag during the build using the method chosen here.
        cx->opt.a22i.whichA22iDiag = 2;
        ASSERT_NO_FATAL_FAILURE(make("A22iFile", 60, 8, 0.15, 20, 0.0, 12, &diag));
    }
    void save(const std::string& f, bool binary, double omega = 1.0) {
        const auto& r = cx->a22;
        grm::save_a22i_components(r.Ai11f, r.Ai21, r.Ai22, diag, f, binary, omega, *cx);
    }
    /// Reads into a fresh context with the same module pedigree.
    kx::test::Run read(const std::string& f, bool binary, grm::genomic_context& c, Vec<r8>& d, double omega = 1.0,
             bool check = true) {
        // Gives the context the whole pedigree and the 12 genotyped animals, which the sizes in
        // the file are checked against.
        set_module_pedigree(c, p, gen);
        return run_captured([&] {
            grm::read_a22i_components(c.a22.Ai11f, c.a22.Ai21, c.a22.Ai22, d, f, binary, omega, check, c);
        });
    }
    Vec<r8> diag;
};

TEST_F(A22iFile, BothFormsReadBackOnReducedPedigree) {
    for (bool binary : {true, false}) {
        save("c.bin", binary);
        keep_seed("fuzz_genomic_a22i_file", binary ? "binary" : "text", "c.bin");
        grm::genomic_context c(model);
        // The true diagonal is positive, so an entry left at -1 would fail the comparison below.
        Vec<r8> d(12, -1.0);
        const kx::test::Run x = read("c.bin", binary, c, d);
        ASSERT_FALSE(x.stopped) << x.stop;
        // the whole pedigree has more non-genotyped animals than the reduced one
        EXPECT_NE(x.out.find("This file seems to be created based on reduced pedigree."), std::string::npos);
        // The count must come from the file, as the context's own pedigree has more non-genotyped
        // animals.
        EXPECT_EQ(c.a22.nnongen, cx->a22.nnongen);
        // The text form is held to a looser tolerance than the binary one.
        EXPECT_LT(product_error(c.a22, ref), binary ? 1e-10 : 1e-8);
        for (int i = 1; i <= 12; ++i) EXPECT_NEAR(d(i), ref[i - 1][i - 1], binary ? 1e-10 : 1e-8);
    }
}

TEST_F(A22iFile, OmegaNotes) {
    save("c.bin", true, 2.0);
    grm::genomic_context c(model);
    Vec<r8> d(12, 0.0);
    kx::test::Run x = read("c.bin", true, c, d);
    EXPECT_NE(x.out.find("\n * NOTE: Omega was already applied to the A22-inverse on saving this file: (omega=   2.000)\n"),
              std::string::npos);
    // The current omega is 1 here, so the second note must stay out.
    EXPECT_EQ(x.out.find("but omega"), std::string::npos);
    grm::genomic_context c2(model);
    // Saved with 2.0 and read with 0.5, the final omega is reported as 2.0 * 0.5 = 1.000.
    x = read("c.bin", true, c2, d, 0.5);
    EXPECT_NE(x.out.find(" *       but omega is also specified in the current parameter file: (omega=   0.500)\n"
                         " *       so the final omega should be    1.000.\n"),
              std::string::npos);
}

TEST_F(A22iFile, MismatchesAndRefusals) {
    save("c.bin", true);
    {   // another genotype set
        grm::genomic_context c(model);
        // Three genotyped animals against the 12 in the file. read() is bypassed because it would
        // set the matching list.
        set_module_pedigree(c, p, {1, 2, 3});
        Vec<r8> d(3, 0.0);
        const kx::test::Run x = run_captured([&] {
            grm::read_a22i_components(c.a22.Ai11f, c.a22.Ai21, c.a22.Ai22, d, "c.bin", true, 1.0, true, c);
        });
        ASSERT_TRUE(x.stopped);
        // This message is looked for in the printed output, not in the stop text.
        EXPECT_NE(x.out.find("ERROR: size mismatch between current and saved data."), std::string::npos);
    }
    {   // missing file, and a header of the newer writer
        grm::genomic_context c(model);
        Vec<r8> d(12, 0.0);
        kx::test::Run x = read("none.bin", true, c, d);
        EXPECT_EQ(x.stop, " ERROR: No A22icomponents file... none.bin");
        // Same components, but written by the version 2 writer, whose header this reader refuses.
        a22::save_a22ic_v2(cx->a22.Ai11f, cx->a22.Ai21, cx->a22.Ai22, diag, cx->a22.iperm, "v2.bin", true, 1.0);
        x = read("v2.bin", true, c, d);
        EXPECT_EQ(x.stop, " ERROR: invalid A22icomponents file.");
    }
    {   // a text file with a wrong tag is refused and leaves the module as it was
        save("c.txt", false);
        std::string t = read_text("c.txt");
        // The replacement has the same six characters in length, so only the tag differs and the
        // layout does not shift.
        t.replace(t.find("Ai21  "), 6, "Ai99  ");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is read.
        std::ofstream("bad.txt") << t;
        grm::genomic_context c(model);
        Vec<r8> d(12, 5.0);
        const kx::test::Run x = read("bad.txt", false, c, d);
        EXPECT_TRUE(x.stopped);
        // An empty iperm and an untouched d show that the refused read stored neither.
        EXPECT_EQ(c.a22.iperm.size(), 0);
        for (r8 v : d) EXPECT_EQ(v, 5.0);
    }
}

TEST_F(A22iFile, EmptyDiagonalKeepsCallerValues) {
    const auto& r = cx->a22;
    // Bypasses save(), which would write the fixture's diagonal instead of an empty one.
    grm::save_a22i_components(r.Ai11f, r.Ai21, r.Ai22, Vec<r8>(), "c.bin", true, 1.0, *cx);
    grm::genomic_context c(model);
    Vec<r8> d(12, 3.5);
    const kx::test::Run x = read("c.bin", true, c, d);
    ASSERT_FALSE(x.stopped) << x.stop;
    // A file without a diagonal reads normally and leaves the caller's vector as it was, neither
    // zeroed nor resized to empty.
    for (r8 v : d) EXPECT_EQ(v, 3.5);
}

}  // namespace
}  // namespace kx::test
