// Column sort of tables of 32-bit words by typed key rows.
//
// A table is m rows by N columns (column-major); each column is a record.  Records are
// ordered by a list of key rows in order of precedence, each typed by one letter:
//   'i'  signed 32-bit integer (the default, also for key rows beyond the types text);
//   'r'  the word's bits are a single-precision real; equal or unordered (NaN) values tie
//        and the next key row decides;
//   'a'  the word's four bytes are characters, compared as unsigned codes in memory order.
// The sort moves whole columns, never changes a word, and is not stable.
//
// Also here: split_words (blank-separated words into fixed-length texts) and cpu_seconds.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/array.hpp"

namespace kx {

/// 1 if record a comes before b, 2 if equal on every key row, 3 if after; `descending`
/// swaps 1 and 3.  a and b hold the nkeys key values in key-row order.
i4 sortmat_compare(std::span<const i4> a, std::span<const i4> b, bool descending,
                   std::optional<std::string_view> types = std::nullopt);

/// Sorts the first n columns of table (all when n is absent) by the key rows (1..m).
/// order: 'a' ascending (default) or 'd' descending; types: one letter per key row.
/// Stops on an order other than a/d, a type letter other than i/a/r, a key row outside
/// 1..m or a count outside 0..N; a types text shorter than the key list is reported and
/// the rows without a letter sort as integers.
void sortmat(Mat<i4>& table, std::span<const i4> keys, std::optional<i4> n = std::nullopt,
             std::optional<std::string_view> order = std::nullopt,
             std::optional<std::string_view> types = std::nullopt);

/// Splits text at blanks into words, stored blank-padded (or cut) to the length of each
/// element of `words`.  count is the number of words in the text; only the first
/// words.size() of them are stored.
void split_words(std::string_view text, std::vector<std::string>& words, i4& count);

/// Processor time used by the run, in seconds.
r4 cpu_seconds();

}  // namespace kx
