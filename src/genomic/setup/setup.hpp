// The genomic set-up: the library's entries, the driver that makes, reads and saves the
// module's matrices in their fixed order, and the memory report.
//
// A program reads the genomic options (read_genomic_options), runs the metafounder set-up
// for an effect with metafounders (DEFAULTS_AND_CHECKS_MF), then calls SETUP_GENOMIC once
// for the random effect whose relationship matrix becomes H.  setup_genomic checks the
// metafounder prerequisites, runs SETUP_GENOMIC_MAIN and, when the driver ended its first
// pass for a restart on the clean genotype files, releases the module's storage
// (genomic_reset_arrays) and runs it once more with the quality control off.
//
// The driver's stages (setup_main.cpp .. setup_finish.cpp):
//    1-19  start, threads, banner, pedigree, XrefID, index arrays, T forcing, APY set-up,
//          metafounder sub-pedigree, A22, genotype file, stop or restart after the QC
//   20-21  unqualified genotypes; G made, read or (APY) made as blocks; tuning, blending
//   22-25  final A22, GmA22, the A22-inverse (omega), the G-inverse (tau), APY inverses
//   26-30  GimA22i, A22-inverse components, diagonal files, final Z, M, T, release,
//          memory report, closing lines
//
// State: everything lives in the genomic_context (last argument): the options, the
// descriptors, the matrices (cx.mat), the APY record, the components (cx.a22), the
// pedigree side, the genotypes and the set-up's own record cx.setup (setup_state.hpp).
// Every error writes its message and stops the run (kx::stop).  One thread per context.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "genomic/setup/context.hpp"

namespace kx::grm {

inline constexpr std::string_view genomic_library_version = "1.900";

// ---- entries ------------------------------------------------------------------------------------
/// The set-up of effect on the renumbered pedigree open on pedigree_unit; with
/// cx.setup.setup_mode 2 only the banner.
void SETUP_GENOMIC(i4 effect, int pedigree_unit, genomic_context& cx);
inline void SETUP_GENOMIC(i4 effect, int pedigree_unit) { SETUP_GENOMIC(effect, pedigree_unit, default_context()); }
/// The banner only, whatever the mode.
void SETUP_GENOMIC2(i4 effect, genomic_context& cx);
inline void SETUP_GENOMIC2(i4 effect) { SETUP_GENOMIC2(effect, default_context()); }
/// thread_count := the threads of a region opened now; then, when n > 0, the count becomes n.
void SET_NUMBER_OF_THREADS(i4 n, i4& thread_count);
/// The metafounder checks, the driver and at most one restart on the clean files.
void setup_genomic(i4 effect, int pedigree_unit, genomic_context& cx);
inline void setup_genomic(i4 effect, int pedigree_unit) { setup_genomic(effect, pedigree_unit, default_context()); }
/// The ten-line banner of the entries.
void print_genomic_banner(i4 effect, std::string_view library_version, std::string_view module_version,
                          i4 thread_setting, i4 recorded_threads);
/// Releases the module's arrays and matrices (what a second pass makes again).
void genomic_reset_arrays(genomic_context& cx);
inline void genomic_reset_arrays() { genomic_reset_arrays(default_context()); }
/// The driver; restart := true when it ended the first pass for a restart.
void SETUP_GENOMIC_MAIN(i4 effect, int pedigree_unit, bool& restart, genomic_context& cx);
inline void SETUP_GENOMIC_MAIN(i4 effect, int pedigree_unit, bool& restart) {
    SETUP_GENOMIC_MAIN(effect, pedigree_unit, restart, default_context());
}

// ---- memory report ------------------------------------------------------------------------------
/// One line per large matrix, one per group of smaller arrays, and the total (GB = bytes
/// x 2^-30).  Extents are 64-bit; an array not allocated counts 0.
void genomic_memory_report(const genomic_context& cx);
inline void genomic_memory_report() { genomic_memory_report(default_context()); }
/// label, size, " GB ", elements, " elements" when allocated; else label "not allocated".
void report_dense_size(const sparsem::densem& m, r8& total, std::string_view label);
void report_sparse_size(const sparsem::sparse_ija& m, r8& total, std::string_view label);
/// sum += the bytes of the arrays given (4 per integer, 8 per real, the element length
/// per text).
void add_array_sizes(r8& sum, const Vec<i4>* iv = nullptr, const Mat<i4>* im = nullptr, const Vec<r8>* rv = nullptr,
                     const Mat<r8>* rm = nullptr, const Vec<std::string>* tv = nullptr, i8 text_length = 0);
/// The bytes genomic_memory_report counts, row by row (rows 1-21, then the total).
std::array<r8, 22> genomic_memory_bytes(const genomic_context& cx);
/// cx.setup.named_peak_bytes := the larger of it and the memory report's total and G now.
void note_named_arrays(genomic_context& cx);

}  // namespace kx::grm
