// Pedigree relationships among the genotyped animals (A22) by Colleau's method, one column
// of A at a time, whole or as the APY blocks, in memory or into block files; and the
// utilities that reshape those block files.  Namespace kx::hinverse.
//
// Vocabulary
//   ped, F, nmf, Gamma  the pedigree array (2 x n, parents first, 0 missing; with nmf >= 1
//                 the codes n+1..n+nmf are metafounders), the inbreeding vector by code
//                 (bounds 0.., F(0) = 0, at least n + nmf + 1 entries) and the nmf x nmf
//                 relationship matrix among the metafounders (any square array when nmf < 1).
//   genid         pedigree code (1..n) of each genotyped animal: the order of A22.
//   APY order     core positions 1..ncore, then non-core positions ncore+1..ngen;
//                 iperm(p) is the genotyped index of the animal at position p.
//   App, Apy, ayy the core block (ncore x ncore), the core-by-non-core block (ncore x
//                 nnoncore: row = core position, column = non-core position) and the
//                 diagonal of the non-core block, all in APY order.
//   d             Mendelian-sampling variances: (2 + u - F(s) - F(t))/4 with u the parent
//                 codes outside 1..n (standard), 1/2 - (F(s) + F(t))/4 (metafounders).
//
// Block files (sequential records on channels the caller opened):
//   A22pp    ncore records (k, iperm(k), column k of App): 8 + 8 ncore bytes each;
//   A22py    ncore records (k, iperm(k), row k of Apy);
//   blocks   one record per block channel: columns start_b..end_b of Apy, column-major;
//            the non-core positions split into nb = number of channels blocks of
//            nnoncore / nb, the last taking the remainder (one block when nnoncore < nb);
//   diagonal nnoncore records of one double, 1 + F of each non-core animal;
//   square   one record of n x n doubles (convert_block_file);
//   merged   records of nval doubles (merge_block_files).
// Records of A22pp and A22py written by several threads come in completion order; readers
// place them by their first integer.
//
// Statuses.  The column operations: 0 done, 1 the input was refused (nothing written or
// touched), 2 a channel failed its test (nothing written), 3 a record could not be
// written (the files are incomplete).  The utilities: BlockFileStatus.
//
// Threads: the column loops run on a team of at most `threads` threads (team rule in the
// context), the columns shared by a static schedule; below 2 threads, or for small work,
// on the calling thread.  Results do not depend on the team size except for the rounding
// of the two means; only the order of the A22pp and A22py records does.  Nothing stops the
// run from inside the loops: a failed write becomes status 3.
#pragma once

#include <vector>

#include "hinverse/context.hpp"
#include "pedigree/pedigree.hpp"
#include "util/array.hpp"

namespace kx::hinverse {

using ped::PedArray;

// ---- columns in memory ------------------------------------------------------------------

/// A22(i,k) = A(genid(i), genid(k)), A22 at least ngen x ngen (zeroed over its extents).
void COMPUTE_DENSE_A22_EX(i4 ngen, const Vec<i4>& genid, const PedArray& ped, const Vec<r8>& F, i4 nmf,
                          const Mat<r8>& Gamma, Mat<r8>& A22, i4& status, r8* mean_diag = nullptr,
                          r8* mean_offdiag = nullptr, i4 threads = 1, i4 verbose = 1,
                          hinverse_context& ctx = default_context());
/// App, Apy and ayy (at least ncore x ncore, ncore x nnoncore and nnoncore).  Only the
/// ncore core columns are computed unless a mean is asked for, which runs every column.
void COMPUTE_APYBLOCK_A22_EX(i4 ngen, i4 ncore, const Vec<i4>& iperm, const Vec<i4>& genid, const PedArray& ped,
                             const Vec<r8>& F, i4 nmf, const Mat<r8>& Gamma, Mat<r8>& App, Vec<r8>& ayy, Mat<r8>& Apy,
                             i4& status, r8* mean_diag = nullptr, r8* mean_offdiag = nullptr, i4 threads = 1,
                             i4 verbose = 1, hinverse_context& ctx = default_context());

// ---- columns into block files -----------------------------------------------------------

/// The A22pp, A22py and diagonal files.  Every channel must be open, unformatted,
/// sequential and writable, and the three must differ (else status 2).
void COMPUTE_APYBLOCK_A22_ONEPYFILE_EX(i4 ngen, i4 ncore, const Vec<i4>& iperm, const Vec<i4>& genid,
                                       const PedArray& ped, const Vec<r8>& F, i4 nmf, const Mat<r8>& Gamma,
                                       int pp_channel, int py_channel, int diag_channel, i4& status,
                                       r8* mean_diag = nullptr, r8* mean_offdiag = nullptr, i4 threads = 1,
                                       i4 verbose = 1, hinverse_context& ctx = default_context());
/// The A22pp file, one block record per channel of py_channels (at least one; status 2
/// otherwise) and the diagonal file.  Every non-core column is computed, so both means
/// are always available.
void COMPUTE_APYBLOCK_A22_MULTIPYFILE_EX(i4 ngen, i4 ncore, const Vec<i4>& iperm, const Vec<i4>& genid,
                                         const PedArray& ped, const Vec<r8>& F, i4 nmf, const Mat<r8>& Gamma,
                                         int pp_channel, const Vec<i4>& py_channels, int diag_channel, i4& status,
                                         r8* mean_diag = nullptr, r8* mean_offdiag = nullptr, i4 threads = 1,
                                         i4 verbose = 1, hinverse_context& ctx = default_context());

/// d(i) for i = 1..n by the formulas above (F read at each parent's code).
void mendelian_sampling_variances(i4 n, const PedArray& ped, const Vec<r8>& F, bool with_metafounders, Vec<r8>& d);

/// now := wall-clock seconds; when interval < now - last, last := now and one line:
/// " Done <count> columns in <now-start> sec." or, without count, " Elapsed<now-start> sec.".
void report_progress(r8 interval, r8 start, r8& last, r8& now, const i4* count = nullptr);
inline void report_progress2(r8 interval, r8 start, r8& last, r8& now, const i4* count = nullptr) {
    report_progress(interval, start, last, now, count);
}

/// Block split of the non-core positions over nch channels: the (start, end) of each
/// block (one block 1..nnoncore when nnoncore < nch; none when nch < 1).
struct BlockRange {
    i4 start = 1, end = 0;
    i4 length() const { return end - start + 1; }
};
std::vector<BlockRange> block_split(i4 nnoncore, i4 nch);

// ---- reshaping the block files ----------------------------------------------------------

/// Outcome of the block-file utilities.  On any failure the sources are kept and the
/// outputs written so far are closed and removed.
enum BlockFileStatus : i4 {
    block_file_ok = 0,
    block_file_read_failed = 1,  ///< a record ended early, or the file ended too soon
    block_file_bad_index = 2,    ///< a record's index outside 1..n, or given twice
    block_file_write_failed = 3, ///< a record could not be written
    block_file_bad_channels = 4, ///< an output channel is also an input, or a size is negative
};

/// Cuts a file of nrec records (row, integer, nval doubles) into one block record per
/// channel (columns of the block split, nrec rows each).  Prints one progress line per
/// pass.  in_channel is never closed.
i4 make_block_files(i4 nrec, i4 nval, int in_channel, const Vec<i4>& block_channels);
/// Appends every record of every source (nval doubles each; a longer record gives its
/// first nval values) to out_channel; sources are closed with deletion afterwards when
/// delete_sources is true and everything was copied.
i4 merge_block_files(i4 nval, i4 nrec, const Vec<i4>& source_channels, int out_channel, bool delete_sources = true);
/// Builds the n x n matrix from n records (column index, integer, n doubles) and writes it
/// as one record; the source is closed with deletion afterwards when asked for.  A short
/// input prints "WARNING: conversion might be failed." and writes nothing.
i4 convert_block_file(i4 n, int in_channel, int out_channel, bool delete_source = true);

}  // namespace kx::hinverse
