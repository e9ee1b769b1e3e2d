// The genomic module's state: one genomic_context per run, owned by the set-up.  The
// sections never see it: each routine takes the sub-records it reads and writes (their
// types are in genomic/grm and the lower genomic libraries), and the set-up's forms
// (*_forms.hpp beside this header) unpack the context for them.  Nothing of a run is kept
// elsewhere; the entry points without a context reach default_context() in those forms.
//
// The context reads the model of the parameter file (params::parameter_data) through a
// const reference and never changes it: the one it is made with (the process default context
// is made on params::model(); a context made without one sees an empty model).  The rest it
// owns, one sub-record per area:
//
//   opt       options with their defaults (grm/options.hpp)
//   desc      the eleven matrix descriptors (grm/descriptors.hpp)
//   mat       the dense relationship matrices (grm/matrices.hpp)
//   apy       the APY record (genomic/apy)
//   a22       the A22-inverse components (genomic/a22)
//   ped       the pedigree side: metafounder and sub-pedigree tables (grm/pedigree_side.hpp)
//   genotypes what the genotype input leaves: the sample status codes (grm/genotypes.hpp)
//   spectra   the class count of the histograms (grm/spectra_state.hpp)
//   sparse    the sparse interface's settings for the module's solves (use_kolt, KOLT threads)
//   storage   the storage and iterative-solver settings of the module's own solves
//   threads   thread counts (grm/thread_counts.hpp)
//   stopwatch the module's stopwatch (timer A), also handed to the APY and A22 code
//   setup_stopwatch  the stopwatch of the whole set-up (timer B)
//   memory    the declared-memory tracker ("# MEMORY" lines)
//   msg       message level (OPTION msg), status of the last step
//
// A later area adds its own sub-record in its own header and one member line here (see
// genomic/setup/README.md).  Thread safety: a context is used from one thread; parallel regions
// inside the steps read it only.
#pragma once

#include "genomic/a22/a22.hpp"
#include "genomic/apy/apy.hpp"
#include "genomic/grm/descriptors.hpp"
#include "genomic/grm/g_state.hpp"
#include "genomic/grm/genotypes.hpp"
#include "genomic/grm/matrices.hpp"
#include "genomic/grm/options.hpp"
#include "genomic/grm/pedigree_side.hpp"
#include "genomic/grm/spectra_state.hpp"
#include "genomic/grm/thread_counts.hpp"
#include "genomic/grm/xref_lookup.hpp"
#include "genomic/setup/setup_state.hpp"
#include "params/params.hpp"
#include "sparse/sparseop.hpp"
#include "storage/types.hpp"
#include "util/clock.hpp"

namespace kx::grm {

struct genomic_context {
    /// A context without a model of the parameter file (no traits, no effects).
    genomic_context();
    explicit genomic_context(const params::parameter_data& pd) : params(pd) {}

    const params::parameter_data& params;  ///< the model of the parameter file
    genomic_options opt;
    matrix_descriptors desc;
    genomic_matrices mat;
    apy::apy apy;
    a22::a22ic a22;
    pedigree_side ped;
    genotype_state genotypes;
    xrefid_lookup_state xref;
    g_state gstate;  ///< scale of the last G, message switch of Compute_corr_v2 (g_state.hpp)
    setup_state setup;  ///< the set-up driver: mode, open files, T, diag(G), stage times (setup_state.hpp)
    spectra_state spectra;  ///< class count of the histograms (grm/spectra_state.hpp)
    sparseop::sparseop_shared sparse;
    sparsem::storage_settings storage;
    thread_counts threads;
    clk::Stopwatch stopwatch;
    clk::Stopwatch setup_stopwatch;
    apy::MemoryTracker memory;
    i4 msg = 0;     ///< message level: 0 minimal, higher values more diagnostics
    i4 status = 0;  ///< status of the last step (0 done)
};

/// The process default context (on params::model()).
genomic_context& default_context();

}  // namespace kx::grm
