// The library's entries: SETUP_GENOMIC, SETUP_GENOMIC2, SET_NUMBER_OF_THREADS, the set-up
// with its metafounder checks and its one restart on the clean files, the banner and the
// release of the module's storage between two passes.
#include <omp.h>

#include <string>

#include "genomic/setup/grm_forms.hpp"
#include "genomic/setup/setup.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm {

namespace {

/// The thread count of a region opened now with the current setting.
i4 probe_threads() {
    // Outside a parallel region omp_get_num_threads returns 1, so the count has to be taken inside
    // one.
    i4 count = 1;
#pragma omp parallel
    {
#pragma omp master
        // Only the master thread writes, so there is no race on count, and the barrier that ends
        // the region makes the value visible to the return.
        count = omp_get_num_threads();
    }
    return count;
}

// Prints the banner without any set-up work. The thread count is measured first, as the fallback
// for when cx.threads.dalc is below 1.
void banner_only(i4 effect, genomic_context& cx) {
    const i4 recorded = probe_threads();
    print_genomic_banner(effect, genomic_library_version, genomic_module_version, cx.threads.dalc, recorded);
}

const std::string star_line = " **************************************************************************";

}  // namespace

void print_genomic_banner(i4 effect, std::string_view library_version, std::string_view module_version,
                          i4 thread_setting, i4 recorded_threads) {
    // A setting of 4 prints 4; a setting of 0 with 8 recorded threads prints 8.
    const i4 count = thread_setting >= 1 ? thread_setting : recorded_threads;
    fio::print();
    fio::write(io::STDOUT, "(A)", " *--------------------------------------------------------------*");
    fio::write(io::STDOUT, "(3A)", " *                 Genomic Library: Dist Version ", library_version, "          *");
    fio::write(io::STDOUT, "(3A)", " *                         Legacy Module Version ", module_version, "          *");
    fio::write(io::STDOUT, "(A)", " *                                                              *");
    fio::write(io::STDOUT, "(A,I2,A)", " *             Optimized OpenMP Version - ", count, " threads            *");
    fio::write(io::STDOUT, "(A)", " *                                                              *");
    fio::write(io::STDOUT, "(A,I3,A)", " *  Modified relationship matrix (H) created for effect: ", effect, "    *");
    fio::write(io::STDOUT, "(A)", " *--------------------------------------------------------------*");
    fio::print();
}

// In set-up mode 2 only the banner is printed and no matrix is touched; any other mode runs the
// full set-up.
void SETUP_GENOMIC(i4 effect, int pedigree_unit, genomic_context& cx) {
    if (cx.setup.setup_mode != 2) {
        setup_genomic(effect, pedigree_unit, cx);
        return;
    }
    banner_only(effect, cx);
}

void SETUP_GENOMIC2(i4 effect, genomic_context& cx) { banner_only(effect, cx); }

// thread_count returns the count in force before the change: with 8 threads running, n = 4 gives
// back 8 and later regions ask for 4. With n zero or negative the call is a pure query.
void SET_NUMBER_OF_THREADS(i4 n, i4& thread_count) {
    thread_count = probe_threads();
    if (n > 0) omp_set_num_threads(n);
}

void setup_genomic(i4 effect, int pedigree_unit, genomic_context& cx) {
    if (cx.ped.metafounders) {
        // effect counts from 1, and the range tests come first so that the index effect - 1 is
        // formed only when it is valid. An entry with both nmf and nanim at zero counts as not
        // initialized; one nonzero value is enough to pass.
        const bool set_up = effect >= 1 && static_cast<std::size_t>(effect) <= cx.ped.mf.size() &&
                            !(cx.ped.mf[static_cast<std::size_t>(effect - 1)].nmf == 0 &&
                              cx.ped.mf[static_cast<std::size_t>(effect - 1)].nanim == 0);
        if (!set_up)
            stop_lines({"For developers: the structure of metafounders must be initialized", "before calling setup_genomic()."});
        // This and the tuning check below only warn; the options stay as the user set them and the
        // set-up goes on.
        if (cx.opt.g.whichfreq != 1) {
            fio::print();
            fio::write(io::STDOUT, "(A)", "WARNING: Allele frequencies should be 0.5 with metafounders, but");
            fio::write(io::STDOUT, "(A)", "         this is not the current option. Use \"OPTION whichfreq 1\"");
            fio::write(io::STDOUT, "(A)", "         to change the behavior.");
            fio::print();
        }
        if (cx.opt.g.tunedG != 0) {
            fio::print();
            fio::write(io::STDOUT, "(A)", "WARNING: Tuning should be off with metafounders, but this is not");
            fio::write(io::STDOUT, "(A)", "         the current option. Use \"OPTION tunedG 0\"");
            fio::write(io::STDOUT, "(A)", "         to change the behavior.");
            fio::print();
        }
    }
    bool restart = false;
    // The pass reports through restart whether the work must be done again on the clean files.
    SETUP_GENOMIC_MAIN(effect, pedigree_unit, restart, cx);
    while (restart) {
        // Storage of the first pass is dropped before the names and options change, so that the
        // next pass cannot pick up arrays sized for the unfiltered data.
        genomic_reset_arrays(cx);
        // File names are never cut: "_clean" and "_XrefID" are added to the whole name.
        input_options& in = cx.opt.input;
        // The order of these two lines matters, because the second builds on the name the first
        // has just changed: "geno.txt" becomes "geno.txt_clean", and the cross-reference file
        // becomes "geno.txt_clean_XrefID".
        in.snp_file = std::string(text::trim(in.snp_file)) + "_clean";
        in.xref_file = std::string(text::trim(in.snp_file)) + "_XrefID";
        fio::print();
        fio::write(io::STDOUT, "(A)", star_line);
        fio::write(io::STDOUT, "(A)", " RESTART!");
        fio::write(io::STDOUT, "(A)", " The program perfroms the genomic computations again using the clean files.");
        fio::write(io::STDOUT, "(A,A)", "    New SNP file:    ", std::string(text::trim(in.snp_file)));
        fio::write(io::STDOUT, "(A,A)", "    New XrefID file: ", std::string(text::trim(in.xref_file)));
        // A map file is renamed only if the user gave one; otherwise map_file keeps its value.
        if (in.map_given) {
            in.map_file = std::string(text::trim(in.map_file)) + "_clean";
            fio::write(io::STDOUT, "(A,A)", "    New map file:    ", std::string(text::trim(in.map_file)));
        }
        fio::write(io::STDOUT, "(A)", " In the next round, the quality control is not applied.");
        fio::write(io::STDOUT, "(A)", " All the resulting files will be from the clean files.");
        fio::write(io::STDOUT, "(A)", star_line);
        fio::print();
        qc_options& q = cx.opt.qc;
        // The clean files are already filtered. Leaving these switches on would filter them a
        // second time, or write yet another set of clean files.
        q.saveCleanSNPs = q.monomorphic = q.use_callrate = q.use_callrateAnim = q.use_excludeSample = false;
        // Turns off the request for a restart, so that the next pass is not sent round the loop
        // again for the same reason.
        q.restart_after_quality_control = false;
        q.no_quality_control = true;
        q.verify_parentage = 0;
        q.minfreq = 0.0;
        // genomic_reset_arrays leaves the number of genotyped animals alone, so it is cleared
        // here; the old count belongs to the unfiltered genotype file.
        cx.ped.ngen = 0;
        SETUP_GENOMIC_MAIN(effect, pedigree_unit, restart, cx);
    }
}

// Puts the pedigree, genotype and matrix storage back to empty by assigning empty objects or
// calling the free routines. Options, file names and ped.ngen are not touched; setup_genomic
// changes those itself.
void genomic_reset_arrays(genomic_context& cx) {
    pedigree_side& p = cx.ped;
    p.ped = Mat<i4>();
    p.genid = Vec<i4>();
    p.inb = Vec<r8>();
    p.origid = Vec<std::string>();
    genotype_state& g = cx.genotypes;
    g.animal_status = Vec<i4>();
    g.snp_map = Mat<i4>();
    g.Z = Mat<r8>();
    g.Zt = Mat<r8>();
    g.packed = Mat<gpack::w32>();
    // The pending flags fall together with the genotype arrays they go with, as they do in the
    // release at the end of a pass.
    g.matrix_pending = g.centre_pending = false;
    g.centre_twop = Vec<r8>();
    g.centre_scale = Vec<r8>();
    g.centre_weight = Vec<r8>();
    g.freq_centre = Vec<r8>();
    g.freq_scale = Vec<r8>();
    g.snp_denom = Vec<r8>();
    g.animal_denom = Vec<r8>();
    g.allele_freq = Vec<r8>();
    g.snp_names = Vec<std::string>();
    cx.a22.A22iD = Vec<r8>();
    cx.a22.iperm = Vec<i4>();
    genomic_matrices& m = cx.mat;
    // The list includes Gpcg, which the finish stage can fill from G and which therefore may still
    // hold a matrix after G itself was freed.
    for (sparsem::densem* d : {&m.A, &m.A22, &m.GmA22, &m.Xeye, &m.Gpcg, &m.Gi, &m.A22i, &m.GimA22i, &m.G})
        sparsem::free_densem(*d);
    sparsem::free_ija(cx.a22.Ai11f);
    sparsem::free_ija(cx.a22.Ai21);
    sparsem::free_ija(cx.a22.Ai22);
    cx.setup.g_diagonal = Vec<r8>();
    cx.setup.T = Mat<r8>();
    // The flags must drop with the matrices, or a later stage would take an empty G or A22 for a
    // ready one.
    cx.setup.g_available = cx.setup.a22_available = false;
}

}  // namespace kx::grm
