// Relationship-matrix files of the genomic module: the codec (genomic/relfile/codec.hpp,
// namespace kx::relfile) on the module's state.
//
// codec_of gathers what the codec reads from the module's sub-records: the file-form flags
// of the file options and OPTION maxsnp, the message level, timer A, the genotyped animals
// (ngen, genid), the module pedigree's genotyped positions (column 4 of ped) and the original
// IDs (origid, origid_db) of the pedigree side.  The forms of the codec's routines on the
// whole genomic context are in genomic/setup/grm_forms.hpp.
// Thread safety: one thread per codec.
#pragma once

#include "genomic/grm/options.hpp"
#include "genomic/grm/pedigree_side.hpp"
#include "genomic/relfile/codec.hpp"
#include "storage/types.hpp"
#include "util/clock.hpp"

namespace kx::grm {

using sparsem::dense_symm;
using sparsem::densem;
using sparsem::sparse_hashm;

/// The codec of the module's state: the file options, OPTION maxsnp, the genotyped animals
/// and original IDs of the pedigree side, the message level and timer A.
relfile::codec codec_of(const file_options& files, i4 maxsnp, pedigree_side& ps, i4 msg, clk::Stopwatch& timer);

using relfile::check_file_exists;
using relfile::file_exists_or_stop;
using relfile::matrix_save_args;

}  // namespace kx::grm
