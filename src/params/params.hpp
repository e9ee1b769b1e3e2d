// Parameter file and model input.
//
// The family's parameter file declares a linear mixed model in keyword sections
// (DATAFILE, NUMBER_OF_TRAITS, NUMBER_OF_EFFECTS, OBSERVATION(S), WEIGHT(S), EFFECTS:,
// RANDOM_RESIDUAL, then per random group RANDOM_GROUP, RANDOM_TYPE, FILE and
// (CO)VARIANCES) followed by OPTION lines.  read_parameter_file() fills one
// parameter_data; the parameter file then stays open on channel 40 for the OPTION
// look-ups, and the file of every non-diagonal random group stays open on channel
// 50 + (the group's first effect).
//
// Vocabulary
//   effect e   1..neff; trait t 1..ntrait; arrays over effects and traits put the
//              effect index first: eff_pos(e, t).
//   group      S consecutive effects e..e+S-1 sharing one (co)variance block of order
//              W = ntrait*S (<= maxcorr).  Everything about a group is kept at its
//              first effect e: ncorr(e) = S, rand_type(e), rand_file(e) and the block
//              g(e, 1..W, 1..W); row r = (g-1)*ntrait + t (traits fastest).
//   texts      kept without trailing blanks (the fixed-length blank padding of the
//              file layouts is applied only where a text is written).
//
// Module state lives in one struct each: the model (parameter_data, one instance per
// run through model()), the summary switch (summary_state) and the command line
// (command_args_state in cmdargs.hpp).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/array.hpp"
#include "util/lines.hpp"
#include "util/units.hpp"

namespace kx::params {

/// Largest order of a random (co)variance block, and the 2nd/3rd extent of g_matrix.
inline constexpr int maxcorr = 70;
/// Channel of the parameter file (OPTION look-ups read it).
inline constexpr int parfile_unit = units::parameter_file;
/// Channel of the file of the random group whose first effect is e: group_file_unit_base + e.
inline constexpr int group_file_unit_base = units::group_file_base;
using lines::line_length;

// ---------------------------------------------------------------------------------
// Model variables
// ---------------------------------------------------------------------------------

/// The model read from the parameter file.  `allocated` tells whether the arrays
/// over traits and effects exist (the reader allocates them all in one step right
/// after NUMBER_OF_EFFECTS); trait_weight_pos is never allocated by the reader.
struct parameter_data {
    std::string parfile;   ///< name of the parameter file (<= 250 characters)
    std::string datafile;  ///< name of the data file (first word of its line, <= 40)
    i4 ntrait = 0;
    i4 neff = 0;
    i4 miss_code = 0;           ///< missing-observation code; never set by the reader
    bool per_trait_weights = false;
    bool allocated = false;

    Vec<i4> obs_pos;      ///< (ntrait) data-file column of each trait's observation
    Vec<i4> weight_pos;   ///< (ntrait) data-file column of each trait's weight, 0 = none
    std::optional<Vec<i4>> trait_weight_pos;  ///< alternative weight columns (not allocated by the reader)
    Mat<i4> eff_pos;      ///< (neff, ntrait) data-file column of effect e for trait t; 0 = absent
    Vec<i4> nlevels;      ///< (neff)
    Vec<i4> eff_type;     ///< (neff) 0 cross-classified, 1 covariable
    Mat<i4> nested_pos;   ///< (neff, ntrait) nesting column of a covariable; 0 = not nested
    Vec<i4> rand_type;    ///< (neff) 1 = not random; 2..17 random types (at a group's first effect)
    Vec<i4> ncorr;        ///< (neff) group size at the group's first effect, else 0
    Vec<std::string> rand_file;   ///< (neff) FILE word at the group's first effect
    Vec<std::string> extra_name;  ///< (neff) blank
    Vec<std::string> effect_tag;  ///< (neff) "matrix"
    Mat<r8> r_matrix;             ///< (ntrait, ntrait) residual (co)variances
    Mat<r8> extra_matrix;         ///< (ntrait, ntrait) zero
    /// g_matrix(e, i, j), e = 1..neff, i, j = 1..maxcorr; one maxcorr x maxcorr
    /// column-major block per effect, held only for effects that were given (co)variances
    /// (an effect without a block reads as zeros), so the size of the model in memory
    /// follows what the parameter file holds, not the number of effects it declares.
    std::vector<Mat<r8>> g_blocks;

    /// Writable element; the block of e is created (zeros) on the first write.  Not for
    /// use on OpenMP threads: readers there take the const form.
    r8& g(i8 e, i8 i, i8 j) {
        Mat<r8>& b = g_blocks[static_cast<std::size_t>(e - 1)];
        if (b.empty()) b = Mat<r8>(maxcorr, maxcorr, 0.0);
        return b(i, j);
    }
    r8 g(i8 e, i8 i, i8 j) const {
        const Mat<r8>& b = g_blocks[static_cast<std::size_t>(e - 1)];
        return b.empty() ? 0.0 : b(i, j);
    }
    /// The W x W block of the group whose first effect is e (W = ntrait * ncorr(e)).
    Mat<r8> g_block(i8 e) const;
};

/// The record type with the same fields.
using parameter_record = parameter_data;

/// The one model of the run (what the library's modules read).
parameter_data& model();

/// Resets rec, then copies src into it (arrays that src does not hold stay absent).
void copy_parameter_data(const parameter_data& src, parameter_data& rec);
/// copy_parameter_data(model(), rec).
void copy_parameter_data(parameter_data& rec);
/// Blanks both names, zeroes the counts, clears the flag and releases every array.
void reset_parameter_data(parameter_data& rec);

/// Packs the model into one integer and one real buffer (all outputs optional).
/// isize = 2*(neff+1)*ntrait + 3*neff + 4, rsize = 2*ntrait*ntrait.  The buffers are
/// resized to those sizes and filled only when ntrait and neff are positive.
/// Every trait's weight column is packed (per-trait columns when per_trait_weights).
void pack_parameter_data(const parameter_data& pd, i4* isize, i4* rsize, std::vector<i4>* ibuf,
                         std::vector<r8>* rbuf);

// ---------------------------------------------------------------------------------
// Parameter-file reader
// ---------------------------------------------------------------------------------

/// Reads the parameter file into pd.  name: used when given (cut to 250), else the
/// first command argument unless it begins with "--", else asked on standard input.
/// verbosity > 0 echoes the name.  Leaves channel 40 open on the file (positioned
/// after the line that ended the groups) and every non-diagonal group's file open on
/// channel 50 + e.  Every fault stops the run (kx::StopError, status 1).
void read_parameter_file(parameter_data& pd, std::optional<std::string> name = std::nullopt,
                         int verbosity = 1);
/// The same into model().
void read_parameter_file(std::optional<std::string> name = std::nullopt, int verbosity = 1);

using lines::check_text_format;
/// Number of RANDOM_GROUP lines before the first OPTION line; rewinds before and after.
int count_random_groups(int channel);

/// Random-type code of a RANDOM_TYPE word (0 = unknown, -1 = add_an_mf).
int random_type_code(std::string_view word);

// ---------------------------------------------------------------------------------
// Model summary
// ---------------------------------------------------------------------------------

struct summary_state {
    bool print_matrices = true;  ///< summary_print_matrices; only ever turned off
};
/// The process default switch.
summary_state& summary();

/// Prints the model summary; stops on a residual or random block that is not exactly
/// symmetric or not positive definite (a value that is not finite is named first, with its
/// block).  quiet == 1 turns matrix printing off for good (in st).
void print_parameter_summary(parameter_data& pd, std::string_view title, std::optional<int> quiet,
                             summary_state& st);
inline void print_parameter_summary(parameter_data& pd, std::string_view title,
                                    std::optional<int> quiet = std::nullopt) {
    print_parameter_summary(pd, title, quiet, summary());
}
void print_parameter_summary(std::string_view title, std::optional<int> quiet = std::nullopt);
/// Stops unless every trait uses the same weight column.
void check_same_weights(const parameter_data& pd);

// ---------------------------------------------------------------------------------
// OPTION look-ups (on the parameter file, channel 40)
// ---------------------------------------------------------------------------------

/// Finds the next line "OPTION key values..." and returns the number of values, or -1.
/// On a match x(i) = number of value i (0 when not a number, and beyond the values) and
/// words(i) = value word i (cut to word_len; blank beyond the values).  On no match x
/// and words are untouched.  Without resume the search starts at the top of the file;
/// with resume behind the previous match.
int get_option(std::string_view key, std::span<r4> x = {}, std::span<std::string> words = {},
               bool resume = false, std::size_t word_len = 5000);
int get_option_text(std::string_view key, std::span<r4> x = {}, std::span<std::string> words = {},
                    std::size_t word_len = 5000);
/// As get_option_text with the single-precision numbers widened to double.
int get_option_r8(std::string_view key, std::span<r8> x, std::span<std::string> words = {},
                  std::size_t word_len = 5000);
/// Two keys for one setting; at most one may be given (stops otherwise).  At most 3
/// values/words (of up to 100 characters) reach the caller; returns the full count.
int get_option_pair(std::string_view key_a, std::string_view key_b, std::span<r4> x,
                    std::span<std::string> words);
/// Stops at the first OPTION line whose key is not in valid.
void check_option_names(std::span<const std::string> valid);
using lines::nums2;

// ---------------------------------------------------------------------------------
// Line readers and word splitters
// ---------------------------------------------------------------------------------

using lines::nums;
using lines::read_line_reals;
using lines::read_line_words;
using lines::read_line_words_plain;
using lines::read_par_line;
using lines::word_to_int;
/// Decimal texts of values joined by single blanks.
std::string ints_to_text(std::span<const i4> values);
/// 256 factors indexed by an 8-bit pattern (see the .cpp).
std::array<r8, 256> pattern_factor_table();

}  // namespace kx::params
