// Private helpers of the checking steps: which genotype storage a run holds, the marker
// removal common to the steps that flag markers.
#pragma once

#include <string_view>

#include "genomic/gpack/gpack_kernels.hpp"
#include "genomic/gpack/gunpacked.hpp"
#include "qc/qc_state.hpp"
#include "util/text.hpp"

namespace kx::qc::detail {

enum class Storage { pack32, int8, real64 };
/// "real64" and "int8" by name; any other word is the packed storage.
inline Storage storage_of(const qc_context& s) {
    const std::string_view t = text::trim(s.storage);
    return t == "real64" ? Storage::real64 : t == "int8" ? Storage::int8 : Storage::pack32;
}

/// Every marker whose flag is neither 0 nor skipped becomes missing in the storage; for the
/// packed storage marker_keep_mask is rebuilt from those flags first.
inline void mask_unqualified_markers(qc_context& s) {
    Vec<i4> flagged(s.n_markers, qc_false);
    for (i4 j = 1; j <= s.n_markers; ++j)
        if (s.marker_flags(j) != marker_ok && s.marker_flags(j) != marker_skipped_code) flagged(j) = qc_true;
    switch (storage_of(s)) {
        case Storage::real64: (void)gpack::mask_markers_real64(s.genotypes_real64, "N", flagged); break;
        case Storage::int8: (void)gpack::mask_markers_int8(s.genotypes_int8, "T", flagged); break;
        case Storage::pack32:
            s.marker_keep_mask = Vec<u4>(s.words_per_animal, 0u);
            gpack::marker_keep_mask_32(s.n_markers, flagged, s.words_per_animal, s.marker_keep_mask);
            (void)gpack::mask_markers_32(s.genotypes_pack32, "T", s.marker_keep_mask);
            break;
    }
}

}  // namespace kx::qc::detail
