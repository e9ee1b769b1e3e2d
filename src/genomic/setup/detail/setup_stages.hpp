// Private: the stages of the set-up driver after the genotype file, and the steps they
// share (save, read and scale steps, messages, the unqualified-genotype gate).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "genomic/apy/apy.hpp"
#include "genomic/setup/context.hpp"
#include "genomic/grm/descriptors.hpp"
#include "storage/types.hpp"

namespace kx::grm::detail {

/// What one pass of the driver knows about its own progress.
struct setup_pass {
    i4 effect = 0;
    int pedigree_unit = -1;
};

/// Stages 20-21 (G made, read, or as APY blocks; its checks, tuning and blending; files).
void setup_stage_g(setup_pass& p, genomic_context& cx);
/// Stage 21 on the APY path: tuning, blending and shifts of the blocks, their files.
void setup_stage_apy_g(setup_pass& p, genomic_context& cx);
/// Stages 22-25: final A22, GmA22, the A22-inverse, the dense G-inverse.
void setup_stage_inverses(setup_pass& p, genomic_context& cx);
/// Stage 25 with the G-inverse as APY blocks.
void setup_stage_apy_ginverse(setup_pass& p, genomic_context& cx);
/// Stages 26-30: GimA22i, the A22-inverse components, diagonal files, final Z, M, T,
/// release, memory report, closing lines.
void setup_stage_finish(setup_pass& p, genomic_context& cx);

/// The diagonal of the APY blocks for XrefID line i (core: Gpp, else gyy).
r8 apy_block_diagonal(const apy::apy& a, i4 i);
/// Like save_step, with extra header values of a full-storage binary file.
void save_step_with(const sparsem::densem& m, const matrix_descriptor& d, std::string_view text,
                    const std::vector<r8>& extra_r, const std::vector<i4>& extra_i, genomic_context& cx);
/// The name of an ApyGi descriptor without a leading "path:" or "PATH:" (is_path set then);
/// the existence check and the reader take the same name.
std::string apy_location(std::string_view name, bool& is_path);
/// "\"" + trimmed name + "\"".
std::string quoted_name(std::string_view name);
/// The seven lines on animals with unqualified genotypes, then the stop, when any animal
/// is flagged.
void stop_on_unqualified_genotypes(const genomic_context& cx);
/// Prints text and the quoted file of d (3A), then writes m by the current file forms.
void save_step(const sparsem::densem& m, const matrix_descriptor& d, std::string_view text, genomic_context& cx);
/// The same under a given file name (no tag).
void save_named(const sparsem::densem& m, std::string_view name, std::string_view text, genomic_context& cx);
/// Prints text and the quoted original-ID file name of d, then writes m as text with
/// original IDs.
void save_original_ids(const sparsem::densem& m, std::string_view file, std::string_view text, genomic_context& cx);
/// An empty line, the dash line, the title, the dash line and the statistics of m.
void final_banner(const sparsem::densem& m, const matrix_descriptor& d, std::string_view dashes,
                  std::string_view title, const genomic_context& cx);
/// When s is not exactly 1: an empty line, text with s (A,F10.3), m := s m, then the
/// flagged animals' rows and columns back to those of the identity.
bool scale_step(sparsem::densem& m, r8 s, std::string_view text, genomic_context& cx);

/// The scale factor a dense inverse file records (slot 3 of the header's extra reals,
/// marked by extra integer 5 = 1); absent for files that do not record one.
inline constexpr i4 scale_recorded_mark = 1;
/// The factor to apply to an inverse read from file after it was saved scaled by saved
/// (when the file records it): requested / saved.  When the file does not record its
/// factor and the request is not 1, the factor is 1 and the message says that the run
/// does not rescale.  what: "A22-inverse (omega)" and the like.
r8 rescale_factor_for_read(std::optional<r8> saved, r8 requested, std::string_view what);
/// The factor a dense relationship file records, when it is a headed dense file that
/// records one.
std::optional<r8> recorded_scale(const matrix_descriptor& d, genomic_context& cx);

}  // namespace kx::grm::detail
