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
/// order over chromosomes 1..chromosomes.  False when either cannot be written whole.
bool write_fam_bim(const std::string& dir, const std::vector<std::size_t>& sire, const std::vector<std::size_t>& dam,
                   const std::vector<std::size_t>& sex, std::size_t m, std::size_t chromosomes);

/// DIR/geno.bed in SNP-major order, one row of n animals a marker: set(a, g) for each animal
/// (g copies of the second allele, -1 missing), then end_row().
class bed_rows {
public:
    bed_rows(const std::string& dir, std::size_t n);
    void set(std::size_t a, int g);
    void end_row();
    /// Whether every byte went out.
    bool good() const { return bed_.good(); }

private:
    std::ofstream bed_;
    std::vector<char> row_;
};

/// The context of a run on DIR/geno.bed: one pedigree line per animal of DIR/geno.fam (with
/// the parents it records when with_parents, else none), every animal genotyped in that order,
/// the input read as a binary plink set.
void set_plink_case(grm::genomic_context& cx, const std::string& dir, bool with_parents);

/// Reads the case's genotypes into cx, standard output silenced from here on; returns the
/// number of markers.
i4 read_case_genotypes(grm::genomic_context& cx);

/// "read R <step> S total R+S" (seconds) on standard error: the split of a run.
void print_split(const char* step, double read_seconds, double step_seconds);

/// The main of a driver with the two modes "make DIR ANIMALS MARKERS" and "run DIR".
int case_main(int argc, char** argv, const char* name, int (*make)(const std::string&, std::size_t, std::size_t),
              int (*run)(const std::string&));

}  // namespace kx::bench
