// What the genomic set-up keeps between its stages and after it returns, beside the
// matrices of genomic_matrices and the records of the context: the entry's mode, the
// two files the driver keeps open, the thread count it found, the T factor, the diagonal
// of G for the second method of diag(H) and what the stages made.  One setup_state lives in
// the genomic_context (cx.setup, context.hpp); setup.hpp has the routines.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "util/array.hpp"
#include "util/units.hpp"

namespace kx::grm {

struct setup_state {
    i4 setup_mode = 1;            ///< 2: SETUP_GENOMIC only prints the banner
    bool make_h = true;           ///< H is made (no option turns it off)
    i4 threads_at_start = 0;      ///< the thread count the driver found
    io::Unit genotype_file;       ///< the genotype file while the driver runs (and after it)
    io::Unit xref_file;           ///< the XrefID file
    Vec<i4> nongenotyped;         ///< pedigree codes of the animals without genotype, ascending
    Mat<r8> T;                    ///< T factor (markers x genotyped animals), descriptor T
    std::string apygi_format = "(*(X,f0.12))";  ///< text layout of the ApyGi files
    Vec<r8> g_diagonal;           ///< diagonal of G kept for the second method of diag(H)
    /// Wall seconds of each group of stages of the last pass ("pedigree" .. "finish").
    std::vector<std::pair<std::string, r8>> stage_seconds;
    /// Set once a step made or read the matrix (made or read counts; a descriptor's flags
    /// say what was asked for).
    bool g_available = false, a22_available = false;
    /// The largest total of the memory report and G seen at the end of a group of stages and
    /// before the release at the end (bytes): the named arrays at their most.
    r8 named_peak_bytes = 0.0;
};

}  // namespace kx::grm
