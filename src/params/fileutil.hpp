// File, channel and environment utilities and small text services.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/array.hpp"

namespace kx::params {

/// First channel in [low, high] not in use (down from high when downward); -1 if none.
int free_unit(int low = 10, int high = 10000, bool downward = false);
/// Number of blank-separated words of one record of channel (after skipping skip
/// records); the channel is rewound afterwards.  End of file stops the run.
int count_words_record(int channel, int skip = 0);
/// Number of records of a file; 0 when it cannot be opened.
int count_file_records(std::string_view file);
/// The same, but nothing when the file cannot be opened (io::open_failure_reason then says
/// why): for a caller that must not take a file it could not open for an empty one.
std::optional<int> try_count_file_records(std::string_view file);
/// Reads integers, one per record (the first value of the record), until a read fails.
/// status -1: no such file; 0 otherwise.  The file stays open, positioned after the
/// last record read; values beyond count keep their contents.
void read_int_list(std::string_view file, std::span<i4> values, int& count, int& status);
void read_int_list_r8(std::string_view file, std::span<r8> values, int& count, int& status);
/// Deletes a file that is not open.  status: 0 deleted, -1 no such file, 1 open (left
/// alone), 2 opening failed, 3 deleting failed.
void delete_file(std::string_view file, int& status);
/// "/" or "\" from PATH, windir and HOME (first 256 characters of each).
char path_separator();
/// directory + separator + name (no doubled separator when directory ends in one).
std::string join_path(std::string_view directory, std::string_view name);
/// TMPPATH, TEMP or TMP (the first non-blank one), without leading blanks; "" if none.
std::string temp_directory();
/// Cuts text at separator into words.size() words (always returns words.size()).
int split_string(std::string_view text, std::span<std::string> words, char separator = ' ');
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// ---- small numeric routines ------------------------------------------------------
/// Reciprocal Mendelian-sampling factors f(1..4) of b, q, r, s.
void reciprocal_factors4(r8 b, r8 q, r8 r, r8 s, std::span<r8, 4> f);
/// Seconds between two tick counts allowing for one wrap of the counter.
r8 elapsed_seconds(i4 start, i4 end, std::optional<i8> rate = std::nullopt, std::optional<i8> max = std::nullopt);
/// Reorders a square matrix between q-inner (forward: to p-inner) nestings of its index.
template <class T>
void swap_order(i4 p, i4 q, Mat<T>& a, bool forward);
inline void swap_order_r8(i4 p, i4 q, Mat<r8>& a, bool forward) { swap_order(p, q, a, forward); }
void swap_order_r4(i4 p, i4 q, Mat<r4>& a, bool forward);
r8 mean_r8(std::span<const r8> x);
/// Sample variance (n - 1 divisor); 0 for no values, NaN for one.
r8 variance_r8(std::span<const r8> x);
r8 half_root_ratio(i4 n, i4 m);

// ---- extended line reader ---------------------------------------------------------
/// Reads the next line of channel and splits it with numsx (comments as in
/// read_line_words unless keep_hash).  count = -1 at end of file (arrays untouched).
void read_line_words_ext(int channel, std::span<i4> ints, std::span<std::string> words, int& count,
                         bool keep_hash = false, bool stop_on_overflow = true, bool tabs_as_blanks = false,
                         std::span<bool> is_number = {}, std::size_t width = 40);
void read_line_words_ext_plain(int channel, std::span<i4> ints, std::span<std::string> words, int& count,
                               bool stop_on_overflow = true, bool tabs_as_blanks = false,
                               std::span<bool> is_number = {}, std::size_t width = 40);
/// Splitter with capacity ints.size(): overflow stops or cuts; TABs optionally blanks;
/// is_number(k) tells whether word k reads as a number.
void numsx(std::string_view line, std::span<i4> ints, std::span<std::string> words, int& count,
           bool stop_on_overflow = true, bool tabs_as_blanks = false, std::span<bool> is_number = {},
           std::size_t width = 40);

}  // namespace kx::params
