// The genotype cases of this folder's drivers (gen_ld, gen_qc_driver, gen_gmatrix):
// DIR/geno.bed, .bim and .fam written from drawn haplotypes, and the genomic context of a run
// that reads them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "genomic/setup/context.hpp"

namespace kx::bench {

/// The xorshift generator the case writers draw from.
struct case_rng {
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

/// DIR/geno.fam: animal a of 1..n as "F a sire dam sex -9" (vectors indexed 1..n, 0 = unknown
/// parent), and DIR/geno.bim: marker j of 1..m as "c mj 0 1000j A C", the markers spread in
/// order over chromosomes 1..chromosomes.  Throws driver_failure (bench/common/driver_args.hpp)
/// naming the file that cannot be written whole.
void write_fam_bim(const std::string& dir, const std::vector<std::size_t>& sire, const std::vector<std::size_t>& dam,
                   const std::vector<std::size_t>& sex, std::size_t m, std::size_t chromosomes);

/// DIR/geno.bed in SNP-major order, one row of n animals a marker: set(a, g) for each animal
/// (g copies of the second allele, -1 missing), then end_row(); finish() after the last row.
/// The file that cannot be made or written whole throws driver_failure naming it.
class bed_rows {
public:
    bed_rows(const std::string& dir, std::size_t n);
    void set(std::size_t a, int g);
    void end_row();
    /// Closes the file, every byte out.
    void finish();

private:
    std::string file_;
    std::ofstream bed_;
    std::vector<char> row_;
};

/// The context of a run on DIR/geno.bed: one pedigree line per animal of DIR/geno.fam (with
/// the parents it records when with_parents, else none), every animal genotyped in that order,
/// the input read as a binary plink set.  Throws driver_failure when DIR is not a folder or
/// one of the three files cannot be read, or the .fam holds no animal.
void set_plink_case(grm::genomic_context& cx, const std::string& dir, bool with_parents);

/// Reads the case's genotypes into cx, standard output silenced from here on; returns the
/// number of markers.
i4 read_case_genotypes(grm::genomic_context& cx);

/// "read R <step> S total R+S" (seconds) on standard error: the split of a run.
void print_split(const char* step, double read_seconds, double step_seconds);

/// The main of a driver with the forms "make DIR ANIMALS MARKERS" and "run DIR", and, when
/// given, "make DIR ANIMALS MARKERS <make_word>" and "run DIR <run_word>", through
/// driver_main (bench/common/driver_main.hpp: the usage or the reason, status 1):
/// make(DIR, ANIMALS, MARKERS, whether make_word was given) with DIR an existing folder and
/// the counts at least 1, run(DIR, whether run_word was given).
int case_main(int argc, char** argv, const char* name, int (*make)(const std::string&, std::size_t, std::size_t, bool),
              int (*run)(const std::string&, bool), const char* make_word = nullptr, const char* run_word = nullptr);

}  // namespace kx::bench
